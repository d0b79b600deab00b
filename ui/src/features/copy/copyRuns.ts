// The copies the page sends, held outside the component tree beside the dock's rows: a
// copy's file job and folder runs, the sync runs that other topics send (each a folder run
// from its call until its answer), the events heard of them, where they write (so the
// conflict question counts those names as existing) and the dock's Cancel. The dock's store
// tells the run's end once (`lib/run.ts`).

import type { SyncDirArgs } from '../../lib/core';
import type { TransferStore } from '../../lib/progressBatch';
import { providerInfoOf } from '../../lib/providers';
import { lastSegment } from '../../lib/paths';
import type { FileRow } from '../../lib/rows';
import type { FolderResult } from '../../lib/run';
import { createStore, type ReadStore } from '../../lib/store';
import { sampleSpeed, type SpeedSamples } from '../../lib/transfer';
import type { CopyItem, CopyOptions, ProviderId, TransferProgress } from '../../lib/types';
import { copyingPaths, forgetListed, launchCopy, noTargets, noteFileTargets, noteProgress, type CopyPlan } from './copyFlow';

export interface CopyRunCalls {
  startCopy: (items: CopyItem[], options: CopyOptions, provider: ProviderId) => Promise<unknown>;
  syncDir: (args: SyncDirArgs) => Promise<unknown>;
  cancelTransfers: () => Promise<unknown>;
  now: () => number;
  log?: (...args: unknown[]) => void;
}

/** The name a folder run goes by in the dock: its remote folder's last segment, or the provider's name at its root. */
const runName = (run: SyncDirArgs) => lastSegment(run.remotePath) ?? providerInfoOf(run.provider).name;

export function createCopyRuns(dock: TransferStore, calls: CopyRunCalls) {
  const targets = noTargets();
  const speedSamples: SpeedSamples = new Map();
  // Folder runs sent and not answered yet: their events are heard even after a sign-out.
  const openRuns = createStore(0);

  /**
   * A folder run (a copy's folder, or a sync run of a watch or of the Browser's folders) is
   * sent: the dock shows the run under way from now until its command answers (the returned
   * end, given what a sync run's answer tells), events of rows that "Cancel" removed are
   * shown again, and the files it reports count as existing names meanwhile.
   */
  function folderRunStarts(run: SyncDirArgs) {
    const endInDock = dock.folderRunStarts(runName(run), run.remotePath);
    const target = { remotePath: run.remotePath, dest: run.dest };
    targets.folders.add(target);
    openRuns.set(openRuns.get() + 1);
    let open = true;
    return (result?: FolderResult) => {
      if (!open) return;
      open = false;
      targets.folders.delete(target);
      openRuns.set(openRuns.get() - 1);
      endInDock(result);
    };
  }

  return {
    /** The folder runs sent and not answered yet. */
    openRuns: openRuns as ReadStore<number>,
    folderRunStarts,
    /** Sends a copy's plan: the file job and each folder run at once, its rows into the dock. */
    launch(plan: CopyPlan) {
      if (plan.items.length > 0 || plan.folders.length > 0) dock.runStarts();
      const before = dock.rows();
      launchCopy(plan, {
        startCopy: calls.startCopy,
        syncDir: calls.syncDir,
        updateTransfers: dock.setRows,
        folderRunStarts,
        // Its last events land at once, not a frame later.
        fileJobEnds: dock.flush,
        log: calls.log,
      });
      noteFileTargets(targets, plan.items, before);
    },
    /** An event of a copy: its row, and a file that ended "done" is on disk from now. */
    heard(p: TransferProgress, threads: number) {
      noteProgress(targets, p);
      dock.pushEvent({ p, speed: sampleSpeed(speedSamples, p, calls.now()), threads });
    },
    /** A listing of `folder` shows its names itself. */
    listed(folder: string, rows: readonly FileRow[]) {
      forgetListed(targets, folder, rows);
    },
    /** The local paths the page's copies and runs are writing or have written. */
    copying: () => copyingPaths(dock.rows(), targets),
    /** The dock's "Cancel" (live: the core's too): finished rows stay, the others go. */
    cancel(live: boolean) {
      if (live) calls.cancelTransfers().catch(() => undefined);
      dock.cancel();
    },
  };
}

export type CopyRuns = ReturnType<typeof createCopyRuns>;
