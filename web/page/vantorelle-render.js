#!/usr/bin/env node
// The headless renderer of the web edition: the native vantorelle-render's arguments and exit
// statuses (0 written, 1 the output cannot be written, 2 bad arguments or image, 3 written but
// the samples turned non-finite), the engine in the same WebAssembly module as the page.
//   node vantorelle-render.js [IMAGE] [-o FILE] [--format s16|f32] [--max-seconds N] [--quiet]
'use strict';
const fs = require('fs');
const path = require('path');

const kSampleRate = 44100;
const kMaxImageBytes = 8 << 20;  // the module's limit too
const kNonFinite = 3;  // exit status: written, but the samples turned non-finite
const usage =
  'usage: vantorelle-render.js [IMAGE] [-o FILE] [--format s16|f32] [--max-seconds N] [--quiet]\n' +
  '  IMAGE             a song image (default: the embedded song)\n' +
  '  -o FILE           output WAV file (default: "kelmoth qz1998 - vantorelle.wav"; - is stdout)\n' +
  '  --format s16|f32  16-bit PCM (default) or unclipped 32-bit float samples\n' +
  '  --max-seconds N   stop after N seconds of audio\n' +
  '  --quiet           no progress bar\n';

function usageError(message, arg) {
  process.stderr.write(`vantorelle-render: ${message}${arg !== undefined ? ': ' + arg : ''}\n${usage}`);
  return 2;
}

function parseArguments(argv) {
  const o = { image: null, output: null, asFloat: false, maxSeconds: -1, quiet: false };
  for (let i = 0; i < argv.length; ++i) {
    const a = argv[i];
    const value = () => (i + 1 < argv.length ? argv[++i] : undefined);
    if (a === '-h' || a === '--help') {
      process.stdout.write(usage);
      return 0;
    } else if (a === '-o') {
      const v = value();
      if (!v) return usageError('-o needs a file name');
      o.output = v;
    } else if (a === '--format') {
      const v = value();
      if (v === undefined) return usageError('--format needs s16 or f32');
      if (v !== 's16' && v !== 'f32') return usageError('unknown format (use s16 or f32)', v);
      o.asFloat = v === 'f32';
    } else if (a === '--max-seconds') {
      const v = value();
      if (v === undefined) return usageError('--max-seconds needs a number');
      const s = Number(v);
      if (v.trim() === '' || !(s >= 0) || s > 86400)
        return usageError('--max-seconds needs a number of seconds from 0 to 86400', v);
      o.maxSeconds = s;
    } else if (a === '--quiet') {
      o.quiet = true;
    } else if (a.startsWith('-') && a !== '-') {
      return usageError('unknown option', a);
    } else if (o.image !== null) {
      return usageError('more than one song image given', a);
    } else {
      o.image = a;
    }
  }
  return o;
}

// The image's bytes; a folder, device or FIFO is refused rather than read (or waited on).
function readImage(file) {
  let st;
  try {
    st = fs.statSync(file);
  } catch (e) {
    throw new Error(`cannot open: ${reason(e)}`);
  }
  if (st.isDirectory()) throw new Error('cannot read: Is a directory');
  if (!st.isFile()) throw new Error('cannot read: not a regular file');
  if (st.size > kMaxImageBytes)
    throw new Error(`not a song image: ${st.size} bytes, more than ${kMaxImageBytes}`);
  return new Uint8Array(fs.readFileSync(file));
}

// The system's reason, worded as the C library words it.
const kReasons = {
  ENOENT: 'No such file or directory',
  EACCES: 'Permission denied',
  EISDIR: 'Is a directory',
  ENOTDIR: 'Not a directory',
  ENOSPC: 'No space left on device',
  EROFS: 'Read-only file system',
  EPERM: 'Operation not permitted',
};
function reason(e) {
  return kReasons[e.code] || e.message;
}

