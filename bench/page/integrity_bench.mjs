// Integrity pass benchmark: a built page in headless chromium checks a local folder of N
// files (2,000, 16,000 and 30,000 by default), each probe answered in a task of its own as the
// shell delivers answers, so the figures are the page's own cost. For each N: the time from
// the folder's listing reaching the page to every file's mark written and the rows in view
// drawn without "Checking", and the longest delay of the page's main thread from the 100th
// probe's answer on (a timer asked for every 10 ms, measured against when it ran; before
// that the page is still busy drawing the listing, as any page is). Prints one JSON line per page.
// Usage: node integrity_bench.mjs <label> <page-dir> [sizes, comma-separated]
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, '..', '..', 'ui');
const { chromium } = createRequire(join(ui, 'package.json'))('playwright-core');
const { serveDir } = await import(join(ui, 'e2e', 'server.mjs'));

const [label, pageDir, sizesArg] = process.argv.slice(2);
const sizes = (sizesArg ?? '2000,16000,30000').split(',').map(Number);
const FOLDER = '/bench';

// Runs in the page before its script: a shell whose folder holds `count` files; nobody is
// signed in, the picker answers the folder, and every probe finds an intact movie.
const bridge = (count) => {
  const callbacks = new Map();
  let next = 1;
  const entries = Array.from({ length: count }, (_, i) => {
    const name = `clip${String(i).padStart(5, '0')}.mov`;
    return { path: `/bench/${name}`, name, kind: 'file', size: 1000 + i, modified: 1_760_000_000 + i };
  });
  // One task per answer, as the shell delivers them.
  const pending = [];
  const channel = new MessageChannel();
  channel.port1.onmessage = () => pending.shift()();
  const later = (value) =>
    new Promise((resolve) => {
      pending.push(() => resolve(value));
      channel.port2.postMessage(null);
    });
  const probe = { checked: true, ok: true, kind: 'video', container: 'QuickTime', issues: [] };
  window.__bench = { listedAt: null, asked: 0, probes: 0, maxDelay: 0 };
  const answers = {
    provider_account: () => later(null),
    frameio_load: () => later({ shares: [], active: null }),
    load_watch_dirs: () => later([]),
    'plugin:app|version': () => later('bench'),
    'plugin:updater|check': () => later(null),
    'plugin:dialog|open': () => later('/bench'),
    'plugin:event|listen': () => later(next++),
    'plugin:event|unlisten': () => later(null),
    list_local: () =>
      later(entries).then((e) => {
        window.__bench.listedAt = performance.now();
        return e;
      }),
    probe_media: () => {
      window.__bench.asked++;
      return later(probe).then((p) => {
        window.__bench.probes++;
        return p;
      });
    },
  };
  window.__QUARLANE__ = {
    invoke(cmd, args) {
      const answer = answers[cmd];
      return answer ? answer(args) : Promise.reject(`unsupported in this benchmark: ${cmd}`);
    },
    listen(event, cb) {
      const id = next++;
      callbacks.set(id, { event, cb });
      return id;
    },
    unlisten(_event, id) {
      callbacks.delete(id);
    },
  };
  // The main thread's delays: a timer asked for every 10 ms, against when it ran, from the
  // 100th answer on (before it the page is still drawing its first listing, as any page does).
  const WARM = 100;
  const ask = () => {
    const due = performance.now() + 10;
    setTimeout(() => {
      const late = performance.now() - due;
      if (window.__bench.probes >= WARM && late > window.__bench.maxDelay) window.__bench.maxDelay = late;
      ask();
    }, 10);
  };
  ask();
};

const server = await serveDir(pageDir);
const profile = mkdtempSync(join(tmpdir(), 'quarlane-integrity-bench-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  viewport: { width: 1280, height: 800 },
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
const result = { page: label, case: 'integrity' };
try {
  for (const count of sizes) {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.addInitScript(bridge, count);
    await page.goto(server.url);
    await page.getByRole('button', { name: 'Choose destination…' }).click();
    const pane = 'section[aria-label="Local"]';
    const seconds = await page.evaluate(
      ([n, sel]) =>
        new Promise((resolve) => {
          const check = () => {
            const b = window.__bench;
            const rows = document.querySelectorAll(`${sel} .cf-row`);
            const settled = b.listedAt !== null && b.probes === n && rows.length > 0 &&
              ![...rows].some((r) => r.textContent.includes('Checking'));
            if (settled) {
              void document.body.offsetHeight;
              resolve((performance.now() - b.listedAt) / 1000);
            } else requestAnimationFrame(check);
          };
          requestAnimationFrame(check);
        }),
      [count, pane],
      { timeout: 900_000 },
    );
    result[`pass_${count}_s`] = +seconds.toFixed(3);
    result[`max_delay_${count}_ms`] = +(await page.evaluate(() => window.__bench.maxDelay)).toFixed(1);
    if (errors.length > 0) result[`page_errors_${count}`] = errors;
    await page.close();
  }
} finally {
  await context.close();
  await server.close();
  rmSync(profile, { recursive: true, force: true });
}
console.log(JSON.stringify(result));
