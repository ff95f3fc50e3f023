// Render Wave: a second player renders the whole song off the page's thread and hands back the
// WAV file, with the fraction done after every chunk.
import { instantiate } from './vantorelle-module.mjs';

self.onmessage = (event) => {
  const { wasm, image } = event.data;
  try {
    const player = instantiate(wasm);
    if (!(image ? player.openImage(new Uint8Array(image)) : player.openEmbedded())) {
      self.postMessage({ type: 'error', message: player.message() });
      return;
    }
    const pieces = [];
    let last = -1;
    const ok = player.renderWave({
      bytes: (view) => pieces.push(view.slice()),
      progress: (fraction) => {
        const percent = Math.trunc(fraction * 100);
        if (percent !== last) {
          last = percent;
          self.postMessage({ type: 'progress', fraction });
        }
      },
    });
    if (!ok) {
      self.postMessage({ type: 'error', message: 'the rendering stopped' });
      return;
    }
    self.postMessage({ type: 'done', wave: new Blob(pieces, { type: 'audio/wav' }), problem: player.waveProblem() });
  } catch (e) {
    self.postMessage({ type: 'error', message: String(e.message || e) });
  }
};
