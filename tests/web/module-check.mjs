// The player module stands alone: at most 400 KB, importing only the two functions of a WAV
// rendering and the C library's exit call (no JavaScript glue), and exporting what the page,
// the worklet, the worker and node call, the three texts a published song may change included.
//   node tests/web/module-check.mjs WEB_BUILD
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const bytes = readFileSync(join(process.argv[2], 'vantorelle.wasm'));
const module = new WebAssembly.Module(bytes);
let failed = 0;
const check = (ok, what) => {
  console.log(`${ok ? 'ok' : 'FAIL'}: ${what}`);
  if (!ok) ++failed;
};
check(bytes.length <= 400 * 1024, `the module is ${bytes.length} bytes (at most ${400 * 1024})`);
const imports = WebAssembly.Module.imports(module).map((i) => `${i.module}.${i.name}`).sort();
check(JSON.stringify(imports) === JSON.stringify(['vantorelle.waveBytes', 'vantorelle.waveProgress',
                                                 'wasi_snapshot_preview1.proc_exit']),
      `imports: ${imports.join(', ')}`);
const exports = new Set(WebAssembly.Module.exports(module).map((e) => e.name));
const wanted = ['memory', 'vantorelle_image_buffer', 'vantorelle_open_image', 'vantorelle_open_embedded',
                'vantorelle_message', 'vantorelle_play', 'vantorelle_play_from', 'vantorelle_stop',
                'vantorelle_is_playing', 'vantorelle_render', 'vantorelle_output', 'vantorelle_render_wave',
                'vantorelle_wave_problem', 'vantorelle_window_title', 'vantorelle_address_text',
                'vantorelle_wave_file_name'];
const missing = wanted.filter((name) => !exports.has(name));
check(missing.length === 0, `exports the player's functions${missing.length ? ' (missing: ' + missing.join(', ') + ')' : ''}`);
console.log(`${3 - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
