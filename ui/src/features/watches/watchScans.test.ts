import { describe, expect, it } from 'vitest';
import type { WatchDir } from './watchDirs';
import { NO_SCAN, type WatchFile } from './watchLogic';
import { NO_SCANS, pendingOf, scanArgsOf, scansReducer, type ScanAction, type ScansState } from './watchScans';

const file = (name: string, state: WatchFile['state']): WatchFile => ({ path: `/S/${name}`, name, size: 1, state });
const scanning: ScansState = {
  scans: { w1: { loading: true, error: null, files: null }, w2: { loading: false, error: null, files: [file('z', 'new')] } },
  current: { id: 's1', watchId: 'w1' },
  pending: { w1: 4, w2: 1 },
};

describe('the scans reducer', () => {
  const cases: [string, ScansState, ScanAction, Partial<ScansState>][] = [
    [
      'a scan that starts is current and its watch loads afresh',
      scanning,
      { type: 'started', scanId: 's2', watchId: 'w2' },
      {
        current: { id: 's2', watchId: 'w2', before: scanning.scans.w2 },
        scans: { ...scanning.scans, w2: { loading: true, error: null, files: null } },
      },
    ],
    [
      'a refused scan shows its reason and leaves no scan current',
      scanning,
      { type: 'refused', watchId: 'w2', error: 'No destination chosen' },
      { current: null, scans: { ...scanning.scans, w2: { loading: false, error: 'No destination chosen', files: null } } },
    ],
    [
      'the current scan’s list and file messages fill its watch in order',
      scanning,
      {
        type: 'messages',
        scanId: 's1',
        messages: [
          { scanId: 's1', kind: 'list', files: [{ path: '/S/a', name: 'a', size: 1 }, { path: '/S/b', name: 'b', size: 1 }] },
          { scanId: 's1', kind: 'file', path: '/S/b', state: 'new' },
          { scanId: 's1', kind: 'file', path: '/S/x', state: 'new' },
          { scanId: 's1', kind: 'done' },
        ],
      },
      { scans: { ...scanning.scans, w1: { loading: true, error: null, files: [file('a', 'checking'), file('b', 'new')] } } },
    ],
    ['another scan’s messages change nothing', scanning, { type: 'messages', scanId: 'old', messages: [{ scanId: 'old', kind: 'list', files: [] }] }, scanning],
    [
      'the current scan’s answer replaces the list and counts new and changed files as pending',
      scanning,
      { type: 'answered', scanId: 's1', files: [file('a', 'new'), file('b', 'changed'), file('c', 'synced')] },
      {
        scans: { ...scanning.scans, w1: { loading: false, error: null, files: [file('a', 'new'), file('b', 'changed'), file('c', 'synced')] } },
        pending: { w1: 2, w2: 1 },
      },
    ],
    ['a stale answer changes nothing, not even the count', scanning, { type: 'answered', scanId: 'old', files: [] }, scanning],
    [
      'the current scan’s failure shows its text and keeps the count',
      scanning,
      { type: 'failed', scanId: 's1', error: 'path not found: /S' },
      { scans: { ...scanning.scans, w1: { loading: false, error: 'path not found: /S', files: null } }, pending: scanning.pending },
    ],
    ['a stale failure changes nothing', scanning, { type: 'failed', scanId: 'old', error: 'x' }, scanning],
    ['a quick scan’s count replaces the watch’s count', scanning, { type: 'counted', watchId: 'w2', count: 7 }, { pending: { w1: 4, w2: 7 } }],
    ['the files a run did not copy become the watch’s count', scanning, { type: 'runEnded', watchId: 'w1', notCopied: 0 }, { pending: { w1: 0, w2: 1 } }],
    [
      'a run that ended marks its watch’s settled scan older and keeps the count when it knows none',
      scanning,
      { type: 'runEnded', watchId: 'w2', notCopied: null },
      { scans: { ...scanning.scans, w2: { ...scanning.scans.w2, older: true } } },
    ],
    [
      'a run that ended during a scan of its watch leaves that scan newer, and what it would restore older',
      { ...scanning, current: { id: 's1', watchId: 'w1', before: scanning.scans.w2 } },
      { type: 'runEnded', watchId: 'w1', notCopied: 3 },
      { current: { id: 's1', watchId: 'w1', before: { ...scanning.scans.w2, older: true } }, pending: { w1: 3, w2: 1 } },
    ],
    ['a removed watch loses its count', scanning, { type: 'removed', watchId: 'w1' }, { pending: { w2: 1 } }],
    ['nothing is current before the first scan', NO_SCANS, { type: 'answered', scanId: 's1', files: [file('a', 'new')] }, NO_SCANS],
  ];
  it.each(cases)('%s', (_name, before, action, after) => {
    expect(scansReducer(before, action)).toEqual({ ...before, ...after });
  });

  // A scan that is replaced while it runs is never taken: its watch shows what it showed
  // before that scan began (nothing, or its last result), never "Checking" again.
  const lastResult = { loading: false, error: null, files: [file('a', 'new')] };
  const running: ScansState = {
    scans: { w1: { loading: true, error: null, files: [file('a', 'checking')] }, w2: lastResult },
    current: { id: 's1', watchId: 'w1', before: lastResult },
    pending: { w1: 1, w2: 1 },
  };
  const replaced: [string, ScansState, ScanAction, ScansState][] = [
    [
      'a scan of another watch leaves the replaced scan’s watch at its last result',
      running,
      { type: 'started', scanId: 's2', watchId: 'w2' },
      {
        ...running,
        scans: { w1: lastResult, w2: { loading: true, error: null, files: null } },
        current: { id: 's2', watchId: 'w2', before: lastResult },
      },
    ],
    [
      'a refused scan of another watch does too',
      running,
      { type: 'refused', watchId: 'w2', error: 'No destination chosen' },
      { ...running, scans: { w1: lastResult, w2: { loading: false, error: 'No destination chosen', files: null } }, current: null },
    ],
    [
      'a watch never checked before reads so again',
      { ...running, scans: { w1: { loading: true, error: null, files: null } }, current: { id: 's1', watchId: 'w1', before: NO_SCAN } },
      { type: 'started', scanId: 's2', watchId: 'w2' },
      {
        ...running,
        scans: { w1: NO_SCAN, w2: { loading: true, error: null, files: null } },
        current: { id: 's2', watchId: 'w2', before: NO_SCAN },
      },
    ],
    [
      'a new scan of the same watch loads it afresh, and would restore what it showed before both',
      running,
      { type: 'started', scanId: 's2', watchId: 'w1' },
      { ...running, scans: { ...running.scans, w1: { loading: true, error: null, files: null } }, current: { id: 's2', watchId: 'w1', before: lastResult } },
    ],
    [
      'a scan that has answered keeps its result when the next one starts',
      scansReducer(running, { type: 'answered', scanId: 's1', files: [file('a', 'synced')] }),
      { type: 'started', scanId: 's2', watchId: 'w2' },
      {
        scans: { w1: { loading: false, error: null, files: [file('a', 'synced')] }, w2: { loading: true, error: null, files: null } },
        current: { id: 's2', watchId: 'w2', before: lastResult },
        pending: { w1: 0, w2: 1 },
      },
    ],
  ];
  it.each(replaced)('%s', (_name, before, action, after) => {
    expect(scansReducer(before, action)).toEqual(after);
  });

  it('keeps the state itself when nothing changes, so nothing is drawn again', () => {
    expect(scansReducer(scanning, { type: 'messages', scanId: 's1', messages: [{ scanId: 's1', kind: 'done' }] })).toBe(scanning);
    expect(scansReducer(scanning, { type: 'removed', watchId: 'w9' })).toBe(scanning);
  });
});

describe('scan arguments and sums', () => {
  const watch: WatchDir = { id: 'w1', remotePath: '/S', remoteName: 'S', dest: ' /m ', subfolders: true };

  it('builds the watch_status arguments once for every scan; a watch without a usable folder gets none', () => {
    expect(scanArgsOf(watch, { scanId: 'x', quick: true, skipMetadata: false })).toEqual({
      remotePath: '/S', dest: '/m', subfolders: true, scanId: 'x', quick: true, skipMetadata: false, provider: 'dropbox',
    });
    expect(scanArgsOf({ ...watch, provider: 'onedrive' }, { scanId: 'x', quick: false, skipMetadata: true })?.provider).toBe('onedrive');
    for (const dest of ['', 'm', '  ']) expect(scanArgsOf({ ...watch, dest }, { scanId: 'x', quick: true, skipMetadata: true })).toBeNull();
  });

  it('sums the counts of the watches in the list only', () => {
    expect(pendingOf({ w1: 2, gone: 5 }, [watch, { ...watch, id: 'w2' }])).toBe(2);
  });
});
