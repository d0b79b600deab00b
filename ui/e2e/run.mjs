// End-to-end checks of the built page in preview mode, in Debian's headless chromium driven
// by playwright-core. Serves ../dist on 127.0.0.1, runs each check on a fresh page, saves
// screenshots into e2e-output/, and exits non-zero when any check fails.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { forwardingBridge, freePort, startCoreHost } from './core-host.mjs';
import { startFakes } from './fakes.mjs';
import { journeyData, mainJourney } from './journey.mjs';
import { keyboardChecks } from './keyboard.mjs';
import { a11yChecks } from './a11y.mjs';
import { layoutChecks } from './layout.mjs';
import { listChecks } from './lists.mjs';
import { crumbs, eq, row, rowNames, shows, texts } from './page-helpers.mjs';
import { serveDir } from './server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
// `node e2e/run.mjs <text>` runs only the checks whose names contain the text.
const only = process.argv[2];
const distDir = join(here, '..', '..', 'dist');
const outDir = join(here, '..', 'e2e-output');
rmSync(outDir, { recursive: true, force: true });
mkdirSync(outDir, { recursive: true });

const hasClass = async (locator, cls) => ((await locator.getAttribute('class')) ?? '').split(' ').includes(cls);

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
    await row(page, 'Remote', 'Drone_Sunset_4K.mp4').click();
    await page.locator('.cf-copy-toolbar').click();
    await page.locator('.cf-xfer-active').waitFor();
    await page.waitForTimeout(400);
    await page.locator('.cf-dock-pause').click();
    eq(await page.locator('.cf-dock-status').textContent(), ' Paused · 1 in queue', 'paused summary');
    eq(await texts(page, '.cf-dock-stat b'), ['0.0 MB/s', '0', '—'], 'paused figures');
    eq(await page.locator('.cf-dock-pause').textContent(), 'Resume', 'resume switch');
    const frozen = await page.locator('.cf-xfer-bottom .eg-mono').textContent();
    await page.waitForTimeout(500);
    eq(await page.locator('.cf-xfer-bottom .eg-mono').textContent(), frozen, 'no progress while paused');
    await page.screenshot({ path: join(outDir, 'dock-paused.png') });
    await page.locator('.cf-dock-pause').click();
    eq(await page.locator('.cf-dock-status').textContent(), ' Copying 1 of 1 files', 'copying summary');
    // Ticks and speed samples come on their own clocks: wait for both signs of a running copy.
    await page.waitForFunction(
      (before) =>
        document.querySelector('.cf-xfer-bottom .eg-mono')?.textContent !== before &&
        document.querySelector('.cf-dock-stat b')?.textContent !== '0.0 MB/s',
      frozen,
      { timeout: 20000 },
    );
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

// A stand-in for the shell's bridge, injected at document start as the shell does, for one
// look at the live mode: nothing signed in, then a sign-in through the connect dialog.
// `listed`: the number of entries the folder listing answers (0: a small folder);
// `connectRefusal`: the first sign-in fails with this text; `listRefusal`: listings fail so.
// `remote`, `local`, `watches`: the answers of the remote and local listings and of the saved
// watch list, in the core's shapes, in place of the small defaults.
const stubBridge = ({ listed = 0, connectRefusal = null, listRefusal = null, remote = null, local = null, watches = [] } = {}) => {
  const callbacks = new Map();
  let refuseConnect = connectRefusal !== null;
  let next = 1;
  window.__calls = [];
  const entry = (path, name, kind, size) => ({
    path, id: null, name, kind, size, content_hash: kind === 'file' ? 'a1b2c3d4e5f6' : null,
    modified: kind === 'file' ? '2026-06-14T21:47:00Z' : null,
  });
  const answers = {
    provider_account: () => Promise.resolve(null),
    frameio_load: () => Promise.resolve({ shares: [], active: null }),
    'plugin:app|version': () => Promise.resolve('1.2.2'),
    load_watch_dirs: () => Promise.resolve(watches),
    save_watch_dirs: () => Promise.resolve(null),
    provider_connect: () => {
      if (refuseConnect) {
        refuseConnect = false;
        return Promise.reject(connectRefusal);
      }
      return new Promise((resolve) => setTimeout(() => resolve({
        account_id: 'id', email: 'ana@example.com', display_name: 'Ana', root_namespace_id: null,
      }), 300));
    },
    provider_list_folder: () => listRefusal !== null ? Promise.reject(listRefusal) : Promise.resolve(remote ?? (listed > 0
      ? Array.from({ length: listed }, (_, i) => {
        const name = `clip${String(i).padStart(4, '0')}.mov`;
        return entry(`/${name}`, name, 'file', 1024 * (i + 1));
      })
      : [entry('/Shoot', 'Shoot', 'folder', null), entry('/a.mov', 'a.mov', 'file', 5 * 1024 ** 3)])),
    list_local: () => Promise.resolve(local ?? [{ path: '/m/a.mov', name: 'a.mov', kind: 'file', size: 1, modified: null }]),
    'plugin:dialog|open': () => Promise.resolve('/m'),
    'plugin:updater|check': () => Promise.resolve({ version: '1.3.0', currentVersion: '1.2.2' }),
    start_copy: () => Promise.resolve(0),
    sync_dir: () => Promise.resolve({ total: 0, to_copy: 0, copied: 0, skipped: 0, failed: 0 }),
    cancel_transfers: () => Promise.resolve(null),
    'plugin:event|listen': () => Promise.resolve(next++),
    'plugin:event|unlisten': () => Promise.resolve(null),
  };
  window.__QUARLANE__ = {
    invoke(cmd, args) {
      window.__calls.push([cmd, args]);
      const answer = answers[cmd];
      return answer ? answer(args) : Promise.reject(`Command ${cmd} not found`);
    },
    listen(event, cb) {
      const id = next++;
      callbacks.set(id, { event, cb });
      return id;
    },
    unlisten() {},
  };
  // Delivers a core event to the page's listeners, as the shell does.
  window.__emit = (event, payload) => {
    for (const [id, entry] of callbacks) if (entry.event === event) entry.cb({ event, id, payload });
  };
};

