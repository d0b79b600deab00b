// Checks of the live mode over the stand-in bridge (stub-bridge.mjs): the connect prompt and
// sign-in, a copy with its conflict question and the dock fed by delivered core events, and a
// folder long enough that only the rows in view are drawn.
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { eq, row, rowNames, shows, texts, withStub } from './page-helpers.mjs';

const outDir = join(dirname(fileURLToPath(import.meta.url)), '..', 'e2e-output');

const hasClass = async (locator, cls) => ((await locator.getAttribute('class')) ?? '').split(' ').includes(cls);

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

const signInChecks = {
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
    eq(await texts(page, '.cf-xfer .cf-xfer-name'), ['b.wav', 'a.mov'], 'Cancel keeps the finished rows, done and failed');
    await emit(ev('Shoot/c.mp4', 'downloading', 2 * 1024 ** 2)); // already on its way at the cancel
    await shows(page, '.cf-dock-status', ' Cancelled · 1 copied · 1 failed', 'a late event of a cancelled file is dropped; the dock says the run was cancelled');
    eq(await texts(page, '.cf-xfer .cf-xfer-name'), ['b.wav', 'a.mov'], 'no cancelled row comes back');
    const cancels = await page.evaluate(() => window.__calls.filter(([cmd]) => cmd === 'cancel_transfers').length);
    eq(cancels, 1, 'cancel sent to the core');
  },
};

export const liveChecks = { ...withStub({}, signInChecks), ...withStub({ listed: LONG_LISTING }, longChecks) };
