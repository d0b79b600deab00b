// Checks of copy runs against the real core, over a Frame.io share of their own (added by its
// link, so they run alone or after the main journey): a copy of a folder and a file, and
// "Sync now" of the Browser's folders, are under way with Cancel while the folder is still
// listed (the fake holds its listing until the check lets it go) and tell their end once;
// files of one name in one folder are never sent to one local path, and each keeps a row of
// its own; a file the question did not name is left in place by the core, refused, whatever
// the user answered.
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { sampleBytes } from './fakes.mjs';
import { eq, filesBelow, recordSaid, row, sameBytes, shows, waitDone, xfer } from './page-helpers.mjs';

const file = (id, name, size) => ({ id, name, bytes: sampleBytes(id, size) });

/** The share the fakes serve for these checks: a file, a folder to copy, three files of one name. */
export const copyRunsShare = {
  shareId: 'sh-runs',
  name: 'Copy runs',
  files: [file('runs-slate', 'Slate.mxf', 90 * 1024)],
  folders: [
    { id: 'runs-audio', name: 'Audio', files: [file('runs-take1', 'take1.wav', 120 * 1024), file('runs-take2', 'take2.wav', 80 * 1024)] },
    {
      id: 'runs-dupes',
      name: 'Dupes',
      files: [file('runs-clip-a', 'clip.mov', 4000), file('runs-clip-b', 'clip.mov', 6000), file('runs-clip-c', 'clip.mov', 9000)],
    },
  ],
};
const [audio, dupes] = copyRunsShare.folders;

const pane = (name) => `section[aria-label="${name}"]`;
const dockStatus = '.cf-dock-status';

/**
 * A fresh start on this share: no watch loaded into the Browser (an earlier check may have
 * left one active), the share added and shown at its root, and every later announcement of
 * the live region recorded in `window.__said`.
 */
async function openShare(page) {
  await page.evaluate(() => localStorage.removeItem('quarlane.activeWatch'));
  await page.reload();
  await page.locator('.cf-panes').waitFor();
  await page.locator('.cf-rail-prov[data-provider="frameio"]').click();
  // Not connected, the rail opens the shares dialog; connected, the toolbar's "Shares" does.
  const dialog = page.getByRole('dialog', { name: 'Frame.io shares' });
  const shares = page.locator('.cf-toolbar button', { hasText: 'Shares' });
  await dialog.or(shares).first().waitFor();
  if (!(await dialog.isVisible())) await shares.click();
  await dialog.getByLabel('Share link').fill(`https://app.frame.io/share/${copyRunsShare.shareId}`);
  await dialog.getByRole('button', { name: 'Add' }).click();
  await dialog.locator('.cf-fio-share-on .cf-fio-share-name', { hasText: copyRunsShare.name }).waitFor();
  await dialog.getByRole('button', { name: 'Close' }).click();
  await row(page, 'Remote', 'Slate.mxf').waitFor();
  await recordSaid(page);
}

const said = (page) => page.evaluate(() => window.__said);

/** Makes `dir` the local folder shown (the folder picker answers it) and waits for its listing. */
async function showLocal(page, dir) {
  mkdirSync(dir);
  await page.evaluate((d) => (window.__pickAnswer = d), dir);
  const choose = page.getByRole('button', { name: 'Choose destination…' });
  if (await choose.isVisible()) await choose.click();
  else await page.locator(`${pane('Local')} .cf-mini-btn`, { hasText: 'Change…' }).click();
  await page.locator(`${pane('Local')} .cf-pane-sub`, { hasText: dir }).waitFor();
  await page.locator(`${pane('Local')} .cf-empty`, { hasText: 'Empty folder' }).waitFor();
}

/** While the held listing is asked for: the dock shows the run under way with Cancel, and nothing is told. */
async function underWayWhileListed(page, hold, what) {
  await hold.asked;
  await shows(page, dockStatus, ' Preparing Audio…', `${what}: the folder still listed keeps the run under way`);
  eq(await page.locator('.cf-dock-bar').getByRole('button', { name: 'Cancel' }).count(), 1, `${what}: Cancel while the folder is listed`);
  eq(await said(page), [], `${what}: nothing told while the folder is listed`);
}

