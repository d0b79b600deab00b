// Small reading helpers shared by the end-to-end checks: an equality assertion that prints
// both sides, locators of the Browser panes by their accessible names and of the dock's rows,
// and what a copy left on disk.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

export function eq(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

export const texts = (page, selector) => page.locator(selector).allTextContents();
export const rowNames = (page, pane) => page.locator(`section[aria-label="${pane}"] .cf-tbody .cf-row .cf-name-txt`).allTextContents();
export const crumbs = (page, pane) => texts(page, `section[aria-label="${pane}"] .cf-crumb`);
export const row = (page, pane, name) => page.locator(`section[aria-label="${pane}"] .cf-row[data-row="${name}"]`);
const crumb = (page, pane) => page.locator(`section[aria-label="${pane}"] .cf-crumb`);

/** Starts keeping every text the live region says in `window.__said`, from now on. */
export async function recordSaid(page) {
  await page.evaluate(() => {
    window.__said = [];
    const region = document.querySelector('[role="status"]');
    new MutationObserver(() => {
      if (region.textContent !== '') window.__said.push(region.textContent);
    }).observe(region, { childList: true, subtree: true, characterData: true });
  });
}

/** Adds a watch of the remote top-level `folder` into the local folder `local`. */
export async function watchFolder(page, folder, local) {
  if (await crumb(page, 'Remote').first().isEnabled()) await crumb(page, 'Remote').first().click();
  await row(page, 'Remote', folder).click();
  await crumb(page, 'Remote').filter({ hasText: folder }).waitFor();
  await page.getByRole('button', { name: 'Watch this folder' }).click();
  const dialog = page.getByRole('dialog', { name: 'Watch this folder' });
  await dialog.getByLabel('Destination folder').fill(local);
  await dialog.getByRole('button', { name: 'Add watch' }).click();
  await dialog.waitFor({ state: 'detached' });
}

/** Waits until the first element of `selector` reads `text` (the page applies events once per frame). */
export async function shows(page, selector, text, what) {
  await page.waitForFunction(([sel, want]) => document.querySelector(sel)?.textContent === want, [selector, text], { timeout: 5000 })
    .catch(() => undefined);
  eq(await page.locator(selector).first().textContent(), text, what);
}

/** Checks (name → function of the page) as entries that run over the stand-in bridge `stub` (`null`: preview mode). */
export const withStub = (stub, checks) =>
  Object.fromEntries(Object.entries(checks).map(([name, check]) => [name, { stub, check }]));

/** The dock row of a file, by name. */
export const xfer = (page, name) => page.locator(`.cf-xfer[data-transfer="${name}"]`);

/** Waits until the dock row of `name` is done or failed; fails the check at once when it failed. */
export async function waitDone(page, name) {
  await page.locator(`.cf-xfer[data-transfer="${name}"]:is(.cf-xfer-done, .cf-xfer-failed)`).waitFor({ timeout: 60000 });
  if (await xfer(page, name).evaluate((el) => el.classList.contains('cf-xfer-failed'))) {
    throw new Error(`${name} failed: ${await xfer(page, name).locator('.cf-xfer-msg').textContent()}`);
  }
}

/** Every file below a folder, by path relative to it. */
export function filesBelow(dir, prefix = '') {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? filesBelow(join(dir, e.name), `${prefix}${e.name}/`) : [`${prefix}${e.name}`]);
}

export const sameBytes = (path, bytes) => Buffer.compare(readFileSync(path), bytes) === 0;

/** Waits until `holds` is true, checking every 100 ms; after `ms` fails saying `what()` did not happen. */
export async function until(holds, what, ms = 30000) {
  const end = Date.now() + ms;
  while (!holds()) {
    if (Date.now() > end) throw new Error(`${what()} did not happen within ${ms / 1000} s`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** Signs in to a provider ("onedrive" or "dropbox") when the page is not signed in yet (another check may have done it), and shows it. */
export async function showProvider(page, { core, fakes, listenPort }, id, name) {
  await page.waitForFunction(() => !document.querySelector('.cf-conn-pill')?.textContent.includes('Connecting…'));
  const signedOut = await page.locator(`.cf-rail-prov-off[data-provider="${id}"]`).count();
  await page.locator(`.cf-rail-prov[data-provider="${id}"]`).click();
  if (signedOut === 0) return;
  const connect = page.getByRole('dialog', { name: `Connect ${name}` });
  await connect.getByRole('button', { name: `Authorise with ${name}` }).click();
  const { code, state } = fakes.approve(await core.nextOpenUrl());
  await fetch(`http://127.0.0.1:${listenPort}/?code=${code}&state=${state}`);
  await connect.getByRole('button', { name: 'Start browsing' }).click();
}

/** Signs in to OneDrive when the page is not signed in yet, and shows it. */
export const showOneDrive = (page, ctx) => showProvider(page, ctx, 'onedrive', 'OneDrive');

/** Removes the saved watches (another check may have added some), so runs without a watch sync the Browser's pair. */
export async function removeWatches(page) {
  await page.locator('.cf-tab', { hasText: 'Watches' }).click();
  const items = page.locator('.cf-wv-item');
  while ((await items.count()) > 0) {
    const before = await items.count();
    await items.first().getByRole('button', { name: 'Remove watch' }).click();
    await page.waitForFunction((n) => document.querySelectorAll('.cf-wv-item').length < n, before);
  }
  await page.locator('.cf-tab', { hasText: 'Browser' }).click();
}

/** Shows the provider's top-level folder `folder` in the remote pane, and the local folder `dest` (the folder picker answers it). */
export async function showPair(page, folder, dest) {
  const remote = 'section[aria-label="Remote"]';
  const local = 'section[aria-label="Local"]';
  const rootCrumb = page.locator(`${remote} .cf-crumb`).first();
  if (await rootCrumb.isEnabled()) await rootCrumb.click();
  await row(page, 'Remote', folder).click();
  await page.locator(`${remote} .cf-crumb-last`, { hasText: folder }).waitFor();
  await page.evaluate((d) => (window.__pickAnswer = d), dest);
  const choose = page.getByRole('button', { name: 'Choose destination…' });
  if (await choose.isVisible()) await choose.click();
  else await page.locator(`${local} .cf-mini-btn`, { hasText: 'Change…' }).click();
  await page.locator(`${local} .cf-pane-sub`, { hasText: dest }).waitFor();
}

/** The commands sent so far, by name. */
export const callsOf = (page, cmd) => page.evaluate((c) => window.__calls.filter(([name]) => name === c).map(([, args]) => args), cmd);
