import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../../test/fakeBridge';
import type { PollResult } from '../../lib/types';
import { SETTINGS_DEFAULTS } from '../../lib/settings';
import { autoSyncLoop, createRunRegistry, passStepOf, type PassView, runEndOf, runErrorText, sleepMs, syncArgsOf, syncSummaryText } from './syncRuns';
import type { WatchDir } from './watchDirs';

describe('syncSummaryText', () => {
  const s = (total: number, to_copy: number, copied: number, skipped: number, failed: number) => ({ total, to_copy, copied, skipped, failed });
  it.each([
    [s(12, 0, 0, 0, 0), 'Up to date · 12 files'],
    [s(12, 3, 2, 9, 1), '2 copied · 9 skipped · 1 failed'],
    [s(4, 1, 0, 0, 1), '1 failed'],
    [s(4, 2, 0, 0, 0), '2 to copy'],
    [null, 'Up to date · 0 files'],
  ])('%j reads %s', (summary, text) => expect(syncSummaryText(summary as never)).toBe(text));
});

describe('runEndOf', () => {
  const s = (total: number, to_copy: number, copied: number, skipped: number, failed: number) => ({ total, to_copy, copied, skipped, failed });
  it.each([
    ['a run that ended', s(12, 3, 2, 9, 1), false, { text: '2 copied · 9 skipped · 1 failed', outcome: 'partial', pending: 1 }],
    ['a run up to date', s(12, 0, 0, 12, 0), false, { text: 'Up to date · 12 files', outcome: 'ok', pending: 0 }],
    ['a run cut short', s(5, 3, 1, 2, 0), true, { text: 'Cancelled · 1 copied', outcome: 'partial', pending: 2 }],
    ['a run cut short with a failed file', s(5, 4, 1, 1, 1), true, { text: 'Cancelled · 1 copied · 1 failed', outcome: 'partial', pending: 3 }],
    ['a run cut short before its comparison ended', s(0, 0, 0, 0, 0), true, { text: 'Cancelled · 0 copied', outcome: 'partial', pending: null }],
  ])('%s', (_name, summary, cancelled, end) => expect(runEndOf(summary, cancelled)).toEqual(end));
});

describe('runErrorText', () => {
  it.each([
    ['not authenticated', 'not authenticated'],
    [new Error('boom'), 'boom'],
    [{ message: 'from object' }, 'from object'],
    [42, '42'],
    ['x'.repeat(200), 'x'.repeat(140)],
  ])('%j gives %s', (reason, text) => expect(runErrorText(reason)).toBe(text));
});

describe('syncArgsOf', () => {
  const options = { connections: 8, chunk_size: 16 * 1024 * 1024, verify: true, archive_tpl: '_Archive/{name}_{date}' };
  it('a watch sends its own folders, flags and provider (dropbox when it has none)', () => {
    const watch = { id: 'w', remotePath: '/Shoot', remoteName: 'Shoot', dest: '/m', subfolders: false };
    expect(syncArgsOf(watch, SETTINGS_DEFAULTS)).toEqual({
      remotePath: '/Shoot', dest: '/m', subfolders: false, archive: false, skipMetadata: true, options, provider: 'dropbox',
    });
    for (const dest of ['', '  ', 'm/shoot']) expect(syncArgsOf({ ...watch, dest }, SETTINGS_DEFAULTS), dest).toBeNull();
    expect(syncArgsOf({ ...watch, dest: ' /m ' }, SETTINGS_DEFAULTS)?.dest).toBe('/m');
  });
  it('the folder pair sends the browsed folder with subfolders and the archive setting, as the folder the user chose', () => {
    const pair = { remotePath: '/A', localFolder: '/m/A', provider: 'onedrive' as const };
    expect(syncArgsOf(pair, { ...SETTINGS_DEFAULTS, archive: false })).toEqual({
      remotePath: '/A', dest: '/m/A', subfolders: true, archive: false, skipMetadata: true, options, provider: 'onedrive', chosenFolder: '/m/A',
    });
    for (const localFolder of [null, '', 'm/A']) expect(syncArgsOf({ ...pair, localFolder }, SETTINGS_DEFAULTS), String(localFolder)).toBeNull();
  });
});