// Checks of the live mode whose folder listing has this many entries.
const LONG_LISTING = 2000;
const longChecks = {
  async 'a long folder draws the rows in view; a selection made far down survives scrolling away and back'(page) {
    await page.getByRole('button', { name: 'Connect Dropbox' }).click();
    await page.getByRole('button', { name: 'Authorise with Dropbox' }).click();
    await page.getByRole('button', { name: 'Start browsing' }).click();
    await row(page, 'Remote', 'clip0000.mov').waitFor();
    eq(await texts(page, 'section[aria-label="Remote"] .cf-pane-meta .cf-chip'), [`${LONG_LISTING} items`], 'item count');
    const body = page.locator('section[aria-label="Remote"] .cf-tbody');
    eq(await body.evaluate((el) => el.scrollHeight), LONG_LISTING * 38, 'scroll height of the whole list');
    const drawn = (await rowNames(page, 'Remote')).length;
    eq(drawn > 10 && drawn < 60, true, `rows drawn at the top (${drawn})`);
    eq(await row(page, 'Remote', 'clip1500.mov').count(), 0, 'a far row is not drawn');
    const scrollTo = (top) => body.evaluate((el, y) => { el.scrollTop = y; }, top);
    await scrollTo(1500 * 38);
    const far = row(page, 'Remote', 'clip1500.mov');
    await far.waitFor();
    eq(await far.evaluate((el) => {
      const list = el.closest('.cf-tbody');
      return el.getBoundingClientRect().top - list.getBoundingClientRect().top + list.scrollTop;
    }), 1500 * 38, 'the far row sits where the whole list would put it');
    await far.locator('.cf-checkbox').click();
    eq(await page.locator('.cf-gutter-num').textContent(), '1', 'gutter count');
    await page.screenshot({ path: join(outDir, 'long-list-far.png') });
    // The click focused the check box, and a focused row stays drawn; with the focus elsewhere
    // the row leaves with the view.
    await far.locator('.cf-checkbox').blur();
    await scrollTo(0);
    await row(page, 'Remote', 'clip0000.mov').waitFor();
    eq(await far.count(), 0, 'scrolled away: the far row is not drawn');
    await scrollTo(1500 * 38);
    await far.waitFor();
    eq(await hasClass(far, 'cf-row-sel'), true, 'the far row is still selected');
    await page.locator('section[aria-label="Remote"] .cf-thead .cf-checkbox').click();
    eq(await page.locator('.cf-gutter-num').textContent(), String(LONG_LISTING), 'select all counts every row');
    await page.getByRole('textbox', { name: 'Filter files' }).fill('clip19');
    eq(await texts(page, 'section[aria-label="Remote"] .cf-pane-meta .cf-chip'), ['100 items'], 'filtered count');
    eq((await rowNames(page, 'Remote')).at(-1), 'clip1999.mov', 'last filtered row, the list still scrolled down');
    await scrollTo(0);
    await row(page, 'Remote', 'clip1900.mov').waitFor();
  },
};

