// The player page: the window's controls, the song image, Play through the audio worklet and
// Render Wave through a worker. The engine runs at 44100 Hz everywhere.
import { instantiateAsync } from './vantorelle-module.mjs';

const kSampleRate = 44100;

const ui = {
  window: document.getElementById('window'),
  play: document.getElementById('play'),
  render: document.getElementById('render'),
  address: document.getElementById('address'),
  progress: document.getElementById('progress'),
  fill: document.getElementById('progress-fill'),
  file: document.getElementById('song-file'),
  message: document.getElementById('message'),
};

const params = new URLSearchParams(location.search);
// Tests ask the worklet to keep the first N seconds it plays (?capture=N).
const captureSeconds = Number(params.get('capture') || 0);

const state = {
  wasm: null,          // the module's bytes, handed to the worklet and the worker
  checker: null,       // the page's own player: checks images, supplies the texts
  image: null,         // the chosen song image (ArrayBuffer), or null for the embedded song
  waveName: 'kelmoth qz1998 - vantorelle.wav',
  context: null,
  node: null,
  starting: null,
  uiPlaying: false,
  rendering: false,
  levelWaiters: [],
};

// For tests and the curious: what the page is doing, and the loudest sample played since the
// last call of level() (0 when nothing sounded).
window.vantorelle = {
  state,
  captured: null,
  lastWave: null,
  events: [],
  level: () =>
    new Promise((resolve) => {
      if (!state.node) return resolve(0);
      state.levelWaiters.push(resolve);
      state.node.port.postMessage({ type: 'level' });
    }),
};

function say(text, isError = false) {
  ui.message.textContent = text;
  ui.message.classList.toggle('error', isError);
  if (text) window.vantorelle.events.push(text);
}

function showTexts() {
  document.title = state.checker.windowTitle();
  ui.window.setAttribute('aria-label', document.title);
  ui.address.textContent = state.checker.addressText();
  state.waveName = state.checker.waveFileName();
}

function setProgress(fraction) {
  const percent = Math.min(100, Math.max(0, Math.trunc(fraction * 100)));
  ui.fill.style.width = percent + '%';
  ui.progress.setAttribute('aria-valuenow', String(percent));
}

// Opens a song image in the page's player; a broken one is refused with the reason and the
// song that was open stays.
function acceptImage(name, bytes) {
  if (!state.checker.openImage(new Uint8Array(bytes))) {
    say(`${name}: ${state.checker.message()}. The song was not changed.`, true);
    state.checker.openImage(new Uint8Array(state.image || new ArrayBuffer(0))) ||
      state.checker.openEmbedded();
    return false;
  }
  state.image = bytes;
  showTexts();
  if (state.uiPlaying) clickPlay();
  if (state.node) state.node.port.postMessage({ type: 'open', image: bytes });
  say(`${name} is the song now.`);
  return true;
}

// --- Play ----------------------------------------------------------------------------------

async function startAudio() {
  let context;
  try {
    context = new AudioContext({ sampleRate: kSampleRate, latencyHint: 'playback' });
  } catch (e) {
    throw new Error(`this browser cannot play audio at ${kSampleRate} Hz (${e.message}); Render Wave still works`);
  }
  if (context.sampleRate !== kSampleRate) {
    context.close();
    throw new Error(`this browser plays audio at ${context.sampleRate} Hz only, not ${kSampleRate} Hz; Render Wave still works`);
  }
  if (!context.audioWorklet) {
    context.close();
    // Browsers offer audio worklets to secure pages only (https, or this machine's own address).
    throw new Error('this browser offers no audio worklet to this page (it needs https or localhost); Render Wave still works');
  }
  await context.audioWorklet.addModule('player-worklet.js');
  const node = new AudioWorkletNode(context, 'vantorelle-player', {
    numberOfInputs: 0,
    numberOfOutputs: 1,
    outputChannelCount: [2],
    processorOptions: {
      wasm: state.wasm,
      image: state.image,
      captureFrames: Math.round(captureSeconds * kSampleRate),
    },
  });
  await new Promise((resolve, reject) => {
    node.port.onmessage = (event) => {
      if (event.data.type !== 'ready') return;
      if (event.data.failed) reject(new Error(event.data.failed));
      else resolve();
    };
    node.onprocessorerror = () => reject(new Error('the audio worklet failed'));
  });
  node.port.onmessage = (event) => onWorkletMessage(event.data);
  node.connect(context.destination);
  state.context = context;
  state.node = node;
}

