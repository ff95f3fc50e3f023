// Loads the player module (vantorelle.wasm) in any of the page's threads and in node: the
// module needs no JavaScript glue, only the two functions of a WAV rendering and the C library's
// exit call.

// What a failed C exit reports (the module never exits by itself; a fault inside it does).
class ModuleExit extends Error {
  constructor(code) {
    super(`the player module stopped (exit status ${code})`);
    this.code = code;
  }
}

// The imports of one instance; sink.bytes and sink.progress are set during a WAV rendering.
function importsFor(sink) {
  return {
    vantorelle: {
      waveBytes: (pointer, size) => sink.bytes(pointer >>> 0, size >>> 0),
      waveProgress: (fraction) => sink.progress(fraction),
    },
    wasi_snapshot_preview1: {
      proc_exit: (code) => {
        throw new ModuleExit(code);
      },
    },
  };
}

const idleSink = () => ({ bytes: () => {}, progress: () => {} });

// instantiate(module or bytes) -> a player over one module instance. Synchronous, so that an
// audio worklet can make one inside its constructor (not on a page's main thread, where
// browsers refuse to compile a large module synchronously: use instantiateAsync there).
export function instantiate(source) {
  const module = source instanceof WebAssembly.Module ? source : new WebAssembly.Module(source);
  const sink = idleSink();
  return playerOf(new WebAssembly.Instance(module, importsFor(sink)), sink);
}

export async function instantiateAsync(source) {
  const module = source instanceof WebAssembly.Module ? source : await WebAssembly.compile(source);
  const sink = idleSink();
  return playerOf(await WebAssembly.instantiate(module, importsFor(sink)), sink);
}

function playerOf(instance, sink) {
  const x = instance.exports;
  if (x._initialize) x._initialize();
  const memory = x.memory;

  // A NUL-terminated UTF-8 string of the module (audio worklets have no TextDecoder).
  const text = (pointer) => {
    const all = new Uint8Array(memory.buffer, pointer);
    const bytes = all.subarray(0, all.indexOf(0));
    if (typeof TextDecoder !== 'undefined') return new TextDecoder().decode(bytes);
    let s = '';
    for (const b of bytes) s += '%' + b.toString(16).padStart(2, '0');
    return decodeURIComponent(s);
  };

  return {
    exports: x,
    memory,
    // The embedded song, or an image (Uint8Array): true when it opened; else message() says why.
    openEmbedded: () => x.vantorelle_open_embedded() === 1,
    openImage(image) {
      const at = x.vantorelle_image_buffer(image.length);
      if (at === 0 && image.length > 0) return false;  // too large: message() says so
      new Uint8Array(memory.buffer, at, image.length).set(image);
      return x.vantorelle_open_image() === 1;
    },
    message: () => text(x.vantorelle_message()),
    windowTitle: () => text(x.vantorelle_window_title()),
    addressText: () => text(x.vantorelle_address_text()),
    waveFileName: () => text(x.vantorelle_wave_file_name()),
    // After renderWave: where its samples turned non-finite, '' when they did not.
    waveProblem: () => text(x.vantorelle_wave_problem()),
    lengthMs: () => x.vantorelle_length_ms() >>> 0,
    lengthFrames: () => x.vantorelle_length_frames() >>> 0,
    play: () => x.vantorelle_play(),
    playFrom: (ms) => x.vantorelle_play_from(ms),
    stop: () => x.vantorelle_stop(),
    isPlaying: () => x.vantorelle_is_playing() === 1,
    // A view of the interleaved output frames (made once: the memory never grows).
    outputView(frames) {
      return new Float32Array(memory.buffer, x.vantorelle_output(), 2 * frames);
    },
    render: (frames) => x.vantorelle_render(frames),
    // The whole song (or maxFrames frames, when not negative) as a WAV stream: bytes(Uint8Array view, valid only
    // during the call) for each piece, progress(fraction) after every chunk.
    renderWave({ asFloat = false, maxFrames = -1, bytes, progress = () => {} }) {
      sink.bytes = (pointer, size) => bytes(new Uint8Array(memory.buffer, pointer, size));
      sink.progress = progress;
      try {
        return x.vantorelle_render_wave(asFloat ? 1 : 0, maxFrames) === 1;
      } finally {
        Object.assign(sink, idleSink());
      }
    },
  };
}
