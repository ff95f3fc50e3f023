// The web edition's speed in node, on one core: the whole song rendered as the page's Render
// Wave does (16-bit WAV stream, the bytes discarded), as a multiple of real time, best of a few
// runs; then playback as the audio worklet does it, 128 frames a call after its warm-up, with
// the spread of the call times.
//   node bench/web_render.mjs [WEB_BUILD]     (default build-web)
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const build = resolve(process.argv[2] || 'build-web');
const { instantiate } = await import(pathToFileURL(join(build, 'vantorelle-module.mjs')).href);
const wasm = readFileSync(join(build, 'vantorelle.wasm'));
const kRate = 44100;
const runs = Number(process.env.VANTORELLE_BENCH_RUNS || 3);

const player = instantiate(wasm);
player.openEmbedded();
const songSeconds = player.lengthFrames() / kRate;
let best = Infinity;
for (let run = 0; run < runs; ++run) {
  const started = performance.now();
  let bytes = 0;
  player.renderWave({ bytes: (view) => (bytes += view.length) });
  const seconds = (performance.now() - started) / 1000;
  best = Math.min(best, seconds);
  console.log(`Render Wave: ${songSeconds.toFixed(1)} s of song (${bytes} bytes) in ${seconds.toFixed(2)} s: ` +
              `${(songSeconds / seconds).toFixed(1)}x real time`);
}
console.log(`best: ${(songSeconds / best).toFixed(1)}x real time`);

// Playback in 128-frame calls, timed one by one after the worklet's warm-up (a second of the
// song from every thirty).
const kQuantum = 128;
for (let at = 0; at < player.lengthMs(); at += 30000) {
  player.playFrom(at);
  for (let i = 0; i < 345; ++i) player.render(kQuantum);
}
player.play();
const calls = Math.floor((60 * kRate) / kQuantum);
const times = new Float64Array(calls);
for (let i = 0; i < calls; ++i) {
  const t = performance.now();
  player.render(kQuantum);
  times[i] = performance.now() - t;
}
const sorted = Array.from(times).sort((a, b) => a - b);
const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
console.log(`playback, ${calls} calls of ${kQuantum} frames (the first 60 s): median ${at(0.5).toFixed(3)} ms, ` +
            `99.9th percentile ${at(0.999).toFixed(3)} ms, longest ${sorted[sorted.length - 1].toFixed(3)} ms ` +
            `(budget ${((kQuantum / kRate) * 1000).toFixed(2)} ms)`);
