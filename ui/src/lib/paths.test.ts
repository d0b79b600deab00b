import { describe, expect, it } from 'vitest';
import { absoluteFolderOf, destRootLabel, joinPath, lastSegment, localCrumbs, localSubPathFor, remoteCrumbs } from './paths';

describe('joinPath', () => {
  it.each([
    ['/home/ana/Media', 'Shoot/Day1', '/home/ana/Media/Shoot/Day1'],
    ['/home/ana/Media/', '/Shoot', '/home/ana/Media/Shoot'],
    ['/home/ana/Media', '', '/home/ana/Media'],
    ['/home/ana/Media/', '//', '/home/ana/Media/'],
    ['/', 'x', '/x'],
    ['D:\\', '', 'D:\\'],
    ['D:\\', 'Shoot', 'D:\\Shoot'],
    ['D:\\Media\\', 'Shoot/Day1', 'D:\\Media\\Shoot\\Day1'],
  ])('joins %j and %j into %j', (base, rel, joined) => expect(joinPath(base, rel)).toBe(joined));
});

describe('absoluteFolderOf', () => {
  it.each([
    ['/home/ana/Media', '/home/ana/Media'],
    ['  /home/ana/Media \t', '/home/ana/Media'],
    ['/', '/'],
    ['D:\\Media', 'D:\\Media'],
    ['d:/Media', 'd:/Media'],
    ['\\\\server\\share', '\\\\server\\share'],
    ['', null],
    ['   ', null],
    ['Media/Shoot', null],
    ['./Media', null],
    ['~/Media', null],
    ['D:', null],
    ['D:Media', null],
    ['\\Media', null],
    [null, null],
  ])('reads %j as %j', (text, folder) => expect(absoluteFolderOf(text)).toBe(folder));
});

describe('local navigation', () => {
  it.each([
    ['/home/ana/Media', '/home/ana/Media', ''],
    ['/home/ana/Media/', '/home/ana/Media', ''],
    ['/home/ana/Media', '/home/ana/Media/Shoot/Day1', 'Shoot/Day1'],
    ['/home/ana/Media', 'Shoot', 'Shoot'],
    ['/home/ana/Media', '', ''],
    ['/home/ana/Media', '/elsewhere/x', 'elsewhere/x'],
    ['D:\\Media', 'D:\\Media\\Shoot\\Day1', 'Shoot/Day1'],
    ['D:\\', 'D:\\Shoot', 'Shoot'],
    ['D:\\', 'D:', ''],
    ['D:\\Media', 'Shoot/Day1', 'Shoot/Day1'],
  ])('under %j, %j opens %j', (root, target, sub) => expect(localSubPathFor(root, target)).toBe(sub));

  it.each([
    [null, 'Destination'],
    ['D:\\', 'D:'],
    ['/home/ana/Media/', 'Media'],
    ['/', 'Destination'],
  ])('the root %j is labelled %j', (root, label) => expect(destRootLabel(root)).toBe(label));

  it.each([
    ['', false, null],
    ['/', false, null],
    ['/Shoot/Day 1', false, 'Day 1'],
    ['/Shoot/Day 1/', false, 'Day 1'],
    ['Shoot', false, 'Shoot'],
    ['/Shoot/a\\b.mov', false, 'a\\b.mov'],
    ['D:\\Media\\', true, 'Media'],
    ['/home/ana\\x', true, 'x'],
    ['\\', true, null],
  ] as const)('the last segment of %j (local: %s) is %j', (path, local, last) => expect(lastSegment(path, local)).toBe(last));
});

describe('breadcrumbs', () => {
  it('remote: the provider root alone, and a path below it', () => {
    expect(remoteCrumbs('', 'Dropbox')).toEqual([{ label: 'Dropbox', path: '', last: true }]);
    expect(remoteCrumbs('/A/B', 'Dropbox')).toEqual([
      { label: 'Dropbox', path: '', last: false },
      { label: 'A', path: '/A', last: false },
      { label: 'B', path: '/A/B', last: true },
    ]);
  });

  it('local: the root label, then one crumb per segment', () => {
    expect(localCrumbs('', 'Media')).toEqual([{ label: 'Media', path: '', last: true }]);
    expect(localCrumbs('Shoot/Day1', 'Media')).toEqual([
      { label: 'Media', path: '', last: false },
      { label: 'Shoot', path: 'Shoot', last: false },
      { label: 'Day1', path: 'Shoot/Day1', last: true },
    ]);
  });
});
