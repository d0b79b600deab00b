// Checks of the page from the keyboard alone, with real key presses: dialogs are modal (the
// focus moves in, Tab and Shift+Tab stay inside, Escape is Close or Cancel and the focus goes
// back to the opener), and sorting, opening folders, file information, selecting a watch and
// the sync-mode switch work by Tab, Enter and Space and say their state. Each entry names the
// stand-in bridge it needs (`null`: preview mode).
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { crumbs, eq, row, rowNames, texts } from './page-helpers.mjs';

const outDir = join(dirname(fileURLToPath(import.meta.url)), '..', 'e2e-output');

/** What holds the focus: its role or tag, and its accessible text; "body" when nothing does. */
const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  if (!el || el === document.body) return 'body';
  const name = el.getAttribute('aria-label') ?? el.textContent.trim();
  return `${el.getAttribute('role') ?? el.tagName.toLowerCase()}:${name}`;
});
const focusInDialog = (page) => page.evaluate(() => document.activeElement?.closest('[role="dialog"]')?.getAttribute('aria-labelledby') != null);

async function signIn(page) {
  await page.getByRole('button', { name: 'Connect Dropbox' }).click();
  await page.getByRole('button', { name: 'Authorise with Dropbox' }).click();
  await page.getByRole('button', { name: 'Start browsing' }).click();
}

