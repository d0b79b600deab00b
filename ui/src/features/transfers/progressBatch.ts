// "transfer-progress" events come by the thousand while many small files are copied. The
// rows made from them are collected and applied once per animation frame as one state update,
// in one pass over the list. Every other writer of the list applies the collected rows first,
// so each change lands on the newest list in the order the page received it.

import { useCallback, useEffect, useState, type Dispatch, type SetStateAction } from 'react';
import { cancelQueue, emptyQueue, heard, runStarts, type Transfer, type TransferQueue } from './transfer';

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

export interface TransferRows {
  rows: Transfer[];
  /** Changes the rows, after applying the rows still collected. */
  setRows: Dispatch<SetStateAction<Transfer[]>>;
  /** Collects a row made from an event for the next frame. */
  pushRow: (row: Transfer) => void;
  /** "Cancel": keeps the finished rows and drops later events of the others. */
  cancel: () => void;
  /** A copy or sync run starts: every path's events are shown again. */
  runStarts: () => void;
}

/** The queue's rows as state, with events applied once per frame. */
export function useTransferRows(): TransferRows {
  const [queue, setQueue] = useState<TransferQueue>(emptyQueue);
  const [batcher] = useState(() =>
    createBatcher<Transfer>((added) =>
      setQueue((q) => ({ rows: placeRows(q.rows, added.filter((r) => heard(q, r))), cancelled: q.cancelled })),
    ),
  );
  useEffect(() => () => batcher.cancel(), [batcher]);
  const setRows = useCallback(
    (change: SetStateAction<Transfer[]>) => {
      batcher.flush();
      setQueue((q) => {
        const rows = typeof change === 'function' ? change(q.rows) : change;
        return rows === q.rows ? q : { rows, cancelled: q.cancelled };
      });
    },
    [batcher],
  );
  const cancel = useCallback(() => {
    batcher.flush();
    setQueue(cancelQueue);
  }, [batcher]);
  const starts = useCallback(() => {
    batcher.flush();
    setQueue(runStarts);
  }, [batcher]);
  return { rows: queue.rows, setRows, pushRow: batcher.push, cancel, runStarts: starts };
}
