// Page benchmark: drives a built page in headless chromium against the real headless core
// host (OneDrive endpoints on a loopback nginx) and prints one JSON line per run.
//   - a 10,000-entry folder: time from the listing's answer reaching the page to its rows
//     laid out; sort by size, filter, clearing the filter and "Select all" (each from the
//     input to the changed rows laid out);
//   - 6,000 small files copied with "Copy here": time from the click to "All transfers
//     complete", beside the core's own time for the same start_copy (from the call reaching
//     the host to its answer), and the page's JS heap at the end (before and after a GC);
//   - the copy conflict question over 50,000 names that all exist in the local folder: with
//     every row selected, from Copy to the question laid out, and from the plan being ready
//     (the press's own listing of the folder answered, where the page lists it, its time
//     given too; else the press) to the question laid out, the longest task in between, the document's nodes
//     with the question open, and its Cancel to the question gone (with its longest task).
// The page's bridge sends every core command to the host over a playwright binding, whose
// answer comes back as JSON text read in the page; the host's events go back in small
// batches and are handed to the page one task per event, as the shell does.
// Usage: node page_bench.mjs <label> <page-dir> <core-host> <origin> <work-dir> <many-dest>
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, '..', '..', 'ui');
const { chromium } = createRequire(join(ui, 'package.json'))('playwright-core');
const { serveDir } = await import(join(ui, 'e2e', 'server.mjs'));
const { startCoreHost } = await import(join(ui, 'e2e', 'core-host.mjs'));

const [label, pageDir, hostPath, origin, work, manyDest] = process.argv.slice(2);

// The shared host starter, with the core's own time of each start_copy recorded.
function startHost(appData) {
  const host = startCoreHost(hostPath, [
    '--app-data', appData,
    '--base', `GRAPH_BASE=${origin}`,
    '--base', `MICROSOFT_TOKEN_URL=${origin}/token`,
    '--refresh-token', 'onedrive=bench',
  ]);
  const copyTimes = [];
  return {
    copyTimes,
    setOnEvent: (f) => host.onEvent(f),
    async call(cmd, args) {
      const started = performance.now();
      const r = await host.call(cmd, args);
      if (cmd === 'start_copy') copyTimes.push((performance.now() - started) / 1000);
      return r;
    },
    close: host.close,
  };
}

