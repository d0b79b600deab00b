// Sync runs: the `sync_dir` arguments of a watch or of the Browser's folder pair, the summary
// text and how a run's end is told (a run that "Cancel" cut short says so), a registry that
// lets a second request for a watch already syncing join the running one, the check of a
// "Sync all" pass before each run, and the automatic loop over the provider's change feed
// (stopped by its own flag).

import type { SyncDirArgs } from '../../lib/core';
import type { PollResult, ProviderId, SyncSummary } from '../../lib/types';
import { absoluteFolderOf } from '../../lib/paths';
import { copyOptionsOf, type Settings } from '../../lib/settings';
import { failureText } from '../../lib/failure';
import { createStore, type ReadStore } from '../../lib/store';
import type { WatchDir } from './watchDirs';
import { watchProviderOf, type FolderSide } from './watchLogic';

/** The summary text of a run; a missing or non-numeric count reads as 0. */
export function syncSummaryText(summary: SyncSummary): string {
  const rec = (typeof summary === 'object' && summary !== null ? summary : {}) as Partial<Record<keyof SyncSummary, unknown>>;
  const n = (k: keyof SyncSummary) => (typeof rec[k] === 'number' ? (rec[k] as number) : 0);
  if (n('to_copy') === 0) return `Up to date · ${n('total')} files`;
  const parts: string[] = [];
  if (n('copied') > 0) parts.push(`${n('copied')} copied`);
  if (n('skipped') > 0) parts.push(`${n('skipped')} skipped`);
  if (n('failed') > 0) parts.push(`${n('failed')} failed`);
  return parts.length > 0 ? parts.join(' · ') : `${n('to_copy')} to copy`;
}

/** How a run's answer is told on its watch: the text, the line's tone, and the files it leaves pending (null: not known, the count stays). */
export interface RunEnd {
  text: string;
  outcome: 'ok' | 'partial';
  pending: number | null;
}

/**
 * A run's end. One that "Cancel" cut short says so with what landed, and leaves pending the
 * files it should have copied and did not; cancelled before its comparison ended, it knows
 * none of them.
 */
export function runEndOf(summary: SyncSummary, cancelled: boolean): RunEnd {
  const rec = (typeof summary === 'object' && summary !== null ? summary : {}) as Partial<Record<keyof SyncSummary, unknown>>;
  const n = (k: keyof SyncSummary) => (typeof rec[k] === 'number' ? (rec[k] as number) : 0);
  if (!cancelled) return { text: syncSummaryText(summary), outcome: n('failed') > 0 ? 'partial' : 'ok', pending: n('failed') };
  const failed = n('failed') > 0 ? ` · ${n('failed')} failed` : '';
  return {
    text: `Cancelled · ${n('copied')} copied${failed}`,
    outcome: 'partial',
    pending: n('to_copy') > 0 ? Math.max(0, n('to_copy') - n('copied')) : null,
  };
}

/** A failure's text for the status line: the failure text, else its text form; 140 at most. */
export function runErrorText(reason: unknown): string {
  return failureText(reason, String(reason)).slice(0, 140);
}

/** The Browser's folder pair as a sync target, with the Frame.io share its remote folder is of. */
export interface FolderPair extends FolderSide {
  remotePath: string;
  localFolder: string | null;
}

/** The `sync_dir` arguments, or null when the target has no usable (absolute) local folder. */
export function syncArgsOf(target: WatchDir | FolderPair, settings: Settings): SyncDirArgs | null {
  const base = { skipMetadata: settings.skipMetadata, options: copyOptionsOf(settings) };
  if ('id' in target) {
    const dest = absoluteFolderOf(target.dest);
    if (dest === null) return null;
    return {
      remotePath: target.remotePath,
      dest,
      subfolders: target.subfolders,
      archive: target.archive ?? false,
      ...base,
      provider: watchProviderOf(target),
    };
  }
  // The pair syncs the remote folder into the local folder shown, which the user chose.
  const dest = absoluteFolderOf(target.localFolder);
  if (dest === null) return null;
  return {
    remotePath: target.remotePath,
    dest,
    subfolders: true,
    archive: settings.archive,
    ...base,
    provider: target.provider,
    chosenFolder: dest,
  };
}

/** The key of the Browser's folder pair, one run of which runs at a time. */
export const pairKeyOf = (pair: FolderPair) =>
  JSON.stringify(['pair', pair.provider, pair.shareLink ?? null, pair.remotePath, absoluteFolderOf(pair.localFolder)]);

/**
 * Runs keyed by what they sync (a watch's id, the pair's key), one at a time per key: a
 * request for a key already running gets the running promise (`run`), or waits for it to end
 * and then runs (`after`) when what changed since that run began must be synced too. The keys
 * running are in `running`.
 */
