// Long lists render only the rows in view (plus a few either side) through a kept
// virtual-list library. The rows stay in normal flow with their own classes: an empty spacer
// stands for each run of rows not drawn, so the scroll height, the scroll bar and the look are
// those of the whole list.
//
// Two things keep a long list usable while it scrolls and changes:
// - the row that holds the keyboard focus stays drawn when it leaves the view, so the focus
//   is not lost to the page body (each row carries `data-key`, its key);
// - when rows arrive or leave above the view, the first row in view stays where it was (the
//   library anchors the scroll position to that row's key). At the very top nothing is above
//   the view, so new rows there simply show.

import { defaultRangeExtractor, useVirtualizer, type Range, type Virtualizer } from '@tanstack/react-virtual';
import { useCallback, useRef, type ReactNode, type RefObject } from 'react';

export interface VirtualRowsOptions {
  count: number;
  /** The element that scrolls (its `clientHeight` is the view). */
  scrollRef: RefObject<HTMLElement | null>;
  /** A row's height in pixels: exact for fixed rows, an estimate when `measured`. */
  size: number | ((index: number) => number);
  /** Rows of differing heights: each drawn row is measured (it must take `measureRef`). */
  measured?: boolean;
  key: (index: number) => string;
  /** The scroll element's own top and bottom padding and the gap between rows (flex column). */
  padding?: number;
  gap?: number;
}

/** Rows beyond the view drawn on each side, so keyboard focus and fast scrolls find rows. */
const OVERSCAN = 10;

/** The index of the row whose key is `key`, starting the search at the index it had before. */
function indexOfKey(key: string, count: number, keyOf: (index: number) => string, hint: number): number {
  if (hint >= 0 && hint < count && keyOf(hint) === key) return hint;
  for (let i = 0; i < count; i++) if (keyOf(i) === key) return i;
  return -1;
}

/** The key of the drawn row inside `scroller` that holds the document's focus, if any. */
function focusedRowKey(scroller: HTMLElement | null): string | null {
  const active = scroller?.ownerDocument.activeElement;
  if (!scroller || !active || active === scroller || !scroller.contains(active)) return null;
  const row = active.closest<HTMLElement>('[data-key]');
  return row && scroller.contains(row) ? (row.dataset.key ?? null) : null;
}

export function useVirtualRows(o: VirtualRowsOptions) {
  const padding = o.padding ?? 0;
  const gap = o.gap ?? 0;
  const size = o.size;
  const count = o.count;
  const keyOf = o.key;
  const scrollRef = o.scrollRef;
  const focusHint = useRef(-1);
  // The rows in range, and the focused row wherever it is. The extractor is asked again when
  // the range or the list changes (a new key function), and reads the focus at that moment,
  // while the focused row is still in the document.
  const rangeExtractor = useCallback(
    (range: Range) => {
      const indexes = defaultRangeExtractor(range);
      const key = focusedRowKey(scrollRef.current);
      if (key === null) return indexes;
      const at = indexOfKey(key, count, keyOf, focusHint.current);
      focusHint.current = at;
      if (at < 0 || (at >= indexes[0] && at <= indexes[indexes.length - 1])) return indexes;
      return at < indexes[0] ? [at, ...indexes] : [...indexes, at];
    },
    [scrollRef, count, keyOf],
  );
  // Anchoring by key only once the list has left its top (see the opening comment).
  const previous = useRef<Virtualizer<HTMLElement, Element> | null>(null);
  const scrolled = (previous.current?.scrollOffset ?? 0) > 0;
  // eslint-disable-next-line react-hooks/incompatible-library -- the virtualizer is read afresh at each rendering; nothing memoises what it returns
  const v = useVirtualizer({
    count,
    getScrollElement: () => scrollRef.current,
    estimateSize: typeof size === 'number' ? () => size : size,
    getItemKey: keyOf,
    overscan: OVERSCAN,
    paddingStart: padding,
    paddingEnd: padding,
    gap,
    rangeExtractor,
    anchorTo: scrolled ? 'end' : 'start',
  });
  previous.current = v;
  const items = v.getVirtualItems();
  // A spacer takes the place of each run of rows not drawn and of the gaps between them; the
  // gap next to each drawn row stays, since the spacer is itself an item of the flex column.
  const drawn: { index: number; key: string; spaceBefore: number | null }[] = [];
  let end = padding - gap; // where the last drawn row (or the padding) ends
  let next = 0; // the first index not yet accounted for
  for (const it of items) {
    const spaceBefore = it.index > next ? it.start - end - 2 * gap : null;
    drawn.push({ index: it.index, key: String(it.key), spaceBefore });
    end = it.end;
    next = it.index + 1;
  }
  const after = items.length > 0 && next < count ? v.getTotalSize() - padding - end - gap : null;
  return {
    /** The number of rows in the whole list. */
    count,
    /** The height of the whole list with its padding, as the scroll element's content. */
    height: v.getTotalSize(),
    items: drawn,
    after,
    measureRef: o.measured ? v.measureElement : undefined,
  };
}

export type VirtualRowsState = ReturnType<typeof useVirtualRows>;

function Spacer(props: { height: number }) {
  return <div aria-hidden="true" style={{ height: Math.max(0, props.height), flexShrink: 0 }} />;
}

/**
 * The drawn rows between their spacers; `row` draws the row at an index of the whole list and
 * puts `data-key` (the key it is given) on the row's element.
 */
export function VirtualRows(props: { rows: VirtualRowsState; row: (index: number, key: string) => ReactNode }) {
  const { rows } = props;
  const children: ReactNode[] = [];
  for (const it of rows.items) {
    if (it.spaceBefore !== null) children.push(<Spacer key={`space:${it.key}`} height={it.spaceBefore} />);
    children.push(props.row(it.index, it.key));
  }
  return (
    <>
      {children}
      {rows.after !== null && <Spacer height={rows.after} />}
    </>
  );
}