describe('passStepOf', () => {
  const a: WatchDir = { id: 'a', remotePath: '/S', remoteName: 'S', dest: '/m', subfolders: true };
  const b: WatchDir = { id: 'b', provider: 'onedrive', remotePath: '/T', remoteName: 'T', dest: '/n', subfolders: false };
  const press: PassView = { list: [a, b], accounts: { dropbox: 'ana', onedrive: 'bo' }, cancels: 2 };
  it.each<[string, string, Partial<PassView>]>([
    ['nothing changed', 'run', {}],
    ['a record equal to the pressed one', 'run', { list: [{ ...a }, b] }],
    ['the watch removed', 'skip', { list: [b] }],
    ['the watch removed and one with its folders added', 'skip', { list: [b, { ...a, id: 'c' }] }],
    ['the watch changed under its id', 'skip', { list: [{ ...a, dest: '/other' }, b] }],
    ['its provider signed out', 'end', { accounts: { dropbox: null, onedrive: 'bo' } }],
    ['its provider signed in to another account', 'end', { accounts: { dropbox: 'cy', onedrive: 'bo' } }],
    ['the provider of a later watch signed out', 'end', { accounts: { dropbox: 'ana', onedrive: null } }],
    ['a provider no watch of the pass uses changed', 'run', { accounts: { dropbox: 'ana', onedrive: 'bo', frameio: 'link' } }],
    ['the watch removed while an account changed', 'end', { list: [b], accounts: { dropbox: null, onedrive: 'bo' } }],
    ['the dock’s Cancel pressed since the press', 'end', { cancels: 3 }],
  ])('%s: the watch is a %s', (_name, step, now) => {
    expect(passStepOf(a, press, { ...press, ...now })).toBe(step);
  });
});

describe('createRunRegistry', () => {
  it('a second request for a running key joins the running one; after it ends a new run starts', async () => {
    const runs = createRunRegistry();
    const gate = deferred<void>();
    const start = vi.fn(() => gate.promise);
    const first = runs.run('w', start);
    const second = runs.run('w', start);
    expect(second).toBe(first);
    expect(start).toHaveBeenCalledTimes(1);
    expect(runs.isRunning('w')).toBe(true);
    gate.resolve();
    await first;
    expect(runs.isRunning('w')).toBe(false);
    const next = deferred<void>();
    const startNext = vi.fn(() => next.promise);
    const third = runs.run('w', startNext);
    expect(third).not.toBe(first);
    expect(startNext).toHaveBeenCalledTimes(1);
    expect(runs.isRunning('w')).toBe(true);
    next.resolve();
    await third;
    expect(start).toHaveBeenCalledTimes(1);
  });
});

