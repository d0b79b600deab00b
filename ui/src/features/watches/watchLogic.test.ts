import { describe, expect, it } from 'vitest';
import type { ProviderId } from '../../lib/types';
import { deferred } from '../../test/fakeBridge';
import {
  NO_SCAN,
  applyScanMessage,
  applyScanMessages,
  countStates,
  createSaveQueue,
  formatRelativeTime,
  groupFiles,
  lineTellsFailure,
  relativeFolder,
  remoteNameOf,
  unreachableOf,
  watchProviderOf,
  watchStatusLine,
  type Reach,
  type StatusLine,
  type WatchFile,
  type WatchRunStatus,
  type WatchScanState,
} from './watchLogic';

const flush = () => new Promise((r) => setTimeout(r, 0));
const file = (path: string, state: WatchFile['state']): WatchFile => ({ path, name: path.split('/').pop()!, size: 1, state });

describe('relativeFolder', () => {
  it.each([
    ['/Shoot/Day1/a.mov', '/shoot', 'Day1'],
    ['/Shoot/a.mov', '/shoot', ''],
    ['/Shoot/Day1/a.mov', '', 'Shoot/Day1'],
    ['/Shoot', 'Shoot/', ''],
    ['//Other/x/b.mov', '/Shoot', 'Other/x'],
    ['/Shooting/a.mov', '/Shoot', 'Shooting'],
  ])('%s against %j is %j', (path, root, folder) => expect(relativeFolder(path, root)).toBe(folder));
});

describe('formatRelativeTime', () => {
  const now = 10_000_000_000;
  it.each([
    [30_000, 'just now'],
    [-5_000, 'just now'],
    [90_000, '2m ago'],
    [59.5 * 60_000, '1h ago'],
    [23.5 * 3_600_000, '1d ago'],
    [5 * 3_600_000, '5h ago'],
  ])('%s ms ago reads %s', (ago, text) => expect(formatRelativeTime(now - ago, now)).toBe(text));
});

describe('watchStatusLine', () => {
  const scan = (s: Partial<WatchScanState>): WatchScanState => ({ ...NO_SCAN, ...s });
  const run = (r: WatchRunStatus) => r;
  const now = 1_000_000;
  it.each([
    ['a running sync', run({ syncing: true }), scan({ loading: true }), { kind: 'syncing', text: 'Syncing…' }],
    ['a scan before its list', {}, scan({ loading: true }), { kind: 'checking', text: 'Checking…' }],
    ['a scan counting up', {}, scan({ loading: true, files: [file('/a', 'new'), file('/b', 'checking'), file('/c', 'synced')] }),
      { kind: 'checking', text: 'Checking 2/3' }],
    ['a failed scan', {}, scan({ error: 'path not found: /x' }), { kind: 'failed', text: 'Check failed', title: 'path not found: /x' }],
    ['an empty list', {}, scan({ files: [] }), { kind: 'uptodate', text: 'Up to date · 0 files' }],
    ['pending files', {}, scan({ files: [file('/a', 'new'), file('/b', 'changed'), file('/c', 'changed')] }),
      { kind: 'pending', text: '1 new · 2 changed' }],
    ['changed only', {}, scan({ files: [file('/b', 'changed')] }), { kind: 'pending', text: '1 changed' }],
    ['a failed run after an up-to-date scan', run({ lastResult: 'Sync failed: HTTP 404', lastRunMs: now, outcome: 'failed' }),
      scan({ files: [file('/a', 'synced')], older: true }), { kind: 'result', text: 'Sync failed: HTTP 404', tone: 'danger', when: 'just now' }],
    ['a run after a scan that found files to copy', run({ lastResult: '1 copied', lastRunMs: now, outcome: 'ok' }),
      scan({ files: [file('/a', 'new')], older: true }), { kind: 'result', text: '1 copied', tone: 'success', when: 'just now' }],
    ['a partial run after a failed scan', run({ lastResult: '1 failed', lastRunMs: now, outcome: 'partial' }),
      scan({ error: 'path not found: /x', older: true }), { kind: 'result', text: '1 failed', tone: 'warning', when: 'just now' }],
    ['a scan after the run', run({ lastResult: 'Sync failed: HTTP 404', lastRunMs: now, outcome: 'failed' }),
      scan({ files: [file('/a', 'synced')] }), { kind: 'uptodate', text: 'Up to date · 1 files' }],
    ['a good run', run({ lastResult: '2 copied', lastRunMs: now - 120_000, outcome: 'ok' }), NO_SCAN,
      { kind: 'result', text: '2 copied', tone: 'success', when: '2m ago' }],
    ['a run with failed files', run({ lastResult: '1 failed', outcome: 'partial' }), NO_SCAN,
      { kind: 'result', text: '1 failed', tone: 'warning', when: null }],
    ['a failed run', run({ lastResult: 'Sync failed: not authenticated', lastRunMs: now, outcome: 'failed' }), NO_SCAN,
      { kind: 'result', text: 'Sync failed: not authenticated', tone: 'danger', when: 'just now' }],
    ['nothing yet', {}, NO_SCAN, { kind: 'never', text: 'Not checked yet' }],
  ])('%s', (_name, r, s, line) => expect(watchStatusLine(r, s, now)).toEqual(line));

  // [the line, whether the dock's watch summary counts it failed]
  it.each<[string, StatusLine, boolean]>([
    ['a failed check', { kind: 'failed', text: 'Check failed', title: 'path not found: /x' }, true],
    ['a failed run', { kind: 'result', text: 'Sync failed: HTTP 404', tone: 'danger', when: null }, true],
    ['a run with failed files', { kind: 'result', text: '1 failed', tone: 'warning', when: null }, false],
    ['pending files', { kind: 'pending', text: '1 new' }, false],
    ['a check under way', { kind: 'checking', text: 'Checking…' }, false],
  ])('the dock counts %s as failed: %s', (_name, line, failed) => expect(lineTellsFailure(line)).toBe(failed));
});

