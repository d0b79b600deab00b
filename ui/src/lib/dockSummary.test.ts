import { describe, expect, it } from 'vitest';
import { transferRow } from '../test/transferRow';
import { aggregatesOf, dockCountsOf, dockSummaryOf } from './dockSummary';
import { figuresOfRun, newRun, type RunFigures } from './run';
import type { Transfer } from './transfer';

const row = transferRow;

describe('the dock', () => {
  it('takes progress, time left and throughput from the run, connections from the active rows', () => {
    const list = [row('active', 100, 50, 10, 8), row('queued', 100), row('active', 100, 0, 5, 3), row('done', 500, 500)];
    const run = { ...figuresOfRun(newRun()), pct: 40, remaining: 300, speed: 12 };
    expect(aggregatesOf(list, run, false)).toEqual({ pct: 40, remaining: 300, speed: 12, threads: 11 });
    expect(aggregatesOf(list, run, true).speed).toBe(0);
    expect(aggregatesOf([], figuresOfRun(newRun()), false)).toEqual({ pct: 0, remaining: 0, speed: 0, threads: 0 });
  });

  it('summarises idle, copying, paused, all verifying, complete, failures and a cancelled run', () => {
    const ran = (over: Partial<RunFigures>): RunFigures => ({ ...figuresOfRun(newRun()), ...over });
    const cancelled = ran({ ended: true, cancelled: true, copied: 1 });
    const cases: [string, Transfer[], boolean, string, string, RunFigures?][] = [
      ['idle', [], false, 'idle', 'Idle — no active transfers'],
      ['copying', [row('active'), row('queued'), row('queued'), row('verifying')], false, 'active', 'Copying 1 of 4 files'],
      ['paused', [row('active'), row('queued')], true, 'paused', 'Paused · 2 in queue'],
      ['all verifying', [row('verifying'), row('done')], false, 'active', 'Copying 0 of 1 files'],
      ['verifying while paused', [row('verifying')], true, 'paused', 'Paused · 1 in queue'],
      ['complete', [row('done'), row('done')], true, 'ok', 'All transfers complete'],
      ['failures', [row('done'), row('failed'), row('failed')], false, 'failed', '2 failed'],
      ['failure while copying', [row('failed'), row('active')], false, 'active', 'Copying 1 of 1 files'],
      ['a run ended by Cancel', [row('done')], false, 'cancelled', 'Cancelled · 1 copied', cancelled],
      ['a cancelled run, its rows cleared', [], false, 'cancelled', 'Cancelled · 0 copied · 2 failed', ran({ ended: true, cancelled: true, failed: 2 })],
      ['the next run after a cancel', [row('done'), row('queued')], false, 'active', 'Copying 0 of 1 files', cancelled],
      ['a run that ended by itself', [row('done')], false, 'ok', 'All transfers complete', ran({ ended: true, copied: 1 })],
      ['a folder run listing', [], false, 'active', 'Preparing Day1…', ran({ folders: ['Day1'] })],
      ['two folder runs beside a file done', [row('done')], false, 'active', 'Preparing 2 folders…', ran({ folders: ['Day1', 'Day2'] })],
      ['a folder run with files in the queue', [row('active')], false, 'active', 'Copying 1 of 1 files', ran({ folders: ['Day1'] })],
    ];
    for (const [what, list, paused, state, text, run] of cases) {
      expect(dockSummaryOf(dockCountsOf(list), paused, run), what).toMatchObject({ state, text });
    }
  });

  it('counts rows that are verifying as in the queue', () => {
    const list = [row('active'), row('queued'), row('verifying'), row('verifying'), row('done'), row('failed')];
    expect(dockCountsOf(list)).toEqual({ active: 1, queued: 1, finished: 1, failed: 1, inQueue: 4 });
  });
});
