// A song published with vantorelle-songc --player web, in headless Chromium: a song file with a [player] table of its own becomes a folder with the page
// and song.img; the page takes the song's title and address, and its Render Wave downloads the
// song's file name with exactly the bytes vantorelle-render writes from the same image.
//   node tests/web/publish-test.mjs WEB_BUILD NATIVE_BUILD
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { check, finish, launchChromium, serve } from './page-support.mjs';

const [webBuild, nativeBuild] = process.argv.slice(2);

const kTitle = 'Lumen Drift - published';
const kAddress = 'lumen.example.org';
const kWaveName = 'lumen drift (published).wav';
// A MIDI file: eight notes of a third of a second on channel 1.
function tune() {
  const events = [0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20];
  for (const key of [60, 64, 67, 72, 67, 64, 62, 60]) events.push(0, 0x90, key, 100, 0x40, 0x80, key, 0);
  events.push(0x00, 0xff, 0x2f, 0x00);
  const length = [events.length >>> 24, (events.length >>> 16) & 255, (events.length >>> 8) & 255, events.length & 255];
  return Buffer.from([...Buffer.from('MThd'), 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60,
                      ...Buffer.from('MTrk'), ...length, ...events]);
}

const work = mkdtempSync(join(tmpdir(), 'vantorelle-publish-page-'));
const songDir = join(work, 'song');
mkdirSync(songDir);
writeFileSync(join(songDir, 'tune.mid'), tune());
writeFileSync(join(songDir, 'song.toml'), `midi = "tune.mid"

[player]
title = "${kTitle}"
address = "${kAddress}"
waveFile = "${kWaveName}"

[[patch]]
program = 0
name = "lead"
polyphony = 4
osc1 = { mode = "triSaw", colour = 100, gain = 90 }
env1 = { attack = 2, decay = 60, sustain = 90, release = 50 }
`);
const songc = join(nativeBuild, 'vantorelle-songc');
const image = join(work, 'song.img');
const folder = join(work, 'published');
execFileSync(songc, [join(songDir, 'song.toml'), '-o', image]);
execFileSync(songc, [join(songDir, 'song.toml'), '-o', folder, '--player', 'web']);
check(readFileSync(join(folder, 'song.img')).equals(readFileSync(image)),
      'vantorelle-songc --player web puts the image beside the page as song.img');
check(existsSync(join(folder, 'vantorelle.wasm')) &&
      readFileSync(join(folder, 'index.html')).equals(readFileSync(join(webBuild, 'index.html'))),
      'and this build\'s page with its module');
execFileSync(join(nativeBuild, 'vantorelle-render'), [image, '--quiet', '-o', join(work, 'native.wav')]);
const nativeWave = readFileSync(join(work, 'native.wav'));

const browser = await launchChromium();
const server = await serve(folder);
try {
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 480, height: 240 } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.goto(server.address);
  await page.waitForFunction(() => document.getElementById('message').textContent.includes('song.img'), null, { timeout: 60000 });
  await page.waitForFunction(() => !document.getElementById('render').disabled, null, { timeout: 60000 });
  check((await page.title()) === kTitle, 'the page is titled as the song', await page.title());
  check((await page.textContent('#address')) === kAddress, 'the label reads the song\'s address',
        await page.textContent('#address'));
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: 300000 }), page.click('#render')]);
  check(download.suggestedFilename() === kWaveName, 'Render Wave names the song\'s file',
        download.suggestedFilename());
  const wavePath = join(work, 'page.wav');
  await download.saveAs(wavePath);
  const pageWave = readFileSync(wavePath);
  check(pageWave.equals(nativeWave), 'with exactly vantorelle-render\'s bytes of the image',
        `${pageWave.length} bytes against ${nativeWave.length}`);
  check(problems.length === 0, 'no script errors', problems.join('; '));
} finally {
  server.stop();
  await browser.close();
  rmSync(work, { recursive: true, force: true });
}
finish();
