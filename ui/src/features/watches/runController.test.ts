import { describe, expect, it } from 'vitest';
import { deferred } from '../../test/fakeBridge';
import type { SyncDirArgs } from '../../lib/core';
import { createTransferStore } from '../../lib/progressBatch';
import { runNews } from '../../lib/run';
import { SETTINGS_DEFAULTS } from '../../lib/settings';
import type { PollResult, SyncSummary, TransferProgress } from '../../lib/types';
import { createRunController, type AutoPlan, type RunCalls } from './runController';
import { pairKeyOf, type FolderPair } from './syncRuns';
import type { WatchDir } from './watchDirs';

const dupes: WatchDir = { id: 'w1', provider: 'onedrive', remotePath: '/Dupes', remoteName: 'Dupes', dest: '/m/Dupes', subfolders: true };
const pair: FolderPair = { remotePath: '/Shoot', localFolder: '/m/Shoot', provider: 'onedrive' };
const reach = { live: true, signedIn: new Set(['onedrive' as const]), share: null };
const summary = (to_copy: number, copied: number, failed: number, total = 3): SyncSummary => ({ total, to_copy, copied, skipped: 0, failed });
const never = <T,>() => new Promise<T>(() => undefined);
const flush = () => new Promise((r) => setTimeout(r, 0));

/** A controller over a real transfer store whose frames come only when a run answers; what the page would announce is collected. */
function harness(calls: Partial<RunCalls>) {
  const store = createTransferStore(() => () => undefined);
  const told: string[] = [];
  let before = store.run();
  store.subscribe(() => {
    const after = store.run();
    const news = runNews(before, after);
    before = after;
    if (news !== null) told.push(news);
  });
  const log: string[] = [];
  const ran: [string, number | null][] = [];
  const runs = createRunController(
    {
      syncDir: never,
      latestCursor: never,
      poll: never,
      sleep: never,
      now: () => 1000,
      log: () => undefined,
      ...calls,
    },
    () => ({ settings: SETTINGS_DEFAULTS, reach }),
    {
      runStarts: (args: SyncDirArgs) => {
        log.push(`run ${args.remotePath}`);
        return store.folderRunStarts(args.remotePath);
      },
      watchRan: (id, n) => ran.push([id, n]),
    },
  );
  const event = (p: Partial<TransferProgress> & { remote_path: string; status: TransferProgress['status'] }) =>
    store.pushEvent({ p: { transferred: 0, total: 10, checksum: 'idle', message: null, ...p }, speed: 0, threads: 1 });
  return { runs, store, told, log, ran, event };
}