describe('scan messages', () => {
  it('a list marks files checking, a file message settles one, other kinds change nothing', () => {
    let s: WatchScanState = { loading: true, error: null, files: null };
    s = applyScanMessage(s, { scanId: 'x', kind: 'file', path: '/a', state: 'new' });
    expect(s.files).toBeNull();
    s = applyScanMessage(s, { scanId: 'x', kind: 'list', files: [{ path: '/a', name: 'a', size: 3 }, { path: '/b', name: 'b', size: 4 }] });
    expect(s).toEqual({ loading: true, error: null, files: [
      { path: '/a', name: 'a', size: 3, state: 'checking' }, { path: '/b', name: 'b', size: 4, state: 'checking' },
    ] });
    s = applyScanMessage(s, { scanId: 'x', kind: 'file', path: '/b', state: 'synced' });
    s = applyScanMessage(s, { scanId: 'x', kind: 'file', path: '/zzz', state: 'new' });
    const before = s;
    s = applyScanMessage(s, { scanId: 'x', kind: 'done' });
    expect(s).toBe(before);
    expect(s.files!.map((f) => f.state)).toEqual(['checking', 'synced']);
  });

  describe('messages applied as a batch give what one at a time gives', () => {
    const list = (...paths: string[]) =>
      ({ scanId: 'x', kind: 'list', files: paths.map((p) => ({ path: p, name: p.slice(1), size: 1 })) }) as const;
    const settle = (path: string, state: 'new' | 'changed' | 'synced') => ({ scanId: 'x', kind: 'file', path, state }) as const;
    const listed: WatchScanState = { loading: true, error: null, files: [file('/a', 'checking'), file('/b', 'checking')] };
    const cases: { name: string; start: WatchScanState; msgs: Parameters<typeof applyScanMessages>[1] }[] = [
      { name: 'file messages before any list change nothing', start: NO_SCAN, msgs: [settle('/a', 'new'), list('/a'), settle('/b', 'new')] },
      { name: 'a list, then files settled in one pass', start: NO_SCAN, msgs: [list('/a', '/b', '/c'), settle('/c', 'new'), settle('/a', 'synced')] },
      { name: 'the last message of a file wins', start: listed, msgs: [settle('/b', 'new'), settle('/b', 'changed')] },
      { name: 'a later list replaces the files settled before it', start: listed, msgs: [settle('/a', 'new'), list('/b'), settle('/b', 'synced')] },
      { name: 'unknown paths and other kinds change nothing', start: listed, msgs: [settle('/zzz', 'new'), { scanId: 'x', kind: 'done' }] },
    ];
    for (const c of cases) {
      it(c.name, () => expect(applyScanMessages(c.start, c.msgs)).toEqual(c.msgs.reduce(applyScanMessage, c.start)));
    }
  });

  describe('two remote files of one path: the first owns the local path, the later one is a duplicate', () => {
    const twin = { path: '/D/clip.mov', name: 'clip.mov', size: 4 };
    const listedTwins: WatchScanState = {
      loading: true,
      error: null,
      files: [{ ...twin, state: 'checking' }, { ...twin, size: 6, state: 'checking' }, { path: '/D/x.mov', name: 'x.mov', size: 1, state: 'checking' }],
    };
    const settle = (path: string, state: 'new' | 'changed' | 'synced' | 'duplicate') => ({ scanId: 'x', kind: 'file', path, state }) as const;
    it.each<[string, ReturnType<typeof settle>[], WatchFile['state'][]]>([
      ['the owner’s state, then the duplicate', [settle('/D/clip.mov', 'new'), settle('/D/clip.mov', 'duplicate')], ['new', 'duplicate', 'checking']],
      ['the duplicate first', [settle('/D/clip.mov', 'duplicate'), settle('/D/clip.mov', 'synced')], ['synced', 'duplicate', 'checking']],
      ['the owner alone settled', [settle('/D/clip.mov', 'changed'), settle('/D/x.mov', 'synced')], ['changed', 'checking', 'synced']],
    ])('%s', (_what, msgs, states) => {
      expect(applyScanMessages(listedTwins, msgs).files!.map((f) => f.state)).toEqual(states);
      expect(msgs.reduce(applyScanMessage, listedTwins).files!.map((f) => f.state)).toEqual(states);
    });
    it('a duplicate is neither pending nor synced', () => {
      const files = [file('/D/clip.mov', 'synced'), file('/D/clip.mov', 'duplicate'), file('/D/x.mov', 'new')];
      expect(countStates(files)).toEqual({ new: 1, changed: 0, checking: 0, synced: 1, notCopied: 1, total: 3, pending: 1 });
    });
  });

  describe('a file the run refuses without a request', () => {
    const reason = 'i/o error: unsafe file name';
    const listed: WatchScanState = {
      loading: true,
      error: null,
      files: [{ path: '/D/a:b.mov', name: 'a:b.mov', size: 4, state: 'checking' }, { path: '/D/x.mov', name: 'x.mov', size: 1, state: 'checking' }],
    };
    const msgs = [
      { scanId: 'x', kind: 'file', path: '/D/a:b.mov', state: 'refused', message: reason },
      { scanId: 'x', kind: 'file', path: '/D/x.mov', state: 'new' },
    ] as const;
    it('keeps its reason, whether the messages come one at a time or at once', () => {
      for (const files of [applyScanMessages(listed, msgs).files, msgs.reduce(applyScanMessage, listed).files]) {
        expect(files!.map((f) => [f.state, f.message])).toEqual([['refused', reason], ['new', undefined]]);
      }
    });
    it('is neither pending nor synced: not copied, as a duplicate is', () => {
      const files = [file('/D/a:b.mov', 'refused'), file('/D/clip.mov', 'duplicate'), file('/D/x.mov', 'synced')];
      expect(countStates(files)).toEqual({ new: 0, changed: 0, checking: 0, synced: 1, notCopied: 2, total: 3, pending: 0 });
    });
  });

  it('counts states, groups by folder with the watch root first, and filters by name', () => {
    const files = [file('/W/z/1.mov', 'new'), file('/W/a.mov', 'synced'), file('/W/b/2.wav', 'changed'), file('/W/b/3.mov', 'other' as never)];
    expect(countStates(files)).toEqual({ new: 1, changed: 1, checking: 0, synced: 2, notCopied: 0, total: 4, pending: 2 });
    expect(groupFiles(files, '/W', '').map((g) => [g.folder, g.files.map((f) => f.name)])).toEqual([
      ['', ['a.mov']], ['b', ['2.wav', '3.mov']], ['z', ['1.mov']],
    ]);
    expect(groupFiles(files, '/W', '.MOV').map((g) => g.files.length)).toEqual([1, 1, 1]);
    expect(groupFiles(files, '/W', 'nothing')).toEqual([]);
  });
});