// Where the WAV stream goes: standard output, a device or FIFO in place, or a regular file
// written beside its final place under a unique name and renamed over it when complete.
class Output {
  constructor(name) {
    this.name = name;
    this.temp = null;
    if (name === '-') {
      this.fd = 1;
      return;
    }
    let target = name;
    try {
      target = fs.realpathSync(name);  // a symbolic link's target is replaced, not the link
    } catch (e) {
      if (e.code !== 'ENOENT') throw e;
    }
    let st = null;
    try {
      st = fs.statSync(target);
    } catch (e) {
      if (e.code !== 'ENOENT') throw e;
    }
    if (st && st.isDirectory()) throw Object.assign(new Error('is a folder'), { code: 'EISDIR' });
    if (st && !st.isFile()) {
      this.fd = fs.openSync(target, 'w');
      return;
    }
    this.final = target;
    const dir = path.dirname(target);
    for (let n = 0; ; ++n) {
      const candidate = path.join(dir, `.${path.basename(target)}.${process.pid}.${n}.tmp`);
      try {
        this.fd = fs.openSync(candidate, 'wx', st ? st.mode & 0o777 : 0o666);
        this.temp = candidate;
        break;
      } catch (e) {
        if (e.code !== 'EEXIST') throw e;
      }
    }
  }
  write(bytes) {
    for (let at = 0; at < bytes.length; ) at += fs.writeSync(this.fd, bytes, at, bytes.length - at);
  }
  commit() {
    if (this.fd !== 1) fs.closeSync(this.fd);
    if (this.temp) fs.renameSync(this.temp, this.final);
    this.temp = null;
  }
  discard() {
    if (this.temp) {
      try {
        fs.closeSync(this.fd);
      } catch (e) {
        // already closed
      }
      try {
        fs.unlinkSync(this.temp);
      } catch (e) {
        // already gone
      }
      this.temp = null;
    }
  }
}

async function main() {
  const o = parseArguments(process.argv.slice(2));
  if (typeof o === 'number') return o;
  const { instantiate } = await import(path.join(__dirname, 'vantorelle-module.mjs'));
  const player = instantiate(fs.readFileSync(path.join(__dirname, 'vantorelle.wasm')));

  if (o.image !== null) {
    let image;
    try {
      image = readImage(o.image);
    } catch (e) {
      process.stderr.write(`vantorelle-render: ${o.image}: ${reason(e)}\n`);
      return 2;
    }
    if (!player.openImage(image)) {
      process.stderr.write(`vantorelle-render: ${o.image}: ${player.message()}\n`);
      return 2;
    }
  } else if (!player.openEmbedded()) {
    process.stderr.write(`vantorelle-render: ${player.message()}\n`);
    return 2;
  }

  const name = o.output ?? player.waveFileName();
  if (o.image !== null && name !== '-' && fs.existsSync(name) &&
      fs.realpathSync(name) === fs.realpathSync(o.image)) {
    process.stderr.write(`vantorelle-render: ${name}: is the song image itself\n`);
    return 1;
  }
  let out;
  try {
    out = new Output(name);
  } catch (e) {
    process.stderr.write(`vantorelle-render: ${name}: cannot write: ${reason(e)}\n`);
    return 1;
  }
  const cleanUp = () => {
    out.discard();
    process.exit(130);
  };
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, cleanUp);

  const bar = !o.quiet && process.stderr.isTTY;
  let shown = -1;
  try {
    const done = player.renderWave({
      asFloat: o.asFloat,
      maxFrames: o.maxSeconds >= 0 ? Math.floor(o.maxSeconds * kSampleRate) : -1,
      bytes: (view) => out.write(view),
      progress: (fraction) => {
        const percent = Math.min(100, Math.floor(fraction * 100));
        if (bar && percent !== shown) {
          shown = percent;
          const filled = Math.floor(percent / 2.5);
          process.stderr.write(`\r[${'#'.repeat(filled)}${' '.repeat(40 - filled)}] ${percent}%`);
        }
      },
    });
    if (bar) process.stderr.write('\n');
    if (!done) throw new Error('the rendering stopped');
    out.commit();
  } catch (e) {
    out.discard();
    process.stderr.write(`vantorelle-render: ${name}: ${reason(e)}\n`);
    return 1;
  }
  // Written, but the samples stopped being numbers part way: said, with the native status.
  const problem = player.waveProblem();
  if (problem) {
    process.stderr.write(`vantorelle-render: ${name}: ${problem}\n`);
    return kNonFinite;
  }
  return 0;
}

main().then((code) => process.exit(code));