/** What the live region told, as one text (texts told in one task are one announcement). */
const toldText = async (page) => (await said(page)).join('. ');

/**
 * Whether the live region told two refusals of one reason, then the run's end once: the
 * refusals together, or one by one as the frames of their events fell.
 */
const toldRefusalsThenEnd = (told, reason, end) =>
  [`2 files not copied: ${reason}. ${end}`, `clip.mov not copied: ${reason}. clip.mov not copied: ${reason}. ${end}`].includes(told);

/** Opens the Dupes folder, makes an empty `dest` the local folder, and runs "Sync now" of the pair once, to its told end. */
async function syncDupes(page, dest, first) {
  if (first) {
    await row(page, 'Remote', 'Dupes').click();
    await row(page, 'Remote', 'clip.mov').first().waitFor();
    await showLocal(page, dest);
  }
  await page.evaluate(() => (window.__said = []));
  const runs = await page.evaluate(() => window.__calls.filter(([cmd]) => cmd === 'sync_dir').length);
  await page.getByRole('button', { name: 'Sync now' }).click();
  await page.waitForFunction((n) => window.__calls.filter(([cmd]) => cmd === 'sync_dir').length > n, runs);
  await page.waitForFunction(() => window.__said.some((t) => t.includes('Dupes: ')), null, { timeout: 60000 });
}

const sameDestination = (dest) => `i/o error: another file of this copy has the same destination: ${join(dest, 'clip.mov')}`;

/** The dock's rows of clip.mov by state, in order. */
const clipRows = (page) => page.locator('.cf-xfer[data-transfer="clip.mov"]').evaluateAll((rows) => rows.map((r) => r.className.replace('cf-xfer cf-xfer-', '')));

/** Waits for the run's end to be told, then for the dock to read complete. */
async function endTold(page) {
  await page.waitForFunction(() => window.__said.length > 0, null, { timeout: 60000 });
  await shows(page, dockStatus, ' All transfers complete', 'the dock at the end');
}

