// The web edition's page in headless Chromium (Debian's, driven by playwright-core; no browser
// is downloaded): it loads with the window's texts, Play plays the native renderer's samples
// (the first ten seconds, captured inside the audio worklet), Stop and Escape silence it,
// Render Wave downloads the native renderer's file, broken song images are refused, non-finite
// samples are reported, a song.img beside the page is taken, a refused 44100 Hz audio context is
// reported, and a screenshot is written to WEB_BUILD/page.png.
//   node tests/web/page-test.mjs WEB_BUILD NATIVE_BUILD
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildNonFiniteSong } from './non-finite-song.mjs';
import { check, finish, launchChromium, serve } from './page-support.mjs';

const [webBuild, nativeBuild] = process.argv.slice(2);

const kRate = 44100;
const kCaptureSeconds = 10;
const work = mkdtempSync(join(tmpdir(), 'vantorelle-page-'));
const render = (...args) => execFileSync(join(nativeBuild, 'vantorelle-render'), [...args, '--quiet']);
render('--format', 'f32', '--max-seconds', String(kCaptureSeconds), '-o', join(work, 'native-10s.f32.wav'));
render('-o', join(work, 'native.wav'));
const native10 = new Uint32Array(readFileSync(join(work, 'native-10s.f32.wav')).buffer.slice(44));
const nativeWave = readFileSync(join(work, 'native.wav'));

