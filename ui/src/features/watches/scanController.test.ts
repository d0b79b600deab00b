import { describe, expect, it } from 'vitest';
import type { WatchStatusArgs } from '../../lib/core';
import type { Scheduler } from '../../lib/progressBatch';
import type { ProbeResult, WatchEntry, WatchScanMessage } from '../../lib/types';
import { deferred } from '../../test/fakeBridge';
import { createScanController } from './scanController';
import type { WatchDir } from './watchDirs';

const watch = (id: string): WatchDir => ({ id, provider: 'onedrive', remotePath: `/${id}`, remoteName: id, dest: `/m/${id}`, subfolders: true });
const entry = (name: string, state: WatchEntry['state']): WatchEntry => ({ path: `/S/${name}`, name, size: 1, state, dest_path: `/m/${name}` });
const settle = () => new Promise((r) => setTimeout(r, 0));

/**
 * Scans over commands the test answers: each `watch_status` waits for its answer (`asked`),
 * messages reach the listeners at `emit`, frames come at `frame`, probes answer "ok".
 */
function scanning(reachable: (w: WatchDir) => boolean = () => true) {
  const asked: { args: WatchStatusArgs; answer: ReturnType<typeof deferred<WatchEntry[]>> }[] = [];
  const listeners = new Set<(msg: WatchScanMessage) => void>();
  const probed: string[] = [];
  let frames: (() => void)[] = [];
  const schedule: Scheduler = (run) => {
    frames.push(run);
    return () => (frames = frames.filter((f) => f !== run));
  };
  const scans = createScanController(
    {
      watchStatus: (args) => {
        const answer = deferred<WatchEntry[]>();
        asked.push({ args, answer });
        return answer.promise;
      },
      listenWatchScan: (handler) => {
        listeners.add(handler);
        return Promise.resolve(() => void listeners.delete(handler));
      },
      probe: (path) => (probed.push(path), Promise.resolve({ checked: true, ok: true, issues: [] } as unknown as ProbeResult)),
      schedule,
    },
    () => ({ reachable, skipMetadata: true }),
  );
  return {
    scans,
    asked,
    probed,
    listening: () => listeners.size,
    emit: (msg: WatchScanMessage) => listeners.forEach((l) => l(msg)),
    frame() {
      const due = frames;
      frames = [];
      due.forEach((f) => f());
    },
    shown: (id: string) => scans.state.get().scans[id],
  };
}

describe('the scans of watches', () => {
  it('applies the current scan’s messages once a frame, then its answer, then checks its synced and changed files', async () => {
    const h = scanning();
    h.scans.scan(watch('w1'));
    await settle();
    const { scanId } = h.asked[0].args;
    h.emit({ scanId, kind: 'list', files: [{ path: '/S/a', name: 'a', size: 1 }, { path: '/S/b', name: 'b', size: 1 }] });
    h.emit({ scanId, kind: 'file', path: '/S/a', state: 'new' });
    expect(h.shown('w1')).toEqual({ loading: true, error: null, files: null });
    h.frame();
    expect(h.shown('w1')?.files?.map((f) => f.state)).toEqual(['new', 'checking']);
    h.asked[0].answer.resolve([entry('a', 'new'), entry('b', 'synced'), entry('c', 'changed')]);
    await settle();
    expect(h.shown('w1')).toMatchObject({ loading: false, error: null });
    expect(h.scans.state.get().pending).toEqual({ w1: 2 });
    expect(h.probed).toEqual(['/m/b', '/m/c']);
    expect(h.listening()).toBe(0);
  });

  it('a newer scan supersedes an older one: the older’s messages and answer change nothing, and its watch shows what it showed before', async () => {
    const h = scanning();
    h.scans.scan(watch('w1'));
    h.asked[0].answer.resolve([entry('a', 'synced')]);
    await settle();
    const before = h.shown('w1');
    h.scans.scan(watch('w1'));
    h.scans.scan(watch('w2'));
    await settle();
    const [, older] = h.asked;
    h.emit({ scanId: older.args.scanId, kind: 'list', files: [] });
    h.frame();
    older.answer.resolve([entry('x', 'new')]);
    await settle();
    expect(h.shown('w1')).toEqual(before);
    expect(h.scans.state.get().current?.watchId).toBe('w2');
    expect(h.listening()).toBe(1);
  });

  it('scans every reachable watch once at start-up, one at a time, and stops for good when the list changes', async () => {
    const h = scanning((w) => w.id !== 'w2');
    const list = [watch('w1'), watch('w2'), watch('w3'), watch('w4')];
    h.scans.startup(list);
    h.scans.startup(list); // the same list again starts nothing
    expect(h.asked.map((a) => [a.args.dest, a.args.quick])).toEqual([['/m/w1', true]]);
    h.asked[0].answer.resolve([entry('a', 'new'), entry('b', 'changed'), entry('c', 'synced')]);
    await settle();
    expect(h.asked.map((a) => a.args.dest)).toEqual(['/m/w1', '/m/w3']);
    h.scans.startup([...list]);
    h.asked[1].answer.resolve([entry('a', 'new')]);
    await settle();
    expect(h.asked.map((a) => a.args.dest)).toEqual(['/m/w1', '/m/w3']);
    expect(h.scans.state.get().pending).toEqual({ w1: 2 });
  });

  it('a run that ends scans its watch again while the view shows it; another run only leaves its count', async () => {
    const h = scanning();
    h.scans.showing(watch('w1'));
    h.scans.runEnded('w2', 3);
    expect([h.asked.length, h.scans.state.get().pending]).toEqual([0, { w2: 3 }]);
    h.scans.runEnded('w1', 0);
    expect(h.asked.map((a) => a.args.dest)).toEqual(['/m/w1']);
    h.scans.showing(null);
    h.scans.runEnded('w1', 1);
    expect(h.asked).toHaveLength(1);
  });
});