const liveChecks = {
  async 'live mode: the connect prompt, the sign-in dialog, then the listing'(page) {
    await page.getByText('Connect your Dropbox to browse and copy files.').waitFor();
    eq(await page.locator('.cf-ver').textContent(), 'v1.2.2', 'version text');
    eq(await page.locator('.cf-conn-pill').textContent(), 'DbDropbox · Not connected', 'pill');
    eq(await page.locator('.cf-conn-pill .cf-dot').getAttribute('class'), 'cf-dot cf-dot-unknown', 'status dot');
    eq(await page.locator('.cf-rail-prov-off').count(), 3, 'no provider connected');
    eq(await page.locator('section[aria-label="Local"] .cf-empty p').textContent(),
      'Choose a local destination folder to copy into.', 'local prompt');
    await page.screenshot({ path: join(outDir, 'live-not-connected.png') });
    await page.getByRole('button', { name: 'Connect Dropbox' }).click();
    await page.getByRole('dialog', { name: 'Connect Dropbox' }).waitFor();
    await page.screenshot({ path: join(outDir, 'live-connect-dialog.png') });
    await page.getByRole('button', { name: 'Authorise with Dropbox' }).click();
    await page.getByText('Connected', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Start browsing' }).click();
    await row(page, 'Remote', 'a.mov').waitFor();
    eq(await rowNames(page, 'Remote'), ['Shoot', 'a.mov'], 'listed rows');
    eq(await page.locator('.cf-conn-pill').textContent(), 'DbDropbox · ana@example.com', 'pill after sign-in');
    const calls = await page.evaluate(() => window.__calls.map(([cmd]) => cmd));
    eq(calls.slice(0, 5), ['provider_account', 'provider_account', 'frameio_load', 'plugin:app|version', 'load_watch_dirs'], 'start-up calls');
    eq(calls.includes('provider_connect'), true, 'sign-in requested');
    await page.screenshot({ path: join(outDir, 'live-listing.png') });
  },

  async 'live mode: a copy asks about an existing name, then the dock follows the core events'(page) {
    await page.getByText('Update 1.3.0').waitFor();
    eq(await page.locator('.cf-update').textContent(), 'Update 1.3.0 is available.Later Install & restart', 'update banner');
    await page.getByRole('button', { name: 'Connect Dropbox' }).click();
    await page.getByRole('button', { name: 'Authorise with Dropbox' }).click();
    await page.getByRole('button', { name: 'Start browsing' }).click();
    await page.getByRole('button', { name: 'Choose destination…' }).click();
    await row(page, 'Local', 'a.mov').waitFor();
    await row(page, 'Remote', 'Shoot').locator('.cf-checkbox').click();
    await row(page, 'Remote', 'a.mov').click();
    await page.locator('.cf-copy-toolbar').click();
    const dialog = page.getByRole('dialog', { name: 'Some files already exist' });
    await dialog.waitFor();
    eq(await dialog.locator('.cf-modal-sub').textContent(), '1 item already in m · 1 new', 'conflict sub line');
    await page.screenshot({ path: join(outDir, 'live-conflict-dialog.png') });
    await dialog.getByRole('button', { name: 'Archive existing' }).click();
    const sent = await page.evaluate(() => window.__calls.filter(([cmd]) => cmd === 'start_copy' || cmd === 'sync_dir'));
    eq(sent.map(([cmd, a]) => [cmd, a.items?.[0].dest_path ?? a.dest, a.items?.[0].archive ?? a.archive]), [
      ['start_copy', '/m/a.mov', true], ['sync_dir', '/m/Shoot', true],
    ], 'calls of the copy');
    eq(await texts(page, '.cf-xfer .cf-xfer-name'), ['a.mov'], 'pre-queued row');
    eq(await page.locator('.cf-xfer .cf-arch-tag').count(), 1, 'archived tag');
    const emit = (payload) => page.evaluate((p) => window.__emit('transfer-progress', p), payload);
    const ev = (name, status, transferred, checksum = 'idle', message = null) =>
      ({ remote_path: `/${name}`, transferred, total: 4 * 1024 ** 2, status, checksum, message });
    await emit(ev('a.mov', 'queued', 0));
    await emit(ev('Shoot/b.wav', 'queued', 0));
    await emit(ev('Shoot/c.mp4', 'queued', 0));
    await emit(ev('a.mov', 'downloading', 1024 ** 2));
    await emit(ev('Shoot/b.wav', 'error', 0, 'mismatch', 'content hash mismatch'));
    await shows(page, '.cf-dock-status', ' Copying 1 of 2 files', 'summary while copying');
    await page.screenshot({ path: join(outDir, 'live-dock.png') });
    await emit(ev('a.mov', 'done', 4 * 1024 ** 2, 'verified'));
    await emit(ev('Shoot/b.wav', 'error', 0, 'idle', 'i/o error: No space left on device (os error 28)'));
    await emit(ev('Shoot/c.mp4', 'downloading', 1024 ** 2));
    await shows(page, '.cf-xfer-failed .cf-xfer-msg', 'i/o error: No space left on device (os error 28)', 'failure text');
    await page.screenshot({ path: join(outDir, 'live-dock-failed.png') });
    await page.locator('.cf-dock-bar').getByRole('button', { name: 'Cancel' }).click();
    eq(await texts(page, '.cf-xfer .cf-xfer-name'), ['a.mov'], 'Cancel keeps the done row');
    await emit(ev('Shoot/c.mp4', 'downloading', 2 * 1024 ** 2)); // already on its way at the cancel
    await shows(page, '.cf-dock-status', ' Cancelled · 1 copied · 1 failed', 'a late event of a cancelled file is dropped; the dock says the run was cancelled');
    eq(await texts(page, '.cf-xfer .cf-xfer-name'), ['a.mov'], 'no cancelled row comes back');
    const cancels = await page.evaluate(() => window.__calls.filter(([cmd]) => cmd === 'cancel_transfers').length);
    eq(cancels, 1, 'cancel sent to the core');
  },
};

// The real core through a test bridge: every core command goes to the headless core host
// over JSON lines and its events come back to the page; the providers are loopback fakes.
const coreHostPath = process.env.QUARLANE_CORE_HOST ?? join(here, '..', '..', 'build-page', 'tools', 'core-host', 'core-host');

/** A good PNG, a whole MP4, the same MP4 cut inside its media data (movie box last), a text file. */
function makeMediaFolder() {
  const dir = mkdtempSync(join(tmpdir(), 'quarlane-media-'));
  const run = (cmd, args) => {
    const r = spawnSync(cmd, args, { stdio: 'ignore' });
    if (r.status !== 0) throw new Error(`${cmd} failed making fixtures`);
  };
  run('convert', ['-size', '64x48', 'gradient:red-blue', join(dir, 'good.png')]);
  run('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25', '-t', '1',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-y', join(dir, 'whole.mp4')]);
  const whole = readFileSync(join(dir, 'whole.mp4'));
  writeFileSync(join(dir, 'cut.mp4'), whole);
  truncateSync(join(dir, 'cut.mp4'), Math.floor(whole.length / 2));
  writeFileSync(join(dir, 'notes.txt'), 'shot list\n');
  return dir;
}

const coreChecks = {
  async 'real core: a media folder shows Intact, Corrupt and On disk, and the MP4 information dialog'(page, { mediaDir }) {
    await page.evaluate((d) => (window.__pickAnswer = d), mediaDir);
    await page.getByRole('button', { name: 'Choose destination…' }).click();
    await row(page, 'Local', 'whole.mp4').waitFor();
    const mark = (name) => row(page, 'Local', name).locator('.cf-state');
    await page.waitForFunction(() => document.querySelectorAll('section[aria-label="Local"] .cf-spinner').length === 0);
    eq(await rowNames(page, 'Local'), ['cut.mp4', 'good.png', 'notes.txt', 'whole.mp4'], 'local rows');
    eq(await Promise.all(['good.png', 'cut.mp4', 'notes.txt', 'whole.mp4'].map((n) => mark(n).textContent())),
      ['Intact', 'Corrupt', 'On disk', 'Intact'], 'integrity marks');
    await page.screenshot({ path: join(outDir, 'core-integrity.png') });
    await row(page, 'Local', 'whole.mp4').click();
    const dialog = page.getByRole('dialog', { name: 'whole.mp4' });
    await dialog.getByText('File looks intact.').waitFor();
    const info = await dialog.locator('.cf-info-row').evaluateAll((rows) =>
      rows.map((r) => [...r.children].map((x) => x.textContent).join('=')));
    eq(info.slice(0, 3), ['Codec=H.264 / AVC (avc1)', 'Resolution=320 × 240', 'Frame rate=25 fps'], 'video properties');
    eq(await dialog.locator('.cf-modal-sub').textContent(), 'MP4', 'container');
    await page.screenshot({ path: join(outDir, 'core-file-info.png') });
    await dialog.getByRole('button', { name: 'Close' }).click();
    await row(page, 'Local', 'cut.mp4').click();
    const cut = page.getByRole('dialog', { name: 'cut.mp4' });
    await cut.getByText('Possibly corrupt — this file may not play correctly.').waitFor();
    eq((await texts(page, '.cf-info-issue')).length > 0, true, 'issues listed');
    await page.screenshot({ path: join(outDir, 'core-file-info-corrupt.png') });
  },

  async 'real core: OneDrive sign-in, copies with verification, archiving and a failure, watches, a Frame.io share'(page, ctx) {
    await mainJourney(page, ctx);
  },
  ...(await import('./auto-sync.mjs')).autoSyncChecks,
};

const server = await serveDir(distDir);
const profile = mkdtempSync(join(tmpdir(), 'quarlane-e2e-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  viewport: { width: 1100, height: 720 },
  args: [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
  ],
});

let failed = 0;
let ran = 0;
const runs = [
  ...Object.entries(checks).map(([name, check]) => ({ name, check, live: false })),
  ...Object.entries(liveChecks).map(([name, check]) => ({ name, check, live: true })),
  ...Object.entries(longChecks).map(([name, check]) => ({ name, check, live: true, stub: { listed: LONG_LISTING } })),
  ...Object.entries(listChecks).map(([name, { stub, check }]) => ({ name, check, live: stub !== null, stub })),
  ...Object.entries(keyboardChecks).map(([name, { stub, check }]) => ({ name, check, live: stub !== null, stub })),
  ...Object.entries(layoutChecks).map(([name, { stub, check }]) => ({ name, check, live: stub !== null, stub })),
  ...Object.entries(a11yChecks).map(([name, { stub, check }]) => ({ name, check, live: stub !== null, stub })),
];
const withCore = existsSync(coreHostPath);
let core = null;
let fakes = null;
let currentPage = null;
const coreContext = { cleanup: [] };
if (withCore) {
  const data = journeyData();
  fakes = await startFakes(data);
  const appData = mkdtempSync(join(tmpdir(), 'quarlane-app-data-'));
  // The sign-in listener gets a port of its own, so no other sign-in on this machine meets it.
  const listenPort = await freePort();
  const flags = ['--app-data', appData, '--listen-port', String(listenPort)];
  for (const [name, url] of Object.entries(fakes.endpoints)) flags.push('--base', `${name}=${url}`);
  core = startCoreHost(coreHostPath, flags);
  core.onEvent((event, payload) => {
    currentPage?.evaluate(([e, p]) => window.__coreEvent?.(e, p), [event, payload]).catch(() => {});
  });
  Object.assign(coreContext, { core, fakes, listenPort, data, outDir, mediaDir: makeMediaFolder() });
  coreContext.cleanup.push(appData, coreContext.mediaDir);
  for (const [name, check] of Object.entries(coreChecks)) runs.push({ name, check, live: true, core: true });
  await context.exposeBinding('__coreInvoke', (_source, cmd, args) => core.call(cmd, args));
} else {
  console.log(`  skip  real-core checks (no core host at ${coreHostPath})`);
}
try {
  for (const [index, { name, check, live, core: viaCore, stub }] of runs.entries()) {
    if (only !== undefined && !name.includes(only)) continue;
    ran++;
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    try {
      currentPage = viaCore ? page : null;
      if (viaCore) await page.addInitScript(forwardingBridge);
      else if (live) await page.addInitScript(stubBridge, stub ?? {});
      await page.goto(live ? server.url : `${server.url}?demo`);
      await page.locator('.cf-panes').waitFor({ timeout: 10000 });
      await check(page, coreContext);
      if (errors.length > 0) throw new Error(`page errors: ${errors.join('; ')}`);
      console.log(`  ok    ${name}`);
    } catch (e) {
      failed++;
      console.log(`  FAIL  ${name}\n        ${e instanceof Error ? e.message : String(e)}`);
      if (viaCore) console.log(`        core host's last output:\n${core.stderr().split('\n').slice(-15).join('\n')}`);
      await page.screenshot({ path: join(outDir, `failed-${index}.png`) }).catch(() => {});
    } finally {
      await page.close();
    }
  }
} finally {
  await context.close();
  await server.close();
  if (core) await core.close();
  if (fakes) await fakes.close();
  for (const dir of coreContext.cleanup) rmSync(dir, { recursive: true, force: true });
  rmSync(profile, { recursive: true, force: true });
}

console.log(`e2e: ${ran - failed} passed, ${failed} failed (screenshots in ui/e2e-output/)`);
process.exit(failed === 0 ? 0 : 1);
