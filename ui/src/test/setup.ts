// Unmounts rendered trees between tests that render (jsdom files), and gives jsdom, which
// lays nothing out, the few sizes the virtual lists read: the lists' scroll boxes are as tall
// as a small window and rows as tall as the style sheet makes them, so a test sees the rows
// that a user would see and scrolls to see more.
import { afterEach } from 'vitest';

/** The height of every list's scroll box in jsdom. */
export const TEST_VIEW_HEIGHT = 600;

const ROW_HEIGHTS: [string, number][] = [
  ['cf-row', 38],
  ['cf-wv-grouprow', 33],
  ['cf-xfer', 70],
  ['cf-conflict-item', 22],
];

// The scroll boxes and their heights: the conflict question's list is at most 240 px high.
const SCROLL_BOXES: [string, number][] = [
  ['cf-tbody', TEST_VIEW_HEIGHT],
  ['cf-queue-body', TEST_VIEW_HEIGHT],
  ['cf-conflict-list', 240],
];

if (typeof HTMLElement !== 'undefined') {
  const scrollBox = (el: HTMLElement) => SCROLL_BOXES.find(([cls]) => el.classList.contains(cls))?.[1] ?? 0;
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
    configurable: true,
    get(this: HTMLElement) {
      return scrollBox(this);
    },
  });
  Object.defineProperty(HTMLElement.prototype, 'offsetHeight', {
    configurable: true,
    get(this: HTMLElement) {
      const found = ROW_HEIGHTS.find(([cls]) => this.classList.contains(cls));
      return found ? found[1] : scrollBox(this);
    },
  });
  // jsdom scrolls nothing itself; a list's own scroll write (keeping a row in place) moves the
  // position as a browser would. As in a browser, the scroll event comes later: a test sends it.
  Object.defineProperty(HTMLElement.prototype, 'scrollTo', {
    configurable: true,
    value(this: HTMLElement, options?: ScrollToOptions) {
      if (options?.top !== undefined) this.scrollTop = options.top;
    },
  });
}

// A wait for a condition fails only when it never comes: a busy machine can take seconds to
// run a whole root's effects.
if (typeof document !== 'undefined') {
  const { configure } = await import('@testing-library/react');
  configure({ asyncUtilTimeout: 10_000 });
}

afterEach(async () => {
  if (typeof document === 'undefined') return;
  const { cleanup } = await import('@testing-library/react');
  cleanup();
});
