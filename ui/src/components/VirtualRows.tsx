// Long lists render only the rows in view (plus a few either side) through a kept
// virtual-list library. The rows stay in normal flow with their own classes: an empty spacer
// above and below stands for the rows not drawn, so the scroll height, the scroll bar and
// the look are those of the whole list.

import { useVirtualizer } from '@tanstack/react-virtual';
import type { ReactNode, RefObject } from 'react';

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

export function useVirtualRows(o: VirtualRowsOptions) {
  const padding = o.padding ?? 0;
  const gap = o.gap ?? 0;
  const size = o.size;
  const v = useVirtualizer({
    count: o.count,
    getScrollElement: () => o.scrollRef.current,
    estimateSize: typeof size === 'number' ? () => size : size,
    getItemKey: o.key,
    overscan: OVERSCAN,
    paddingStart: padding,
    paddingEnd: padding,
    gap,
  });
  const items = v.getVirtualItems();
  const first = items[0];
  const last = items[items.length - 1];
  // A spacer takes the place of rows and of the gaps between them; the gap next to the first
  // (last) drawn row stays, since the spacer is itself an item of the flex column.
  const before = first !== undefined && first.index > 0 ? first.start - padding - gap : null;
  const after =
    last !== undefined && last.index < o.count - 1 ? v.getTotalSize() - padding - last.end - gap : null;
  return {
    items: items.map((it) => ({ index: it.index, key: String(it.key) })),
    before,
    after,
    measureRef: o.measured ? v.measureElement : undefined,
  };
}

export type VirtualRowsState = ReturnType<typeof useVirtualRows>;

function Spacer(props: { height: number }) {
  return <div aria-hidden="true" style={{ height: props.height, flexShrink: 0 }} />;
}

/** The drawn rows between their spacers; `row` draws the row at an index of the whole list. */
export function VirtualRows(props: { rows: VirtualRowsState; row: (index: number, key: string) => ReactNode }) {
  const { rows } = props;
  return (
    <>
      {rows.before !== null && <Spacer height={rows.before} />}
      {rows.items.map((it) => props.row(it.index, it.key))}
      {rows.after !== null && <Spacer height={rows.after} />}
    </>
  );
}
