// The automatic loop against the real core: with no watch, "Auto" syncs the Browser's folder
// pair of the loop's start. A local folder opened afterwards is no choice: the pass that a
// change of the remote folder brings copies the new file into the folder the loop started
// with, and nothing into the folder merely opened. A change made while a pass downloads sets
// off the next pass (OneDrive and Dropbox); a feed that resets at every poll makes one pass per
// wait; a first cursor request that fails is asked again. The remote folders are folders of the
// loopback fakes, whose change feeds tell a change to the polls of cursors taken before it and
// otherwise hold each poll until the check answers it.
import { existsSync, mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { sampleBytes } from './fakes.mjs';
import {
  callsOf,
  eq,
  filesBelow,
  recordSaid,
  removeWatches,
  row,
  showOneDrive,
  showPair,
  showProvider,
  until,
  watchFolder,
} from './page-helpers.mjs';

const pane = (name) => `section[aria-label="${name}"]`;
const mode = (page, name) => page.getByRole('group', { name: 'Sync mode' }).getByRole('button', { name }).click();
const landedWith = (path, bytes) => existsSync(path) && readFileSync(path).equals(bytes);

/**
 * A file added to the remote folder while the loop's first pass downloads (a held file) is
 * copied by the next pass: the cursor the loop polls was taken before the pass.
 */
async function changeDuringPass(page, ctx, provider, tree, show) {
  const { fakes, cleanup } = ctx;
  const files = { '/Grow/a.txt': sampleBytes(`${provider}-grow-a`, 4 * 1024), '/Grow/b.txt': sampleBytes(`${provider}-grow-b`, 64 * 1024) };
  const later = sampleBytes(`${provider}-grow-c`, 6 * 1024);
  Object.assign(tree, files);
  await show();
  const release = fakes.gate('/Grow/b.txt');
  const root = mkdtempSync(join(tmpdir(), `quarlane-grow-${provider}-`));
  cleanup.push(root);
  const dest = join(root, 'G');
  mkdirSync(dest);
  try {
    await removeWatches(page);
    await showPair(page, 'Grow', dest);
    await mode(page, 'Auto');
    await release.asked;
    fakes.change(provider, '/Grow/c.txt', later);
    release();
    await until(() => landedWith(join(dest, 'c.txt'), later),
      () => `c.txt, added while the pass downloaded b.txt, reaching the folder (files there: ${filesBelow(dest).sort().join(', ')})`);
    eq(filesBelow(dest).sort(), ['a.txt', 'b.txt', 'c.txt'], 'files after the next pass');
    eq((await callsOf(page, 'sync_dir')).length, 2, 'the first pass and the one the change set off');
  } finally {
    await mode(page, 'Show').catch(() => undefined);
    fakes.changeFeed.answer(false);
    fakes.dropboxFeed.answer(false);
    release();
    for (const path of [...Object.keys(files), '/Grow/c.txt']) delete tree[path];
  }
}

const checks = {
  async 'real core: Auto syncs a OneDrive file added while a pass downloads, with the next pass'(page, ctx) {
    await changeDuringPass(page, ctx, 'onedrive', ctx.data.onedrive, () => showOneDrive(page, ctx));
  },

  async 'real core: Auto makes one pass per 5 s wait while the feed answers every poll with a reset'(page, ctx) {
    const { fakes, data, cleanup } = ctx;
    const od = data.onedrive;
    od['/Spin/s.txt'] = sampleBytes('spin', 2 * 1024);
    const root = mkdtempSync(join(tmpdir(), 'quarlane-spin-'));
    cleanup.push(root);
    const dest = join(root, 'S');
    mkdirSync(dest);
    try {
      await showOneDrive(page, ctx);
      await removeWatches(page);
      await showPair(page, 'Spin', dest);
      await recordSaid(page);
      await mode(page, 'Auto');
      await fakes.changeFeed.polled();
      const before = fakes.changeFeed.times();
      fakes.changeFeed.resetEveryPoll(true);
      await until(() => fakes.changeFeed.times().resets.length >= before.resets.length + 3, () => 'three polls answered with a reset', 60000);
      const { cursors, resets } = fakes.changeFeed.times();
      const ours = resets.slice(before.resets.length);
      // After each reset a new cursor; a reset that follows a reset waits the loop's 5 s first.
      const after = (t) => cursors.find((c) => c >= t);
      eq(after(ours[0]) !== undefined, true, 'a new cursor after the first reset');
      for (const [i, t] of ours.slice(1).entries()) {
        const next = after(t);
        if (next !== undefined) eq(next - t >= 5000, true, `reset ${i + 2}: its new cursor ${next - t} ms after it, not before the 5 s wait`);
      }
      const passes = (await callsOf(page, 'sync_dir')).length;
      const taken = (await callsOf(page, 'provider_latest_cursor')).length;
      eq(passes, taken, 'one pass per cursor');
      eq(passes <= ours.length + 2, true, `no more passes than resets (${passes} passes, ${ours.length} resets)`);
      const told = () => page.evaluate(() => window.__said.filter((t) => t === 'Spin: Up to date · 1 files').length);
      await page.waitForFunction((n) => window.__said.filter((t) => t === 'Spin: Up to date · 1 files').length >= n, passes - 1);
      eq(await told(), passes - 1, 'each pass after the first told once');
    } finally {
      fakes.changeFeed.resetEveryPoll(false);
      await mode(page, 'Show').catch(() => undefined);
      fakes.changeFeed.answer(false);
      delete od['/Spin/s.txt'];
    }
  },

  async 'real core: Auto asks again for a first change cursor that failed, and says why it waits meanwhile'(page, ctx) {
    const { fakes, data, cleanup } = ctx;
    const od = data.onedrive;
    od['/Retry/r1.txt'] = sampleBytes('retry-1', 2 * 1024);
    const later = sampleBytes('retry-2', 3 * 1024);
    const root = mkdtempSync(join(tmpdir(), 'quarlane-retry-'));
    cleanup.push(root);
    const dest = join(root, 'R');
    mkdirSync(dest);
    try {
      await showOneDrive(page, ctx);
      await removeWatches(page);
      await showPair(page, 'Retry', dest);
      fakes.changeFeed.dropCursorRequests(1);
      await mode(page, 'Auto');
      const waits = page.locator('.cf-auto-wait');
      await waits.waitFor();
      eq((await waits.textContent()).startsWith('Auto sync of Retry waits: network error'), true, `what the toolbar says (${await waits.textContent()})`);
      // Asked again after the wait: the pass, then the feed.
      await fakes.changeFeed.polled();
      await waits.waitFor({ state: 'detached' });
      eq(filesBelow(dest), ['r1.txt'], 'the pass after the cursor');
      fakes.change('onedrive', '/Retry/r2.txt', later);
      await until(() => landedWith(join(dest, 'r2.txt'), later), () => 'r2.txt, added after the pass, reaching the folder');
    } finally {
      fakes.changeFeed.dropCursorRequests(0);
      await mode(page, 'Show').catch(() => undefined);
      fakes.changeFeed.answer(false);
      delete od['/Retry/r1.txt'];
      delete od['/Retry/r2.txt'];
    }
  },

  async 'real core: Auto with no watch syncs the folders it started with after a change, not a local folder opened since'(page, ctx) {
    const { fakes, data, outDir, cleanup } = ctx;
    const od = data.onedrive;
    const added = {
      '/Incoming/a1.mxf': sampleBytes('auto-1', 24 * 1024),
      '/Incoming/a2.mxf': sampleBytes('auto-2', 32 * 1024),
      '/Incoming/Sub/x.mxf': sampleBytes('auto-x', 16 * 1024),
    };
    Object.assign(od, added);
    const root = mkdtempSync(join(tmpdir(), 'quarlane-auto-'));
    cleanup.push(root);
    const dest = join(root, 'D');
    mkdirSync(dest);
    try {
      await showOneDrive(page, ctx);
      await removeWatches(page);
      const rootCrumb = page.locator(`${pane('Remote')} .cf-crumb`).first();
      if (await rootCrumb.isEnabled()) await rootCrumb.click();
      await row(page, 'Remote', 'Incoming').click();
      await row(page, 'Remote', 'a1.mxf').waitFor();
      await page.evaluate((d) => (window.__pickAnswer = d), dest);
      await page.locator(`${pane('Local')} .cf-mini-btn`, { hasText: 'Change…' }).click();
      await page.locator(`${pane('Local')} .cf-pane-sub`, { hasText: dest }).waitFor();

      // The loop's first pass copies the folder, then it follows the change feed.
      await page.getByRole('group', { name: 'Sync mode' }).getByRole('button', { name: 'Auto' }).click();
      await fakes.changeFeed.polled();
      eq(filesBelow(dest).sort(), ['Sub/x.mxf', 'a1.mxf', 'a2.mxf'], 'files after the first pass');

      // The user opens the local sub folder; then a file is added to the remote folder.
      await row(page, 'Local', 'Sub').click();
      await page.locator(`${pane('Local')} .cf-pane-sub`, { hasText: join(dest, 'Sub') }).waitFor();
      od['/Incoming/a3.mxf'] = added['/Incoming/a3.mxf'] = sampleBytes('auto-3', 40 * 1024);
      fakes.changeFeed.answer(true);
      const landed = join(dest, 'a3.mxf');
      await until(() => existsSync(landed) && readFileSync(landed).equals(od['/Incoming/a3.mxf']),
        () => `the new file reaching the folder the loop started with (files there: ${filesBelow(dest).sort().join(', ')})`);
      const dests = await page.evaluate(() => window.__calls.filter(([cmd]) => cmd === 'sync_dir').map(([, a]) => [a.remotePath, a.dest]));
      eq(dests, [['/Incoming', dest], ['/Incoming', dest]], 'each pass syncs the pair of the loop’s start');
      eq(filesBelow(dest).sort(), ['Sub/x.mxf', 'a1.mxf', 'a2.mxf', 'a3.mxf'], 'files after the change');
      eq(await page.locator(`${pane('Local')} .cf-pane-sub`).textContent(), join(dest, 'Sub'), 'the local folder opened stays open');
      await page.screenshot({ path: join(outDir, 'auto-sync-pair.png') });
    } finally {
      await page.getByRole('group', { name: 'Sync mode' }).getByRole('button', { name: 'Show' }).click().catch(() => undefined);
      fakes.changeFeed.answer(false);
      for (const path of Object.keys(added)) delete od[path];
    }
  },

  async 'real core: Auto takes a new change cursor when the provider expired its cursor, and syncs everything again, as a restart would'(page, ctx) {
    const { fakes, data, cleanup } = ctx;
    const od = data.onedrive;
    const added = { '/Resync/r1.mxf': sampleBytes('resync-1', 20 * 1024) };
    Object.assign(od, added);
    const root = mkdtempSync(join(tmpdir(), 'quarlane-resync-'));
    cleanup.push(root);
    const dest = join(root, 'R');
    mkdirSync(dest);
    const cursors = () => page.evaluate(() => window.__calls.filter(([cmd]) => cmd === 'provider_latest_cursor').length);
    try {
      await showOneDrive(page, ctx);
      await removeWatches(page);
      const rootCrumb = page.locator(`${pane('Remote')} .cf-crumb`).first();
      if (await rootCrumb.isEnabled()) await rootCrumb.click();
      await row(page, 'Remote', 'Resync').click();
      await row(page, 'Remote', 'r1.mxf').waitFor();
      await page.evaluate((d) => (window.__pickAnswer = d), dest);
      await page.locator(`${pane('Local')} .cf-mini-btn`, { hasText: 'Change…' }).click();
      await page.locator(`${pane('Local')} .cf-pane-sub`, { hasText: dest }).waitFor();
      await page.getByRole('group', { name: 'Sync mode' }).getByRole('button', { name: 'Auto' }).click();
      await fakes.changeFeed.polled();
      eq(filesBelow(dest), ['r1.mxf'], 'files after the first pass');
      const taken = await cursors();

      // A file arrives while the machine is away; then the delta link has expired (HTTP 410).
      od['/Resync/r2.mxf'] = added['/Resync/r2.mxf'] = sampleBytes('resync-2', 28 * 1024);
      fakes.changeFeed.expire();
      const landed = join(dest, 'r2.mxf');
      await until(() => existsSync(landed) && readFileSync(landed).equals(od['/Resync/r2.mxf']),
        () => `the pass after a new cursor (files there: ${filesBelow(dest).sort().join(', ')})`);
      eq(await cursors(), taken + 1, 'one new cursor taken');
      // And it follows the feed again, with the new link.
      await fakes.changeFeed.polled();
    } finally {
      await page.getByRole('group', { name: 'Sync mode' }).getByRole('button', { name: 'Show' }).click().catch(() => undefined);
      fakes.changeFeed.answer(false);
      for (const path of Object.keys(added)) delete od[path];
    }
  },

  async 'real core: a watch whose run failed after it was scanned reads the failure in its line and in the dock, until a newer scan'(page, ctx) {
    const { data, outDir, cleanup } = ctx;
    const od = data.onedrive;
    const added = { '/WA/a.mxf': sampleBytes('wa-1', 12 * 1024), '/WB/b.mxf': sampleBytes('wb-1', 14 * 1024) };
    Object.assign(od, added);
    const root = mkdtempSync(join(tmpdir(), 'quarlane-watch-fail-'));
    cleanup.push(root);
    const item = (name) => page.locator('.cf-wv-item', { has: page.locator('.cf-wv-item-name', { hasText: new RegExp(`^${name}$`) }) });
    const status = (name) => item(name).locator('.cf-wv-item-status');
    try {
      await showOneDrive(page, ctx);
      await removeWatches(page);
      for (const folder of ['WA', 'WB']) {
        const local = join(root, folder);
        mkdirSync(local);
        await watchFolder(page, folder, local);
      }
      await page.locator('.cf-tab', { hasText: 'Watches' }).click();
      await page.getByRole('button', { name: 'Sync all' }).click();
      for (const name of ['WA', 'WB']) await status(name).filter({ hasText: /copied|Up to date/ }).waitFor({ timeout: 60000 });
      // Both scanned: each reads up to date.
      await item('WB').locator('.cf-wv-item-name').click();
      await status('WB').filter({ hasText: 'Up to date · 1 files' }).waitFor();
      await item('WA').locator('.cf-wv-item-name').click();
      await status('WA').filter({ hasText: 'Up to date · 1 files' }).waitFor();
      await status('WB').filter({ hasText: 'Up to date · 1 files' }).waitFor();
      await recordSaid(page);

      // WB is removed at the provider; its run is refused while WA stays selected.
      delete od['/WB/b.mxf'];
      await item('WB').getByRole('button', { name: 'Sync now' }).click();
      await status('WB').filter({ hasText: 'Sync failed: ' }).waitFor({ timeout: 60000 });
      const line = (await status('WB').textContent()).trim();
      eq(line.startsWith('Sync failed: provider API error: HTTP 404'), true, `the failed watch's line (${line})`);
      eq(await status('WB').locator('svg').first().evaluate((svg) => svg.style.color), 'var(--danger-500)', 'in the danger colour');
      eq(await page.locator('.cf-dock-watch-tag').textContent(), '1 failed', 'the dock\'s watch line');
      await page.waitForFunction(() => window.__said.length > 0);
      const told = await page.evaluate(() => window.__said);
      eq(told.length === 1 && told[0].startsWith('WB: Sync failed: provider API error: HTTP 404'), true, `told once (${told.join(' | ')})`);
      await page.screenshot({ path: join(outDir, 'watch-run-failed.png') });
    } finally {
      for (const path of Object.keys(added)) delete od[path];
      await removeWatches(page).catch(() => undefined);
    }
  },
};

// Last: it signs in to Dropbox, which the checks before expect signed out.
checks['real core: Auto syncs a Dropbox file added while a pass downloads, with the next pass'] = async (page, ctx) => {
  await changeDuringPass(page, ctx, 'dropbox', ctx.data.dropbox, () => showProvider(page, ctx, 'dropbox', 'Dropbox'));
};

export const autoSyncChecks = Object.fromEntries(Object.entries(checks).map(([name, check]) => [name, { core: true, check }]));