describe('the run controller', () => {
  // [what, the target, the core's answer (a summary, or a refusal), the watch's state, the run's end told]
  it.each<[string, WatchDir | FolderPair, SyncSummary | { refused: string }, object | undefined, (number | null)[], string[]]>([
    ['a watch run with a refused file', dupes, summary(2, 1, 1), { syncing: false, lastResult: '1 copied · 1 failed', outcome: 'partial' }, [1],
      ['Dupes: 1 copied · 1 failed']],
    ['a watch run up to date', dupes, summary(0, 0, 0), { syncing: false, lastResult: 'Up to date · 3 files', outcome: 'ok' }, [0],
      ['Dupes: Up to date · 3 files']],
    ['a refused watch run', dupes, { refused: 'provider API error: HTTP 404 itemNotFound' },
      { syncing: false, lastResult: 'Sync failed: provider API error: HTTP 404 itemNotFound', outcome: 'failed' }, [null],
      ['Dupes: Sync failed: provider API error: HTTP 404 itemNotFound']],
    ['a run of the Browser’s folders with nothing to copy', pair, summary(0, 0, 0), undefined, [], ['Shoot: Up to date · 3 files']],
    ['a run of the Browser’s folders that copied', pair, summary(1, 1, 0), undefined, [], ['Shoot: 1 copied']],
  ])('%s: its state, its pending files and its end told once', async (_what, target, answer, status, pending, told) => {
    const h = harness({ syncDir: () => ('refused' in answer ? Promise.reject(answer.refused) : Promise.resolve(answer)) });
    await h.runs.syncTarget(target);
    expect(h.runs.statuses.get().w1).toMatchObject(status ?? {});
    if (status === undefined) expect(h.runs.statuses.get()).toEqual({});
    expect(h.ran.map(([, n]) => n)).toEqual(pending);
    expect(h.told).toEqual(told);
  });

  it('tells the core’s counts once, with the files it refused, when events of two files of one path came first', async () => {
    const answer = deferred<SyncSummary>();
    const h = harness({ syncDir: () => answer.promise });
    const run = h.runs.syncTarget(dupes);
    const clip = '/Dupes/clip.mov';
    h.event({ remote_path: clip, status: 'queued' });
    h.event({ remote_path: clip, status: 'queued' });
    h.event({ remote_path: clip, status: 'error', message: 'i/o error: another file of this copy has the same destination: /m/Dupes/clip.mov' });
    h.event({ remote_path: clip, status: 'downloading', transferred: 5 });
    h.event({ remote_path: clip, status: 'done', transferred: 10 });
    answer.resolve(summary(2, 1, 1));
    await run;
    expect(h.store.rows().map((r) => r.status)).toEqual(['failed', 'done']);
    expect(h.told).toEqual([
      'clip.mov not copied: i/o error: another file of this copy has the same destination: /m/Dupes/clip.mov',
      'Dupes: 1 copied · 1 failed: i/o error: another file of this copy has the same destination: /m/Dupes/clip.mov',
    ]);
  });

  it('a watch run cut short by Cancel is told once, at the press, and reads cancelled with what landed', async () => {
    const answer = deferred<SyncSummary>();
    const h = harness({ syncDir: () => answer.promise });
    const run = h.runs.syncTarget(dupes);
    h.runs.cancel();
    h.store.cancel();
    expect(h.told).toEqual(['Transfers cancelled · 0 copied']);
    answer.resolve(summary(3, 1, 0));
    await run;
    expect(h.told).toEqual(['Transfers cancelled · 0 copied']);
    expect(h.runs.statuses.get().w1).toMatchObject({ lastResult: 'Cancelled · 1 copied', outcome: 'partial' });
  });

  it('a second request for a watch that runs joins the run', async () => {
    const answer = deferred<SyncSummary>();
    let sent = 0;
    const h = harness({ syncDir: () => (sent++, answer.promise) });
    const first = h.runs.syncTarget(dupes);
    expect(h.runs.syncTarget(dupes)).toBe(first);
    answer.resolve(summary(0, 0, 0));
    await first;
    expect(sent).toBe(1);
  });

  it('runs one run of the Browser’s folders at a time: a press while it runs joins it, and it is told running until it ends', async () => {
    const answer = deferred<SyncSummary>();
    let sent = 0;
    const h = harness({ syncDir: () => (sent++, answer.promise) });
    const first = h.runs.syncTarget(pair);
    expect(h.runs.syncTarget({ ...pair })).toBe(first);
    expect([...h.runs.running.get()]).toEqual([pairKeyOf(pair)]);
    answer.resolve(summary(0, 0, 0));
    await first;
    expect([sent, h.runs.running.get().size]).toEqual([1, 0]);
  });

  describe('the automatic loop', () => {
    const plan = (key: string, list: readonly WatchDir[] = []): AutoPlan => ({
      key,
      list,
      pair,
      feed: { remotePath: '/Shoot', recursive: true, provider: 'onedrive', watchId: null, name: 'Shoot' },
    });

    /**
     * A loop whose polls and cursor requests take the scripted answers in turn (a text is a
     * refusal) and then wait until the test answers them (`pending`); every call is logged.
     */
    function looping(polls: (PollResult | string)[], cursors: string[] = []) {
      const calls: string[] = [];
      const pending: ReturnType<typeof deferred<PollResult>>[] = [];
      let taken = 0;
      const h = harness({
        syncDir: (args) => (calls.push(`sync ${args.remotePath}`), Promise.resolve(summary(0, 0, 0))),
        latestCursor: (path, recursive, provider) => {
          calls.push(`cursor ${path} ${recursive} ${provider}`);
          const refusal = cursors.shift();
          return refusal !== undefined ? Promise.reject(refusal) : Promise.resolve(`c${++taken}`);
        },
        poll: (cursor) => {
          calls.push(`poll ${cursor}`);
          const next = polls.shift();
          if (next === undefined) {
            const later = deferred<PollResult>();
            pending.push(later);
            return later.promise;
          }
          return typeof next === 'string' ? Promise.reject(next) : Promise.resolve(next);
        },
        sleep: (ms) => (calls.push(`sleep ${ms}`), Promise.resolve()),
      });
      return { ...h, calls, pending };
    }

    it.each<[string, (PollResult | string)[], string[]]>([
      ['a poll refused for a reset cursor takes a new cursor and syncs everything', ['provider API error: change cursor reset: resyncRequired'],
        ['cursor /Shoot true onedrive', 'sync /Shoot', 'poll c1', 'cursor /Shoot true onedrive', 'sync /Shoot', 'poll c2']],
      ['another refusal waits 5 s and polls the same cursor', ['provider API error: HTTP 503'],
        ['cursor /Shoot true onedrive', 'sync /Shoot', 'poll c1', 'sleep 5000', 'poll c1']],
      ['a refusal that names a reset further on is no reset', ['network error: change cursor reset: x'],
        ['cursor /Shoot true onedrive', 'sync /Shoot', 'poll c1', 'sleep 5000', 'poll c1']],
    ])('%s', async (_what, polls, calls) => {
      const h = looping(polls);
      h.runs.setAuto(plan('a'));
      await flush();
      expect(h.calls).toEqual(calls);
    });

    it('is replaced only when what it syncs or follows changes, and stops for good with none', async () => {
      const h = looping([]);
      const list = [dupes];
      const syncs = () => h.calls.filter((c) => c.startsWith('sync'));
      h.runs.setAuto(plan('a', list));
      await flush();
      h.runs.setAuto(plan('a', list));
      await flush();
      expect(syncs()).toEqual(['sync /Dupes']);
      h.runs.setAuto(plan('b', list));
      await flush();
      h.runs.setAuto(plan('b', [dupes]));
      await flush();
      expect(syncs()).toEqual(['sync /Dupes', 'sync /Dupes', 'sync /Dupes']);
      h.runs.setAuto(null);
      // Every loop's poll now tells of a change: none of them syncs, polls or asks for a cursor again.
      const before = h.calls.length;
      for (const poll of h.pending) poll.resolve({ changes: true, backoff: null, cursor: 'later' });
      await flush();
      expect(h.calls.slice(before)).toEqual([]);
    });

    it('shows what its feed failed with while it waits, until the provider answers, and nothing once stopped', async () => {
      const h = looping([], ['network error: offline']);
      const shown: (string | null)[] = [];
      h.runs.loopWaits.subscribe(() => {
        const w = h.runs.loopWaits.get();
        shown.push(w === null ? null : `${w.name}: ${w.text}`);
      });
      h.runs.setAuto({ ...plan('a'), feed: { ...plan('a').feed, watchId: 'w1', name: 'Dupes' } });
      await flush();
      expect(h.calls).toEqual(['cursor /Shoot true onedrive', 'sleep 5000', 'cursor /Shoot true onedrive', 'sync /Shoot', 'poll c1']);
      expect(shown).toEqual(['Dupes: network error: offline', null]);
      h.pending[0].reject('network error: offline');
      await flush();
      expect(h.runs.loopWaits.get()).toMatchObject({ watchId: 'w1', text: 'network error: offline' });
      h.runs.setAuto(null);
      expect(h.runs.loopWaits.get()).toBeNull();
    });

    it('waits for a run of its pair under way, then runs its own pass', async () => {
      const first = deferred<SyncSummary>();
      const sent: string[] = [];
      const h = harness({
        syncDir: (args) => (sent.push(args.remotePath), sent.length === 1 ? first.promise : Promise.resolve(summary(0, 0, 0))),
        latestCursor: () => Promise.resolve('c1'),
        poll: never,
        sleep: never,
      });
      const pressed = h.runs.syncTarget(pair);
      h.runs.setAuto(plan('a'));
      await flush();
      expect(sent).toEqual(['/Shoot']);
      first.resolve(summary(1, 1, 0));
      await pressed;
      await flush();
      expect(sent).toEqual(['/Shoot', '/Shoot']);
    });
  });
});
