// "transfer-progress" events come by the thousand while many small files are copied. They are
// collected and applied in an animation frame, at most 30 times a second, as one state update,
// in one pass over the list; of a path's events in one frame only the last makes a row, since a row is built from
// its event alone. Every other writer of the list applies the collected events first, so each
// change lands on the newest list in the order the page received it.

import type { SetStateAction } from 'react';
import type { TransferProgress } from './types';
import {
  cancelQueue,
  emptyQueue,
  heard,
  rowFromProgress,
  rowSlotOf,
  runStarts,
  slotId,
  type PathSlots,
  type Transfer,
  type TransferQueue,
} from './transfer';
import { cancelRun, closeFolder, figuresOfRun, newRun, openFolder, tallyRows, type FolderResult, type RunFigures } from './run';
import { dockCountsOf } from './dockSummary';
import { createStore, useStoreSelect, type ReadStore } from './store';

/** One event as it was heard: its payload, its smoothed speed and the threads setting then. */
export interface HeardEvent {
  p: TransferProgress;
  speed: number;
  threads: number;
}

/**
 * The rows of a run of events: one per row of their paths (`rowSlotOf`), from its last event,
 * in the order first heard. `slots` holds the rows each path has open, from one run of events
 * to the next.
 */
export function rowsOfEvents(events: readonly HeardEvent[], slots: PathSlots = new Map()): Transfer[] {
  const last = new Map<string, HeardEvent>();
  for (const e of events) last.set(slotId(e.p.remote_path, rowSlotOf(slots, e.p)), e);
  return Array.from(last, ([id, e]) => rowFromProgress(e.p, e.speed, e.threads, id));
}

/** The index of each id in a list (its first row with that id). */
export type RowIndex = Map<string, number>;

export function indexRows(rows: readonly Transfer[]): RowIndex {
  const at: RowIndex = new Map();
  rows.forEach((r, i) => {
    if (!at.has(r.id)) at.set(r.id, i);
  });
  return at;
}

/**
 * Each added row takes the place of the row with its id, or is appended after the others in
 * the order first seen; of two added rows with one id the later wins. `at`, the index of
 * `rows`, is brought up to date for the new list.
 */