export const copyRunChecks = {
  'real core: a file written into the destination after it was listed is asked about at the press, and stays unless the user chooses to replace it': {
    core: true,
    async check(page, { outDir, cleanup }) {
      const root = mkdtempSync(join(tmpdir(), 'quarlane-unasked-'));
      cleanup.push(root);
      await openShare(page);
      const dest = join(root, 'Work');
      await showLocal(page, dest);
      // Another program writes Slate.mxf after the folder was listed; the pane still shows it empty.
      const own = Buffer.from('the user\'s own work\n');
      writeFileSync(join(dest, 'Slate.mxf'), own);
      await row(page, 'Remote', 'Slate.mxf').click();
      await page.locator('.cf-copy-toolbar').click();
      const dialog = page.getByRole('dialog', { name: 'Some files already exist' });
      await dialog.or(page.locator('.cf-xfer-done[data-transfer="Slate.mxf"]')).first().waitFor({ timeout: 60000 });
      const unasked = () => (sameBytes(join(dest, 'Slate.mxf'), own) ? 'not asked' : 'not asked, the user\'s file replaced');
      eq(await dialog.isVisible() ? 'asked' : unasked(), 'asked', 'the press');
      eq(await dialog.locator('.cf-conflict-name').allTextContents(), ['Slate.mxf'], 'the question names the file written meanwhile');
      await page.screenshot({ path: join(outDir, 'runs-unasked-question.png') });
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await dialog.waitFor({ state: 'detached' });
      eq(await page.evaluate(() => window.__calls.filter(([cmd]) => cmd === 'start_copy').length), 0, 'nothing sent after Cancel');
      eq(sameBytes(join(dest, 'Slate.mxf'), own), true, 'the user\'s file is untouched');

      // Asked again and answered "Overwrite": the file is sent to replace what is there.
      await page.locator('.cf-copy-toolbar').click();
      await dialog.getByRole('button', { name: 'Overwrite' }).click();
      await waitDone(page, 'Slate.mxf');
      const sent = await page.evaluate(() => window.__calls.filter(([cmd]) => cmd === 'start_copy').map(([, a]) => a.items.map((i) => [i.dest_path, i.replace])));
      eq(sent, [[[join(dest, 'Slate.mxf'), true]]], 'the item sent, chosen to replace');
      eq(sameBytes(join(dest, 'Slate.mxf'), copyRunsShare.files[0].bytes), true, 'Slate.mxf now holds the served bytes');
    },
  },

  'real core: a file written into the destination while the question is open is left in place, refused, and only the file asked about is replaced': {
    core: true,
    async check(page, { cleanup }) {
      const root = mkdtempSync(join(tmpdir(), 'quarlane-asked-'));
      cleanup.push(root);
      await openShare(page);
      await row(page, 'Remote', audio.name).click();
      await row(page, 'Remote', 'take1.wav').waitFor();
      const dest = join(root, 'Work');
      await showLocal(page, dest);
      // take1.wav is there at the press; take2.wav is written while the question is open.
      const [take1, take2] = [join(dest, 'take1.wav'), join(dest, 'take2.wav')];
      const own1 = Buffer.from('the user\'s take 1\n');
      const own2 = Buffer.from('the user\'s take 2\n');
      writeFileSync(take1, own1);
      await row(page, 'Remote', 'take1.wav').locator('.cf-checkbox').click();
      await row(page, 'Remote', 'take2.wav').locator('.cf-checkbox').click();
      await page.locator('.cf-copy-toolbar').click();
      const dialog = page.getByRole('dialog', { name: 'Some files already exist' });
      await dialog.waitFor();
      eq(await dialog.locator('.cf-conflict-name').allTextContents(), ['take1.wav'], 'the question names the file there at the press');
      writeFileSync(take2, own2);
      await dialog.getByRole('button', { name: 'Overwrite' }).click();
      await waitDone(page, 'take1.wav');
      await page.locator('.cf-xfer[data-transfer="take2.wav"]:is(.cf-xfer-done, .cf-xfer-failed)').waitFor({ timeout: 60000 });
      eq(sameBytes(take2, own2) ? 'left in place' : 'replaced', 'left in place', 'take2.wav, never asked about');
      const refusal = `i/o error: destination already exists and was not chosen to be replaced: ${take2}`;
      eq(await xfer(page, 'take2.wav').locator('.cf-xfer-msg').allTextContents(), [refusal], 'the file not asked about is refused');
      eq(sameBytes(take1, audio.files[0].bytes), true, 'take1.wav, asked about and confirmed, holds the served bytes');
      eq(filesBelow(dest).sort(), ['take1.wav', 'take2.wav'], 'no partial file left');
    },
  },

  'real core: a copy of a folder still being listed and of a file, and "Sync now" of the Browser\'s folders, are under way with Cancel until the core answers, and tell their end once': {
    core: true,
    async check(page, { fakes, outDir, cleanup }) {
      const root = mkdtempSync(join(tmpdir(), 'quarlane-runs-'));
      cleanup.push(root);
      await openShare(page);

      // Audio and Slate.mxf into an empty folder; the fake holds Audio's listing.
      const dest = join(root, 'Copy');
      await showLocal(page, dest);
      const hold = fakes.holdListing(`/${audio.name}`);
      await row(page, 'Remote', 'Audio').locator('.cf-checkbox').click();
      await row(page, 'Remote', 'Slate.mxf').click();
      await page.locator('.cf-copy-toolbar').click();
      await waitDone(page, 'Slate.mxf');
      await underWayWhileListed(page, hold, 'copy');
      await page.screenshot({ path: join(outDir, 'runs-copy-listing.png') });
      hold.release();
      await endTold(page);
      for (const name of ['take1.wav', 'take2.wav']) await waitDone(page, name);
      eq(await said(page), ['All transfers complete · 3 copied'], 'the copy\'s end, told once');
      eq(filesBelow(dest).sort(), ['Audio/take1.wav', 'Audio/take2.wav', 'Slate.mxf'], 'files on disk');
      eq(sameBytes(join(dest, 'Slate.mxf'), copyRunsShare.files[0].bytes), true, 'Slate.mxf equals the served bytes');
      for (const f of audio.files) eq(sameBytes(join(dest, 'Audio', f.name), f.bytes), true, `${f.name} equals the served bytes`);

      // "Sync now" of Audio into another empty folder, its listing held again.
      await row(page, 'Remote', 'Audio').click();
      await row(page, 'Remote', 'take1.wav').waitFor();
      const syncDest = join(root, 'Sync');
      await showLocal(page, syncDest);
      await page.evaluate(() => (window.__said = []));
      const held = fakes.holdListing(`/${audio.name}`);
      await page.getByRole('button', { name: 'Sync now' }).click();
      await underWayWhileListed(page, held, 'Sync now');
      held.release();
      await endTold(page);
      eq(await said(page), ['Audio: 2 copied'], 'the run\'s end, told once with the core\'s answer');
      for (const f of audio.files) eq(sameBytes(join(syncDest, f.name), f.bytes), true, `${f.name} synced`);

      // Again, with nothing to copy: the end is told all the same, once.
      await page.evaluate(() => (window.__said = []));
      await page.getByRole('button', { name: 'Sync now' }).click();
      await page.waitForFunction(() => window.__said.length > 0, null, { timeout: 60000 });
      await page.waitForFunction(() => !document.querySelector('.cf-dock-status')?.textContent.includes('Preparing'));
      eq(await said(page), ['Audio: Up to date · 2 files'], 'a run with nothing to copy, told once');
    },
  },

  'real core: "Sync now" of a folder with three files of one name shows each later one as not copied on a row of its own, and tells the core\'s counts once': {
    core: true,
    async check(page, { outDir, cleanup }) {
      const root = mkdtempSync(join(tmpdir(), 'quarlane-dupes-sync-'));
      cleanup.push(root);
      await openShare(page);
      const dest = join(root, 'Dupes');
      await syncDupes(page, dest, true);
      await page.locator('.cf-xfer-done[data-transfer="clip.mov"]').waitFor();
      await page.screenshot({ path: join(outDir, 'runs-same-path-sync.png') });
      eq((await clipRows(page)).sort(), ['done', 'failed', 'failed'], 'a row for each file of the path');
      eq(await xfer(page, 'clip.mov').locator('.cf-xfer-msg').allTextContents(), [sameDestination(dest), sameDestination(dest)], 'the later files\' rows');
      await shows(page, dockStatus, ' 2 failed', 'the dock at the end');
      eq(await page.locator('.cf-chip-bad').textContent(), '2 failed', 'the failed chip');
      const told = await toldText(page);
      eq(toldRefusalsThenEnd(told, sameDestination(dest), `Dupes: 1 copied · 2 failed: ${sameDestination(dest)}`), true, `what the live region told: ${told}`);
      eq(filesBelow(dest), ['clip.mov'], 'one file on disk');
    },
  },

  'real core: "Sync now" over an unchanged folder with three files of one name keeps the first file\'s copy, archives nothing and adds no rows, run after run': {
    core: true,
    async check(page, { cleanup }) {
      const root = mkdtempSync(join(tmpdir(), 'quarlane-dupes-again-'));
      cleanup.push(root);
      await openShare(page);
      const dest = join(root, 'Dupes');
      for (let run = 1; run <= 3; run++) {
        await syncDupes(page, dest, run === 1);
        eq(filesBelow(dest), ['clip.mov'], `run ${run}: one file on disk, nothing archived`);
        eq(sameBytes(join(dest, 'clip.mov'), dupes.files[0].bytes), true, `run ${run}: clip.mov holds the first listed file`);
        const reason = sameDestination(dest);
        const end = `Dupes: ${run === 1 ? '1 copied' : '1 skipped'} · 2 failed: ${reason}`;
        const told = await toldText(page);
        eq(toldRefusalsThenEnd(told, reason, end), true, `run ${run}: the later files told as not copied, then the end with the core's counts: ${told}`);
        await shows(page, dockStatus, ' 2 failed', `run ${run}: the dock shows each refusal once`);
        eq((await clipRows(page)).sort(), ['done', 'failed', 'failed'], `run ${run}: the rows of the three files, none added`);
      }
    },
  },

  'real core: a copy of a folder with three files of one name copies the first, and the rows, the bar and the end told agree with the core\'s answer': {
    core: true,
    async check(page, { cleanup }) {
      const root = mkdtempSync(join(tmpdir(), 'quarlane-dupes-folder-'));
      cleanup.push(root);
      await openShare(page);
      const dest = join(root, 'Copy');
      await showLocal(page, dest);
      await row(page, 'Remote', 'Dupes').locator('.cf-checkbox').click();
      await page.locator('.cf-copy-toolbar').click();
      await page.waitForFunction(() => window.__said.some((t) => t.includes('All transfers complete')), null, { timeout: 60000 });
      await shows(page, dockStatus, ' 2 failed', 'the dock at the end');
      const sameDest = sameDestination(join(dest, 'Dupes'));
      eq((await clipRows(page)).sort(), ['done', 'failed', 'failed'], 'a row for each file of the path');
      const told = await toldText(page);
      eq(toldRefusalsThenEnd(told, sameDest, `All transfers complete · 1 copied · 2 failed: ${sameDest}`), true, `what the live region told: ${told}`);
      eq(filesBelow(dest), ['Dupes/clip.mov'], 'one file on disk');
      eq(sameBytes(join(dest, 'Dupes', 'clip.mov'), dupes.files[0].bytes), true, 'clip.mov holds the first listed file');
    },
  },

  'real core: of two files of one name in a Frame.io folder the first is copied, the second is shown and told as not copied, and every row ends': {
    core: true,
    async check(page, { outDir, cleanup }) {
      const root = mkdtempSync(join(tmpdir(), 'quarlane-dupes-'));
      cleanup.push(root);
      await openShare(page);
      await row(page, 'Remote', 'Dupes').click();
      await row(page, 'Remote', 'clip.mov').first().waitFor();
      eq(await row(page, 'Remote', 'clip.mov').count(), 3, 'the three files of one name listed');
      const dest = join(root, 'Dupes');
      await showLocal(page, dest);
      // Both rows have one path but asset ids of their own: each check box selects its own row.
      await row(page, 'Remote', 'clip.mov').first().locator('.cf-checkbox').click();
      eq(await page.locator('.cf-gutter-num').textContent(), '1', 'one check box selects one file');
      await row(page, 'Remote', 'clip.mov').nth(1).locator('.cf-checkbox').click();
      eq(await page.locator('.cf-gutter-num').textContent(), '2', 'both selected');
      await page.locator('.cf-copy-toolbar').click();
      await page.locator('.cf-xfer-done[data-transfer="clip.mov"]').waitFor({ timeout: 60000 });
      await page.locator('.cf-xfer-failed[data-transfer="clip.mov"]').waitFor();
      await page.screenshot({ path: join(outDir, 'runs-same-name.png') });
      eq(await xfer(page, 'clip.mov').locator('.cf-xfer-msg').allTextContents(), ['another selected file has the same name'], 'the later file\'s row');
      const sent = await page.evaluate(() => window.__calls.filter(([cmd]) => cmd === 'start_copy').map(([, a]) => a.items.map((i) => [i.id, i.dest_path])));
      eq(sent, [[[dupes.files[0].id, join(dest, 'clip.mov')]]], 'one item sent, the first file');
      eq(filesBelow(dest), ['clip.mov'], 'one file on disk');
      eq(sameBytes(join(dest, 'clip.mov'), dupes.files[0].bytes), true, 'clip.mov holds the first file\'s bytes');
      await shows(page, dockStatus, ' 1 failed', 'the dock at the end: no row waits');
      await page.waitForFunction(() => window.__said.length > 1, null, { timeout: 10000 }).catch(() => undefined);
      eq(await said(page), [
        'clip.mov not copied: another selected file has the same name',
        'All transfers complete · 1 copied · 1 failed: another selected file has the same name',
      ], 'what the live region told');
    },
  },
};