function onWorkletMessage(message) {
  if (message.type === 'ended') {
    // As the native player: the song is over, so the click that stops it happens by itself.
    if (state.uiPlaying) clickPlay();
  } else if (message.type === 'capture') {
    const { samples, callTimes, clock } = message;
    window.vantorelle.captured = { samples, callTimes, clock };
  } else if (message.type === 'level') {
    const waiting = state.levelWaiters.shift();
    if (waiting) waiting(message.peak);
  } else if (message.type === 'opened' && message.failed) {
    say(message.failed, true);
  }
}

async function clickPlay() {
  if (state.uiPlaying) {
    state.uiPlaying = false;
    ui.play.textContent = 'Play';
    if (state.node) state.node.port.postMessage({ type: 'stop' });
    return;
  }
  state.uiPlaying = true;
  ui.play.textContent = 'Stop';
  try {
    if (!state.node) {
      state.starting ??= startAudio();
      await state.starting;
    }
    await state.context.resume();
    if (state.uiPlaying) state.node.port.postMessage({ type: 'play' });
  } catch (e) {
    state.starting = null;
    state.uiPlaying = false;
    ui.play.textContent = 'Play';
    say(`Cannot play: ${e.message}.`, true);
  }
}

// --- Render Wave -----------------------------------------------------------------------------

function clickRender() {
  if (state.uiPlaying || state.rendering) return;  // as the native player: only while stopped
  state.rendering = true;
  ui.render.textContent = 'Wait...';
  setProgress(0);
  const worker = new Worker('render-worker.js', { type: 'module' });
  const finish = (text, isError) => {
    worker.terminate();
    state.rendering = false;
    ui.render.textContent = 'Render Wave';
    if (text) say(text, isError);
  };
  worker.onmessage = (event) => {
    const m = event.data;
    if (m.type === 'progress') {
      setProgress(m.fraction);
    } else if (m.type === 'done') {
      window.vantorelle.lastWave = m.wave;
      const url = URL.createObjectURL(m.wave);
      const link = document.createElement('a');
      link.href = url;
      link.download = state.waveName;
      document.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
      if (m.problem) finish(`${state.waveName}: ${m.problem}.`, true);
      else finish(`${state.waveName} (${m.wave.size} bytes) is ready.`, false);
    } else if (m.type === 'error') {
      finish(`${state.waveName}: ${m.message}.`, true);
    }
  };
  worker.onerror = (event) => finish(`${state.waveName}: ${event.message || 'the renderer failed'}.`, true);
  worker.postMessage({ wasm: state.wasm, image: state.image });
}

// --- Window behaviour --------------------------------------------------------------------------

function placeWindow() {
  const r = ui.window.getBoundingClientRect();
  ui.window.style.left = Math.max(0, Math.floor((innerWidth - r.width) / 2)) + 'px';
  ui.window.style.top = Math.max(0, Math.floor((innerHeight - r.height) / 2)) + 'px';
}

// Dragged by any point of its client area, like the native window.
ui.window.addEventListener('pointerdown', (event) => {
  if (event.target.closest('button')) return;
  const startX = event.clientX - ui.window.offsetLeft;
  const startY = event.clientY - ui.window.offsetTop;
  const move = (e) => {
    ui.window.style.left = e.clientX - startX + 'px';
    ui.window.style.top = e.clientY - startY + 'px';
  };
  const up = () => {
    removeEventListener('pointermove', move);
    removeEventListener('pointerup', up);
  };
  addEventListener('pointermove', move);
  addEventListener('pointerup', up);
});

document.addEventListener('keydown', (event) => {
  if (event.key === 'Escape' && state.uiPlaying) clickPlay();
});

ui.play.addEventListener('click', clickPlay);
ui.render.addEventListener('click', clickRender);

async function chooseFile(file) {
  if (!file) return;
  acceptImage(file.name, await file.arrayBuffer());
}
ui.file.addEventListener('change', () => chooseFile(ui.file.files[0]));
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  chooseFile(event.dataTransfer.files[0]);
});

// --- Start-up ------------------------------------------------------------------------------------

async function start() {
  placeWindow();
  addEventListener('resize', placeWindow);
  const response = await fetch('vantorelle.wasm');
  if (!response.ok) throw new Error(`vantorelle.wasm: ${response.status} ${response.statusText}`);
  state.wasm = await response.arrayBuffer();
  state.checker = await instantiateAsync(state.wasm);
  if (!state.checker.openEmbedded()) throw new Error(state.checker.message());
  // A song image beside the page (a published song) replaces the embedded one.
  const song = await fetch('song.img').catch(() => null);
  if (song && song.ok) acceptImage('song.img', await song.arrayBuffer());
  showTexts();
  ui.play.disabled = false;
  ui.render.disabled = false;
  window.vantorelle.ready = true;
}

start().catch((e) => say(`The player cannot start: ${e.message}.`, true));
