// Checks of the layout at the window's smallest, default and maximised sizes, with long names
// that differ only at their ends: a text cut short carries its whole value (a title over it,
// the whole text for assistive technology), nothing reaches past its pane, the toolbar or the
// window, the dock bar stays one line high, and the Modified column shows its time where the
// pane has room. Screenshots of each size go to e2e-output/layout-<width>x<height>.png.
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { eq, row, shows } from './page-helpers.mjs';

const outDir = join(dirname(fileURLToPath(import.meta.url)), '..', 'e2e-output');

export const LAYOUT_SIZES = [[900, 560], [1100, 720], [1920, 1080]];

const MODIFIED = '2026-06-14T21:47:00Z';
const clip = (i, v) => `A001_C${String(i).padStart(3, '0')}_0614_Mainstage_Wide_Camera_Take_v${v}.mov`;
const CLIPS = Array.from({ length: 50 }, (_, i) => clip(i + 1, 11)).concat([clip(1, 12)]);
const WATCHED = 'Camera_B_Backstage_Interviews_and_Crowd_Shots';
const remoteEntry = (name, kind, size) => ({
  path: `/${name}`, id: null, name, kind, size, content_hash: kind === 'file' ? 'a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0' : null,
  modified: kind === 'file' ? MODIFIED : null,
});
const DEST = '/media/editor/Festival_2026_Mainstage_Proxies_and_Camera_Originals';

/** The watch's files: graded clips of long names, in the watch's own folder and in a sub folder. */
const WATCH_FILES = [['', 1], ['Day1_Mainstage_Wide_Camera_Originals_and_Proxies_for_the_Client', 2]].flatMap(([folder, take]) =>
  CLIPS.slice(0, 3).map((n, i) => {
    const name = n.replace('.mov', `_Graded_Rec709_ProRes422HQ_For_Client_Review_Take${take}.mov`);
    const rel = folder === '' ? name : `${folder}/${name}`;
    return { path: `/${WATCHED}/${rel}`, name, size: 2147483648 + i, state: i === 0 ? 'new' : 'synced', dest_path: `${DEST}/${WATCHED}/${rel}` };
  }));

/** Remote: a watched folder and fifty-one clips of about 100 GB; local: the same clips on disk. */
export const LAYOUT_STUB = {
  watchFiles: WATCH_FILES,
  remote: [remoteEntry(WATCHED, 'folder', null), ...CLIPS.map((n, i) => remoteEntry(n, 'file', 107374182400 + i))],
  local: CLIPS.map((n, i) => ({ path: `${DEST}/${n}`, name: n, kind: 'file', size: 107374182400 + i, modified: 1781473620 })),
  watches: [{
    id: 'w1', provider: 'dropbox', remotePath: `/${WATCHED}`, remoteName: WATCHED,
    dest: `${DEST}/${WATCHED}`, subfolders: true,
  }],
};

/**
 * Signs in, picks the destination, loads the watch into the Browser (the pair button names it),
 * selects three files and starts a copy of two, one of them in flight.
 */
async function scene(page) {
  await page.evaluate((dest) => {
    const bridge = window.__QUARLANE__;
    const invoke = bridge.invoke;
    bridge.invoke = (cmd, args) => (cmd === 'plugin:dialog|open' ? Promise.resolve(dest) : invoke(cmd, args));
  }, DEST);
  await page.getByRole('button', { name: 'Connect Dropbox' }).click();
  await page.getByRole('button', { name: 'Authorise with Dropbox' }).click();
  await page.getByRole('button', { name: 'Start browsing' }).click();
  await page.getByRole('button', { name: 'Choose destination…' }).click();
  await row(page, 'Local', CLIPS[0]).waitFor();
  await page.locator('.cf-tab', { hasText: 'Watches' }).click();
  await page.getByRole('button', { name: 'Load this watch into the Browser' }).click();
  await row(page, 'Remote', CLIPS[0]).waitFor();
  for (const name of CLIPS.slice(0, 3)) await row(page, 'Remote', name).locator('.cf-checkbox').click();
  const ev = (name, status, transferred) =>
    ({ remote_path: `/${name}`, transferred, total: 4 * 1024 ** 3, status, checksum: 'idle', message: null });
  await page.evaluate((events) => events.forEach((p) => window.__emit('transfer-progress', p)),
    [ev(CLIPS[2], 'queued', 0), ev(CLIPS[3], 'queued', 0), ev(CLIPS[2], 'downloading', 1024 ** 3)]);
  await shows(page, '.cf-dock-status', ' Copying 1 of 2 files', 'the dock shows the copy');
}

