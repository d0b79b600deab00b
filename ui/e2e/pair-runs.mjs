// Runs of the Browser's folder pair against the real core, over OneDrive folders of the
// loopback fakes: the dock's Cancel ends only what is queued or running (the failed rows of
// finished runs stay), and one run of the pair runs at a time ("Sync now" waits while the
// pair syncs, and the automatic loop's pass waits for the run under way).
import { existsSync, mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { sampleBytes } from './fakes.mjs';
import { callsOf, eq, filesBelow, recordSaid, removeWatches, sameBytes, showOneDrive, showPair, shows } from './page-helpers.mjs';

const dockStatus = '.cf-dock-status';
const said = (page) => page.evaluate(() => window.__said);
const syncNow = (page) => page.getByRole('button', { name: 'Sync now' });
const mode = (page, name) => page.getByRole('group', { name: 'Sync mode' }).getByRole('button', { name }).click();

/** Files of the fakes' OneDrive tree for one check, removed again when it ends. */
function addFiles(od, files) {
  Object.assign(od, files);
  return () => {
    for (const path of Object.keys(files)) delete od[path];
  };
}

const checks = {
  async 'real core: Cancel ends only what is queued or running: the failed rows of a finished run and of the run it ends stay'(page, ctx) {
    const { fakes, data, outDir, cleanup } = ctx;
    const remove = addFiles(data.onedrive, {
      '/Cancel1/ok.bin': sampleBytes('cancel-ok', 10 * 1024),
      '/Cancel1/bad.bin': sampleBytes('cancel-bad', 10 * 1024),
      '/Cancel2/bad2.bin': sampleBytes('cancel-bad2', 10 * 1024),
      '/Cancel2/big.bin': sampleBytes('cancel-big', 64 * 1024),
    });
    fakes.gone.add('/Cancel1/bad.bin');
    fakes.gone.add('/Cancel2/bad2.bin');
    const release = fakes.gate('/Cancel2/big.bin');
    const root = mkdtempSync(join(tmpdir(), 'quarlane-cancel-'));
    cleanup.push(root);
    const dest = join(root, 'C');
    mkdirSync(dest);
    try {
      await showOneDrive(page, ctx);
      await removeWatches(page);
      await showPair(page, 'Cancel1', dest);
      await recordSaid(page);
      await syncNow(page).click();
      await page.waitForFunction(() => window.__said.some((t) => t.includes('Cancel1: ')), null, { timeout: 60000 });
      await page.locator('.cf-xfer-failed[data-transfer="bad.bin"]').waitFor();

      // The next run: bad2.bin fails at once, big.bin is held; then Cancel.
      await showPair(page, 'Cancel2', dest);
      await syncNow(page).click();
      await release.asked;
      await page.locator('.cf-xfer-failed[data-transfer="bad2.bin"]').waitFor();
      await page.locator('.cf-dock-bar').getByRole('button', { name: 'Cancel' }).click();
      await shows(page, dockStatus, ' Cancelled · 0 copied · 1 failed', 'the dock after Cancel');
      const rows = await page.locator('.cf-xfer').evaluateAll((els) => els.map((r) => `${r.dataset.transfer}:${r.className.replace('cf-xfer cf-xfer-', '')}`));
      eq(rows.sort(), ['bad.bin:failed', 'bad2.bin:failed', 'ok.bin:done'], 'the rows Cancel keeps');
      eq(await page.locator('.cf-chip-bad').textContent(), '2 failed', 'the failed chip stays');
      await page.screenshot({ path: join(outDir, 'pair-cancel-after-failure.png') });
    } finally {
      release();
      fakes.gone.delete('/Cancel1/bad.bin');
      fakes.gone.delete('/Cancel2/bad2.bin');
      remove();
    }
  },

  async 'real core: one run of the Browser\'s folders at a time: "Sync now" waits while they sync, and Auto\'s pass waits for the run under way'(page, ctx) {
    const { fakes, data, cleanup } = ctx;
    const files = { '/Pair/big.bin': sampleBytes('pair-big', 256 * 1024), '/Pair/small.bin': sampleBytes('pair-small', 8 * 1024) };
    const remove = addFiles(data.onedrive, files);
    const release = fakes.gate('/Pair/big.bin');
    const root = mkdtempSync(join(tmpdir(), 'quarlane-pair-'));
    cleanup.push(root);
    const dest = join(root, 'P');
    mkdirSync(dest);
    try {
      await showOneDrive(page, ctx);
      await removeWatches(page);
      await showPair(page, 'Pair', dest);
      await recordSaid(page);
      await syncNow(page).click();
      await release.asked;
      eq(await syncNow(page).isDisabled(), true, 'Sync now while the pair syncs');
      eq(await syncNow(page).getAttribute('title'), 'Pair is syncing now: one run of these folders at a time', 'why');
      // Auto: the loop takes its cursor, and its pass waits for the run under way.
      const cursors = (await callsOf(page, 'provider_latest_cursor')).length;
      await mode(page, 'Auto');
      await page.waitForFunction((n) => window.__calls.filter(([c]) => c === 'provider_latest_cursor').length > n, cursors);
      eq((await callsOf(page, 'sync_dir')).length, 1, 'one run of the pair while it runs');
      release();
      await page.waitForFunction(() => window.__said.some((t) => t.includes('Pair: Up to date')), null, { timeout: 60000 });
      eq((await said(page)).join('. '), 'Pair: 2 copied. Pair: Up to date · 2 files', 'the run, then the loop\'s pass after it');
      eq((await callsOf(page, 'sync_dir')).length, 2, 'the loop\'s own pass, after the run');
      eq(existsSync(join(dest, '_Archive')), false, 'nothing archived');
      eq(filesBelow(dest).sort(), ['big.bin', 'small.bin'], 'files on disk');
      for (const [path, bytes] of Object.entries(files)) eq(sameBytes(join(dest, path.slice('/Pair/'.length)), bytes), true, `${path} copied`);
    } finally {
      await mode(page, 'Show').catch(() => undefined);
      fakes.changeFeed.answer(false);
      release();
      remove();
    }
  },
};

export const pairRunChecks = Object.fromEntries(Object.entries(checks).map(([name, check]) => [name, { core: true, check }]));