describe('autoSyncLoop', () => {
  afterEach(() => vi.useRealTimers());

  /** A scripted loop: each poll takes the next answer (or failure) in turn, then waits forever. */
  function scripted(polls: (PollResult | 'fail' | 'reset')[], cursors: (string | 'fail')[]) {
    const log: string[] = [];
    let stop = false;
    let p = 0;
    let c = 0;
    const deps = {
      syncPass: async () => void log.push('pass'),
      latestCursor: async () => {
        const next = cursors[c++] ?? 'fail';
        log.push(`cursor:${next}`);
        if (next === 'fail') throw 'network error: offline';
        return next;
      },
      poll: (cursor: string) => {
        log.push(`poll:${cursor}`);
        const next = polls[p++];
        if (next === undefined) return new Promise<PollResult>(() => undefined);
        if (next === 'reset') return Promise.reject('provider API error: change cursor reset: resyncRequired');
        return next === 'fail' ? Promise.reject('network error: reset') : Promise.resolve(next);
      },
      sleep: (ms: number) => {
        log.push(`sleep:${ms}`);
        return sleepMs(ms);
      },
    };
    const done = autoSyncLoop(deps, () => stop);
    return { log, done, stop: () => (stop = true) };
  }

  const noChange = (cursor: string) => ({ changes: false, backoff: null, cursor });
  it.each([
    ['a failed first cursor waits 5 s and asks again; no pass runs without a cursor', [], ['fail', 'c1'],
      ['cursor:fail', 'sleep:5000', 'cursor:c1', 'pass', 'poll:c1']],
    ['no changes: polls again with the answered cursor', [noChange('c2')], ['c1'], ['cursor:c1', 'pass', 'poll:c1', 'poll:c2']],
    ['changes answered with a cursor of the poll’s own: that cursor, then a pass', [{ changes: true, backoff: null, cursor: 'c2' }], ['c1', 'c9'],
      ['cursor:c1', 'pass', 'poll:c1', 'pass', 'poll:c2']],
    ['changes answered with the cursor polled: a new cursor before the pass', [{ changes: true, backoff: null, cursor: 'c1' }], ['c1', 'c9'],
      ['cursor:c1', 'pass', 'poll:c1', 'cursor:c9', 'pass', 'poll:c9']],
    ['a backoff is waited out in seconds', [{ changes: false, backoff: 15, cursor: 'c2' }], ['c1'],
      ['cursor:c1', 'pass', 'poll:c1', 'sleep:15000', 'poll:c2']],
    ['changes with a backoff: the pass, then the wait before the next poll', [{ changes: true, backoff: 15, cursor: 'c1' }], ['c1', 'c9'],
      ['cursor:c1', 'pass', 'poll:c1', 'cursor:c9', 'pass', 'sleep:15000', 'poll:c9']],
    ['a zero backoff waits nothing', [{ changes: false, backoff: 0, cursor: 'c2' }], ['c1'], ['cursor:c1', 'pass', 'poll:c1', 'poll:c2']],
    ['a failed poll waits 5 s and keeps the cursor', ['fail'], ['c1'], ['cursor:c1', 'pass', 'poll:c1', 'sleep:5000', 'poll:c1']],
    ['a failed later cursor waits 5 s and is asked again before its pass', [{ changes: true, backoff: null, cursor: 'c1' }], ['c1', 'fail', 'c9'],
      ['cursor:c1', 'pass', 'poll:c1', 'cursor:fail', 'sleep:5000', 'cursor:c9', 'pass', 'poll:c9']],
    ['a reset cursor: a new cursor and a full pass at once, then polls of the new cursor', ['reset'], ['c1', 'c5'],
      ['cursor:c1', 'pass', 'poll:c1', 'cursor:c5', 'pass', 'poll:c5']],
    ['a reset cursor whose new cursor fails: 5 s, then a new cursor again', ['reset'], ['c1', 'fail', 'c6'],
      ['cursor:c1', 'pass', 'poll:c1', 'cursor:fail', 'sleep:5000', 'cursor:c6', 'pass', 'poll:c6']],
    ['a reset after a failure: the wait of the failure only', ['fail', 'reset'], ['c1', 'c7'],
      ['cursor:c1', 'pass', 'poll:c1', 'sleep:5000', 'poll:c1', 'cursor:c7', 'pass', 'poll:c7']],
    ['a reset that follows a reset waits 5 s before its new cursor: one pass per wait', ['reset', 'reset', 'reset'], ['c1', 'c2', 'c3', 'c4'],
      ['cursor:c1', 'pass', 'poll:c1', 'cursor:c2', 'pass', 'poll:c2', 'sleep:5000', 'cursor:c3', 'pass', 'poll:c3', 'sleep:5000', 'cursor:c4', 'pass', 'poll:c4']],
    ['a reset after an answered poll is taken at once again', ['reset', noChange('c5b'), 'reset'], ['c1', 'c5', 'c6'],
      ['cursor:c1', 'pass', 'poll:c1', 'cursor:c5', 'pass', 'poll:c5', 'poll:c5b', 'cursor:c6', 'pass', 'poll:c6']],
  ] as const)('%s', async (_name, polls, cursors, expected) => {
    vi.useFakeTimers();
    const loop = scripted([...polls], [...cursors]);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(loop.log).toEqual(expected);
  });

  it('a stop flag seen when a poll answers ends the loop and drops the answer', async () => {
    const answer = deferred<PollResult>();
    const log: string[] = [];
    let stop = false;
    const done = autoSyncLoop(
      {
        syncPass: async () => void log.push('pass'),
        latestCursor: async () => 'c1',
        poll: () => answer.promise,
        sleep: async () => void log.push('sleep'),
      },
      () => stop,
    );
    await new Promise((r) => setTimeout(r, 0));
    stop = true;
    answer.resolve({ changes: true, backoff: 30, cursor: 'c2' });
    await done;
    expect(log).toEqual(['pass']);
  });

  it('tells what failed while it waits, and that it goes on again once the provider answers', async () => {
    vi.useFakeTimers();
    const told: string[] = [];
    let cursors = 0;
    void autoSyncLoop(
      {
        syncPass: async () => void told.push('pass'),
        latestCursor: () => (++cursors === 1 ? Promise.reject('network error: offline') : Promise.resolve('c1')),
        poll: () => (told.push('poll'), new Promise<PollResult>(() => undefined)),
        sleep: sleepMs,
        waits: (reason) => told.push(reason === null ? 'going on' : `waits: ${String(reason)}`),
      },
      () => false,
    );
    await vi.advanceTimersByTimeAsync(4_999);
    expect(told).toEqual(['waits: network error: offline']);
    await vi.advanceTimersByTimeAsync(1);
    expect(told).toEqual(['waits: network error: offline', 'going on', 'pass', 'poll']);
  });
});
