// Every sync run the page starts, held outside the component tree: a watch's run (one at a
// time per watch: a second request joins the running one) and a run of the Browser's folder
// pair, "Sync all" passes, the automatic loop, and the dock's "Cancel" over all of them. It
// keeps each watch's run state in a store that the page reads (`statuses`), and hands each
// run's answer to the dock's run, which tells the run's end once. It reads the settings and
// what the page reaches when a run starts (`world`); the folders a run syncs come with it: a
// watch's own, or the pair of the press or of the loop's start.

import type { SyncDirArgs } from '../../lib/core';
import { failureText } from '../../lib/failure';
import { providerInfoOf } from '../../lib/providers';
import type { FolderResult } from '../../lib/run';
import type { Settings } from '../../lib/settings';
import { createStore, type ReadStore } from '../../lib/store';
import type { PollResult, ProviderId, SyncSummary } from '../../lib/types';
import {
  autoSyncLoop,
  createRunRegistry,
  pairKeyOf,
  passStepOf,
  runEndOf,
  runErrorText,
  syncArgsOf,
  syncSummaryText,
  type FolderPair,
  type PassView,
} from './syncRuns';
import type { WatchDir } from './watchDirs';
import { remoteNameOf, unreachableOf, type Reach, type WatchRunStatus } from './watchLogic';

/** What a run reads when it starts. */
export interface RunWorld {
  settings: Settings;
  reach: Reach;
}

export interface RunCalls {
  syncDir: (args: SyncDirArgs) => Promise<SyncSummary>;
  latestCursor: (remotePath: string, recursive: boolean, provider: ProviderId) => Promise<string>;
  poll: (cursor: string, provider: ProviderId) => Promise<PollResult>;
  sleep: (ms: number) => Promise<void>;
  now: () => number;
  log: (...args: unknown[]) => void;
}

export interface RunLinks {
  /** A run is sent: the dock follows it until the returned end, given what its answer tells. */
  runStarts: (args: SyncDirArgs) => (result?: FolderResult) => void;
  /** A watch's run ended after its last scan: the files it left (null when not known). */
  watchRan: (watchId: string, notCopied: number | null) => void;
}

/** What an automatic loop syncs and follows; a loop is replaced only when `key` or `list` changes. */
export interface AutoPlan {
  key: string;
  list: readonly WatchDir[];
  pair: FolderPair;
  /** The folder whose change feed the loop follows: the active watch's (`watchId`) or the Browser's; `name` names it. */
  feed: { remotePath: string; recursive: boolean; provider: ProviderId; watchId: string | null; name: string };
}

/** The automatic loop waits after a failure of its feed (`text`), named as its feed is. */
export interface LoopWait {
  watchId: string | null;
  name: string;
  text: string;
}

export type RunStatuses = Readonly<Record<string, WatchRunStatus>>;

/** The name a run of the Browser's folders goes by: its remote folder's. */
export const pairNameOf = (pair: FolderPair) => remoteNameOf(pair.remotePath, providerInfoOf(pair.provider).name);

const countsOf = (summary: SyncSummary) => {
  const rec = (typeof summary === 'object' && summary !== null ? summary : {}) as Partial<Record<keyof SyncSummary, unknown>>;
  const n = (k: keyof SyncSummary) => (typeof rec[k] === 'number' ? (rec[k] as number) : 0);
  return { copied: n('copied'), failed: n('failed') };
};

