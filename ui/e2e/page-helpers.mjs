// Small reading helpers shared by the end-to-end checks: an equality assertion that prints
// both sides, and locators of the Browser panes by their accessible names.

export function eq(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

export const texts = (page, selector) => page.locator(selector).allTextContents();
export const rowNames = (page, pane) => page.locator(`section[aria-label="${pane}"] .cf-tbody .cf-row .cf-name-txt`).allTextContents();
export const crumbs = (page, pane) => texts(page, `section[aria-label="${pane}"] .cf-crumb`);
export const row = (page, pane, name) => page.locator(`section[aria-label="${pane}"] .cf-row[data-row="${name}"]`);

/** Waits until the first element of `selector` reads `text` (the page applies events once per frame). */
export async function shows(page, selector, text, what) {
  await page.waitForFunction(([sel, want]) => document.querySelector(sel)?.textContent === want, [selector, text], { timeout: 5000 })
    .catch(() => undefined);
  eq(await page.locator(selector).first().textContent(), text, what);
}

/** Checks (name → function of the page) as entries that run over the stand-in bridge `stub` (`null`: preview mode). */
export const withStub = (stub, checks) =>
  Object.fromEntries(Object.entries(checks).map(([name, check]) => [name, { stub, check }]));
