import { describe, expect, it } from 'vitest';
import { transferRow, transferRowAt } from '../test/transferRow';
import type { TransferProgress } from './types';
import {
  addRows,
  cancelQueue,
  checksumLabelOf,
  heard,
  dropFinished,
  failQueued,
  preQueuedRow,
  progressToRow,
  rowFromProgress,
  rowPercent,
  runStarts,
  sampleSpeed,
  transferName,
  type SpeedSamples,
  type Transfer,
} from './transfer';

const MB = 1024 * 1024;

const event = (over: Partial<TransferProgress> = {}): TransferProgress => ({
  remote_path: '/Shoot/a.mov',
  transferred: 0,
  total: 100 * MB,
  status: 'downloading',
  checksum: 'idle',
  message: null,
  ...over,
});

const row = transferRow;

describe('speed smoothing', () => {
  it('resamples at most every 300 ms and blends 0.6 old with 0.4 new', () => {
    const samples: SpeedSamples = new Map();
    // [ms, bytes transferred, expected speed in B/s]
    const steps: [number, number, number][] = [
      [1000, 0, 0], // first event: speed 0
      [1200, 5 * MB, 0], // 200 ms later: sample too young, speed stays
      [1500, 10 * MB, 20 * MB], // 500 ms, 10 MB: 20 MB/s taken as is (old speed 0)
      [1600, 30 * MB, 20 * MB], // too young again
      [2000, 20 * MB, 0.6 * 20 * MB + 0.4 * 20 * MB], // 10 MB in 500 ms = 20 MB/s
      [3000, 50 * MB, 0.6 * 20 * MB + 0.4 * 30 * MB], // 30 MB in 1 s
    ];
    for (const [now, transferred, expected] of steps) {
      expect(sampleSpeed(samples, event({ transferred }), now), `at ${now} ms`).toBeCloseTo(expected, 3);
    }
  });

  it('clamps a falling byte count at 0 for a new copy of the same path', () => {
    const samples: SpeedSamples = new Map([['/Shoot/a.mov', { t: 0, transferred: 90 * MB, speed: 10 * MB }]]);
    expect(sampleSpeed(samples, event({ transferred: 0 }), 1000)).toBeCloseTo(6 * MB, 3);
  });
});

describe('rows from progress events', () => {
  it('maps each event status and keeps one row per remote path in place', () => {
    const cases: [TransferProgress['status'], TransferProgress['checksum'], Transfer['status'], number][] = [
      ['queued', 'idle', 'queued', 0],
      ['downloading', 'idle', 'active', 5 * MB],
      ['verifying', 'verifying', 'verifying', 0],
      ['done', 'verified', 'done', 0],
      ['error', 'idle', 'failed', 0],
    ];
    for (const [status, checksum, rowStatus, speedBps] of cases) {
      const r = rowFromProgress(event({ status, checksum, transferred: 50 * MB, message: 'i/o error: disk full' }), 5 * MB, 4);
      expect([r.status, r.speedBps, r.baseSpeed, r.threads.length], status).toEqual([rowStatus, speedBps, 5 * MB, 4]);
      expect(r.threads[0], status).toEqual({ prog: 0.5, rate: 0 });
      expect(r.message, status).toBe(status === 'error' ? 'i/o error: disk full' : undefined);
    }
  });

  it('names a checksum mismatch and gives at least one thread bar', () => {
    const r = rowFromProgress(event({ status: 'error', checksum: 'mismatch', message: 'content hash mismatch' }), 0, 0);
    expect([r.message, r.threads.length, r.name, r.kind, r.id]).toEqual(['Hash mismatch', 1, 'a.mov', 'video', 't:/Shoot/a.mov']);
    expect(rowFromProgress(event({ remote_path: 'dir/', total: 0 }), 0, 1).name).toBe('dir');
  });

  it('replaces a row in place and appends a new path at the end', () => {
    const samples: SpeedSamples = new Map();
    const first = progressToRow([row('done')], event({ status: 'queued' }), samples, 8, 0);
    const other = progressToRow(first, event({ remote_path: '/b.wav', status: 'queued' }), samples, 8, 0);
    const moved = progressToRow(other, event({ transferred: 10 * MB }), samples, 8, 500);
    expect(moved.map((r) => [r.name, r.status])).toEqual([
      ['done-100-0', 'done'],
      ['a.mov', 'active'],
      ['b.wav', 'queued'],
    ]);
    expect(moved[1].speedBps).toBeCloseTo(20 * MB, 3);
    expect(first).toHaveLength(2); // earlier lists are untouched
  });
});