export function createRunController(calls: RunCalls, world: () => RunWorld, links: RunLinks) {
  const statuses = createStore<RunStatuses>({});
  const registry = createRunRegistry();
  // The dock's "Cancel" presses so far: a run under way at one was cut short, and a pass
  // started before one runs no further watch.
  let cancels = 0;
  let auto: { plan: AutoPlan; stop: () => void } | null = null;
  const loopWaits = createStore<LoopWait | null>(null);

  const setStatus = (id: string, change: (s: WatchRunStatus | undefined) => WatchRunStatus) => {
    statuses.set({ ...statuses.get(), [id]: change(statuses.get()[id]) });
  };
  const reachable = (target: WatchDir | FolderPair) => unreachableOf(target, world().reach) === null;

  /** A run of the Browser's pair; a refused one goes to `onRefused` when given, else its answer is told. */
  function pairRun(pair: FolderPair, args: SyncDirArgs, onRefused?: (reason: unknown) => void): () => Promise<void> {
    return () => {
      const ended = links.runStarts(args);
      return calls.syncDir(args).then(
        (summary) => ended({ text: `${pairNameOf(pair)}: ${syncSummaryText(summary)}`, ...countsOf(summary) }),
        (reason: unknown) => {
          calls.log('sync failed:', reason);
          onRefused?.(reason);
          ended();
        },
      );
    };
  }

  /** A watch's run; it leaves its state, and a "Cancel" that cut it short says so. */
  function watchRun(watch: WatchDir, args: SyncDirArgs): () => Promise<void> {
    const id = watch.id;
    return async () => {
      setStatus(id, (s) => ({ ...s, syncing: true }));
      const ended = links.runStarts(args);
      const cancelsAtStart = cancels;
      try {
        const summary = await calls.syncDir(args);
        const end = runEndOf(summary, cancels !== cancelsAtStart);
        setStatus(id, () => ({ syncing: false, lastResult: end.text, lastRunMs: calls.now(), outcome: end.outcome }));
        links.watchRan(id, end.pending);
        ended({ text: `${watch.remoteName}: ${end.text}`, ...countsOf(summary) });
      } catch (reason) {
        calls.log('sync failed:', reason);
        const text = `Sync failed: ${runErrorText(reason)}`;
        setStatus(id, () => ({ syncing: false, lastResult: text, lastRunMs: calls.now(), outcome: 'failed' }));
        links.watchRan(id, null);
        ended({ text: `${watch.remoteName}: ${text}`, copied: 0, failed: 0 });
      }
    };
  }

  /** The key a target's runs go by, and its run as of now (none when it has no usable folder or cannot be reached). */
  function runOf(target: WatchDir | FolderPair, onPairRefused?: (reason: unknown) => void) {
    const args = syncArgsOf(target, world().settings);
    if (args === null || !reachable(target)) return null;
    return 'id' in target
      ? { key: target.id, start: watchRun(target, args) }
      : { key: pairKeyOf(target), start: pairRun(target, args, onPairRefused) };
  }

  /** A run of a watch or of the Browser's pair at a press: one of each at a time, a second press joins the run under way. */
  function syncTarget(target: WatchDir | FolderPair, onPairRefused?: (reason: unknown) => void): Promise<void> {
    const run = runOf(target, onPairRefused);
    return run === null ? Promise.resolve() : registry.run(run.key, run.start);
  }

  /**
   * One pass of the loop: its watches in turn, or its pair; it ends at its stop and at
   * "Cancel". A run under way of what it syncs began before the change that set the pass off:
   * the pass waits for it to end, then runs its own.
   */
  async function loopPass(plan: AutoPlan, stopped: () => boolean) {
    const cancelsAtStart = cancels;
    const goesOn = () => !stopped() && cancels === cancelsAtStart;
    for (const target of plan.list.length === 0 ? [plan.pair] : plan.list) {
      if (!goesOn()) return;
      const key = 'id' in target ? target.id : pairKeyOf(target);
      // What the run reads (the settings, what the page reaches) is read when it starts.
      await registry.after(key, goesOn, () => runOf(target)?.start() ?? Promise.resolve());
    }
  }

  function startLoop(plan: AutoPlan) {
    let stop = false;
    const stopped = () => stop;
    const { remotePath, recursive, provider } = plan.feed;
    void autoSyncLoop(
      {
        syncPass: (isStopped) => loopPass(plan, isStopped),
        latestCursor: () => calls.latestCursor(remotePath, recursive, provider),
        poll: (cursor) => calls.poll(cursor, provider),
        sleep: calls.sleep,
        waits: (reason) => {
          if (stop) return;
          loopWaits.set(reason === null ? null : { watchId: plan.feed.watchId, name: plan.feed.name, text: failureText(reason, 'Automatic sync failed') });
        },
      },
      stopped,
    );
    return () => {
      stop = true;
      loopWaits.set(null);
    };
  }

  return {
    /** Each watch's run state. */
    statuses: statuses as ReadStore<RunStatuses>,
    /** The keys of the runs under way: watch ids and pair keys (`pairKeyOf`). */
    running: registry.running,
    /** What the automatic loop waits on after a failure, or null. */
    loopWaits: loopWaits as ReadStore<LoopWait | null>,
    syncTarget,
    /**
     * A "Sync all" pass over the watches of the press, in turn; before each run `now` tells
     * whether the pass goes on (`passStepOf`), and only a watch the page reaches runs.
     */
    syncAll(list: readonly WatchDir[], press: Omit<PassView, 'cancels'>, now: () => Omit<PassView, 'cancels'>) {
      const pressed = { ...press, cancels };
      void (async () => {
        for (const w of list) {
          const step = passStepOf(w, pressed, { ...now(), cancels });
          if (step === 'end') return;
          if (step === 'run') await syncTarget(w);
        }
      })();
    },
    /** The dock's "Cancel": the runs under way end cancelled, and no pass under way runs another. */
    cancel() {
      cancels++;
    },
    /** The automatic loop that should run now, or none: a new loop starts only when its plan changed. */
    setAuto(plan: AutoPlan | null) {
      if (auto !== null && plan !== null && auto.plan.key === plan.key && auto.plan.list === plan.list) return;
      auto?.stop();
      auto = plan === null ? null : { plan, stop: startLoop(plan) };
    },
  };
}

export type RunController = ReturnType<typeof createRunController>;
