import { describe, expect, it } from 'vitest';
import { cancelRun, closeFolder, figuresOfRun, newRun, openFolder, runEndText, runNews, tallyRows, type RunFigures, type RunTally } from './run';
import { preQueuedRow, type Transfer } from './transfer';

const MB = 1024 * 1024;

const row = (name: string, status: Transfer['status'], size: number, transferred = 0, message?: string): Transfer => ({
  ...preQueuedRow(`/S/${name}`, size, false),
  status,
  transferred,
  ...(message !== undefined ? { message } : {}),
});

/** The figures after each step of changes, each step at its own time (ms). */
function follow(steps: [number, Transfer[]][], start: RunTally = newRun()): RunFigures[] {
  let run = start;
  return steps.map(([t, rows]) => {
    run = tallyRows(run, rows, t);
    return figuresOfRun(run);
  });
}

describe('the run the dock follows', () => {
  it('counts finished files in full and failed ones at what they had, so small files move the bar', () => {
    // Four files of 4 MiB, each sending one event when done; one fails at 2 MiB.
    const [queued, landed] = follow([
      [0, ['a', 'b', 'c', 'd'].map((n) => row(n, 'queued', 4 * MB))],
      [1000, [row('a', 'done', 4 * MB, 4 * MB), row('b', 'done', 4 * MB, 4 * MB), row('c', 'failed', 4 * MB, 2 * MB, 'network error')]],
    ]);
    expect(queued).toMatchObject({ pct: 0, remaining: 16 * MB, speed: 0, ended: false });
    // 10 of 14 MiB landed (the failed file counts 2 of 2), at 10 MiB in one second.
    expect(landed).toMatchObject({ remaining: 4 * MB, speed: 10 * MB, copied: 2, failed: 1, ended: false });
    expect(landed.pct).toBeCloseTo((10 / 14) * 100);
  });

  it('samples the landing rate at most every 300 ms and blends it like a file speed', () => {
    const steps: [number, Transfer[]][] = [
      [0, [row('a', 'queued', 10 * MB), row('b', 'queued', 10 * MB)]],
      [200, [row('a', 'active', 10 * MB, 4 * MB)]], // too soon: no rate yet
      [500, [row('a', 'done', 10 * MB, 10 * MB)]], // 10 MiB in 500 ms
      [1500, [row('b', 'active', 10 * MB, 5 * MB)]], // 5 MiB in 1 s: 0.6 × 20 + 0.4 × 5
    ];
    expect(follow(steps).map((f) => f.speed / MB)).toEqual([0, 0, 20, 14]);
  });

  it('starts a new run when rows enter the queue after it had nothing in flight, not on a late event', () => {
    let run = tallyRows(newRun(), [row('a', 'queued', 100)], 0);
    run = tallyRows(run, [row('a', 'done', 100, 100)], 10);
    const first = figuresOfRun(run);
    run = tallyRows(run, [row('a', 'done', 100, 100)], 20); // the same file's event again
    expect(figuresOfRun(run)).toMatchObject({ id: first.id, copied: 1, ended: true });
    run = tallyRows(run, [row('b', 'queued', 300)], 30);
    expect(figuresOfRun(run)).toMatchObject({ id: first.id + 1, copied: 0, pct: 0, remaining: 300, ended: false });
    // A refused row (failed at once) after an ended run makes a run of its own.
    run = tallyRows(run, [row('b', 'done', 300, 300)], 40);
    run = tallyRows(run, [row('x', 'failed', 0, 0, 'unsafe file name')], 50);
    expect(figuresOfRun(run)).toMatchObject({ id: first.id + 2, copied: 0, failed: 1, ended: true });
  });

  it('is cancelled by Cancel with what did land, until the next run starts', () => {
    let run = tallyRows(newRun(), [row('a', 'done', 100, 100), row('b', 'active', 100, 50), row('c', 'queued', 100)], 0);
    run = cancelRun(run);
    expect(figuresOfRun(run)).toMatchObject({ ended: true, cancelled: true, copied: 1, failed: 0 });
    run = tallyRows(run, [row('a', 'done', 100, 100)], 10);
    expect(figuresOfRun(run).cancelled).toBe(true);
    run = tallyRows(run, [row('d', 'queued', 100)], 20);
    expect(figuresOfRun(run)).toMatchObject({ ended: false, cancelled: false, copied: 0 });
  });
});

describe('a folder run in the run', () => {
  it('keeps the run under way from its start until it answers, files landing beside it or not', () => {
    let run = tallyRows(newRun(), [row('a', 'queued', 100)], 0);
    run = openFolder(run, 1, 'Day1', '/S/Day1');
    const id = run.id;
    run = tallyRows(run, [row('a', 'done', 100, 100)], 10);
    expect(figuresOfRun(run)).toMatchObject({ id, ended: false, folders: ['Day1'], copied: 1 });
    run = tallyRows(run, [row('Day1/x', 'queued', 100)], 20);
    run = tallyRows(run, [row('Day1/x', 'done', 100, 100)], 30);
    expect(figuresOfRun(run)).toMatchObject({ id, ended: false, copied: 2 });
    expect(closeFolder(run, 1)).toBe(true);
    expect(figuresOfRun(run)).toMatchObject({ id, ended: true, folders: [], copied: 2 });
  });

  it('starts a run of its own after an ended one, and is let go by Cancel', () => {
    let run = tallyRows(newRun(), [row('a', 'done', 100, 100)], 0);
    const ended = figuresOfRun(run);
    run = openFolder(run, 1, 'Day1', '/S/Day1');
    run = openFolder(run, 2, 'Day2', '/S/Day2');
    expect(figuresOfRun(run)).toMatchObject({ id: ended.id + 1, ended: false, folders: ['Day1', 'Day2'], copied: 0 });
    run = cancelRun(run);
    expect(figuresOfRun(run)).toMatchObject({ ended: true, cancelled: true, folders: [] });
    expect(closeFolder(run, 2)).toBe(false); // its answer after the Cancel changes nothing
  });
});