const browser = await launchChromium();
const server = await serve(webBuild);
try {
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 640, height: 300 } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.goto(`${server.address}?capture=${kCaptureSeconds}`);
  await page.waitForFunction(() => window.vantorelle && window.vantorelle.ready, null, { timeout: 60000 });

  // The window and its texts.
  check((await page.title()) === 'Vantorelle - morvelund', 'the title', await page.title());
  check((await page.textContent('#play')) === 'Play', 'the Play button');
  check((await page.textContent('#render')) === 'Render Wave', 'the Render Wave button');
  check((await page.textContent('#address')).length > 0, 'the address label');
  const box = await page.locator('#window').boundingBox();
  check(box.width === 280 && box.height === 66, 'a 280 x 66 window', JSON.stringify(box));

  // Play: the first ten seconds the worklet plays are the native renderer's samples.
  await page.click('#play');
  check((await page.textContent('#play')) === 'Stop', 'Play turns into Stop');
  await page.waitForFunction(() => window.vantorelle.captured, null, { timeout: 120000 });
  const captured = await page.evaluate(() => {
    const { samples, callTimes, clock } = window.vantorelle.captured;
    const bits = new Uint32Array(samples.buffer);
    let s = '';
    for (let i = 0; i < bits.length; ++i) s += String.fromCharCode(bits[i] & 0xffff, bits[i] >>> 16);
    const sorted = Array.from(callTimes).sort((a, b) => a - b);
    return { bits: s, clock, calls: callTimes.length, max: sorted[sorted.length - 1],
             median: sorted[sorted.length >> 1], p999: sorted[Math.floor(sorted.length * 0.999)],
             over3: sorted.filter((t) => t > 3).length };
  });
  const got = new Uint32Array(native10.length);
  for (let i = 0; i < got.length; ++i)
    got[i] = captured.bits.charCodeAt(2 * i) | (captured.bits.charCodeAt(2 * i + 1) << 16);
  let firstDiff = -1;
  for (let i = 0; i < got.length && firstDiff < 0; ++i) if (got[i] !== native10[i]) firstDiff = i;
  check(captured.bits.length === 2 * native10.length && firstDiff < 0,
        `Play gives the native samples for the first ${kCaptureSeconds} s`,
        `first difference at frame ${firstDiff >> 1}`);
  console.log(`worklet calls in the capture (timed with ${captured.clock}): ${captured.calls}, median ${captured.median.toFixed(3)} ms, ` +
              `99.9th percentile ${captured.p999.toFixed(3)} ms, longest ${captured.max.toFixed(3)} ms, ` +
              `over 3 ms: ${captured.over3}`);
  check((await page.evaluate(() => window.vantorelle.level())) > 0, 'the song sounds while playing');

  // Stop silences at once; so does Escape.
  await page.click('#play');
  check((await page.textContent('#play')) === 'Play', 'Stop turns into Play');
  await page.waitForTimeout(200);
  await page.evaluate(() => window.vantorelle.level());
  await page.waitForTimeout(300);
  check((await page.evaluate(() => window.vantorelle.level())) === 0, 'Stop silences the output');
  await page.click('#play');
  await page.waitForTimeout(500);
  await page.keyboard.press('Escape');
  check((await page.textContent('#play')) === 'Play', 'Escape stops');
  await page.waitForTimeout(200);
  await page.evaluate(() => window.vantorelle.level());
  await page.waitForTimeout(300);
  check((await page.evaluate(() => window.vantorelle.level())) === 0, 'Escape silences the output');

  // Render Wave: the file the native renderer writes, under the player's file name.
  const started = Date.now();
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: 300000 }), page.click('#render')]);
  const seconds = (Date.now() - started) / 1000;
  check(download.suggestedFilename() === 'kelmoth qz1998 - vantorelle.wav', 'the file name',
        download.suggestedFilename());
  const wavePath = join(work, 'page.wav');
  await download.saveAs(wavePath);
  const pageWave = readFileSync(wavePath);
  check(pageWave.equals(nativeWave), 'Render Wave gives the native file byte for byte',
        `${pageWave.length} bytes against ${nativeWave.length}`);
  const songSeconds = (nativeWave.length - 44) / 4 / kRate;
  console.log(`Render Wave in the page: ${seconds.toFixed(1)} s for ${songSeconds.toFixed(1)} s of song ` +
              `(${(songSeconds / seconds).toFixed(1)}x real time, the download included)`);
  await page.waitForFunction(() => document.getElementById('render').textContent === 'Render Wave');
  check((await page.getAttribute('#progress', 'aria-valuenow')) === '100', 'the progress bar is full');

  // A broken image is refused with its reason; the song stays.
  const image = readFileSync(join(nativeBuild, 'generated', 'song.img'));
  await page.setInputFiles('#song-file', { name: 'broken.img', mimeType: 'application/octet-stream', buffer: image.subarray(0, 100) });
  await page.waitForFunction(() => document.getElementById('message').textContent.includes('broken.img'));
  const refusal = await page.textContent('#message');
  check(/broken\.img: invalid song image at offset \d+/.test(refusal) &&
        (await page.getAttribute('#message', 'class')) === 'error', 'a broken image is refused', refusal);
  await page.screenshot({ path: join(webBuild, 'page.png') });
  // Dropped onto the page, the same.
  const dropped = await page.evaluateHandle((bytes) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(bytes)], 'dropped.img'));
    return transfer;
  }, Array.from(image.subarray(0, 200)));
  await page.dispatchEvent('body', 'drop', { dataTransfer: dropped });
  await page.waitForFunction(() => document.getElementById('message').textContent.includes('dropped.img'));
  check(/dropped\.img: invalid song image/.test(await page.textContent('#message')), 'a dropped image is read');
  await page.setInputFiles('#song-file', { name: 'mine.img', mimeType: 'application/octet-stream', buffer: image });
  await page.waitForFunction(() => document.getElementById('message').textContent.includes('mine.img'));
  check((await page.textContent('#message')).includes('mine.img is the song now'), 'a good image is taken');
  // A song whose samples turn non-finite: Render Wave still downloads the whole file, the
  // native renderer's bytes, and says where the music ended.
  const nanImage = readFileSync(buildNonFiniteSong(nativeBuild, work));
  await page.setInputFiles('#song-file', { name: 'nan.img', mimeType: 'application/octet-stream', buffer: nanImage });
  await page.waitForFunction(() => document.getElementById('message').textContent.includes('nan.img'));
  const [nanDownload] = await Promise.all([page.waitForEvent('download', { timeout: 60000 }), page.click('#render')]);
  await page.waitForFunction(() => document.getElementById('render').textContent === 'Render Wave');
  const nanPath = join(work, 'page.nan.wav');
  await nanDownload.saveAs(nanPath);
  let nativeStatus = 0;
  try {
    render(join(work, 'non-finite.img'), '-o', join(work, 'native.nan.wav'));
  } catch (e) {
    nativeStatus = e.status;  // 3: written, but the samples turned non-finite
  }
  check(nativeStatus === 3, 'the native renderer reports the non-finite song', `status ${nativeStatus}`);
  const nanReport = await page.textContent('#message');
  check(/samples are not finite from 0:00\.002 \(frame 94\) on; channel meters gone non-finite: 1\.$/.test(nanReport) &&
        (await page.getAttribute('#message', 'class')) === 'error' &&
        readFileSync(nanPath).equals(readFileSync(join(work, 'native.nan.wav'))),
        'non-finite samples are reported, the file written', nanReport);
  check(problems.length === 0, 'no script errors', problems.join('; '));

  // A browser that refuses 44100 Hz: Play says so and stays off, Render Wave stays.
  const refusing = await context.newPage();
  await refusing.addInitScript(() => {
    window.AudioContext = class {
      constructor() {
        throw new DOMException('The sample rate is not supported', 'NotSupportedError');
      }
    };
  });
  await refusing.goto(server.address);
  await refusing.waitForFunction(() => window.vantorelle && window.vantorelle.ready, null, { timeout: 60000 });
  await refusing.click('#play');
  await refusing.waitForFunction(() => document.getElementById('message').textContent.includes('44100'));
  check((await refusing.textContent('#play')) === 'Play' &&
        /cannot play audio at 44100 Hz.*Render Wave still works/.test(await refusing.textContent('#message')) &&
        !(await refusing.isDisabled('#render')), 'a refused 44100 Hz context is reported',
        await refusing.textContent('#message'));
  await refusing.close();

  // A published folder: a song.img beside the page replaces the embedded song; a broken one is
  // refused at load.
  for (const [name, bytes, expected] of [['good', image, /song\.img is the song now/],
                                         ['broken', image.subarray(0, 300), /song\.img: invalid song image/]]) {
    const folder = join(work, name);
    cpSync(webBuild, folder, { recursive: true, filter: (f) => !/\/(tests|CMakeFiles|googletest|data|generated)$|\.a$|page\.png$/.test(f) });
    writeFileSync(join(folder, 'song.img'), bytes);
    const published = await serve(folder);
    const p = await context.newPage();
    await p.goto(published.address);
    await p.waitForFunction(() => document.getElementById('message').textContent.includes('song.img'), null, { timeout: 60000 });
    check(expected.test(await p.textContent('#message')), `a ${name} song.img beside the page`, await p.textContent('#message'));
    await p.close();
    published.stop();
  }
} finally {
  server.stop();
  await browser.close();
  rmSync(work, { recursive: true, force: true });
}
finish();