describe('watch records', () => {
  it('a record without provider uses dropbox; the root folder is named after the provider', () => {
    expect(watchProviderOf({ id: '1', remotePath: '', remoteName: '', dest: '/d', subfolders: true })).toBe('dropbox');
    expect(watchProviderOf({ id: '1', provider: 'onedrive', remotePath: '', remoteName: '', dest: '/d', subfolders: true })).toBe('onedrive');
    expect(remoteNameOf('', 'OneDrive')).toBe('OneDrive');
    expect(remoteNameOf('/Shoot/Day 1', 'Dropbox')).toBe('Day 1');
    expect(remoteNameOf('/Shoot/Day 1/', 'Dropbox')).toBe('Day 1');
  });
});

describe('createSaveQueue', () => {
  it('keeps one save in flight and writes only the newest of the lists asked for meanwhile', async () => {
    const saves: { value: string; done: ReturnType<typeof deferred> }[] = [];
    const enqueue = createSaveQueue<string>((value) => {
      const done = deferred();
      saves.push({ value, done });
      return done.promise;
    });
    enqueue('one');
    enqueue('two');
    enqueue('three');
    expect(saves.map((s) => s.value)).toEqual(['one']);
    saves[0].done.reject('disk full'); // a failure does not stop the queue
    await flush();
    expect(saves.map((s) => s.value)).toEqual(['one', 'three']);
    saves[1].done.resolve(null);
    await flush();
    enqueue('four');
    expect(saves.map((s) => s.value)).toEqual(['one', 'three', 'four']);
  });
});

