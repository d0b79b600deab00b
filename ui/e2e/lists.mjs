// Checks of layout and list behaviour that only a real browser shows: long words inside
// dialogs and messages, the table headings at the window's default width, keyboard focus in a
// long list scrolled with the wheel, the lists' table semantics, and the first visible row
// kept in place when rows arrive above it. Each entry names the stand-in bridge it needs
// (`null`: preview mode).
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { eq, row, shows } from './page-helpers.mjs';

const outDir = join(dirname(fileURLToPath(import.meta.url)), '..', 'e2e-output');

// A sign-in address as the core prints it when no browser is set up: one unbroken word.
const LONG_ADDRESS = `https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=${'0f3c9a'.repeat(8)}`
  + `&response_type=code&redirect_uri=http%3A%2F%2Flocalhost%3A53682&scope=Files.Read.All%20offline_access`
  + `&code_challenge=${'Qx7Lw2'.repeat(12)}&code_challenge_method=S256`;
const LONG_PATH = `/${'Festival_2026_Mainstage_Camera_A_Proxies_'.repeat(6)}`;

async function signIn(page) {
  await page.getByRole('button', { name: 'Connect Dropbox' }).click();
  await page.getByRole('button', { name: 'Authorise with Dropbox' }).click();
  await page.getByRole('button', { name: 'Start browsing' }).click();
}

/** Whatever of `root` reaches past its right edge, and how far its scroll boxes scroll sideways. */
const overflowOf = (locator) => locator.evaluate((root) => {
  const box = root.getBoundingClientRect();
  const past = [...root.querySelectorAll('*')]
    .filter((el) => el.getBoundingClientRect().right > box.right + 0.5)
    .map((el) => `${el.tagName.toLowerCase()}.${el.getAttribute('class') ?? ''}`);
  const sideways = [root, ...root.querySelectorAll('*')].filter((el) => el.scrollWidth > el.clientWidth + 0.5 && getComputedStyle(el).overflowX !== 'visible' && getComputedStyle(el).overflowX !== 'hidden' && getComputedStyle(el).overflowX !== 'clip');
  return { width: Math.round(box.width), past, sideways: sideways.map((el) => el.getAttribute('class')) };
});

/** The first row of a scroll box that shows at its top, and how far that row's top lies above it. */
const firstVisible = (page, selector, rowSelector, attr) => page.evaluate(([sel, rowSel, a]) => {
  const box = document.querySelector(sel);
  const top = box.getBoundingClientRect().top;
  const first = [...box.querySelectorAll(rowSel)].find((el) => el.getBoundingClientRect().bottom > top + 1);
  return first ? { name: first.getAttribute(a), offset: Math.round(first.getBoundingClientRect().top - top) } : null;
}, [selector, rowSelector, attr]);

const nextFrames = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

