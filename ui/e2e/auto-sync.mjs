// The automatic loop against the real core: with no watch, "Auto" syncs the Browser's folder
// pair of the loop's start. A local folder opened afterwards is no choice: the pass that a
// change of the remote folder brings copies the new file into the folder the loop started
// with, and nothing into the folder merely opened. The remote folder is a OneDrive folder of
// the loopback fakes, whose change feed holds each poll until the check answers it.
import { existsSync, mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { sampleBytes } from './fakes.mjs';
import { eq, filesBelow, recordSaid, row, watchFolder } from './page-helpers.mjs';

const pane = (name) => `section[aria-label="${name}"]`;

/** Waits until `holds` is true, checking every 100 ms; after `ms` fails saying `what()` did not happen. */
async function until(holds, what, ms = 30000) {
  const end = Date.now() + ms;
  while (!holds()) {
    if (Date.now() > end) throw new Error(`${what()} did not happen within ${ms / 1000} s`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** Signs in to OneDrive when the page is not signed in yet (another check may have done it). */
async function showOneDrive(page, { core, fakes, listenPort }) {
  await page.waitForFunction(() => !document.querySelector('.cf-conn-pill')?.textContent.includes('Connecting…'));
  const signedOut = await page.locator('.cf-rail-prov-off[data-provider="onedrive"]').count();
  await page.locator('.cf-rail-prov[data-provider="onedrive"]').click();
  if (signedOut === 0) return;
  const connect = page.getByRole('dialog', { name: 'Connect OneDrive' });
  await connect.getByRole('button', { name: 'Authorise with OneDrive' }).click();
  const { code, state } = fakes.approve(await core.nextOpenUrl());
  await fetch(`http://127.0.0.1:${listenPort}/?code=${code}&state=${state}`);
  await connect.getByRole('button', { name: 'Start browsing' }).click();
}

/** Removes the saved watches (another check may have added some), so the loop syncs the Browser's pair. */
async function removeWatches(page) {
  await page.locator('.cf-tab', { hasText: 'Watches' }).click();
  const items = page.locator('.cf-wv-item');
  while ((await items.count()) > 0) {
    const before = await items.count();
    await items.first().getByRole('button', { name: 'Remove watch' }).click();
    await page.waitForFunction((n) => document.querySelectorAll('.cf-wv-item').length < n, before);
  }
  await page.locator('.cf-tab', { hasText: 'Browser' }).click();
}

const checks = {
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

export const autoSyncChecks = Object.fromEntries(Object.entries(checks).map(([name, check]) => [name, { core: true, check }]));