// Runs in the page before its script: the shell's bridge, with core commands sent to the host.
const bridge = (dest) => {
  const callbacks = new Map();
  let next = 1;
  const shell = {
    'plugin:app|version': () => Promise.resolve('bench'),
    'plugin:dialog|open': () => Promise.resolve(window.__pickAnswer ?? dest),
    'plugin:updater|check': () => Promise.resolve(null),
    'plugin:event|listen': () => Promise.resolve(next++),
    'plugin:event|unlisten': () => Promise.resolve(null),
  };
  window.__answers = [];
  // Long tasks, kept from the page's start.
  window.__longTasks = [];
  const keep = (entries) => {
    for (const e of entries) window.__longTasks.push({ start: e.startTime, end: e.startTime + e.duration });
  };
  const observer = new PerformanceObserver((list) => keep(list.getEntries()));
  observer.observe({ type: 'longtask', buffered: true });
  // The entries of tasks that ended but are not delivered yet, too.
  window.__takeLongTasks = () => keep(observer.takeRecords());
  window.__QUARLANE__ = {
    invoke(cmd, args) {
      if (shell[cmd]) return shell[cmd](args);
      // The answer comes as its JSON text and is read here, as the shell hands an answer to the
      // page in a script of its own (a large answer passed as an object would be rebuilt by the
      // test bridge far more slowly than the shell's script is read).
      return window.__coreInvoke(cmd, args).then((text) => {
        const r = JSON.parse(text);
        window.__answers.push({ cmd, path: args?.path, at: performance.now() });
        return 'err' in r ? Promise.reject(r.err) : r.ok;
      });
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
  // One task per event, as the shell delivers them.
  const queue = [];
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    const e = queue.shift();
    for (const [id, entry] of callbacks) if (entry.event === e.event) entry.cb({ event: e.event, id, payload: e.payload });
  };
  window.__deliver = (events) => {
    for (const e of events) {
      queue.push(e);
      channel.port2.postMessage(null);
    }
  };
  // Resolves with the time of the first frame in which `ready()` holds, after a forced layout.
  window.__whenShown = (ready) => new Promise((resolve) => {
    const check = () => {
      if (ready()) {
        document.body.getBoundingClientRect();
        void document.body.offsetHeight;
        resolve(performance.now());
      } else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  });
};

const text = (sel) => `document.querySelector(${JSON.stringify(sel)})?.textContent`;

async function timed(page, act, ready) {
  // `act` and `ready` are function bodies run in the page; the time is from before `act`.
  return page.evaluate(async ([a, r]) => {
    const t0 = performance.now();
    new Function(a)();
    const t1 = await window.__whenShown(new Function(`return (${r});`));
    return (t1 - t0) / 1000;
  }, [act, ready]);
}

const server = await serveDir(pageDir);
const runDir = mkdtempSync(join(work, `run-${label}-`));
const dest = join(runDir, 'dest');
mkdirSync(dest);
const host = startHost(join(runDir, 'app'));
const profile = mkdtempSync(join(tmpdir(), 'quarlane-page-bench-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  viewport: { width: 1280, height: 800 },
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--enable-precise-memory-info'],
});
const result = { page: label };
try {
  await context.exposeBinding('__coreInvoke', async (_source, cmd, args) => JSON.stringify(await host.call(cmd, args)));
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript(bridge, dest);
  // The host's events, to the page in batches of whatever arrived since the last one.
  let pending = [];
  let sending = false;
  const pump = async () => {
    if (sending || pending.length === 0) return;
    sending = true;
    while (pending.length > 0) {
      const batch = pending;
      pending = [];
      await page.evaluate((b) => window.__deliver(b), batch).catch(() => undefined);
    }
    sending = false;
  };
  host.setOnEvent((event, payload) => {
    pending.push({ event, payload });
    void pump();
  });

  await page.goto(server.url);
  await page.locator('.cf-rail-prov[data-provider="onedrive"]').click();
  const remote = 'section[aria-label="Remote"]';
  await page.locator(`${remote} .cf-row[data-row="Big"]`).waitFor({ timeout: 30000 });

  // The 10,000-entry folder: from the listing's answer to the first rows laid out.
  await page.evaluate(() => { window.__answers = []; });
  await page.locator(`${remote} .cf-row[data-row="Big"]`).click();
  const chip = `${remote} .cf-pane-meta .cf-chip`;
  const shownAt = await page.evaluate(
    ([c, first]) => window.__whenShown(() => document.querySelector(c)?.textContent === '10000 items' && document.querySelector(first) !== null),
    [chip, `${remote} .cf-row[data-row="dir000"]`],
  );
  const answer = await page.evaluate(() => window.__answers.find((a) => a.cmd === 'provider_list_folder'));
  result.rows_visible_s = +((shownAt - answer.at) / 1000).toFixed(3);

  const sizeHead = `${remote} .cf-th-sort-right`;
  result.sort_size_s = +(await timed(page, `document.querySelector(${JSON.stringify(sizeHead)}).click()`,
    `document.querySelector(${JSON.stringify(sizeHead)}).querySelector('svg') !== null`)).toFixed(3);
  const filterInput = 'input[aria-label="Filter files"]';
  const setFilter = (v) => `{ const el = document.querySelector(${JSON.stringify(filterInput)});
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, ${JSON.stringify(v)});
    el.dispatchEvent(new Event('input', { bubbles: true })); }`;
  result.filter_s = +(await timed(page, setFilter('7'), `${text(chip)} !== '10000 items'`)).toFixed(3);
  result.filter_clear_s = +(await timed(page, setFilter(''), `${text(chip)} === '10000 items'`)).toFixed(3);
  result.select_all_s = +(await timed(page, `document.querySelector(${JSON.stringify(`${remote} .cf-thead .cf-checkbox`)}).click()`,
    `${text('.cf-gutter-num')} === '10000'`)).toFixed(3);
  await page.locator('.cf-copy-clear').click();

  // 6,000 small files: from "Copy here" to "All transfers complete".
  await page.locator(`${remote} .cf-crumb`).first().click();
  await page.locator(`${remote} .cf-row[data-row="Copy"]`).click();
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === '6000 items', chip, { timeout: 60000 });
  await page.getByRole('button', { name: 'Choose destination…' }).click();
  await page.locator('section[aria-label="Local"] .cf-empty').waitFor();
  await page.locator(`${remote} .cf-thead .cf-checkbox`).click();
  await page.waitForFunction(() => document.querySelector('.cf-gutter-num')?.textContent === '6000');
  result.copy_page_s = +(await page.evaluate(async () => {
    const t0 = performance.now();
    document.querySelector('.cf-copy-btn').click();
    const t1 = await window.__whenShown(() => document.querySelector('.cf-dock-status')?.textContent?.trim() === 'All transfers complete');
    return (t1 - t0) / 1000;
  }, undefined, { timeout: 600000 })).toFixed(3);
  result.copy_core_s = +host.copyTimes[0].toFixed(3);
  result.copy_ratio = +(result.copy_page_s / result.copy_core_s).toFixed(2);
  const cdp = await context.newCDPSession(page);
  result.heap_mib = +((await cdp.send('Runtime.getHeapUsage')).usedSize / 2 ** 20).toFixed(1);
  await cdp.send('HeapProfiler.collectGarbage');
  result.heap_after_gc_mib = +((await cdp.send('Runtime.getHeapUsage')).usedSize / 2 ** 20).toFixed(1);
  result.dom_nodes = await page.evaluate(() => document.getElementsByTagName('*').length);

  // The conflict question over 50,000 existing names.
  await page.locator(`${remote} .cf-crumb`).first().click();
  await page.locator(`${remote} .cf-row[data-row="Many"]`).click();
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === '50000 items', chip, { timeout: 120000 });
  await page.evaluate((d) => { window.__pickAnswer = d; }, manyDest);
  await page.locator('section[aria-label="Local"] .cf-mini-btn').click();
  await page.locator('section[aria-label="Local"] .cf-row[data-row="m00000.bin"]').waitFor({ timeout: 120000 });
  await page.locator(`${remote} .cf-thead .cf-checkbox`).click();
  await page.waitForFunction(() => document.querySelector('.cf-gutter-num')?.textContent === '50000', undefined, { timeout: 60000 });
  const longest = (from, to) => page.evaluate(([a, b]) => {
    window.__takeLongTasks();
    return Math.round(Math.max(0, ...window.__longTasks.filter((t) => t.end > a && t.start < b).map((t) => t.end - t.start)));
  }, [from, to]);
  const asked = await page.evaluate(async () => {
    const answered = window.__answers.length;
    const t0 = performance.now();
    document.querySelector('.cf-copy-btn').click();
    const t1 = await window.__whenShown(() => document.querySelector('.cf-conflict-list') !== null);
    const listing = window.__answers.slice(answered).filter((a) => a.cmd === 'list_local').at(-1);
    return { t0, t1, ready: listing === undefined ? t0 : Math.max(t0, listing.at), listed: listing?.at ?? null };
  }, undefined, { timeout: 600000 });
  result.conflict_shown_s = +((asked.t1 - asked.t0) / 1000).toFixed(3);
  result.conflict_after_plan_s = +((asked.t1 - asked.ready) / 1000).toFixed(3);
  if (asked.listed !== null) result.conflict_listing_s = +((asked.listed - asked.t0) / 1000).toFixed(3);
  result.conflict_longest_task_ms = await longest(asked.t0, asked.t1);
  result.conflict_dom_nodes = await page.evaluate(() => document.getElementsByTagName('*').length);
  const closed = await page.evaluate(async () => {
    const t0 = performance.now();
    [...document.querySelectorAll('.cf-modal-foot button')].find((b) => b.textContent.trim() === 'Cancel').click();
    const t1 = await window.__whenShown(() => document.querySelector('.cf-conflict-list') === null);
    return { t0, t1 };
  }, undefined, { timeout: 600000 });
  result.conflict_cancel_s = +((closed.t1 - closed.t0) / 1000).toFixed(3);
  result.conflict_cancel_longest_task_ms = await longest(closed.t0, closed.t1);
  if (errors.length > 0) result.page_errors = errors;
} finally {
  await context.close();
  await server.close();
  await host.close();
  rmSync(profile, { recursive: true, force: true });
  rmSync(runDir, { recursive: true, force: true });
}
console.log(JSON.stringify(result));