/**
 * What the layout gets wrong in the window as it is now: cut texts without their whole value,
 * elements past the edge of their pane, toolbar, dock bar or the window, and a dock bar taller
 * than one line.
 */
const layoutFaults = (page) => page.evaluate(() => {
  const faults = [];
  const label = (el) => `${el.tagName.toLowerCase()}.${(el.getAttribute('class') ?? '').split(' ')[0]}`;
  const textOf = (el) => el.textContent.replace(/\s+/g, ' ').trim();
  // A cut text: a box whose content is wider than itself and that clips it.
  for (const el of document.querySelectorAll('body *')) {
    const style = getComputedStyle(el);
    if (style.overflowX === 'visible' || el.scrollWidth <= el.clientWidth + 1 || el.clientWidth === 0) continue;
    if (el.matches('.cf-tbody, .cf-queue-body, .cf-modal-body, .cf-wv-side')) continue; // scroll boxes
    if (el.matches('.cf-sr-only')) continue; // read by assistive technology, never shown
    const text = textOf(el).replace(/^→ /, '');
    if (text === '' || el.closest('[aria-hidden="true"]')) continue;
    const titled = el.closest('[title]');
    if (!titled || !titled.getAttribute('title').toLowerCase().includes(text.toLowerCase())) faults.push(`cut without its whole text: ${label(el)} "${text}"`);
    // Text straight inside a flex or grid box is an item of its own: cut there, it shows no ellipsis.
    const itemText = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== '');
    if (itemText && /flex|grid/.test(style.display)) faults.push(`cut without an ellipsis: ${label(el)} "${text}"`);
  }
  // Boxes that must hold their content: each pane, the toolbar, the tab strip and the dock bar.
  const win = document.documentElement.clientWidth;
  for (const box of document.querySelectorAll('.cf-titlebar, .cf-pane, .cf-toolbar, .cf-dock-bar, .cf-tabs, .cf-wv-side, .cf-wv-files')) {
    const edge = box.getBoundingClientRect();
    if (edge.right > win + 0.5) faults.push(`${label(box)} reaches past the window (${Math.round(edge.right)} > ${win})`);
    if (box.scrollWidth > box.clientWidth + 1) faults.push(`${label(box)} is wider inside than out (${box.scrollWidth} > ${box.clientWidth})`);
    for (const el of box.querySelectorAll('*')) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      if (r.right > edge.right + 0.5 || r.left < edge.left - 0.5) faults.push(`${label(el)} "${textOf(el).slice(0, 30)}" reaches past ${label(box)}`);
    }
    for (const scroller of box.querySelectorAll('.cf-tbody, .cf-queue-body')) {
      if (scroller.scrollWidth > scroller.clientWidth + 1) faults.push(`${label(scroller)} in ${label(box)} scrolls sideways`);
    }
  }
  // The dock bar: its own height, and every text in it on one line.
  const bar = document.querySelector('.cf-dock-bar');
  if (bar) {
    const height = bar.getBoundingClientRect().height;
    if (Math.abs(height - 46) > 0.5) faults.push(`the dock bar is ${height}px high`);
    const walker = document.createTreeWalker(bar, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.textContent.trim() === '') continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
      if (tops.size > 1) faults.push(`"${node.textContent.trim()}" in the dock bar wraps over ${tops.size} lines`);
    }
  }
  return faults;
});

