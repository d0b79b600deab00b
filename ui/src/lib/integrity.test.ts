import { describe, expect, it } from 'vitest';
import { deferred } from '../test/fakeBridge';
import type { ProbeResult } from './types';
import { checkIntegrity, createMarkStore, formatDuration, formatFrameRate, verdictOf } from './integrity';

const flush = () => new Promise((r) => setTimeout(r, 0));

/** A pass target whose marks are kept here, with a probe answered by hand. */
function harness() {
  const marks = createMarkStore();
  const calls: { path: string; answer: ReturnType<typeof deferred<ProbeResult>> }[] = [];
  const probe = (path: string) => {
    const answer = deferred<ProbeResult>();
    calls.push({ path, answer });
    return answer.promise;
  };
  const target = { marks, started: new Set<string>() };
  // Every path a pass queued is in its `started` set.
  const written = () => [...target.started].filter((p) => marks.get(p) !== undefined);
  return { target, probe, calls, marks: () => Object.fromEntries(written().map((p) => [p, marks.get(p)])) };
}

describe('verdictOf', () => {
  it.each([
    [{ checked: true, ok: true, issues: [] }, 'ok'],
    [{ checked: true, ok: true }, 'ok'],
    [{ checked: true, ok: true, issues: ["truncated: 'moov' box runs past end of file"] }, 'issues'],
    [{ checked: true, ok: false, issues: ['no moov atom'] }, 'bad'],
    [{ checked: true, ok: false }, 'bad'],
    [{ checked: false, ok: true, issues: ['unsupported brand'] }, 'unchecked'],
    [{ checked: false, ok: true }, 'unchecked'],
    [null, 'unchecked'],
  ])('%j reads as %s', (info, mark) => expect(verdictOf(info as ProbeResult)).toBe(mark));
});

describe('checkIntegrity', () => {
  it('marks every file checking at once, keeps three probes in flight and takes files in order', async () => {
    const h = harness();
    const paths = ['a', 'b', 'c', 'd', 'e'];
    const done = checkIntegrity(paths, h.target, () => true, h.probe);
    expect(h.marks()).toEqual({ a: 'checking', b: 'checking', c: 'checking', d: 'checking', e: 'checking' });
    expect(h.calls.map((c) => c.path)).toEqual(['a', 'b', 'c']);
    h.calls[1].answer.resolve({ checked: true, ok: false });
    await flush();
    expect(h.marks().b).toBe('bad');
    expect(h.calls.map((c) => c.path)).toEqual(['a', 'b', 'c', 'd']);
    h.calls[0].answer.reject('i/o error');
    h.calls[2].answer.resolve({ checked: true, ok: true });
    h.calls[3].answer.resolve({ checked: false, ok: true });
    await flush();
    h.calls[4].answer.resolve({ checked: true, ok: true });
    await done;
    expect(h.calls.map((c) => c.path)).toEqual(paths);
    expect(h.marks()).toEqual({ a: 'unchecked', b: 'bad', c: 'ok', d: 'unchecked', e: 'ok' });
  });

  it('skips files already started in the pass and does nothing when none is left', async () => {
    const h = harness();
    h.target.started.add('a');
    const done = checkIntegrity(['a', 'b'], h.target, () => true, h.probe);
    expect(h.calls.map((c) => c.path)).toEqual(['b']);
    h.calls[0].answer.resolve({ checked: true, ok: true });
    await done;
    await checkIntegrity(['a', 'b'], h.target, () => true, h.probe);
    expect(h.calls).toHaveLength(1);
    expect(h.marks()).toEqual({ b: 'ok' });
  });

  it('writes the marks in place and tells the readers once per write', async () => {
    const h = harness();
    const told: string[] = [];
    h.target.marks.subscribe(() => told.push(JSON.stringify(h.marks())));
    const done = checkIntegrity(['a', 'b'], h.target, () => true, h.probe);
    h.calls[1].answer.resolve({ checked: true, ok: false });
    await flush();
    h.calls[0].answer.resolve({ checked: true, ok: true });
    await done;
    expect(told).toEqual([
      '{"a":"checking","b":"checking"}',
      '{"a":"checking","b":"bad"}',
      '{"a":"ok","b":"bad"}',
    ]);
    h.target.marks.clear();
    expect([h.target.marks.get('a'), told.length]).toEqual([undefined, 4]);
  });

  it('writes nothing once its pass is no longer current', async () => {
    const h = harness();
    let current = true;
    const done = checkIntegrity(['a', 'b', 'c', 'd'], h.target, () => current, h.probe);
    current = false;
    for (const c of h.calls) c.answer.resolve({ checked: true, ok: true });
    await done;
    expect(h.calls).toHaveLength(3); // the workers stop after their running call
    expect(h.marks()).toEqual({ a: 'checking', b: 'checking', c: 'checking', d: 'checking' });
  });
});

describe('formatDuration', () => {
  it.each([
    [3725.5, '1:02:05'],
    [5.5, '0:05.50'],
    [75.3, '1:15.3'],
    [59.999, '0:60.0'],
    [9.999, '0:10.00'],
    [0, '0:00.00'],
    [null, '—'],
    [Number.NaN, '—'],
    [Number.POSITIVE_INFINITY, '—'],
  ])('%s seconds read %s', (secs, text) => expect(formatDuration(secs)).toBe(text));
});

describe('formatFrameRate', () => {
  it.each([
    [23.976024, '23.976 fps'],
    [25, '25 fps'],
    [29.97, '29.97 fps'],
    [59.9400001, '59.94 fps'],
    [null, '—'],
    [undefined, '—'],
  ])('%s reads %s', (fps, text) => expect(formatFrameRate(fps)).toBe(text));
});