export function placeRows(rows: readonly Transfer[], added: readonly Transfer[], at: RowIndex = indexRows(rows)): Transfer[] {
  const next = rows.slice();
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

/**
 * Runs at least `ms` apart: the next frame (`frame`) once `ms` have passed since the last run
 * began, the rest waited out on a timer first.
 */
export function spacedFrames(ms: number, frame: Scheduler = nextFrame, now: () => number = () => performance.now()): Scheduler {
  let last = -Infinity;
  return (run) => {
    const inFrame = () =>
      frame(() => {
        last = now();
        run();
      });
    const wait = last + ms - now();
    if (wait <= 0) return inFrame();
    let cancel = () => clearTimeout(timer);
    const timer = setTimeout(() => {
      cancel = inFrame();
    }, wait);
    return () => cancel();
  };
}

// The dock takes the events at most this often (30 times a second): its figures change faster
// than they can be read, and each change costs the page's process a layout and a repaint.
export const DOCK_FRAME_MS = 33;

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

/** The rows of `next` that are not in `prev`: new records, since rows are never changed in place. */
function changedRows(prev: readonly Transfer[], next: readonly Transfer[]): Transfer[] {
  const before = new Set(prev);
  return next.filter((r) => !before.has(r));
}

/**
 * The transfer queue of the page, held outside the component tree so that a frame of events
 * draws the dock alone: the rows, the ids that "Cancel" removed (see `TransferQueue`), the
 * index of the rows by id, and the run the dock follows (`run.ts`), which takes the rows of
 * each change and the folder runs from their start to their answer. Readers subscribe (a
 * store of `lib/store.ts`); every change makes a new list or new figures and tells them.
 */
export interface TransferStore extends ReadStore<TransferView> {
  rows(): Transfer[];
  /** The figures of the run; a new record whenever the run changed. */
  run(): RunFigures;
  /** Changes the rows, after applying the events still collected. */
  setRows(change: SetStateAction<Transfer[]>): void;
  /** Collects an event for the next frame. */
  pushEvent(event: HeardEvent): void;
  /** Applies the collected events now (a command answered after its events). */
  flush(): void;
  /** "Cancel": keeps the finished rows and drops later events of the others. */
  cancel(): void;
  /** A copy or sync run starts: every path's events are shown again. */
  runStarts(): void;
  /**
   * A folder run (`sync_dir`) named `name`, of the remote folder `root` ("" for the root),
   * is sent: like `runStarts`, and the run the dock follows is under way until the returned
   * end is called, when its command has answered, with what a sync run's answer tells at the
   * run's end; its size is not known until its files come.
   */
  folderRunStarts(name: string, root?: string): (result?: FolderResult) => void;
  /** Drops the collected events and the scheduled frame. */
  stop(): void;
}

/** What the dock's readers see: the queue and the figures of its run. */
export interface TransferView {
  queue: TransferQueue;
  figures: RunFigures;
}

export function createTransferStore(
  schedule: Scheduler = spacedFrames(DOCK_FRAME_MS),
  now: () => number = () => Date.now(),
): TransferStore {
  let index: RowIndex | null = null;
  // The rows each path has open: the files of its copies not ended yet.
  const slots: PathSlots = new Map();
  let tally = newRun();
  let folderKeys = 0;
  // The queue and the run's figures as the readers see them; the tally is changed in place.
  const shown = createStore<TransferView>({ queue: emptyQueue, figures: figuresOfRun(tally) });
  const queueNow = () => shown.get().queue;
  const publish = (next: TransferQueue, changed: readonly Transfer[], nextIndex: RowIndex | null = null) => {
    const queue = queueNow();
    if (next === queue) return;
    if (next.rows !== queue.rows) index = nextIndex;
    if (changed.length > 0) tally = tallyRows(tally, changed, now());
    shown.set({ queue: next, figures: changed.length > 0 ? figuresOfRun(tally) : shown.get().figures });
  };
  /** The run changed, and the queue is `queue`. */
  const tellRun = (queue: TransferQueue = queueNow()) => {
    if (queue.rows !== queueNow().rows) index = null;
    shown.set({ queue, figures: figuresOfRun(tally) });
  };
  const batcher = createBatcher<HeardEvent>((events) => {
    const queue = queueNow();
    const added = rowsOfEvents(events, slots);
    const kept = queue.cancelled.size === 0 ? added : added.filter((r) => heard(queue, r));
    if (kept.length === 0) return;
    const at = index ?? indexRows(queue.rows);
    publish({ rows: placeRows(queue.rows, kept, at), cancelled: queue.cancelled }, kept, at);
  }, schedule);
  return {
    get: shown.get,
    subscribe: shown.subscribe,
    rows: () => queueNow().rows,
    run: () => shown.get().figures,
    setRows(change) {
      batcher.flush();
      const queue = queueNow();
      const rows = typeof change === 'function' ? change(queue.rows) : change;
      if (rows === queue.rows) return;
      publish({ rows, cancelled: queue.cancelled }, changedRows(queue.rows, rows));
    },
    pushEvent: batcher.push,
    flush: batcher.flush,
    cancel() {
      batcher.flush();
      tally = cancelRun(tally);
      // The core sends nothing more of the files it ends: their rows are closed.
      slots.clear();
      tellRun(cancelQueue(queueNow()));
    },
    runStarts() {
      batcher.flush();
      publish(runStarts(queueNow()), []);
    },
    folderRunStarts(name, root = '') {
      batcher.flush();
      const key = ++folderKeys;
      tally = openFolder(tally, key, name, root);
      tellRun(runStarts(queueNow()));
      let open = true;
      return (result) => {
        if (!open) return;
        open = false;
        // Its events came before its answer: they land first.
        batcher.flush();
        if (!closeFolder(tally, key, result)) return;
        tellRun();
      };
    },
    stop: batcher.cancel,
  };
}

/** The rows of a store, drawn again on each change. */
export const useStoreRows = (store: TransferStore) => useStoreSelect(store, (v) => v.queue.rows);

/** The run of a store, drawn again on each change. */
export const useStoreRun = (store: TransferStore) => useStoreSelect(store, (v) => v.figures);

/** Whether a row of the store is still in flight; drawn again only when that flips. */
export const useStoreRunning = (store: TransferStore) =>
  useStoreSelect(store, (v) => dockCountsOf(v.queue.rows).inQueue > 0);