describe('what a change of the run tells', () => {
  const f = (over: Partial<RunFigures>): RunFigures => ({ ...figuresOfRun(newRun(1)), ended: false, ...over });
  const running = f({ copied: 1 });
  const failure = { name: 'b.wav', reason: 'Hash mismatch' };
  const cases: [string, RunFigures | null, RunFigures, string | null][] = [
    ['bytes landing', running, f({ copied: 1, pct: 50 }), null],
    ['a file landing', running, f({ copied: 2 }), null],
    ['a file failing', running, f({ copied: 1, failed: 1, lastFailure: failure, reasons: ['Hash mismatch'] }), 'b.wav failed: Hash mismatch'],
    ['two files failing at once', running, f({ copied: 1, failed: 2, lastFailure: failure }), '2 files failed: Hash mismatch'],
    ['a file refused before it started', running, f({ copied: 1, failed: 1, lastFailure: { name: 'clip.mov', reason: 'another selected file has the same name', refused: true } }),
      'clip.mov not copied: another selected file has the same name'],
    ['the end', running, f({ copied: 3, ended: true }), 'All transfers complete · 3 copied'],
    ['the end with failures', running, f({ copied: 3, failed: 1, ended: true, reasons: ['Hash mismatch'] }),
      'All transfers complete · 3 copied · 1 failed: Hash mismatch'],
    ['a run refused at once', f({ copied: 3, ended: true }), f({ id: 2, failed: 1, ended: true, reasons: ['not authenticated'] }),
      'All transfers complete · 0 copied · 1 failed: not authenticated'],
    ['a late event after the end', f({ copied: 3, ended: true }), f({ copied: 3, ended: true }), null],
    ['Cancel', running, f({ copied: 1, ended: true, cancelled: true }), 'Transfers cancelled · 1 copied'],
    ['a new run starting', f({ copied: 3, ended: true }), f({ id: 2 }), null],
    ['a sync run with nothing to copy', f({ folders: ['Shoot'] }), f({ ended: true, results: [{ text: 'Shoot: Up to date · 3 files', copied: 0, failed: 0 }] }),
      'Shoot: Up to date · 3 files'],
    ['a refused watch run', f({ folders: ['W2'] }), f({ ended: true, results: [{ text: 'W2: Sync failed: HTTP 404', copied: 0, failed: 0 }] }),
      'W2: Sync failed: HTTP 404'],
    ['a watch run whose counts the rows agree with', running,
      f({ copied: 1, failed: 1, ended: true, reasons: ['dup'], results: [{ text: 'Dupes: 1 copied · 1 failed', copied: 1, failed: 1 }] }),
      'Dupes: 1 copied · 1 failed: dup'],
    ['two watch runs and a file copy beside them', running,
      f({ copied: 4, ended: true, results: [{ text: 'A: 1 copied', copied: 1, failed: 0 }, { text: 'B: 2 copied', copied: 2, failed: 0 }] }),
      'All transfers complete · 4 copied. A: 1 copied. B: 2 copied'],
  ];
  it.each(cases)('%s', (_what, before, after, news) => expect(runNews(before, after)).toBe(news));

  it('names at most three reasons at the end', () => {
    const reasons = ['r1', 'r2', 'r3'];
    expect(runEndText(f({ failed: 5, ended: true, reasons }))).toBe('All transfers complete · 0 copied · 5 failed: r1; r2; r3; …');
    expect(runEndText(f({ failed: 3, ended: true, reasons }))).toBe('All transfers complete · 0 copied · 3 failed: r1; r2; r3');
  });
});

describe('the size of a run', () => {
  const at = (path: string, status: Transfer['status'], size: number): Transfer => ({ ...preQueuedRow(path, size, false), status });
  // [what, the folder runs opened (remote folders), the rows that came, whether the run's size is known]
  it.each<[string, string[], Transfer[], boolean]>([
    ['a copy of files alone', [], [at('/S/a.mov', 'queued', MB)], true],
    ['a folder run still listing', ['/Day1'], [], false],
    ['a folder run still listing beside a file that landed', ['/Day1'], [at('/S/a.mov', 'done', MB)], false],
    ['a folder run whose files came', ['/Day1'], [at('/Day1/b.mov', 'queued', MB), at('/S/a.mov', 'done', MB)], true],
    ['its files told in another case', ['/Day1'], [at('/day1/Sub/b.mov', 'queued', MB)], true],
    ['a file of a folder whose name begins alike is not its file', ['/Day1'], [at('/Day10/b.mov', 'queued', MB)], false],
    ['two folder runs, one still listing', ['/Day1', '/Day2'], [at('/Day1/b.mov', 'queued', MB)], false],
    ['a run of the provider root', [''], [at('/b.mov', 'queued', MB)], true],
  ])('%s', (_what, folders, rows, known) => {
    let run = newRun();
    folders.forEach((root, key) => (run = openFolder(run, key, root.split('/').pop() || 'Root', root)));
    run = tallyRows(run, rows, 0);
    expect(figuresOfRun(run).sized).toBe(known);
  });
});
