import { describe, expect, it } from 'vitest';
import { deviceLabel, formatEta, formatLocalTime, formatSize, formatSpeed, kindFromName } from './format';

const KiB = 1024;
const MiB = 1024 * KiB;
const GiB = 1024 * MiB;

describe('formatSize', () => {
  it.each([
    [undefined, '—'],
    [null, '—'],
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [10_480_000, '10.0 MB'],
    [10 * MiB, '10 MB'],
    [9.95 * GiB, '9.9 GB'],
    [12.5 * GiB, '13 GB'],
    [5 * 1024 * GiB, '5120 GB'],
  ])('shows %s bytes as %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe('formatSpeed, formatEta and formatLocalTime', () => {
  it.each([
    [0, '0.0 MB/s'],
    [1.5 * MiB, '1.5 MB/s'],
    [123.45 * MiB, '123.5 MB/s'],
  ])('formatSpeed(%s) is %s', (bps, text) => expect(formatSpeed(bps)).toBe(text));

  it.each([
    [3725, '62:05'],
    [0, '0:00'],
    [59.9, '0:59'],
    [61, '1:01'],
    [-1, '—'],
    [Infinity, '—'],
    [NaN, '—'],
  ])('formatEta(%s) is %s', (s, text) => expect(formatEta(s)).toBe(text));

  it('writes the local date and time padded to two digits', () => {
    const t = new Date(2024, 4, 1, 9, 7, 30).getTime() / 1000;
    expect(formatLocalTime(t)).toBe('2024-05-01 09:07');
  });
});

describe('kindFromName', () => {
  it.each([
    ['clip.MOV', 'video'],
    ['mix.wav', 'audio'],
    ['photo.dng', 'image'],
    ['bundle.tar.gz', 'archive'],
    ['budget.numbers', 'sheet'],
    ['deck.key', 'doc'],
    ['README.md', 'text'],
    ['notes', 'text'],
    ['.profile', 'text'],
    ['weird.xyz', 'text'],
  ])('%s is %s', (name, kind) => expect(kindFromName(name)).toBe(kind));
});

describe('deviceLabel', () => {
  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'This PC'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'This Mac'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'This computer'],
  ])('%s gives %s', (userAgent, label) => expect(deviceLabel({ userAgent })).toBe(label));
});
