// Accessibility checks of the built page: axe-core over every view and dialog (in the preview
// mode and in the live mode with a stand-in bridge), where any rule but colour contrast (the
// design's palette stays) fails; and the keyboard focus ring of a file-name button drawn
// whole, not cut by the row's cells. Each entry names the stand-in bridge it needs (`null`:
// preview mode).
import { createRequire } from 'node:module';
import { eq, row } from './page-helpers.mjs';

const axePath = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

/** The axe violations of the page as it is now, one line per rule, colour contrast left out. */
async function axeViolations(page, where) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: axePath });
  const result = await page.evaluate(() => window.axe.run(document, { rules: { 'color-contrast': { enabled: false } } }));
  return result.violations.map((v) => `${where}: ${v.id} (${v.nodes.length}): ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(' | ')}`);
}

/** Runs axe at each step and fails with every violation found on the way. */
function axeTour() {
  const found = [];
  let runs = 0;
  return {
    async at(page, where) {
      runs++;
      found.push(...(await axeViolations(page, where)));
    },
    done() {
      eq(found, [], `axe violations over ${runs} views and dialogs`);
    },
  };
}

/** Signs in through the open connect dialog and leaves it at its done state. */
async function signIn(page) {
  const dialog = page.getByRole('dialog', { name: 'Connect Dropbox' });
  await dialog.getByRole('button', { name: 'Authorise with Dropbox' }).click();
  await dialog.getByText('Connected', { exact: true }).waitFor();
  return dialog;
}

