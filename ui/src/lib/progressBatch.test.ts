import { afterEach, describe, expect, it, vi } from 'vitest';
import type { TransferProgress } from './types';
import { createBatcher, createTransferStore, placeRows, rowsOfEvents, spacedFrames, type HeardEvent, type Scheduler } from './progressBatch';
import { placeRow, preQueuedRow, type Transfer } from './transfer';
import { dockCountsOf, dockSummaryOf } from './dockSummary';
import { runNews } from './run';

/** A row of a remote path in a state; `transferred` tells versions of one path apart. */
const row = (path: string, status: Transfer['status'] = 'queued', transferred = 0): Transfer => ({
  ...preQueuedRow(`/${path}`, 100, false),
  status,
  transferred,
});
const show = (rows: readonly Transfer[]) => rows.map((r) => `${r.name}:${r.status}:${r.transferred}`);

describe('placeRows', () => {
  const cases: { name: string; rows: Transfer[]; added: Transfer[]; want: string[] }[] = [
    { name: 'nothing added keeps the list', rows: [row('a')], added: [], want: ['a:queued:0'] },
    {
      name: 'a row of a listed path takes its place',
      rows: [row('a'), row('b'), row('c')],
      added: [row('b', 'active', 40)],
      want: ['a:queued:0', 'b:active:40', 'c:queued:0'],
    },
    {
      name: 'new paths are appended in the order first seen',
      rows: [row('a')],
      added: [row('c'), row('b'), row('c', 'active', 5)],
      want: ['a:queued:0', 'c:active:5', 'b:queued:0'],
    },
    {
      name: 'the last row of a path in the batch wins',
      rows: [row('a'), row('b')],
      added: [row('a', 'active', 10), row('a', 'verifying', 100), row('a', 'done', 100)],
      want: ['a:done:100', 'b:queued:0'],
    },
    {
      name: 'a path listed twice updates its first row, as one event at a time does',
      rows: [row('a'), row('a', 'done', 100)],
      added: [row('a', 'active', 1)],
      want: ['a:active:1', 'a:done:100'],
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const before = show(c.rows);
      expect(show(placeRows(c.rows, c.added))).toEqual(c.want);
      expect(show(c.rows)).toEqual(before); // the old list is not changed
    });
  }

  it('gives the same list as placing the rows one event at a time', () => {
    const start = [row('x'), row('y')];
    const added = [row('z'), row('x', 'active', 3), row('w'), row('z', 'done', 100), row('y', 'failed')];
    expect(show(placeRows(start, added))).toEqual(show(added.reduce(placeRow, start)));
  });

  it('keeps the records of rows that no event touched', () => {
    const rows = [row('a'), row('b')];
    const next = placeRows(rows, [row('b', 'active', 1)]);
    expect(next[0]).toBe(rows[0]);
    expect(next[1]).not.toBe(rows[1]);
  });
});

/** A scheduler run by hand: `frame()` runs what is scheduled, like one animation frame. */
function manualFrames() {
  let pending: (() => void)[] = [];
  const schedule: Scheduler = (run) => {
    pending.push(run);
    return () => {
      pending = pending.filter((r) => r !== run);
    };
  };
  return {
    schedule,
    scheduled: () => pending.length,
    frame() {
      const due = pending;
      pending = [];
      for (const run of due) run();
    },
  };
}