export const keyboardChecks = {
  'a dialog opened from the keyboard is modal: the focus goes in, Tab stays inside, Escape closes and gives the focus back': {
    stub: null,
    async check(page) {
      const opener = page.getByRole('button', { name: 'Settings' });
      await opener.focus();
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog', { name: 'Settings' });
      await dialog.waitFor();
      eq(await dialog.getAttribute('aria-modal'), 'true', 'the dialog is modal');
      eq(await focused(page), 'tab:Transfers', 'the focus moves to the first control inside');
      const stops = new Set();
      for (let i = 0; i < 14; i++) {
        await page.keyboard.press('Tab');
        eq(await focusInDialog(page), true, `Tab ${i + 1} stays inside the dialog (${await focused(page)})`);
        stops.add(await focused(page));
      }
      eq(stops.has('button:Close') && stops.has('button:Done'), true, `Tab goes round the dialog (${[...stops]})`);
      await dialog.getByRole('button', { name: 'Close' }).focus();
      await page.keyboard.press('Shift+Tab');
      eq(await focused(page), 'button:Done', 'Shift+Tab from the first control goes to the last');
      await page.keyboard.press('Tab');
      eq(await focused(page), 'button:Close', 'and Tab from the last to the first');
      await page.screenshot({ path: join(outDir, 'keyboard-settings.png') });
      await page.keyboard.press('Escape');
      eq(await page.getByRole('dialog').count(), 0, 'Escape closes the dialog');
      eq(await focused(page), 'button:Settings', 'the focus is back on the control that opened it');

      await page.getByRole('button', { name: 'Watch this folder' }).focus();
      await page.keyboard.press('Enter');
      const add = page.getByRole('dialog', { name: 'Watch this folder' });
      await add.waitFor();
      eq(await focusInDialog(page), true, 'the add-watch dialog takes the focus');
      await page.keyboard.type('/Volumes/Media/Festival');
      await page.keyboard.press('Escape');
      eq(await page.getByRole('dialog').count(), 0, 'Escape closes the add-watch dialog');
      eq(await page.locator('.cf-pair-select').textContent(), 'Watchesnone yet', 'and adds no watch');
      eq(await focused(page), 'button:Watch this folder', 'the focus is back on its opener');
    },
  },

  'Escape on the copy question is its Cancel: nothing is copied and the focus returns to Copy': {
    stub: {},
    async check(page) {
      await signIn(page);
      await page.getByRole('button', { name: 'Choose destination…' }).click();
      await row(page, 'Local', 'a.mov').waitFor();
      await row(page, 'Remote', 'a.mov').locator('.cf-checkbox').click();
      await page.locator('.cf-copy-toolbar').focus();
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog', { name: 'Some files already exist' });
      await dialog.waitFor();
      eq(await dialog.getAttribute('aria-modal'), 'true', 'the question is modal');
      eq(await focused(page), 'button:Cancel', 'the focus starts on Cancel');
      await page.keyboard.press('Escape');
      eq(await page.getByRole('dialog').count(), 0, 'Escape closes the question');
      const sent = await page.evaluate(() => window.__calls.filter(([cmd]) => cmd === 'start_copy' || cmd === 'sync_dir').length);
      eq(sent, 0, 'nothing is sent to the core');
      eq(await page.locator('.cf-xfer').count(), 0, 'nothing is queued');
      eq(await focused(page), 'button:Copy1', 'the focus is back on Copy');
    },
  },

  'sorting and opening folders work from the keyboard, and the headings say the order': {
    stub: null,
    async check(page) {
      await page.locator('section[aria-label="Remote"] .cf-crumb', { hasText: 'Festival 2026' }).click();
      await page.getByRole('checkbox', { name: 'Select all' }).focus();
      await page.keyboard.press('Tab');
      eq(await focused(page), 'button:Name', 'Tab reaches the first sort heading');
      await page.keyboard.press('Tab');
      eq(await focused(page), 'button:Size', 'then the next');
      await page.keyboard.press('Enter');
      const size = page.locator('section[aria-label="Remote"] [role="columnheader"]', { hasText: 'Size' });
      eq(await size.getAttribute('aria-sort'), 'ascending', 'Enter sorts by size');
      eq((await rowNames(page, 'Remote')).slice(-3), ['Schedule.md', 'Festival_Brief.docx', 'Logo_Pack.zip'], 'rows by size');
      await page.keyboard.press('Space');
      eq(await size.getAttribute('aria-sort'), 'descending', 'Space flips the order');
      eq((await rowNames(page, 'Remote')).slice(-3), ['Logo_Pack.zip', 'Festival_Brief.docx', 'Schedule.md'], 'rows by size, descending');

      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      eq(await focused(page), 'rowgroup:Remote file list', 'then the list');
      await page.keyboard.press('Tab');
      eq(await focused(page), 'checkbox:Select Video', 'then the first row\'s check box');
      await page.keyboard.press('Tab');
      eq(await focused(page), 'button:Open Video', 'then its folder name');
      await page.keyboard.press('Enter');
      eq(await crumbs(page, 'Remote'), ['Festival 2026', 'Video'], 'Enter opens the folder');
      eq(await focused(page), 'rowgroup:Remote file list', 'the focus waits in the list');
      await page.keyboard.press('Tab');
      eq(await focused(page), 'checkbox:Select A001_C003_Mainstage.mov', 'and Tab goes on into the new rows');

      await page.getByRole('button', { name: 'Open Video' }).last().focus(); // the local pane's folder
      await page.keyboard.press('Space');
      eq(await crumbs(page, 'Local'), ['Festival 2026', 'Video'], 'Space opens a local folder');
      await page.screenshot({ path: join(outDir, 'keyboard-folders.png') });
    },
  },

  'a local file\'s information opens with Enter and closes with Escape back onto the file': {
    stub: {},
    async check(page) {
      await signIn(page);
      await page.getByRole('button', { name: 'Choose destination…' }).click();
      const file = row(page, 'Local', 'a.mov').getByRole('button', { name: 'a.mov' });
      await file.focus();
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog', { name: 'a.mov' });
      await dialog.waitFor();
      eq(await focusInDialog(page), true, 'the dialog takes the focus');
      await page.keyboard.press('Escape');
      eq(await page.getByRole('dialog').count(), 0, 'Escape closes it');
      eq(await focused(page), 'button:a.mov', 'the focus is back on the file');
    },
  },

  'a watch is selected, and the sync mode switched, from the keyboard, each saying which is on': {
    stub: null,
    async check(page) {
      const auto = page.getByRole('group', { name: 'Sync mode' }).getByRole('button', { name: 'Auto' });
      const show = page.getByRole('group', { name: 'Sync mode' }).getByRole('button', { name: 'Show' });
      eq([await auto.getAttribute('aria-pressed'), await show.getAttribute('aria-pressed')], ['false', 'true'], 'Show is on at start');
      await auto.focus();
      await page.keyboard.press('Space');
      eq([await auto.getAttribute('aria-pressed'), await show.getAttribute('aria-pressed')], ['true', 'false'], 'Space turns Auto on');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Enter');
      eq(await texts(page, '.cf-seg-on'), ['Show'], 'Tab and Enter turn Show on again');

      for (const folder of ['Video', 'Audio']) {
        await page.locator('section[aria-label="Remote"] .cf-crumb', { hasText: 'Festival 2026' }).click();
        await row(page, 'Remote', folder).locator('.cf-name-open').click();
        await page.getByRole('button', { name: 'Watch this folder' }).click();
        await page.getByLabel('Destination folder').fill(`/Volumes/Media/${folder}`);
        await page.getByRole('dialog').getByRole('button', { name: 'Add watch' }).click();
      }
      await page.locator('.cf-tab', { hasText: 'Watches' }).click();
      const pick = (name) => page.locator('.cf-wv-side').getByRole('button', { name, exact: true });
      const pressed = async () => [await pick('Video').getAttribute('aria-pressed'), await pick('Audio').getAttribute('aria-pressed')];
      eq(await pressed(), ['true', 'false'], 'the first watch is selected');
      await pick('Video').focus();
      for (let i = 0; i < 3; i++) await page.keyboard.press('Tab');
      eq(await focused(page), 'button:Audio', 'Tab reaches the next watch past the first one\'s buttons');
      await page.keyboard.press('Enter');
      eq(await pressed(), ['false', 'true'], 'Enter selects it');
      eq(await texts(page, '.cf-wv-item-on .cf-wv-item-name'), ['Audio'], 'and marks its item');
      eq(await page.locator('.cf-wv-files .cf-pane-name').textContent(), 'Audio', 'whose files the panel shows');
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Space');
      eq(await pressed(), ['true', 'false'], 'Shift+Tab back and Space selects the first again');
      await page.screenshot({ path: join(outDir, 'keyboard-watch.png') });
    },
  },
};
