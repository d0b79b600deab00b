// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { readStored, removeStored, writeStored } from '../../lib/storage';
import { readWatchList, savedValueOf, watchesOf, withWatch, withoutWatch } from './watchDirs';

const good = { id: 'w1', provider: 'onedrive', remotePath: '/Shoot', remoteName: 'Shoot', dest: '/m', mode: 'show', subfolders: true, archive: false };

describe('reading the saved watch list', () => {
  it.each([
    [null, 'the saved value is not a list but null'],
    [{ id: 'w1' }, 'the saved value is not a list but an object'],
    ['[]', 'the saved value is not a list but a text'],
    [42, 'the saved value is not a list but a number'],
    [true, 'the saved value is not a list but true or false'],
  ])('fails for the saved value %j', (saved, reason) => expect(readWatchList(saved)).toEqual({ ok: false, reason }));

  it('keeps every record in its place; only objects with a text id not seen before are watches', () => {
    const saved = [good, null, 7, 'w2', [], { id: 42 }, { remotePath: '/x' }, { id: 'w4' }, { ...good, dest: '/other' }];
    const reading = readWatchList(saved);
    if (!reading.ok) throw new Error(reading.reason);
    expect(watchesOf(reading.records)).toEqual([good, { id: 'w4', remotePath: '', remoteName: '', dest: '', subfolders: false }]);
    expect(reading.records.filter((r) => r.watch === null)).toHaveLength(7);
    expect(savedValueOf(reading.records)).toEqual(saved);
  });

  it('reads a kept record’s fields it knows and writes back the record as saved, unknown keys and all', () => {
    const odd = { ...good, provider: 'gdrive', subfolders: 'yes', colour: 'red', notes: { by: 'hand' } };
    const reading = readWatchList([odd]);
    if (!reading.ok) throw new Error(reading.reason);
    const [watch] = watchesOf(reading.records);
    expect([watch.provider, watch.subfolders]).toEqual([undefined, false]);
    expect(savedValueOf(reading.records)).toEqual([odd]);
  });

  it('adds at the end and removes only the watch asked for, leaving unread records in their places', () => {
    const reading = readWatchList([{ id: 42 }, good, 'x']);
    if (!reading.ok) throw new Error(reading.reason);
    const added = { ...good, id: 'w9', provider: 'onedrive' as const, mode: 'show' as const };
    const list = withoutWatch(withWatch(reading.records, added), 'w1');
    expect(savedValueOf(list)).toEqual([{ id: 42 }, 'x', added]);
    expect(watchesOf(list)).toEqual([added]);
  });
});

describe('browser storage', () => {
  afterEach(() => vi.restoreAllMocks());

  it('reads back what it wrote and forgets what it removed', () => {
    writeStored('k', 'v');
    expect(readStored('k')).toBe('v');
    removeStored('k');
    expect(readStored('k')).toBeNull();
  });

  it('never throws when the storage does', () => {
    const boom = () => {
      throw new DOMException('denied', 'SecurityError');
    };
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(boom);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(boom);
    vi.spyOn(Storage.prototype, 'removeItem').mockImplementation(boom);
    expect(readStored('k')).toBeNull();
    expect(() => writeStored('k', 'v')).not.toThrow();
    expect(() => removeStored('k')).not.toThrow();
  });
});
