// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { readStored, removeStored, writeStored } from '../../lib/storage';
import { sanitizeWatchDirs } from './watchDirs';

const good = { id: 'w1', provider: 'onedrive', remotePath: '/Shoot', remoteName: 'Shoot', dest: '/m', mode: 'show', subfolders: true, archive: false };

describe('sanitizeWatchDirs', () => {
  it.each([
    [null, []],
    [{ id: 'w1' }, []],
    ['[]', []],
    [42, []],
  ])('gives an empty list for the saved value %j', (saved, list) => expect(sanitizeWatchDirs(saved)).toEqual(list));

  it('keeps good records and skips records that are not objects with a text id', () => {
    const saved = [good, null, 7, 'w2', [], { id: 3 }, { remotePath: '/x' }, { id: 'w4' }];
    expect(sanitizeWatchDirs(saved)).toEqual([
      good,
      { id: 'w4', remotePath: '', remoteName: '', dest: '', subfolders: false },
    ]);
  });

  it('drops a provider it does not know, so the record counts as having none', () => {
    expect(sanitizeWatchDirs([{ ...good, provider: 'gdrive' }])[0].provider).toBeUndefined();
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
