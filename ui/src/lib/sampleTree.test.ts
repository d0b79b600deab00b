import { describe, expect, it } from 'vitest';
import { sampleChecksum } from './sampleChecksum';
import {
  LOCAL_SAMPLE,
  REMOTE_SAMPLE,
  SAMPLE_ROOT,
  findSampleNode,
  localSampleNode,
  previewLocalSubPath,
} from './sampleTree';

describe('sampleChecksum', () => {
  // Vectors computed independently of this code.
  it.each([
    ['', '5ab2c2f32834'],
    ['a', '4a5fa437dbeb'],
    ['Festival 2026/Video/Timecode_Notes.txt4096', '4c6fa0c30ecb'],
    ['Festival 2026/Video/B002_C011_Crowd.mp4prev', 'df02da2d4e81'],
    ['Festival 2026/Audio/Mainstage_Mix_L.wav1288490188.8', '2e0361cf4142'],
    ['é✓😀', '509933954121'],
  ])('of %j is %s', (text, hex) => expect(sampleChecksum(text)).toBe(hex));
});

describe('sample trees', () => {
  it('derive paths, ids and checksums from the root down', () => {
    const notes = findSampleNode(REMOTE_SAMPLE, 'Festival 2026/Video/Timecode_Notes.txt', 'root');
    expect(notes).toMatchObject({
      path: 'Festival 2026/Video/Timecode_Notes.txt',
      id: 'r:Festival 2026/Video/Timecode_Notes.txt',
      kind: 'text',
      sha: '4c6fa0c30ecb',
      shaPrev: sampleChecksum('Festival 2026/Video/Timecode_Notes.txtprev'),
    });
    const mix = findSampleNode(REMOTE_SAMPLE, 'Festival 2026/Audio/Mainstage_Mix_L.wav', 'root');
    expect(mix?.sha).toBe('2e0361cf4142'); // the size's fraction is part of the text
    expect(localSampleNode('Video')?.id).toBe('l:Festival 2026/Video');
  });

  it('have the shape the preview shows', () => {
    const root = REMOTE_SAMPLE.children ?? [];
    expect(root.filter((n) => n.kind === 'folder')).toHaveLength(5);
    expect(root.filter((n) => n.kind !== 'folder')).toHaveLength(3);
    expect(LOCAL_SAMPLE.children?.find((n) => n.archiveFolder)).toMatchObject({ name: '_Archive', count: 7 });
  });

  it.each([
    ['', 'root', SAMPLE_ROOT],
    [SAMPLE_ROOT, 'root', SAMPLE_ROOT],
    ['Festival 2026/Photos/RAW Backup', 'root', 'RAW Backup'],
    ['Festival 2026/Nope', 'root', SAMPLE_ROOT],
    ['Festival 2026/Nope', 'none', null],
  ] as const)('findSampleNode(%j, %s) is %s', (path, missing, name) => {
    expect(findSampleNode(REMOTE_SAMPLE, path, missing)?.name ?? null).toBe(name);
  });

  it.each([
    ['Festival 2026', ''],
    ['Festival 2026/Video', 'Video'],
    ['Festival 2026/Video/Day 1', 'Video/Day 1'],
    ['//Audio', 'Audio'],
    ['', ''],
  ])('preview navigation to %j opens %j', (target, sub) => expect(previewLocalSubPath(target)).toBe(sub));
});
