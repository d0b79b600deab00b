// "transfer-progress" events come by the thousand while many small files are copied. The
// rows made from them are collected and applied once per animation frame as one state update,
// in one pass over the list. Every other writer of the list applies the collected rows first,
// so each change lands on the newest list in the order the page received it.

import { useCallback, useEffect, useState, type Dispatch, type SetStateAction } from 'react';
import type { Transfer } from './transfer';

/**
 * Each added row takes the place of the row with its id, or is appended after the others in
 * the order first seen; of two added rows with one id the later wins.
 */
export function placeRows(rows: readonly Transfer[], added: readonly Transfer[]): Transfer[] {
  const next = [...rows];
  const at = new Map<string, number>();
  next.forEach((r, i) => {
    if (!at.has(r.id)) at.set(r.id, i);
  });
  for (const row of added) {
    const i = at.get(row.id);
    if (i !== undefined) {
      next[i] = row;
    } else {
      at.set(row.id, next.length);
      next.push(row);
    }
  }
  return next;
}

/** Runs a function once, soon; the returned function cancels it. */
export type Scheduler = (run: () => void) => () => void;

// A hidden window draws no frames; the timer then applies the rows all the same.
const NO_FRAME_MS = 200;

/** The next animation frame, or a short timer when no frame comes. */
export const nextFrame: Scheduler = (run) => {
  let pending = true;
  const once = () => {
    if (!pending) return;
    pending = false;
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    run();
  };
  const frame = requestAnimationFrame(once);
  const timer = setTimeout(once, NO_FRAME_MS);
  return () => {
    pending = false;
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
};

export interface Batcher<T> {
  /** Collects an item; the first one after a flush schedules the next flush. */
  push(item: T): void;
  /** Applies what is collected now (nothing when empty). */
  flush(): void;
  /** Drops what is collected and the scheduled flush. */
  cancel(): void;
}

export function createBatcher<T>(apply: (items: T[]) => void, schedule: Scheduler = nextFrame): Batcher<T> {
  let items: T[] = [];
  let unschedule: (() => void) | null = null;
  const flush = () => {
    unschedule?.();
    unschedule = null;
    if (items.length === 0) return;
    const batch = items;
    items = [];
    apply(batch);
  };
  return {
    push(item) {
      items.push(item);
      if (unschedule === null) unschedule = schedule(flush);
    },
    flush,
    cancel() {
      unschedule?.();
      unschedule = null;
      items = [];
    },
  };
}

/**
 * The queue's rows as state: the list, a setter that first applies the rows still collected,
 * and `pushRow`, which collects a row made from an event for the next frame.
 */
export function useTransferRows(): [Transfer[], Dispatch<SetStateAction<Transfer[]>>, (row: Transfer) => void] {
  const [rows, setRows] = useState<Transfer[]>([]);
  const [batcher] = useState(() => createBatcher<Transfer>((added) => setRows((list) => placeRows(list, added))));
  useEffect(() => () => batcher.cancel(), [batcher]);
  const set = useCallback(
    (change: SetStateAction<Transfer[]>) => {
      batcher.flush();
      setRows(change);
    },
    [batcher],
  );
  return [rows, set, batcher.push];
}
