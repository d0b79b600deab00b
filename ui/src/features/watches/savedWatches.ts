// The saved watch list and the active watch, held outside the component tree. Every change of
// the list is saved (live) through a queue: one save in flight, the newest list wins, and each
// change builds on the list as last set. The list is kept as the saved records in their
// places, so a save writes back the records and keys this page cannot read as they were.
// Nothing is saved before the saved list has been read: watches added while it is unread are
// kept in memory and saved after the read, behind the saved ones; a saved value that is no
// list fails the read, is never saved over, and can be read again.

import { failureText } from '../../lib/failure';
import { readStored, removeStored, writeStored } from '../../lib/storage';
import { createStore, type ReadStore } from '../../lib/store';
import {
  ACTIVE_WATCH_KEY,
  readWatchList,
  savedValueOf,
  watchesOf,
  withShareBound,
  withWatch,
  withoutWatch,
  type SavedRecord,
  type WatchDir,
  type WatchListRead,
} from './watchDirs';
import { createSaveQueue } from './watchLogic';

export interface SavedWatchesCalls {
  load: () => Promise<unknown>;
  save: (dirs: unknown[]) => Promise<unknown>;
}

/** Where the active watch's id is kept between launches. */
export interface ActiveWatchStorage {
  read(): string | null;
  write(id: string): void;
  remove(): void;
}

const browserStorage: ActiveWatchStorage = {
  read: () => readStored(ACTIVE_WATCH_KEY),
  write: (id) => writeStored(ACTIVE_WATCH_KEY, id),
  remove: () => removeStored(ACTIVE_WATCH_KEY),
};

export interface SavedWatchesState {
  /** The saved list's records in their places. */
  records: readonly SavedRecord[];
  /** The watches of the records this page can read, in list order; a new list at each change. */
  watches: readonly WatchDir[];
  read: WatchListRead;
  activeId: string | null;
}

/**
 * The list of a live page is read from the core and saved to it; a preview page's counts as
 * read and is never saved, nor is its active watch kept.
 */
export function createSavedWatches(live: boolean, calls: SavedWatchesCalls, storage: ActiveWatchStorage = browserStorage) {
  const state = createStore<SavedWatchesState>({
    records: [],
    watches: [],
    read: live ? { kind: 'reading' } : { kind: 'read' },
    activeId: null,
  });
  let listIsRead = !live;
  const save = createSaveQueue<readonly SavedRecord[]>((records) => calls.save(savedValueOf(records)));
  const change = (next: Partial<SavedWatchesState>) => state.set({ ...state.get(), ...next });

  function update(edit: (records: readonly SavedRecord[]) => readonly SavedRecord[]) {
    const records = edit(state.get().records);
    if (records === state.get().records) return;
    change({ records, watches: watchesOf(records) });
    if (live && listIsRead) save(records);
  }

  function setActive(id: string | null) {
    change({ activeId: id });
    if (!live) return;
    if (id === null) storage.remove();
    else storage.write(id);
  }

  return {
    state: state as ReadStore<SavedWatchesState>,
    /** The watches as last set. */
    watchesNow: () => state.get().watches,
    /**
     * Reads the saved list (at start-up, and again after a failed read). Resolves with the
     * stored active watch once the list is read and it exists (null otherwise); the watches
     * added meanwhile follow the saved records and the whole list is saved instead.
     */
    async load(): Promise<WatchDir | null> {
      change({ read: { kind: 'reading' } });
      const failed = (reason: string) => {
        if (!listIsRead) change({ read: { kind: 'failed', reason } });
        return null;
      };
      let saved: unknown;
      try {
        saved = await calls.load();
      } catch (reason) {
        return failed(failureText(reason, 'Could not read the saved watches'));
      }
      if (listIsRead) return null;
      const reading = readWatchList(saved);
      if (!reading.ok) return failed(reading.reason);
      const meanwhile = state.get().records;
      const records = [...reading.records, ...meanwhile];
      listIsRead = true;
      change({ records, watches: watchesOf(records), read: { kind: 'read' } });
      if (meanwhile.length > 0) {
        save(records);
        return null;
      }
      const stored = storage.read();
      return watchesOf(records).find((w) => w.id === stored) ?? null;
    },
    /** Adds a watch at the end of the list. */
    add: (watch: WatchDir) => update((records) => withWatch(records, watch)),
    /** Removes a watch; the active one is active no longer. */
    remove(id: string) {
      update((records) => withoutWatch(records, id));
      if (state.get().activeId === id) setActive(null);
    },
    /** Makes a watch the active one (kept for the next launch, live). */
    setActive: (watch: WatchDir) => setActive(watch.id),
    /** Binds every Frame.io watch saved without a share to `link`, once the list is read. */
    bindShare(link: string) {
      if (state.get().read.kind === 'read') update((records) => withShareBound(records, link));
    },
  };
}

export type SavedWatches = ReturnType<typeof createSavedWatches>;