describe('queue edits', () => {
  it('pre-queued rows replace rows of the same path and go to the end', () => {
    const list = addRows([{ ...transferRowAt('/a.mov', 'done', 5, 5), checksum: 'verified' }, row('active')], [preQueuedRow('/a.mov', 5, true)]);
    expect(list.map((r) => [r.name, r.status, r.checksum, r.archived])).toEqual([
      ['active-100-0', 'active', 'idle', false],
      ['a.mov', 'queued', 'idle', true],
    ]);
  });

  it('a rejected job fails only its rows that are still queued', () => {
    const [a, b, c] = [transferRowAt('/a.mov', 'queued'), transferRowAt('/b.mov', 'active'), transferRowAt('/c.mov', 'queued')];
    const out = failQueued([a, b, c], new Set([a.id, b.id]), 'not authenticated');
    expect(out.map((r) => [r.status, r.message])).toEqual([
      ['failed', 'not authenticated'],
      ['active', undefined],
      ['queued', undefined],
    ]);
  });

  it('Cancel keeps the finished rows, done and failed; Clear finished drops them', () => {
    const list = ['queued', 'active', 'verifying', 'done', 'failed'].map((s) => row(s as Transfer['status']));
    expect(cancelQueue({ rows: list, cancelled: new Set() }).rows.map((r) => r.status)).toEqual(['done', 'failed']);
    expect(dropFinished(list).map((r) => r.status)).toEqual(['queued', 'active', 'verifying']);
  });

  it('drops events of rows that Cancel removed until a copy or sync run starts', () => {
    const list = ['queued', 'active', 'verifying', 'done', 'failed'].map((s) => row(s as Transfer['status']));
    const cancelled = cancelQueue({ rows: list, cancelled: new Set() });
    const late = (status: Transfer['status']) => ({ ...row(status), status: 'active' as const });
    // [the row an event is for, shown after Cancel, shown once a run has started]
    const cases: [Transfer, boolean, boolean][] = [
      [late('queued'), false, true],
      [late('active'), false, true],
      [late('verifying'), false, true],
      [late('failed'), true, true], // a finished row stays, and so do its events
      [late('done'), true, true],
      [row('active', 7), true, true], // a path the queue never held
    ];
    const restarted = runStarts(cancelled);
    for (const [r, afterCancel, afterStart] of cases) {
      expect([heard(cancelled, r), heard(restarted, r)], r.name).toEqual([afterCancel, afterStart]);
    }
    expect(cancelled.rows.map((r) => r.status)).toEqual(['done', 'failed']);
    expect(restarted.rows).toBe(cancelled.rows);
    expect(runStarts(restarted)).toBe(restarted);
    // A second Cancel keeps what the first dropped.
    expect(cancelQueue({ rows: [row('active', 9)], cancelled: cancelled.cancelled }).cancelled.size).toBe(4);
  });
});

describe('a queue row', () => {
  it.each([
    ['/Shoot/a.mov', 'a.mov'],
    ['/Shoot/Day 1/', 'Day 1'],
    ['dir/', 'dir'],
    ['/', '/'],
  ])('of the remote path %j is named %j', (path, name) => expect(transferName(path)).toBe(name));

  it('claims a check only when the core reported one', () => {
    // [checksum of the last event, row status, label text, class]
    const cases: [string, Transfer['status'], string, string][] = [
      ['idle', 'queued', 'SHA-256 queued', 'cf-ck-idle'],
      ['idle', 'active', 'SHA-256 queued', 'cf-ck-idle'],
      ['verifying', 'verifying', 'Verifying…', 'cf-ck-run'],
      ['verified', 'done', 'Checksum verified', 'cf-ck-ok'],
      ['idle', 'done', 'Not verified', 'cf-ck-idle'],
      ['mismatch', 'failed', 'Hash mismatch', 'cf-ck-bad'],
      ['unknown', 'done', 'Not verified', 'cf-ck-idle'],
    ];
    for (const [checksum, status, text, cls] of cases) {
      expect(checksumLabelOf(checksum, status), `${checksum} ${status}`).toMatchObject({ text, cls });
    }
    // Rows queued before the copy is sent claim nothing, whatever the Verify setting.
    expect([preQueuedRow('/a.mov', 5, false).checksum, preQueuedRow('/a.mov', 5, true).checksum]).toEqual(['idle', 'idle']);
  });

  it('shows a row percent capped at 100, and 0 for an empty file until done', () => {
    const cases: [Transfer, number][] = [
      [row('active', 200, 50), 25],
      [row('active', 100, 150), 100],
      [row('active', 0, 0), 0],
      [row('done', 0, 0), 100],
    ];
    for (const [r, pct] of cases) expect(rowPercent(r), r.name).toBe(pct);
  });
});