/**
 * Where the watch files panel fails to cut and title its texts at a size where they do not fit:
 * its header's destination line and every file name shown must be cut, each titled with its
 * whole text.
 */
const watchFilesCut = (page) => page.evaluate(() => {
  const panel = document.querySelector('.cf-wv-files');
  const texts = [...panel.querySelectorAll('.cf-pane-head .cf-pane-sub, .cf-name-txt')];
  const faults = texts
    .map((el) => ({ text: el.textContent.replace(/^→ /, ''), cut: el.scrollWidth > el.clientWidth + 1, title: el.getAttribute('title') }))
    .filter((t) => !t.cut || t.title !== t.text)
    .map((t) => `${t.cut ? 'cut' : 'not cut'}, titled ${JSON.stringify(t.title)}: "${t.text}"`);
  return texts.length < 7 ? [...faults, `${texts.length} texts in the watch files panel`] : faults;
});

/** The Modified cell of the first clip's row in a pane: its text and whether it is cut. */
const modifiedCell = (page, pane) => row(page, pane, CLIPS[0]).evaluate((r) => {
  const cell = r.querySelectorAll('[role="cell"]')[r.querySelector('.cf-th-check') ? 3 : 2];
  return { text: cell.textContent, cut: cell.scrollWidth > cell.clientWidth + 1 };
});

/** Two saved Frame.io shares whose long names differ only at their ends; none is active. */
const SHARE_NAMES = [1, 2].map((day) => `Festival_2026_Mainstage_Selects_For_Client_Review_Final_Grade_Day${day}`);
const SHARES_STUB = {
  frameio: { shares: SHARE_NAMES.map((name, i) => ({ link: `https://f.io/share-${i + 1}`, name })), active: null },
};

/** The active Frame.io share's name at the longest the core keeps: 255 characters, its end told apart. */
const LONG_SHARE = `${'Festival_2026_Mainstage_Selects_For_Client_Review_'.repeat(6).slice(0, 251)}Day9`;
const LONG_SHARE_STUB = { frameio: { shares: [{ link: 'https://f.io/long', name: LONG_SHARE }], active: 'https://f.io/long' } };

/** The page as the shell shows it on Windows: the window buttons at the title bar's right end. */
const onWindows = () => Object.defineProperty(Navigator.prototype, 'userAgentData', { get: () => ({ platform: 'Windows' }) });

/** Each title-bar control (its name and its left and right edges) that does not lie inside the window. */
const titleBarControlsOutside = (page) => page.evaluate(() => {
  const win = document.documentElement.clientWidth;
  return [...document.querySelectorAll('.cf-titlebar button')]
    .map((b) => ({ name: b.getAttribute('aria-label') ?? b.textContent, r: b.getBoundingClientRect() }))
    .filter(({ r }) => r.width === 0 || r.left < -0.5 || r.right > win + 0.5)
    .map(({ name, r }) => `${name} at ${Math.round(r.left)}–${Math.round(r.right)} of ${win}`);
});

