// What the keyboard's Tab stops at, for the dialogs' focus trap and for moving the focus on
// when the control that held it goes away.

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

/** The controls inside `root` that Tab stops at, in document order. */
export function focusablesIn(root: Element | null): HTMLElement[] {
  if (!root) return [];
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.closest('[hidden], [inert]') === null);
}

/** The first control Tab stops at after `el` and everything inside it, or null. */
export function nextFocusableAfter(el: Element): HTMLElement | null {
  return focusablesIn(el.ownerDocument.body).find((c) => !el.contains(c) && (el.compareDocumentPosition(c) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0) ?? null;
}
