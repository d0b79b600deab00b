// Every run the page starts, in one object made once for the page's life, outside the
// component tree: the dock's rows (`createTransferStore`), the copies and the folder runs
// they send (`createCopyRuns`), the sync runs, "Sync all" passes and the automatic loop
// (`createRunController`, whose every `sync_dir` the dock follows from its call to its
// answer), the dock's "Cancel" over all of them, and the one announcement of what the runs
// tell (a file that failed or was not copied, a run's end once, a cancel with what landed).
// Beside them, the watches they run: the saved watch list (`createSavedWatches`) and the scans
// (`createScanController`), whose pending counts a run's end updates. The topic hooks
// receive its parts; the live region reads its announcer.

import { createCopyRuns, type CopyRunCalls } from '../features/copy/copyRuns';
import { createRunController, type RunCalls, type RunWorld } from '../features/watches/runController';
import { createScanController, type ScanCalls } from '../features/watches/scanController';
import { createSavedWatches, type ActiveWatchStorage, type SavedWatchesCalls } from '../features/watches/savedWatches';
import { unreachableOf } from '../features/watches/watchLogic';
import { createTransferStore, type Scheduler, type TransferStore } from '../lib/progressBatch';
import { createAnnouncer, type Announcer } from '../lib/announcer';
import { runNews } from '../lib/run';
import { SETTINGS_DEFAULTS } from '../lib/settings';
import { createStore } from '../lib/store';

export interface PageRunCalls {
  /** The copies' commands; `cancelTransfers` is sent at "Cancel" in live mode only. */
  copies: CopyRunCalls;
  /** The sync runs' and the loop's commands. */
  runs: RunCalls;
  /** The saved watch list's commands, and where the active watch is kept (browser storage by default). */
  watchList: SavedWatchesCalls & { storage?: ActiveWatchStorage };
  /** The scans' commands. */
  scans: ScanCalls;
}

export function createPageRuns(live: boolean, calls: PageRunCalls, schedule?: Scheduler) {
  const dock: TransferStore = createTransferStore(schedule, calls.copies.now);
  const copies = createCopyRuns(dock, calls.copies);
  // Until the watches topic attaches, a run or a scan reads the default settings and reaches nothing.
  let world = (): RunWorld => ({ settings: SETTINGS_DEFAULTS, reach: { live, signedIn: new Set(), share: null } });
  const watchList = createSavedWatches(live, calls.watchList, calls.watchList.storage);
  const scans = createScanController(calls.scans, () => {
    const now = world();
    return { reachable: (w) => unreachableOf(w, now.reach) === null, skipMetadata: now.settings.skipMetadata };
  });
  const watches = createRunController(calls.runs, () => world(), {
    runStarts: copies.folderRunStarts,
    watchRan: scans.runEnded,
  });

  // The one announcement: each change of the dock's run, told as it lands.
  const announcer: Announcer = createAnnouncer();
  let told = dock.run();
  dock.subscribe(() => {
    const now = dock.run();
    if (now === told) return;
    const news = runNews(told, now);
    told = now;
    if (news !== null) announcer.say(news);
  });

  // The dock's "Cancel" presses so far; a topic's own waiting work listens (`onCancel`).
  const cancels = createStore(0);

  return {
    dock,
    copies,
    watches,
    watchList,
    scans,
    announcer,
    /** Where the runs and scans read the settings and what the page reaches, once the watches topic is there. */
    attachWatches(next: () => RunWorld) {
      world = next;
    },
    /**
     * The dock's "Cancel": the sync runs under way end cancelled and no pass under way runs
     * another, a copy still waiting goes (`onCancel`), then the core's transfers (live) and
     * the dock's unfinished rows.
     */
    cancel() {
      watches.cancel();
      cancels.set(cancels.get() + 1);
      copies.cancel(live);
    },
    /** Calls `listener` at each "Cancel" (a topic's own waiting work); returns its removal. */
    onCancel: cancels.subscribe,
    /** The page goes: no loop runs on and no frame is waited for. */
    stop() {
      watches.setAuto(null);
      scans.stop();
      dock.stop();
    },
  };
}

export type PageRuns = ReturnType<typeof createPageRuns>;