describe('createBatcher', () => {
  it('applies everything pushed before a frame as one batch, then waits for the next push', () => {
    const frames = manualFrames();
    const applied: number[][] = [];
    const b = createBatcher<number>((items) => applied.push(items), frames.schedule);
    b.push(1);
    b.push(2);
    b.push(3);
    expect(frames.scheduled()).toBe(1);
    expect(applied).toEqual([]);
    frames.frame();
    expect(applied).toEqual([[1, 2, 3]]);
    frames.frame();
    expect(applied).toEqual([[1, 2, 3]]);
    b.push(4);
    frames.frame();
    expect(applied).toEqual([[1, 2, 3], [4]]);
  });

  it('applies at once on flush and drops the scheduled frame; an empty flush applies nothing', () => {
    const frames = manualFrames();
    const applied: string[][] = [];
    const b = createBatcher<string>((items) => applied.push(items), frames.schedule);
    b.flush();
    expect(applied).toEqual([]);
    b.push('a');
    b.flush();
    expect(applied).toEqual([['a']]);
    expect(frames.scheduled()).toBe(0);
    b.push('b');
    expect(frames.scheduled()).toBe(1);
  });

  it('drops what is collected on cancel', () => {
    const frames = manualFrames();
    const applied: string[][] = [];
    const b = createBatcher<string>((items) => applied.push(items), frames.schedule);
    b.push('a');
    b.cancel();
    frames.frame();
    b.flush();
    expect(applied).toEqual([]);
  });
});

describe('spacedFrames', () => {
  afterEach(() => vi.useRealTimers());

  it('runs in the next frame once the last run is far enough back, and waits out the rest first', () => {
    vi.useFakeTimers();
    const frames = manualFrames();
    const schedule = spacedFrames(33, frames.schedule, () => Date.now());
    const runs: number[] = [];
    const run = () => runs.push(Date.now());
    const start = Date.now();
    schedule(run);
    expect(frames.scheduled()).toBe(1); // nothing ran before: straight to the next frame
    vi.advanceTimersByTime(5);
    frames.frame();
    expect(runs).toEqual([start + 5]);
    vi.advanceTimersByTime(10);
    schedule(run);
    expect(frames.scheduled()).toBe(0); // 10 ms after the run: the timer first
    vi.advanceTimersByTime(22);
    expect(frames.scheduled()).toBe(0);
    vi.advanceTimersByTime(1);
    expect(frames.scheduled()).toBe(1);
    frames.frame();
    expect(runs).toEqual([start + 5, start + 38]);
  });

  it('drops the run while it waits for its timer or for its frame', () => {
    vi.useFakeTimers();
    const frames = manualFrames();
    const schedule = spacedFrames(33, frames.schedule, () => Date.now());
    let runs = 0;
    schedule(() => runs++);
    frames.frame();
    schedule(() => runs++)(); // dropped while its timer runs
    vi.advanceTimersByTime(100);
    expect(frames.scheduled()).toBe(0);
    schedule(() => runs++)(); // dropped while it waits for its frame
    frames.frame();
    expect(runs).toBe(1);
  });
});

const heardEvent = (path: string, status: TransferProgress['status'], transferred = 0): HeardEvent => ({
  p: { remote_path: `/${path}`, transferred, total: 100, status, checksum: 'idle', message: null },
  speed: 0,
  threads: 2,
});

describe('rowsOfEvents', () => {
  it('makes one row per path from its last event, in the order the paths were first heard', () => {
    const rows = rowsOfEvents([
      heardEvent('b', 'queued'),
      heardEvent('a', 'queued'),
      heardEvent('b', 'downloading', 40),
      heardEvent('b', 'done', 100),
    ]);
    expect(show(rows)).toEqual(['b:done:100', 'a:queued:0']);
  });
});

