// Checks of the preview mode (the page outside the shell, with its sample folders): the first
// screen, selection, navigation, filter and sort, switching provider, the colour-blind
// palette, watches, the simulated copies with their dock, pause and the "Copy changed files"
// question, and the settings.
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { crumbs, eq, row, rowNames, texts, withStub } from './page-helpers.mjs';

const outDir = join(dirname(fileURLToPath(import.meta.url)), '..', 'e2e-output');

const checks = {
  async 'first screen shows the sample Video folder, the pill and the rail'(page) {
    eq(await page.title(), 'Quarlane', 'document title');
    eq(await page.locator('.cf-conn-pill').textContent(), 'DbDropbox · demo@quarlane.example', 'connection pill');
    eq(await page.locator('.cf-conn-pill .cf-dot').getAttribute('class'), 'cf-dot cf-dot-online', 'status dot');
    eq(await page.locator('.cf-ver').count(), 0, 'version text outside the shell');
    eq(await page.locator('.cf-lights .cf-l').count(), 3, 'round window buttons on the left (non-Windows)');
    eq(await page.locator('.cf-winbtns').count(), 0, 'no Windows buttons on the right');
    eq(await texts(page, '.cf-seg-btn'), ['Auto', 'Show'], 'sync-mode switch');
    eq(await texts(page, '.cf-seg-on'), ['Show'], 'sync mode at start');
    eq(await page.locator('.cf-rail-prov-off').count(), 0, 'every provider connected');
    eq(await page.locator('.cf-rail-prov-on').getAttribute('data-provider'), 'dropbox', 'current provider');
    eq(await texts(page, '.cf-tab-on'), ['Browser'], 'active tab');
    eq(await page.locator('.cf-pair-select').textContent(), 'Watchesnone yet', 'watch pair button');
    eq(await crumbs(page, 'Remote'), ['Festival 2026', 'Video'], 'remote breadcrumb');
    eq(await texts(page, 'section[aria-label="Remote"] .cf-pane-meta .cf-chip'), ['4 to copy', '6 items'], 'remote chips');
    eq(await rowNames(page, 'Remote'), [
      'A001_C003_Mainstage.mov', 'A001_C004_Mainstage.mov', 'B002_C011_Crowd.mp4',
      'Drone_Sunset_4K.mp4', 'Interview_Headliner.mxf', 'Timecode_Notes.txt',
    ], 'remote rows by name');
    eq(await texts(page, 'button.eg-btn:has-text("new")'), ['Copy 2 new'], 'copy-new button');
    eq(await page.locator('.cf-copy-toolbar').isDisabled(), true, 'toolbar copy without selection');
    eq(await page.locator('section[aria-label="Local"] .cf-pane-name').textContent(), 'This computer', 'local title');
    eq(await page.locator('section[aria-label="Local"] .cf-pane-sub').textContent(), '/Volumes/Media/', 'local sub line');
    eq(await crumbs(page, 'Local'), ['Festival 2026'], 'local breadcrumb');
    eq(await page.locator('.cf-gutter-hint').textContent(),
      'Select files or folders on the left, then Copy them into the folder open on the right', 'gutter hint');
    await page.screenshot({ path: join(outDir, 'first-screen.png') });
  },

  async 'selection counts rows in the gutter and enables copying'(page) {
    await row(page, 'Remote', 'Drone_Sunset_4K.mp4').click();
    await row(page, 'Remote', 'Timecode_Notes.txt').locator('.cf-checkbox').click();
    eq(await page.locator('.cf-row-sel').count(), 2, 'selected rows');
    eq(await page.locator('.cf-gutter-num').textContent(), '2', 'gutter count');
    eq(await page.locator('.cf-gutter-size').textContent(), '6.1 GB', 'gutter size');
    eq(await page.locator('.cf-copy-toolbar').isEnabled(), true, 'toolbar copy enabled');
    eq(await page.locator('.cf-copy-toolbar').textContent(), 'Copy2', 'toolbar copy label');
    await page.screenshot({ path: join(outDir, 'selection.png') });
    await row(page, 'Remote', 'Drone_Sunset_4K.mp4').click();
    eq(await page.locator('.cf-row-sel').count(), 1, 'a second click unselects');
    await page.locator('section[aria-label="Remote"] .cf-thead .cf-checkbox').click();
    eq(await page.locator('.cf-row-sel').count(), 6, 'select all');
    await page.locator('section[aria-label="Remote"] .cf-thead .cf-checkbox').click();
    eq(await page.locator('.cf-row-sel').count(), 0, 'select all again clears');
    await row(page, 'Remote', 'Drone_Sunset_4K.mp4').click();
    await page.locator('.cf-copy-clear').click();
    eq(await page.locator('.cf-row-sel').count(), 0, 'Clear empties the selection');
  },

  async 'folders open by row and breadcrumb in both panes'(page) {
    await row(page, 'Remote', 'A001_C003_Mainstage.mov').click();
    await page.locator('section[aria-label="Remote"] .cf-crumb', { hasText: 'Festival 2026' }).click();
    eq(await crumbs(page, 'Remote'), ['Festival 2026'], 'remote root crumb');
    eq(await page.locator('.cf-row-sel').count(), 0, 'navigation empties the selection');
    eq((await rowNames(page, 'Remote')).slice(0, 5), ['Audio', 'Documents', 'Photos', 'Proxies', 'Video'], 'folders first');
    await row(page, 'Remote', 'Photos').click();
    eq(await crumbs(page, 'Remote'), ['Festival 2026', 'Photos'], 'opened Photos');
    eq((await rowNames(page, 'Remote'))[0], 'RAW Backup', 'subfolder first');
    eq(await row(page, 'Remote', 'RAW Backup').locator('.cf-name-count').textContent(), '218', 'item count');
    await row(page, 'Remote', 'RAW Backup').click();
    eq(await texts(page, 'section[aria-label="Remote"] .cf-empty'), ['Empty folder'], 'empty sample folder');

    await row(page, 'Local', 'Video').click();
    eq(await crumbs(page, 'Local'), ['Festival 2026', 'Video'], 'local crumbs');
    eq(await page.locator('section[aria-label="Local"] .cf-pane-sub').textContent(), '/Volumes/Media/Video', 'local sub line');
    eq(await row(page, 'Local', 'B002_C011_Crowd.mp4').locator('.cf-state').textContent(), '1 old', 'archived tag');
    await page.screenshot({ path: join(outDir, 'navigation.png') });
    await page.locator('section[aria-label="Local"] .cf-crumb', { hasText: 'Festival 2026' }).click();
    eq(await row(page, 'Local', '_Archive').locator('.cf-state').textContent(), 'Archive', 'archive folder chip');
  },

  async 'the filter narrows both panes and says when nothing matches'(page) {
    const filter = page.getByPlaceholder('Filter files…');
    await filter.fill('crowd');
    eq(await rowNames(page, 'Remote'), ['B002_C011_Crowd.mp4'], 'remote filtered');
    eq(await texts(page, 'section[aria-label="Remote"] .cf-pane-meta .cf-chip'), ['4 to copy', '1 items'], 'filtered count');
    await filter.fill('zzz');
    eq(await texts(page, 'section[aria-label="Remote"] .cf-empty'), ['No files match your search'], 'remote no match');
    eq(await texts(page, 'section[aria-label="Local"] .cf-empty'), ['No files match your search'], 'local no match');
    await page.screenshot({ path: join(outDir, 'filter-no-match.png') });
    await filter.fill('');
    eq((await rowNames(page, 'Remote')).length, 6, 'filter cleared');
  },

  async 'sorting by size flips direction and keeps folders first'(page) {
    await page.locator('section[aria-label="Remote"] .cf-crumb', { hasText: 'Festival 2026' }).click();
    const size = page.locator('section[aria-label="Remote"] .cf-th-sort', { hasText: 'Size' });
    await size.click();
    eq(await rowNames(page, 'Remote'), [
      'Video', 'Audio', 'Photos', 'Documents', 'Proxies', 'Schedule.md', 'Festival_Brief.docx', 'Logo_Pack.zip',
    ], 'size ascending (folders first, in listing order)');
    await size.click();
    eq(await rowNames(page, 'Remote'), [
      'Video', 'Audio', 'Photos', 'Documents', 'Proxies', 'Logo_Pack.zip', 'Festival_Brief.docx', 'Schedule.md',
    ], 'size descending (folders still first)');
    eq(await size.getAttribute('title'), 'Sort by Size', 'sort header title');
    await page.screenshot({ path: join(outDir, 'sort-size-desc.png') });
  },

  async 'switching provider shows its root and clears the selection'(page) {
    await row(page, 'Remote', 'Drone_Sunset_4K.mp4').click();
    await page.locator('.cf-rail-prov[data-provider="onedrive"]').click();
    eq(await page.locator('.cf-conn-pill').textContent(), 'ODOneDrive · demo@quarlane.example', 'pill after switch');
    eq(await crumbs(page, 'Remote'), ['Festival 2026'], 'root after switch');
    eq(await page.locator('.cf-row-sel').count(), 0, 'selection cleared');
    eq(await page.locator('.cf-rail-prov-on').getAttribute('data-provider'), 'onedrive', 'rail marks OneDrive');
    eq(await page.locator('button', { hasText: 'Shares' }).count(), 0, 'no Shares button for OneDrive');
    await page.locator('.cf-rail-prov[data-provider="frameio"]').click();
    eq(await page.locator('button', { hasText: 'Shares' }).textContent(), ' Shares', 'Shares button for Frame.io');
    await row(page, 'Remote', 'Audio').click();
    await page.locator('.cf-rail-prov[data-provider="frameio"]').click();
    eq(await crumbs(page, 'Remote'), ['Festival 2026', 'Audio'], 'a click on the current provider changes nothing');
    await page.screenshot({ path: join(outDir, 'provider-frameio.png') });
  },

  async 'the colour-blind palette swaps the status colours but not the accent'(page) {
    const colours = () => page.evaluate(() => {
      const style = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];
      return {
        online: style('.cf-dot-online', 'backgroundColor'),
        changed: style('.cf-state-changed', 'color'),
        accent: style('.cf-state-new', 'color'),
      };
    });
    const normal = await colours();
    await page.evaluate(() => document.querySelector('.app-root').classList.add('colorblind'));
    const swapped = await colours();
    eq(normal.online, 'rgb(33, 196, 93)', 'online dot, normal palette');
    eq(swapped.online, 'rgb(18, 121, 248)', 'online dot, colour-blind palette');
    eq(swapped.changed !== normal.changed, true, '"Changed" chip colour changes');
    eq(swapped.accent, normal.accent, 'accent colour stays');
    await page.screenshot({ path: join(outDir, 'colorblind.png') });
  },

  async 'the Watches tab hides the panes and keeps the filter'(page) {
    await page.getByPlaceholder('Filter files…').fill('mov');
    await page.locator('.cf-tab', { hasText: 'Watches' }).click();
    eq(await page.locator('.cf-panes').count(), 0, 'panes unmounted');
    eq(await texts(page, '.cf-toolbar-r button'), ['Add watch'], 'watches toolbar');
    await page.locator('.cf-tab', { hasText: 'Browser' }).click();
    eq(await rowNames(page, 'Remote'), ['A001_C003_Mainstage.mov', 'A001_C004_Mainstage.mov'], 'filter kept');
  },

  async 'a watch added from the browser shows in the pair button, badge and card, and is gone after removal and reload'(page) {
    await page.getByRole('button', { name: 'Watch this folder' }).click();
    const dialog = page.getByRole('dialog', { name: 'Watch this folder' });
    await dialog.waitFor();
    eq(await dialog.locator('.cf-modal-sub').textContent(), 'Keep this Dropbox folder copied to your computer', 'dialog sub line');
    eq(await dialog.getByRole('button', { name: 'Add watch' }).isDisabled(), true, 'add disabled without destination');
    await dialog.getByLabel('Destination folder').fill('/Volumes/Media/Festival');
    await page.screenshot({ path: join(outDir, 'add-watch-dialog.png') });
    await dialog.getByRole('button', { name: 'Add watch' }).click();
    eq(await page.getByRole('dialog').count(), 0, 'dialog closed');
    eq(await page.locator('.cf-pair-select .cf-pair-remote').textContent(), 'Video', 'pair button names the watch');
    eq(await page.locator('.cf-pair-select .cf-pair-local').textContent(), '/Volumes/Media/Festival', 'pair button destination');
    eq(await texts(page, '.cf-tab-badge'), ['1'], 'watches badge');
    await page.locator('.cf-tab', { hasText: 'Watches' }).click();
    eq(await texts(page, '.cf-wv-item .cf-wv-item-name'), ['Video'], 'watch card');
    eq((await page.locator('.cf-wv-item-status').textContent()).trim(), 'Not checked yet', 'card status line');
    eq(await page.locator('.cf-wv-files .cf-tbody').textContent(), 'File-level status is available in the desktop app.', 'file panel');
    eq(await page.locator('.cf-wv-item').getByRole('button', { name: 'Sync now' }).count(), 0, 'no sync in preview');
    await page.screenshot({ path: join(outDir, 'watches-card.png') });
    await page.getByRole('button', { name: 'Remove watch' }).click();
    await page.getByText('No watches yet.').waitFor();
    await page.screenshot({ path: join(outDir, 'watches-empty.png') });
    await page.reload();
    await page.locator('.cf-panes').waitFor();
    eq(await page.locator('.cf-pair-select').textContent(), 'Watchesnone yet', 'nothing after reload');
    eq(await page.locator('.cf-tab-badge').count(), 0, 'no badge after reload');
  },

  async 'a simulated copy fills the dock, keeps three active and ends verified'(page) {
    await page.locator('section[aria-label="Remote"] .cf-crumb', { hasText: 'Festival 2026' }).click();
    await row(page, 'Remote', 'Photos').click();
    eq(await texts(page, 'button.eg-btn:has-text("new")'), ['Copy 2 new'], 'copy-new button in Photos');
    // Every change of the page is looked at, so no moment with too many active rows is missed.
    await page.evaluate(() => {
      const seen = { most: 0, sawVerifying: false };
      window.__dockWatch = seen;
      new MutationObserver(() => {
        seen.most = Math.max(seen.most, document.querySelectorAll('.cf-xfer-active').length);
        if (document.querySelector('.cf-xfer .cf-ck-run')) seen.sawVerifying = true;
      }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    await page.locator('button.eg-btn', { hasText: 'Copy 2 new' }).click();
    eq(await page.locator('.cf-dock-expanded').count(), 1, 'the dock opens');
    for (const name of ['DSC_0412.nef', 'Backstage_01.jpg', 'Poster_Final.png']) await row(page, 'Remote', name).click();
    await page.locator('.cf-copy-toolbar').click();
    eq(await page.locator('.cf-row-sel').count(), 0, 'the copy empties the selection');
    eq(await page.locator('.cf-xfer').count(), 5, 'five rows in the queue');
    eq((await texts(page, '.cf-xfer-name'))[0], 'Poster_Final.png', 'newest first');
    await page.screenshot({ path: join(outDir, 'dock-copying.png') });
    await page.waitForFunction(() => document.querySelectorAll('.cf-xfer.cf-xfer-done').length === 5, null, { timeout: 60000 });
    const { most, sawVerifying } = await page.evaluate(() => window.__dockWatch);
    eq(most, 3, 'at most three rows active, and three at some moment');
    eq(sawVerifying, true, 'rows pass through verification');
    eq(await page.locator('.cf-xfer.cf-xfer-done').count(), 5, 'every row done');
    eq(await texts(page, '.cf-xfer-ok'), Array(5).fill(' Done'), 'done labels');
    eq(await texts(page, '.cf-xfer .cf-ck'), Array(5).fill(' Checksum verified'), 'checksum labels');
    eq(await texts(page, '.cf-xfer-pct'), Array(5).fill('100%'), 'percentages');
    eq(await page.locator('.cf-dock-status').textContent(), ' All transfers complete', 'summary line');
    eq(await page.locator('.cf-dock-bar.cf-dock-ok').count(), 1, 'complete state class');
    eq(await page.locator('.cf-dock-pause').count(), 0, 'no pause switch when nothing is in queue');
    await page.screenshot({ path: join(outDir, 'dock-complete.png') });
    await page.getByRole('button', { name: 'Clear finished' }).click();
    eq(await page.locator('.cf-xfer').count(), 0, 'Clear finished empties the queue');
    eq(await page.locator('.cf-queue-empty').textContent(), 'No transfers yet. Select files on the left and copy them across.', 'empty queue');
    eq(await page.locator('.cf-dock-status').textContent(), ' Idle — no active transfers', 'idle summary');
  },

  async 'the "Copy changed files" dialog preselects archiving and queues with the choice'(page) {
    for (const name of ['A001_C003_Mainstage.mov', 'B002_C011_Crowd.mp4', 'Timecode_Notes.txt']) await row(page, 'Remote', name).click();
    await page.locator('.cf-copy-toolbar').click();
    const dialog = page.getByRole('dialog', { name: 'Copy changed files' });
    await dialog.waitFor();
    eq(await dialog.locator('.cf-modal-sub').textContent(), '2 file(s) already exist locally with a different version', 'sub line');
    eq(await texts(page, '.cf-conf-opt-on .cf-conf-txt > :first-child'), ['Archive then download'], 'archive preselected');
    eq(await dialog.getByLabel('Archive path template').inputValue(), '_Archive/{name}_{date}', 'template field');
    eq(await texts(page, '.cf-conf-row .cf-name-txt'), ['B002_C011_Crowd.mp4', 'Timecode_Notes.txt'], 'conflict rows');
    eq(await page.locator('.cf-conf-newnote').textContent(), ' + 1 brand-new file (no conflict)', 'fresh note');
    eq(await dialog.locator('.cf-btn-primary').textContent(), ' Copy 3 files', 'confirm button');
    await page.screenshot({ path: join(outDir, 'copy-changed-dialog.png') });
    await dialog.locator('.cf-conf-opt', { hasText: 'Skip changed' }).click();
    eq(await dialog.getByLabel('Archive path template').count(), 0, 'template only while archiving');
    await dialog.locator('.cf-conf-opt', { hasText: 'Archive then download' }).click();
    await dialog.locator('.cf-btn-primary').click();
    eq(await page.getByRole('dialog').count(), 0, 'dialog closed');
    eq(await texts(page, '.cf-xfer-name'), ['A001_C003_Mainstage.mov', 'Timecode_Notes.txt', 'B002_C011_Crowd.mp4'], 'conflicts first, shown newest first');
    eq(await texts(page, '.cf-xfer:has(.cf-arch-tag) .cf-xfer-name'), ['Timecode_Notes.txt', 'B002_C011_Crowd.mp4'], 'archived tags on changed rows');
    await page.locator('.cf-dock-bar').getByRole('button', { name: 'Cancel' }).click();
    eq(await page.locator('.cf-xfer:not(.cf-xfer-done)').count(), 0, 'Cancel drops unfinished rows');
  },

  async 'pausing freezes the figures and the rows, resuming goes on'(page) {
    // The page's clock is the test's (installed before the page loaded): time passes only when
    // the check runs it on, so "nothing moved while paused" is seen over a known time.
    const bytes = () => page.locator('.cf-xfer-bottom .eg-mono').textContent();
    const movedFrom = (before) => page.waitForFunction(
      (b) => document.querySelector('.cf-xfer-bottom .eg-mono')?.textContent !== b &&
        document.querySelector('.cf-dock-stat b')?.textContent !== '0.0 MB/s',
      before,
      { polling: 50 },
    );
    await row(page, 'Remote', 'Drone_Sunset_4K.mp4').click();
    await page.locator('.cf-copy-toolbar').click();
    await page.locator('.cf-xfer-active').waitFor();
    const started = await bytes();
    await page.clock.runFor(1000);
    await movedFrom(started);
    await page.locator('.cf-dock-pause').click();
    eq(await page.locator('.cf-dock-status').textContent(), ' Paused · 1 in queue', 'paused summary');
    eq(await texts(page, '.cf-dock-stat b'), ['0.0 MB/s', '0', '—'], 'paused figures');
    eq(await page.locator('.cf-dock-pause').textContent(), 'Resume', 'resume switch');
    const frozen = await bytes();
    await page.clock.runFor(2000);
    eq(await bytes(), frozen, 'no progress in 2 s of the page\'s time while paused');
    await page.screenshot({ path: join(outDir, 'dock-paused.png') });
    await page.locator('.cf-dock-pause').click();
    eq(await page.locator('.cf-dock-status').textContent(), ' Copying 1 of 1 files', 'copying summary');
    await page.clock.runFor(1000);
    await movedFrom(frozen);
  },

  async 'settings start from the defaults and the colour-blind switch recolours the dot'(page) {
    await page.getByRole('button', { name: 'Settings' }).click();
    const dialog = page.getByRole('dialog', { name: 'Settings' });
    await dialog.waitFor();
    eq(await texts(page, '.cf-settings-tab'), ['Transfers', 'Archive', 'General'], 'tabs');
    eq(await texts(page, '.cf-settings-tab-on'), ['Transfers'], 'first tab');
    eq(await page.locator('.cf-slider-val').textContent(), '8 connections', 'connections');
    eq(await texts(page, '.cf-settings .cf-seg-on'), ['16 MB'], 'chunk size');
    eq(await dialog.getByRole('switch', { name: 'Verify checksums' }).getAttribute('aria-checked'), 'true', 'verify');
    eq(await dialog.getByRole('switch', { name: 'Skip metadata files' }).getAttribute('aria-checked'), 'true', 'skip metadata');
    await page.screenshot({ path: join(outDir, 'settings-transfers.png') });
    await dialog.getByRole('tab', { name: 'Archive' }).click();
    eq(await dialog.getByRole('switch', { name: 'Archive' }).getAttribute('aria-checked'), 'true', 'archive');
    eq(await dialog.getByLabel('Archive path template').inputValue(), '_Archive/{name}_{date}', 'template');
    await dialog.getByRole('tab', { name: 'General' }).click();
    const blind = dialog.getByRole('switch', { name: 'Colour-blind' });
    eq(await blind.getAttribute('aria-checked'), 'false', 'colour-blind off');
    eq(await page.locator('.cf-account-meta b').first().textContent(), 'demo@quarlane.example', 'sample account');
    eq(await dialog.getByRole('button', { name: 'Disconnect' }).count(), 0, 'no disconnect in preview');
    eq(await dialog.getByRole('button', { name: 'Check for updates' }).count(), 0, 'no update check in preview');
    const dot = () => page.evaluate(() => getComputedStyle(document.querySelector('.cf-dot-online')).backgroundColor);
    eq(await dot(), 'rgb(33, 196, 93)', 'online dot before');
    await blind.click();
    eq(await blind.getAttribute('aria-checked'), 'true', 'colour-blind on');
    eq(await page.locator('.app-root').getAttribute('class'), 'app-root colorblind', 'root class');
    eq(await dot(), 'rgb(18, 121, 248)', 'online dot after');
    await page.screenshot({ path: join(outDir, 'settings-general.png') });
    await dialog.getByRole('button', { name: 'Done' }).click();
    eq(await page.getByRole('dialog').count(), 0, 'Done closes');
  },
};

export const previewChecks = withStub(null, checks);
// The pause check runs on a clock the check moves on.
previewChecks['pausing freezes the figures and the rows, resuming goes on'].clock = true;