describe('whether a watch can be reached', () => {
  const base = { id: 'w', remotePath: '/P', remoteName: 'P', dest: '/m', subfolders: true };
  const a = 'https://f.io/a';
  const reach = (signedIn: ProviderId[], share: string | null, live = true): Reach => ({ live, signedIn: new Set(signedIn), share });
  it.each([
    ['a watch of a signed-in provider', base, reach(['dropbox'], null), null],
    ['a watch saved without provider, Dropbox signed out', base, reach(['onedrive'], null), { kind: 'signedOut', provider: 'dropbox' }],
    ['any watch in preview', base, reach(['dropbox'], null, false), { kind: 'preview' }],
    ['a Frame.io watch on the active share', { ...base, provider: 'frameio', shareLink: a }, reach(['frameio'], a), null],
    ['a Frame.io watch while another share is active', { ...base, provider: 'frameio', shareLink: a }, reach(['frameio'], 'https://f.io/b'), { kind: 'otherShare', link: a }],
    ['a Frame.io watch while no share is active', { ...base, provider: 'frameio', shareLink: a }, reach([], null), { kind: 'otherShare', link: a }],
    ['a Frame.io watch not yet bound to a share', { ...base, provider: 'frameio' }, reach(['frameio'], a), { kind: 'otherShare', link: null }],
    ['a Frame.io watch not yet bound, no share active', { ...base, provider: 'frameio' }, reach([], null), { kind: 'signedOut', provider: 'frameio' }],
  ] as const)('%s', (_name, watch, r, why) => expect(unreachableOf(watch, r)).toEqual(why));
});