export const listChecks = {
  'a long unbroken text wraps inside the connect dialog and the pane message': {
    stub: { connectRefusal: `cannot open ${LONG_ADDRESS}`, listRefusal: `path not found: ${LONG_PATH}` },
    async check(page) {
      await page.getByRole('button', { name: 'Connect Dropbox' }).click();
      const dialog = page.getByRole('dialog', { name: 'Connect Dropbox' });
      await dialog.getByRole('button', { name: 'Authorise with Dropbox' }).click();
      await dialog.getByText('cannot open', { exact: false }).waitFor();
      await page.screenshot({ path: join(outDir, 'long-word-dialog.png') });
      eq(await overflowOf(dialog), { width: 460, past: [], sideways: [] }, 'the dialog keeps its width and holds its text');
      const lines = await dialog.locator('.cf-connect-lead').last().evaluate((p) => Math.round(p.getBoundingClientRect().height / parseFloat(getComputedStyle(p).lineHeight)));
      eq(lines > 2, true, `the address wraps over several lines (${lines})`);

      await dialog.getByRole('button', { name: 'Authorise with Dropbox' }).click();
      await dialog.getByRole('button', { name: 'Start browsing' }).click();
      const pane = page.locator('section[aria-label="Remote"]');
      await pane.getByText('path not found', { exact: false }).waitFor();
      await page.screenshot({ path: join(outDir, 'long-word-message.png') });
      const message = await overflowOf(pane.locator('.cf-tbody'));
      eq({ past: message.past, sideways: message.sideways }, { past: [], sideways: [] }, 'the pane message wraps inside the pane');
    },
  },

  'at the default window width the table headings keep the design columns with a gap between them': {
    stub: null,
    async check(page) {
      const tables = await page.evaluate(() => [...document.querySelectorAll('.cf-table')].map((table) => {
        const head = table.querySelector('.cf-thead');
        const cells = [...head.children].map((cell) => {
          const box = cell.getBoundingClientRect();
          const range = document.createRange();
          range.selectNodeContents(cell);
          const ink = range.getBoundingClientRect();
          const clips = getComputedStyle(cell).overflowX !== 'visible';
          return {
            text: cell.textContent,
            left: ink.width > 0 ? Math.max(ink.left, box.left) : box.left,
            right: ink.width > 0 ? (clips ? Math.min(ink.right, box.right) : ink.right) : box.left,
          };
        });
        const firstRow = table.querySelector('.cf-tbody .cf-row');
        return {
          cls: table.className,
          columns: getComputedStyle(head).gridTemplateColumns,
          rowColumns: firstRow ? getComputedStyle(firstRow).gridTemplateColumns : null,
          cells,
        };
      }));
      await page.locator('section[aria-label="Remote"] .cf-table').screenshot({ path: join(outDir, 'remote-table.png') });
      eq(tables.map((t) => t.cls), ['cf-table cf-table-remote', 'cf-table cf-table-local'], 'the two tables');
      for (const t of tables) {
        eq(t.columns, t.rowColumns, `${t.cls}: headings and rows share the columns`);
        const widths = t.columns.split(' ').map(parseFloat);
        const [name, ...rest] = t.cls.endsWith('remote') ? widths.slice(1) : widths;
        if (t.cls.endsWith('remote')) eq(widths[0], 24, 'the check-box column');
        eq(name >= 110, true, `${t.cls}: the name column is at least 110px (${name})`);
        eq(rest.every((w, i) => w <= [58, 116, 104, 80][i] + 0.01), true, `${t.cls}: the other columns stay within their widths (${rest})`);
        const texts = t.cells.filter((c) => c.text.trim() !== '');
        for (let i = 1; i < texts.length; i++) {
          const gap = texts[i].left - texts[i - 1].right;
          eq(gap >= 6.5, true, `${t.cls}: a gap between "${texts[i - 1].text}" and "${texts[i].text}" (${gap.toFixed(1)}px)`);
        }
      }
    },
  },

  'a focused checkbox keeps its focus while the wheel scrolls its row away, and Space still toggles it': {
    stub: { listed: 2000 },
    async check(page) {
      await signIn(page);
      await row(page, 'Remote', 'clip0003.mov').waitFor();
      await row(page, 'Remote', 'clip0003.mov').locator('.cf-checkbox').click();
      eq(await page.locator('.cf-gutter-num').textContent(), '1', 'selected by the click');
      const focused = () => page.evaluate(() => {
        const el = document.activeElement;
        return el === document.body ? 'body' : `${el.getAttribute('role')}:${el.closest('[data-row]')?.getAttribute('data-row')}`;
      });
      eq(await focused(), 'checkbox:clip0003.mov', 'the click focuses the checkbox');
      const body = page.locator('section[aria-label="Remote"] .cf-tbody');
      const box = await body.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      for (let i = 0; i < 10; i++) await page.mouse.wheel(0, 1200);
      const scrolled = () => body.evaluate((el) => el.scrollTop);
      await page.waitForFunction(() => document.querySelector('section[aria-label="Remote"] .cf-tbody').scrollTop >= 11000, null, { timeout: 5000 })
        .catch(() => undefined);
      await nextFrames(page);
      const top = await scrolled();
      eq(top >= 11000, true, `the wheel scrolled the list (${top})`);
      eq(await focused(), 'checkbox:clip0003.mov', 'scrolled away: the focus stays on the checkbox');
      await page.keyboard.press('Space');
      eq(await page.locator('.cf-gutter-num').count(), 0, 'Space unselects the row');
      await page.keyboard.press('Space');
      await page.locator('section[aria-label="Remote"] .cf-table').screenshot({ path: join(outDir, 'focused-row-away.png') });
      eq(await page.locator('.cf-gutter-num').textContent(), '1', 'and selects it again');
      await nextFrames(page);
      eq(await scrolled(), top, 'the view stays where the wheel took it');
    },
  },

  'the lists are tables with row counts and positions, named check boxes and focusable scroll boxes': {
    stub: { listed: 2000 },
    async check(page) {
      await signIn(page);
      await page.getByRole('button', { name: 'Choose destination…' }).click();
      await row(page, 'Remote', 'clip0000.mov').waitFor();
      const remote = page.getByRole('table', { name: 'Remote files' });
      eq(await remote.getAttribute('aria-rowcount'), '2001', 'remote rows and the heading row');
      const headings = await remote.getByRole('columnheader').allTextContents();
      eq(headings.slice(1), ['Name', 'Size', 'Modified', 'Checksum', 'State'], 'column headings');
      eq(await remote.getByRole('row', { name: /clip0001\.mov/ }).getAttribute('aria-rowindex'), '3', 'a row\'s position');
      eq(await page.getByRole('checkbox', { name: 'Select clip0001.mov' }).count(), 1, 'a check box named after its file');
      const local = page.getByRole('table', { name: 'Local files' });
      eq(await local.getAttribute('aria-rowcount'), '2', 'the local heading row and its one row');
      eq(await local.getByRole('row', { name: /a\.mov/ }).getAttribute('aria-rowindex'), '2', 'the local row\'s position');

      await page.getByRole('checkbox', { name: 'Select all' }).focus();
      for (let i = 0; i < 4; i++) await page.keyboard.press('Tab'); // past the three sort headings
      const region = await page.evaluate(() => document.activeElement?.getAttribute('aria-label'));
      eq(region, 'Remote file list', 'Tab reaches the scroll box of the remote list');
      await page.keyboard.press('PageDown');
      await page.waitForFunction(() => document.querySelector('section[aria-label="Remote"] .cf-tbody').scrollTop > 0, null, { timeout: 5000 })
        .catch(() => undefined);
      eq(await page.locator('section[aria-label="Remote"] .cf-tbody').evaluate((el) => el.scrollTop > 0), true, 'the keyboard scrolls it');
    },
  },

  'rows arriving above the view leave the first visible queue row where it is': {
    stub: {},
    async check(page) {
      await signIn(page);
      await row(page, 'Remote', 'a.mov').waitFor();
      const queued = (name) => ({ remote_path: `/${name}`, transferred: 0, total: 1024, status: 'queued', checksum: 'idle', message: null });
      const emitAll = (names) => page.evaluate((payloads) => {
        for (const p of payloads) window.__emit('transfer-progress', p);
      }, names.map(queued));
      await emitAll(Array.from({ length: 200 }, (_, i) => `old${String(i).padStart(4, '0')}.mov`));
      await page.getByRole('button', { name: 'Expand queue' }).click();
      await shows(page, '.cf-queue-head .cf-chip-blue', '200 active', 'queue filled');
      const queue = page.locator('.cf-queue-body');
      const box = await queue.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      for (let i = 0; i < 5; i++) await page.mouse.wheel(0, 1000);
      await page.waitForFunction(() => document.querySelector('.cf-queue-body').scrollTop >= 4000, null, { timeout: 5000 }).catch(() => undefined);
      await nextFrames(page);
      const before = await firstVisible(page, '.cf-queue-body', '.cf-xfer', 'data-transfer');
      eq(before !== null && before.name.startsWith('old'), true, `a row in view (${JSON.stringify(before)})`);
      await emitAll(Array.from({ length: 60 }, (_, i) => `new${String(i).padStart(4, '0')}.mov`));
      await shows(page, '.cf-queue-head .cf-chip-blue', '260 active', 'rows added');
      await page.waitForFunction(
        ([sel, want]) => {
          const box = document.querySelector(sel);
          const top = box.getBoundingClientRect().top;
          const first = [...box.querySelectorAll('.cf-xfer')].find((el) => el.getBoundingClientRect().bottom > top + 1);
          return first?.getAttribute('data-transfer') === want;
        },
        ['.cf-queue-body', before.name],
        { timeout: 5000 },
      ).catch(() => undefined);
      await nextFrames(page);
      const after = await firstVisible(page, '.cf-queue-body', '.cf-xfer', 'data-transfer');
      await page.screenshot({ path: join(outDir, 'queue-anchored.png') });
      eq(after?.name, before.name, 'the same row first in view');
      eq(Math.abs(after.offset - before.offset) <= 1, true, `at the same height (${before.offset} then ${after.offset})`);
    },
  },
};
