// A song whose samples turn non-finite within milliseconds, compiled by the native build's song
// compiler: a 24-note full-velocity sine chord into the channel distortion's ladder low-pass at
// full gain, cutoff and resonance, which overflows and leaves NaN in every later sample. The
// renderers must still write the whole file and say where the music ended (the node renderer
// with exit status 3, the page with a message).
//   node tests/web/non-finite-song.mjs NATIVE_BUILD DIR      (prints DIR/non-finite.img)
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const kNotes = Array.from({ length: 24 }, (_, k) => 36 + k);

// Format 0, 96 ticks per quarter at 500000 us per quarter: the chord at tick 0, released at 192.
function chordMidi() {
  const events = [0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20];
  for (const n of kNotes) events.push(0x00, 0x90, n, 0x7f);
  kNotes.forEach((n, k) => events.push(...(k === 0 ? [0x81, 0x40] : [0x00]), 0x80, n, 0x00));
  events.push(0x00, 0xff, 0x2f, 0x00);
  const size = events.length;
  return Buffer.from([
    ...Buffer.from('MThd'), 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
    ...Buffer.from('MTrk'), size >>> 24, (size >>> 16) & 255, (size >>> 8) & 255, size & 255,
    ...events,
  ]);
}

const kSong = `midi = "non-finite.mid"

[[patch]]
program = 0
polyphony = 24
osc1.mode = "sine"
osc1.gain = 127
channel.distMode = "ladderLowpass"
channel.distGain = 127
channel.distParamA = 127
channel.distParamB = 127
`;

// Writes the song's sources into dir and compiles them; returns the image's path.
export function buildNonFiniteSong(nativeBuild, dir) {
  writeFileSync(join(dir, 'non-finite.mid'), chordMidi());
  writeFileSync(join(dir, 'non-finite.toml'), kSong);
  const image = join(dir, 'non-finite.img');
  execFileSync(join(nativeBuild, 'vantorelle-songc-bootstrap'),
               [join(dir, 'non-finite.toml'), '-o', image]);
  return image;
}

if (import.meta.url === pathToFileURL(resolve(process.argv[1])).href)
  console.log(buildNonFiniteSong(process.argv[2], process.argv[3]));