describe('files of one path', () => {
  const reason = 'i/o error: another file of this copy has the same destination: /m/clip.mov';
  const dup = (status: TransferProgress['status'], transferred = 0): HeardEvent => {
    const e = heardEvent('clip.mov', status, transferred);
    return status === 'error' ? { ...e, p: { ...e.p, message: reason } } : e;
  };
  const q = dup('queued');
  const err = dup('error');
  const dl = dup('downloading', 40);
  const done = dup('done', 100);

  /** A store whose frames come by hand; `run` sends one folder run's frames of events and answers it. */
  function dupes() {
    const manual = manualFrames();
    const store = createTransferStore(manual.schedule);
    const run = (frames: HeardEvent[][]) => {
      const answered = store.folderRunStarts('Dupes');
      for (const events of frames) {
        for (const e of events) store.pushEvent(e);
        manual.frame();
      }
      answered();
    };
    return { store, run };
  }

  // [what, the frames of events, the rows after the last, the run's copied and failed]
  it.each<[string, HeardEvent[][], string[], [number, number]]>([
    ['the later file refused, then the first copied, in one frame', [[q, q, err, dl, done]], ['clip.mov:failed:0', 'clip.mov:done:100'], [1, 1]],
    ['the same in frames of their own', [[q], [q], [err], [dl], [done]], ['clip.mov:failed:0', 'clip.mov:done:100'], [1, 1]],
    ['the failure and the next file’s bytes in one frame', [[q, q], [err, dl], [done]], ['clip.mov:failed:0', 'clip.mov:done:100'], [1, 1]],
    ['two later files refused for one reason, in one frame', [[q, q, q, err, err, dl, done]],
      ['clip.mov:failed:0', 'clip.mov:failed:0', 'clip.mov:done:100'], [1, 2]],
    ['the same in frames of their own', [[q], [q], [q], [err], [err], [dl], [done]],
      ['clip.mov:failed:0', 'clip.mov:failed:0', 'clip.mov:done:100'], [1, 2]],
    ['two refusals in one frame, the first file’s bytes in the next', [[q, q, q], [err, err], [dl, done]],
      ['clip.mov:failed:0', 'clip.mov:failed:0', 'clip.mov:done:100'], [1, 2]],
    ['a new copy of a failed file replaces its row', [[q, err], [q, dl, done]], ['clip.mov:done:100'], [1, 0]],
    ['one file that fails keeps one row', [[q, dl], [err]], ['clip.mov:failed:0'], [0, 1]],
    ['a failure told again stays one failed row', [[q, err], [err]], ['clip.mov:failed:0'], [0, 1]],
  ])('%s', (_what, frames, rows, counts) => {
    const { store, run } = dupes();
    run(frames);
    expect(show(store.rows())).toEqual(rows);
    expect(new Set(store.rows().map((r) => r.id)).size).toBe(rows.length);
    expect([store.run().copied, store.run().failed]).toEqual(counts);
    expect(store.run().ended).toBe(true);
  });

  // [what, the later run's frames, the rows after it, its copied and failed]
  it.each<[string, HeardEvent[][], string[], [number, number]]>([
    ['with the first file up to date', [[q, q], [err, err]], ['clip.mov:failed:0', 'clip.mov:failed:0', 'clip.mov:done:100'], [0, 2]],
    ['with the first file changed', [[q, q, q, err, err, dl, done]], ['clip.mov:failed:0', 'clip.mov:failed:0', 'clip.mov:done:100'], [1, 2]],
  ])('a later run that refuses the same files again adds no rows, %s', (_what, frames, rows, counts) => {
    const { store, run } = dupes();
    run([[q, q, q, err, err, dl, done]]);
    const ids = store.rows().map((r) => r.id);
    run(frames);
    expect(show(store.rows())).toEqual(rows);
    expect(store.rows().map((r) => r.id)).toEqual(ids);
    expect([store.run().copied, store.run().failed]).toEqual(counts);
  });

  it('tells the refused files of a folder run as not copied, and the run’s end with the core’s counts', () => {
    const { store, run } = dupes();
    const news: string[] = [];
    let before = store.run();
    store.subscribe(() => {
      const after = store.run();
      const told = runNews(before, after);
      before = after;
      if (told !== null) news.push(told);
    });
    run([[q, q, q, err, err], [dl, done]]);
    expect(news).toEqual([`2 files not copied: ${reason}`, `All transfers complete · 1 copied · 2 failed: ${reason}`]);
  });
});

