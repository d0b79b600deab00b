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
