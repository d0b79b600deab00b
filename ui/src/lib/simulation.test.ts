import { describe, expect, it } from 'vitest';
import type { FileRow } from './rows';
import type { Transfer } from './transfer';
import { findSampleNode, REMOTE_SAMPLE } from './sampleTree';
import { queueSimulatedTransfers, rowsForChoice, simulateTick, splitPreviewCopy, tickSeconds } from './simulation';

const MiB = 1024 * 1024;
const half = () => 0.5;
const sampleRow = (path: string) => findSampleNode(REMOTE_SAMPLE, path, 'none') as FileRow;
const file = (name: string, size?: number): FileRow => ({ name, kind: 'video', mod: '', path: name, id: `r:${name}`, size });
const queue = (rows: FileRow[], verify = true, list: Transfer[] = []) =>
  queueSimulatedTransfers(list, rows, { choice: 'overwrite', threads: 16, verify, now: 5, random: half });

describe('the simulated copy', () => {
  it('splits changed files with a local twin from fresh rows', () => {
    const rows = ['B002_C011_Crowd.mp4', 'A001_C003_Mainstage.mov', 'Timecode_Notes.txt'].map((n) => sampleRow(`Festival 2026/Video/${n}`));
    const prompt = splitPreviewCopy(rows, 'Festival 2026/Video');
    expect(prompt.conflicts.map((r) => [r.name, r.localSize, r.localMod])).toEqual([
      ['B002_C011_Crowd.mp4', 3.1 * 1024 * MiB, '2026-06-12 16:40'],
      ['Timecode_Notes.txt', 3 * 1024, '2026-06-13 23:10'],
    ]);
    expect(prompt.fresh.map((r) => r.name)).toEqual(['A001_C003_Mainstage.mov']);
    expect(rowsForChoice(prompt, 'skip').map((r) => r.name)).toEqual(['A001_C003_Mainstage.mov']);
    expect(rowsForChoice(prompt, 'archive')).toHaveLength(3);
  });

  it('queues rows with at most 8 bars, 1 MiB for an unknown size, and three active', () => {
    const list = queue([file('a', 0), file('b', 10), file('c', 10), file('d', 10)], false);
    expect(list.map((r) => [r.id, r.status, r.size, r.checksum, r.threads.length])).toEqual([
      ['t:r:a:5:0', 'active', MiB, 'verified', 8],
      ['t:r:b:5:1', 'active', 10, 'verified', 8],
      ['t:r:c:5:2', 'active', 10, 'verified', 8],
      ['t:r:d:5:3', 'queued', 10, 'verified', 8],
    ]);
    expect(list[0].baseSpeed).toBe(27 * MiB);
    expect(list[0].threads[0].rate).toBeCloseTo(0.23);
  });

  it('ticks: rows finish, verify for 900 ms, and the fourth waits until one is done', () => {
    let list = queue([file('a', MiB), file('b', 100 * MiB), file('c', 100 * MiB), file('d', MiB)]);
    list = simulateTick(list, { now: 1000, dt: 0.12, verify: true, random: half });
    expect(list.map((r) => r.status)).toEqual(['verifying', 'active', 'active', 'queued']);
    expect([list[0].checksum, list[0].verifyAt, list[0].transferred]).toEqual(['verifying', 1900, MiB]);
    expect(list[1].transferred).toBeCloseTo(27 * MiB * 0.12);
    list = simulateTick(list, { now: 1899, dt: 0.12, verify: false, random: half });
    expect(list.map((r) => r.status)).toEqual(['verifying', 'active', 'active', 'queued']);
    list = simulateTick(list, { now: 1900, dt: 0.12, verify: false, random: half });
    expect(list.map((r) => r.status)).toEqual(['done', 'active', 'active', 'queued']);
    list = simulateTick(list, { now: 2000, dt: 0.12, verify: false, random: half });
    expect(list.map((r) => [r.status, r.checksum])).toEqual([
      ['done', 'verified'],
      ['active', 'idle'],
      ['active', 'idle'],
      ['done', 'verified'],
    ]);
    const still = list.map((r) => ({ ...r, status: 'done' as const }));
    expect(simulateTick(still, { now: 3000, dt: 0.12, verify: true, random: half })).toBe(still);
  });

  it('counts at most half a second per tick, and 0.12 s when no time passed', () => {
    const cases: [number, number, number][] = [
      [1120, 1000, 0.12],
      [1300, 1000, 0.3],
      [9000, 1000, 0.5],
      [1000, 1000, 0.12],
      [900, 1000, 0.12],
    ];
    for (const [now, last, dt] of cases) expect(tickSeconds(now, last), `${now}-${last}`).toBeCloseTo(dt);
  });
});