export function createRunRegistry() {
  const runs = new Map<string, Promise<void>>();
  const running = createStore<ReadonlySet<string>>(new Set());
  const run = (key: string, start: () => Promise<void>): Promise<void> => {
    const current = runs.get(key);
    if (current) return current;
    const p = start().finally(() => {
      runs.delete(key);
      running.set(new Set(runs.keys()));
    });
    runs.set(key, p);
    running.set(new Set(runs.keys()));
    return p;
  };
  return {
    run,
    /** Once no run of `key` is under way, a run of its own, unless `goesOn` says no by then. */
    async after(key: string, goesOn: () => boolean, start: () => Promise<void>): Promise<void> {
      for (let current = runs.get(key); current !== undefined; current = runs.get(key)) await current;
      if (goesOn()) await run(key, start);
    },
    isRunning: (key: string) => runs.has(key),
    running: running as ReadStore<ReadonlySet<string>>,
  };
}

/** The watch list, the account ids of the pass's providers and the dock's Cancels so far, at the press or now. */
export interface PassView {
  list: readonly WatchDir[];
  accounts: Partial<Record<ProviderId, string | null>>;
  cancels: number;
}

/** The account id of each provider of `watches` (null when signed out). */
export function passAccountsOf(
  watches: readonly WatchDir[],
  accountIdOf: (provider: ProviderId) => string | null,
): PassView['accounts'] {
  return Object.fromEntries(watches.map((w) => [watchProviderOf(w), accountIdOf(watchProviderOf(w))]));
}

function sameWatch(a: WatchDir, b: WatchDir): boolean {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)] as (keyof WatchDir)[]);
  return [...keys].every((k) => a[k] === b[k]);
}

/**
 * Before each run of a "Sync all" pass: the pass ends when the dock's "Cancel" was pressed
 * since the press or an account of its providers is no longer the one of the press (a
 * sign-out or another account), and a watch removed or changed since the press is skipped.
 */
export function passStepOf(watch: WatchDir, press: PassView, now: PassView): 'run' | 'skip' | 'end' {
  if (now.cancels !== press.cancels) return 'end';
  const providers = new Set(press.list.map(watchProviderOf));
  for (const p of providers) if ((press.accounts[p] ?? null) !== (now.accounts[p] ?? null)) return 'end';
  const current = now.list.find((w) => w.id === watch.id);
  return current !== undefined && sameWatch(current, watch) ? 'run' : 'skip';
}

export interface AutoSyncDeps {
  /** One sync pass; checks `stopped` before each run. */
  syncPass: (stopped: () => boolean) => Promise<void>;
  latestCursor: () => Promise<string>;
  poll: (cursor: string) => Promise<PollResult>;
  sleep: (ms: number) => Promise<void>;
  /** The loop waits after a failure (why), or goes on again once the provider answers (null). */
  waits?: (reason: unknown) => void;
}

export const POLL_RETRY_MS = 5000;

/** How the core begins the refusal of a poll whose change cursor the provider no longer knows. */
export const CURSOR_RESET_PREFIX = 'provider API error: change cursor reset: ';

/** Whether a refused poll says its cursor was reset by the provider. */
export function isCursorReset(reason: unknown): boolean {
  return failureText(reason, '').startsWith(CURSOR_RESET_PREFIX);
}

/**
 * The automatic loop: a cursor, a sync pass, then polls until stopped. Each pass follows the
 * cursor it will be polled with, so a change made while it runs sets off the next pass: after
 * a poll that tells of changes, the cursor is the poll's own when it answered another one (a
 * delta link past those changes), else a new one taken before the pass. A backoff is waited
 * out before the next poll; a failure waits 5 s and tries that step again (the first cursor
 * too), told through `waits` while it waits. A cursor the provider has reset is dead for
 * good: the loop takes a new one and runs a full pass, as a restart would, since changes
 * since the last pass are no longer told; a reset that follows a reset waits the 5 s first,
 * so a feed that resets at every poll runs one pass per wait.
 */
export async function autoSyncLoop(deps: AutoSyncDeps, stopped: () => boolean): Promise<void> {
  let cursor: string | null = null; // null: a new cursor is taken before the next pass
  let passDue = true;
  let backoffMs = 0;
  let lastPollReset = false;
  let waiting = false;
  const answered = () => {
    if (waiting) deps.waits?.(null);
    waiting = false;
  };
  const wait = async (reason: unknown) => {
    waiting = true;
    deps.waits?.(reason);
    await deps.sleep(POLL_RETRY_MS);
  };
  while (!stopped()) {
    try {
      if (cursor === null) {
        cursor = await deps.latestCursor();
        answered();
        continue;
      }
      if (passDue) {
        passDue = false;
        await deps.syncPass(stopped);
        continue;
      }
      if (backoffMs > 0) {
        const ms = backoffMs;
        backoffMs = 0;
        await deps.sleep(ms);
        continue;
      }
      const polled: string = cursor;
      const answer = await deps.poll(polled);
      if (stopped()) return;
      answered();
      lastPollReset = false;
      if (answer.changes) {
        cursor = answer.cursor !== polled ? answer.cursor : null;
        passDue = true;
      } else {
        cursor = answer.cursor;
      }
      if (typeof answer.backoff === 'number' && answer.backoff > 0) backoffMs = answer.backoff * 1000;
    } catch (reason) {
      if (cursor !== null && !passDue && isCursorReset(reason)) {
        cursor = null;
        passDue = true;
        const again = lastPollReset;
        lastPollReset = true;
        if (again) await wait(reason);
        continue;
      }
      lastPollReset = false;
      await wait(reason);
    }
  }
}

export const sleepMs = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
