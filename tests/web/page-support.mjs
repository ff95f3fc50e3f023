// What the page tests share: their checks and counts, a server for a folder, and headless
// Chromium (Debian's, driven by playwright-core; no browser is downloaded).
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { existsSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

export const sourceDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const require = createRequire(join(sourceDir, 'package.json'));
const { chromium } = require('playwright-core');

let passed = 0;
let failed = 0;
export function check(ok, what, detail = '') {
  if (ok) {
    ++passed;
    console.log(`ok: ${what}`);
  } else {
    ++failed;
    console.log(`FAIL: ${what}${detail ? ': ' + detail : ''}`);
  }
}

// Prints the counts and ends the test, failing if any check failed.
export function finish() {
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

// Serves a folder on the loopback interface; resolves to { address, stop }.
export function serve(folder) {
  return new Promise((resolve, reject) => {
    const server = spawn('node', [join(sourceDir, 'web', 'serve.mjs'), folder, '0'], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    server.on('error', reject);
    server.stdout.once('data', (line) =>
      resolve({ address: String(line).trim(), stop: () => server.kill() }));
  });
}

function chromiumPath() {
  if (process.env.VANTORELLE_CHROMIUM) return process.env.VANTORELLE_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':')) {
    const candidate = join(dir, 'chromium');
    if (dir && existsSync(candidate)) return candidate;
  }
  return '/usr/bin/chromium';
}

export function launchChromium() {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: ['--autoplay-policy=no-user-gesture-required', '--disable-gpu', '--disable-quic',
           '--no-first-run', '--disable-background-networking', '--disable-component-update',
           '--disable-sync'],
  });
}