describe('the transfer store', () => {
  it('applies a frame of events at once, and tells its readers once per change', () => {
    const frames = manualFrames();
    const store = createTransferStore(frames.schedule);
    let told = 0;
    store.subscribe(() => told++);
    store.setRows([row('a'), row('b')]);
    store.pushEvent(heardEvent('b', 'downloading', 10));
    store.pushEvent(heardEvent('c', 'queued'));
    expect([show(store.rows()), told]).toEqual([['a:queued:0', 'b:queued:0'], 1]);
    frames.frame();
    expect([show(store.rows()), told]).toEqual([['a:queued:0', 'b:active:10', 'c:queued:0'], 2]);
  });

  // [what, change between two frames of events, rows after the second frame]
  const cases: [string, (s: ReturnType<typeof createTransferStore>) => void, string[]][] = [
    ['rows replaced in place keep their places', () => undefined, ['a:done:100', 'b:active:20', 'c:active:5']],
    ['a list set by another writer is indexed afresh', (s) => s.setRows((rows) => [rows[2], rows[0]]), ['c:active:5', 'a:done:100', 'b:active:20']],
    ['Cancel drops the later events of the rows it removed', (s) => s.cancel(), ['a:done:100']],
    ['a run that starts after Cancel shows them again', (s) => {
      s.cancel();
      s.runStarts();
    }, ['a:done:100', 'b:active:20', 'c:active:5']],
  ];
  for (const [what, change, want] of cases) {
    it(what, () => {
      const frames = manualFrames();
      const store = createTransferStore(frames.schedule);
      store.setRows([row('a', 'done', 100)]);
      store.pushEvent(heardEvent('b', 'downloading', 10));
      store.pushEvent(heardEvent('c', 'queued'));
      frames.frame();
      change(store);
      store.pushEvent(heardEvent('b', 'downloading', 20));
      store.pushEvent(heardEvent('c', 'downloading', 5));
      frames.frame();
      expect(show(store.rows())).toEqual(want);
    });
  }

  it('applies the collected events before another writer changes the list', () => {
    const frames = manualFrames();
    const store = createTransferStore(frames.schedule);
    store.pushEvent(heardEvent('a', 'done', 100));
    store.pushEvent(heardEvent('b', 'downloading', 10));
    store.setRows((rows) => rows.filter((r) => r.status === 'done'));
    expect(show(store.rows())).toEqual(['a:done:100']);
    expect(frames.scheduled()).toBe(0);
  });

  it('Cancel ends only what is queued or running: failed rows of a finished run and of the run it ends stay', () => {
    const frames = manualFrames();
    const store = createTransferStore(frames.schedule);
    const failing = (path: string): HeardEvent => {
      const e = heardEvent(path, 'error');
      return { ...e, p: { ...e.p, message: 'provider API error: HTTP 404' } };
    };
    const first = store.folderRunStarts('Shoot');
    for (const e of [heardEvent('ok.bin', 'queued'), heardEvent('bad.bin', 'queued'), heardEvent('ok.bin', 'done', 100), failing('bad.bin')]) store.pushEvent(e);
    first();
    store.folderRunStarts('Shoot');
    for (const e of [heardEvent('bad2.bin', 'queued'), heardEvent('big.bin', 'queued'), failing('bad2.bin'), heardEvent('big.bin', 'downloading', 10)]) store.pushEvent(e);
    frames.frame();
    store.cancel();
    expect(show(store.rows())).toEqual(['ok.bin:done:100', 'bad.bin:failed:0', 'bad2.bin:failed:0']);
    const counts = dockCountsOf(store.rows());
    expect([counts.failed, dockSummaryOf(counts, false, store.run()).text]).toEqual([2, 'Cancelled · 0 copied · 1 failed']);
  });

  it('keeps the run under way while a folder run is open, and lands the events heard before its end first', () => {
    const frames = manualFrames();
    const store = createTransferStore(frames.schedule);
    const ended = store.folderRunStarts('Day1');
    expect(store.run()).toMatchObject({ ended: false, folders: ['Day1'] });
    store.pushEvent(heardEvent('Day1/a', 'queued'));
    store.pushEvent(heardEvent('Day1/a', 'done', 100));
    // The run's answer comes before the next frame: its file counts in the run it ends.
    ended();
    expect(store.run()).toMatchObject({ ended: true, folders: [], copied: 1 });
    expect(show(store.rows())).toEqual(['a:done:100']);
    const figures = store.run();
    ended();
    expect(store.run()).toBe(figures);
  });
});