export const layoutChecks = {
  'at 900 × 560 a 255-character share name is cut in the title bar with its whole text, and every title-bar control lies inside the window': {
    stub: LONG_SHARE_STUB,
    async check(page) {
      const whole = `Frame.io · ${LONG_SHARE}`;
      await page.setViewportSize({ width: 900, height: 560 });
      for (const platform of ['macOS', 'Windows']) {
        if (platform === 'Windows') {
          await page.addInitScript(onWindows);
          await page.reload();
          await page.locator('.cf-panes').waitFor();
        }
        await page.locator('.cf-rail-prov[data-provider="frameio"]').click();
        const pill = page.locator('.cf-conn-pill');
        await shows(page, '.cf-conn-pill', `FiFrame.io · ${LONG_SHARE}`, `${platform}: the pill names the share`);
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        await page.screenshot({ path: join(outDir, `titlebar-long-share-${platform}.png`) });
        eq(await titleBarControlsOutside(page), [], `${platform}: title-bar controls outside the window`);
        eq(await pill.getAttribute('title'), whole, `${platform}: the pill's title`);
        eq(await page.getByRole('group', { name: whole, exact: true }).count(), 1, `${platform}: the pill's accessible name`);
        eq(await pill.evaluate((p) => p.scrollWidth <= p.clientWidth + 1 && p.querySelector('.cf-conn-label').scrollWidth > p.querySelector('.cf-conn-label').clientWidth + 1),
          true, `${platform}: the share name is cut inside the pill`);
        eq(await layoutFaults(page), [], `${platform}: layout faults`);
        await page.getByRole('button', { name: 'Auto' }).click();
        eq(await page.getByRole('button', { name: 'Auto' }).getAttribute('aria-pressed'), 'true', `${platform}: Auto is on after a click`);
      }
      await page.setViewportSize({ width: 1100, height: 720 });
    },
  },


  'at the smallest, default and maximised sizes cut texts carry their whole value, nothing leaves its pane and the dock bar is one line': {
    stub: LAYOUT_STUB,
    async check(page) {
      await scene(page);
      const found = [];
      for (const [width, height] of LAYOUT_SIZES) {
        await page.setViewportSize({ width, height });
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        await page.screenshot({ path: join(outDir, `layout-${width}x${height}.png`) });
        for (const fault of await layoutFaults(page)) found.push(`${width}×${height}: ${fault}`);
        await page.locator('.cf-tab', { hasText: 'Watches' }).click();
        await page.locator('.cf-wv-item').first().waitFor();
        await page.locator(`.cf-wv-files .cf-row[data-file="${WATCH_FILES[0].name}"]`).waitFor();
        await page.screenshot({ path: join(outDir, `layout-watches-${width}x${height}.png`) });
        for (const fault of await layoutFaults(page)) found.push(`${width}×${height}, Watches: ${fault}`);
        if (width < 1920) found.push(...(await watchFilesCut(page)).map((fault) => `${width}×${height}, Watches: ${fault}`));
        await page.locator('.cf-tab', { hasText: 'Browser' }).click();
        await row(page, 'Local', CLIPS[0]).waitFor();
      }
      eq([...new Set(found)], [], 'layout faults');
      // Maximised, both panes have room for the whole date and time.
      for (const pane of ['Remote', 'Local']) {
        const cell = await modifiedCell(page, pane);
        eq({ cut: cell.cut, time: /\d\d:\d\d$/.test(cell.text) }, { cut: false, time: true }, `${pane}: the Modified column at 1920 px`);
      }
      await page.setViewportSize({ width: 1100, height: 720 });
    },
  },

  'in the Frame.io shares dialog a cut share name carries its whole text, as its title and in its button\'s name': {
    stub: SHARES_STUB,
    async check(page) {
      await page.locator('.cf-rail-prov[data-provider="frameio"]').click();
      const dialog = page.getByRole('dialog', { name: 'Frame.io shares' });
      await dialog.waitFor();
      for (const [width, height] of LAYOUT_SIZES) {
        await page.setViewportSize({ width, height });
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        await page.screenshot({ path: join(outDir, `shares-${width}x${height}.png`) });
        const names = await dialog.locator('.cf-fio-share-name').evaluateAll((spans) =>
          spans.map((s) => ({ cut: s.scrollWidth > s.clientWidth + 1, title: s.getAttribute('title') })));
        eq(names, SHARE_NAMES.map((title) => ({ cut: true, title })), `${width}×${height}: the names are cut and titled whole`);
        for (const name of SHARE_NAMES) {
          eq(await dialog.getByRole('button', { name, exact: true }).count(), 1, `${width}×${height}: a button named "${name}"`);
        }
        eq(await layoutFaults(page), [], `${width}×${height}: layout faults with the dialog open`);
      }
      await page.setViewportSize({ width: 1100, height: 720 });
    },
  },
};
