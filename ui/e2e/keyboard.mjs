// Checks of the page from the keyboard alone, with real key presses: dialogs are modal (the
// focus moves in, Tab and Shift+Tab stay inside, Escape is Close or Cancel and the focus goes
// back to the opener). Each entry names the stand-in bridge it needs (`null`: preview mode).
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { eq, row } from './page-helpers.mjs';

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
};
