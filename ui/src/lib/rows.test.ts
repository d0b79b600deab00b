import { describe, expect, it } from 'vitest';
import { nextSort } from './sortState';
import {
  filterRows,
  localEntryToRow,
  remoteEntryToRow,
  sortRows,
  toggleAllIds,
  toggleId,
  type FileRow,
  type SortDir,
  type SortKey,
} from './rows';

const file = (name: string, size?: number, mod = ''): FileRow => ({
  name, kind: 'text', size, mod, path: `/${name}`, id: `r:/${name}`,
});
const folder = (name: string): FileRow => ({ name, kind: 'folder', mod: '', path: `/${name}`, id: `r:/${name}` });
const names = (rows: FileRow[]) => rows.map((r) => r.name);

describe('sortRows', () => {
  const rows = [
    file('file10', 5, '2024-01-03 00:00'),
    folder('zeta'),
    file('File2', 10, '2024-01-01 00:00'),
    file('file2', undefined, '2024-01-02 00:00'),
    folder('Alpha'),
    file('émile', 1, '2024-01-04 00:00'),
  ];
  it.each<[SortKey, SortDir, string[]]>([
    ['name', 'asc', ['Alpha', 'zeta', 'émile', 'File2', 'file2', 'file10']],
    ['name', 'desc', ['zeta', 'Alpha', 'file10', 'File2', 'file2', 'émile']],
    ['size', 'asc', ['zeta', 'Alpha', 'file2', 'émile', 'file10', 'File2']],
    ['size', 'desc', ['zeta', 'Alpha', 'File2', 'file10', 'émile', 'file2']],
    ['modified', 'asc', ['zeta', 'Alpha', 'File2', 'file2', 'file10', 'émile']],
  ])('by %s %s puts folders first', (key, dir, expected) => {
    expect(names(sortRows(rows, key, dir))).toEqual(expected);
  });

  it('sorts a copy and leaves the listing as it was', () => {
    const before = names(rows);
    sortRows(rows, 'name', 'asc');
    expect(names(rows)).toEqual(before);
  });

  it.each([
    [{ key: 'name', dir: 'asc' }, 'name', { key: 'name', dir: 'desc' }],
    [{ key: 'name', dir: 'desc' }, 'name', { key: 'name', dir: 'asc' }],
    [{ key: 'name', dir: 'desc' }, 'size', { key: 'size', dir: 'asc' }],
  ] as const)('a heading click on %j with %s gives %j', (state, key, next) => {
    expect(nextSort(state, key)).toEqual(next);
  });
});

describe('filter and selection', () => {
  it('filters by lower-cased name', () => {
    const rows = [file('Crowd.MP4'), file('mix.wav')];
    expect(names(filterRows(rows, 'crowd'))).toEqual(['Crowd.MP4']);
    expect(names(filterRows(rows, ''))).toEqual(['Crowd.MP4', 'mix.wav']);
    expect(filterRows(rows, 'zzz')).toEqual([]);
  });

  it.each([
    [[], 'a', ['a']],
    [['a', 'b'], 'a', ['b']],
  ])('toggling in %j the id %s gives %j', (start, id, after) => {
    expect([...toggleId(new Set(start), id)]).toEqual(after);
  });

  it.each([
    [[], ['a', 'b'], ['a', 'b']],
    [['a'], ['a', 'b'], ['a', 'b']],
    [['a', 'b', 'c'], ['a', 'b'], ['c']],
    [['c'], [], ['c']],
  ])('toggling all of %j with %j gives %j', (start, ids, after) => {
    expect([...toggleAllIds(new Set(start), ids)].sort()).toEqual(after);
  });
});

describe('row mapping', () => {
  it('maps a remote entry, cutting the provider time to minutes; its id is the asset id where it has one, else its path', () => {
    expect(
      remoteEntryToRow({
        path: '/Shoot/A.mov', id: 'asset-1', name: 'A.mov', kind: 'file', size: 42,
        content_hash: 'abc', modified: '2024-05-01T12:34:56Z',
      }),
    ).toEqual({
      name: 'A.mov', kind: 'video', size: 42, mod: '2024-05-01 12:34', path: '/Shoot/A.mov',
      id: 'r:asset-1', rid: 'asset-1', sha: 'abc',
    });
    expect(
      remoteEntryToRow({ path: '/Shoot', id: null, name: 'Shoot', kind: 'folder', size: null, content_hash: null, modified: null }),
    ).toEqual({ name: 'Shoot', kind: 'folder', mod: '', path: '/Shoot', id: 'r:/Shoot' });
  });

  it('maps a local entry; a time of 0 or null shows nothing', () => {
    expect(localEntryToRow({ path: '/m/x.txt', name: 'x.txt', kind: 'file', size: 3, modified: 0 })).toEqual({
      name: 'x.txt', kind: 'text', size: 3, mod: '', path: '/m/x.txt', id: 'l:/m/x.txt',
    });
    expect(localEntryToRow({ path: '/m/d', name: 'd', kind: 'folder', size: null, modified: null }).kind).toBe('folder');
  });
});