export const a11yChecks = {
  'axe finds nothing but colour contrast in the preview: Browser, Watches, the queue and every dialog': {
    stub: null,
    async check(page) {
      const tour = axeTour();
      await tour.at(page, 'Browser');
      await page.locator('.cf-tab', { hasText: 'Watches' }).click();
      await page.getByText('No watches yet.').waitFor();
      await tour.at(page, 'Watches, empty');
      await page.locator('.cf-tab', { hasText: 'Browser' }).click();
      await page.getByRole('button', { name: 'Watch this folder' }).click();
      const add = page.getByRole('dialog', { name: 'Watch this folder' });
      await add.getByLabel('Destination folder').fill('/Volumes/Media/Festival');
      await tour.at(page, 'Add watch dialog');
      await add.getByRole('button', { name: 'Add watch' }).click();
      await page.locator('.cf-tab', { hasText: 'Watches' }).click();
      await page.locator('.cf-wv-item').first().waitFor();
      await tour.at(page, 'Watches, one watch');
      await page.locator('.cf-tab', { hasText: 'Browser' }).click();

      await page.getByRole('button', { name: 'Settings' }).click();
      const settings = page.getByRole('dialog', { name: 'Settings' });
      for (const tab of ['Transfers', 'Archive', 'General']) {
        await settings.getByRole('tab', { name: tab }).click();
        await tour.at(page, `Settings, ${tab}`);
      }
      await settings.getByRole('button', { name: 'Done' }).click();

      for (const name of ['A001_C003_Mainstage.mov', 'B002_C011_Crowd.mp4', 'Timecode_Notes.txt']) await row(page, 'Remote', name).click();
      await page.locator('.cf-copy-toolbar').click();
      const changed = page.getByRole('dialog', { name: 'Copy changed files' });
      await changed.waitFor();
      await tour.at(page, 'Copy changed files dialog');
      await changed.locator('.cf-btn-primary').click();
      await page.locator('.cf-dock-expanded').waitFor();
      await tour.at(page, 'Browser with the transfer queue open');

      await page.locator('.cf-rail-prov[data-provider="frameio"]').click();
      await page.locator('button', { hasText: 'Shares' }).click();
      await page.getByRole('dialog').waitFor();
      await tour.at(page, 'Frame.io shares dialog');
      await page.keyboard.press('Escape');
      tour.done();
    },
  },

  'axe finds nothing but colour contrast in the live mode: sign-in, listing, conflict question and file information': {
    stub: {},
    async check(page) {
      const tour = axeTour();
      await page.getByText('Connect your Dropbox to browse and copy files.').waitFor();
      await tour.at(page, 'not connected, update banner');
      await page.getByRole('button', { name: 'Connect Dropbox' }).click();
      await page.getByRole('dialog', { name: 'Connect Dropbox' }).waitFor();
      await tour.at(page, 'Connect dialog');
      const connect = await signIn(page);
      await tour.at(page, 'Connect dialog, connected');
      await connect.getByRole('button', { name: 'Start browsing' }).click();
      await page.getByRole('button', { name: 'Choose destination…' }).click();
      await row(page, 'Local', 'a.mov').waitFor();
      await tour.at(page, 'Browser, live');
      await row(page, 'Remote', 'a.mov').click();
      await page.locator('.cf-copy-toolbar').click();
      const conflict = page.getByRole('dialog', { name: 'Some files already exist' });
      await conflict.waitFor();
      await tour.at(page, 'Copy conflict dialog');
      await page.keyboard.press('Escape');
      await row(page, 'Local', 'a.mov').click();
      await page.getByRole('dialog', { name: 'a.mov' }).waitFor();
      await tour.at(page, 'File information dialog');
      tour.done();
    },
  },

  'the filter box and the add-watch and share-link fields show where the focus is': {
    stub: null,
    async check(page) {
      const ringOf = (input) => input.evaluate((el) => {
        const shows = (x) => getComputedStyle(x).outlineStyle !== 'none' && parseFloat(getComputedStyle(x).outlineWidth) >= 1;
        return shows(el) || shows(el.closest('.eg-search-mini, .cf-input') ?? el);
      });
      const filter = page.getByRole('textbox', { name: 'Filter files' });
      await filter.focus();
      eq(await ringOf(filter), true, 'the filter box when focused');
      await page.getByRole('button', { name: 'Watch this folder' }).click();
      const dest = page.getByRole('dialog', { name: 'Watch this folder' }).getByLabel('Destination folder');
      await dest.focus();
      eq(await ringOf(dest), true, 'the add-watch destination field when focused');
      await page.keyboard.press('Escape');
      await page.locator('.cf-rail-prov[data-provider="frameio"]').click();
      await page.locator('button', { hasText: 'Shares' }).click();
      const link = page.getByRole('dialog').getByLabel('Share link');
      await link.focus();
      eq(await ringOf(link), true, 'the share-link field when focused');
    },
  },

  'a file-name button focused from the keyboard shows its whole focus ring': {
    stub: null,
    async check(page) {
      const open = row(page, 'Remote', 'Audio').getByRole('button', { name: 'Open Audio' });
      await page.locator('section[aria-label="Remote"] .cf-crumb', { hasText: 'Festival 2026' }).click();
      await open.focus();
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Tab');
      const ring = await open.evaluate((el) => {
        const style = getComputedStyle(el);
        // An "auto" ring is drawn at least 2px wide outside the box, whatever its width says.
        const width = style.outlineStyle === 'auto' ? Math.max(2, parseFloat(style.outlineWidth)) : parseFloat(style.outlineWidth);
        const grow = parseFloat(style.outlineOffset) + width;
        const b = el.getBoundingClientRect();
        const box = { top: b.top - grow, bottom: b.bottom + grow, left: b.left - grow, right: b.right + grow };
        const clippedBy = [];
        for (let up = el.parentElement; up; up = up.parentElement) {
          const s = getComputedStyle(up);
          if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
          const r = up.getBoundingClientRect();
          if (box.top < r.top - 0.5 || box.bottom > r.bottom + 0.5 || box.left < r.left - 0.5 || box.right > r.right + 0.5) {
            clippedBy.push(up.getAttribute('class') ?? up.tagName);
          }
        }
        return { shown: style.outlineStyle !== 'none' && width >= 1, clippedBy };
      });
      eq(ring, { shown: true, clippedBy: [] }, 'the focus ring of "Open Audio"');
    },
  },
};
