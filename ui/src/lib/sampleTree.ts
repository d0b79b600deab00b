// The two sample trees of the preview mode (remote and local, both rooted at
// "Festival 2026"), their derived paths, ids and checksums, and the lookups the panes use.
// Built once when the page loads; never changed.

import { kindFromName } from './format';
import type { FileRow, SampleState } from './rows';
import { sampleChecksum } from './sampleChecksum';

export const SAMPLE_ROOT = 'Festival 2026';
export const SAMPLE_ACCOUNT = 'demo@quarlane.example';
export const SAMPLE_LOCAL_PREFIX = '/Volumes/Media/';

const KiB = 1024;
const MiB = 1024 * KiB;
const GiB = 1024 * MiB;

interface SampleSpec {
  name: string;
  size?: number;
  mod?: string;
  state?: SampleState;
  count?: number;
  archived?: number;
  archiveFolder?: boolean;
  children?: SampleSpec[];
}

export interface SampleNode extends FileRow {
  children?: SampleNode[];
}

const f = (name: string, size: number, mod: string, state: SampleState, archived?: number): SampleSpec =>
  archived === undefined ? { name, size, mod, state } : { name, size, mod, state, archived };

const REMOTE_SPEC: SampleSpec = {
  name: SAMPLE_ROOT,
  children: [
    {
      name: 'Video', mod: '2026-06-15 10:30', count: 6, state: 'changed',
      children: [
        f('A001_C003_Mainstage.mov', 14.2 * GiB, '2026-06-14 21:47', 'new'),
        f('A001_C004_Mainstage.mov', 9.8 * GiB, '2026-06-14 22:15', 'new'),
        f('B002_C011_Crowd.mp4', 3.4 * GiB, '2026-06-14 19:02', 'changed'),
        f('Drone_Sunset_4K.mp4', 6.1 * GiB, '2026-06-13 20:41', 'synced'),
        f('Interview_Headliner.mxf', 11.7 * GiB, '2026-06-15 10:05', 'synced'),
        f('Timecode_Notes.txt', 4 * KiB, '2026-06-15 10:30', 'changed'),
      ],
    },
    {
      name: 'Audio', mod: '2026-06-14 23:58', count: 4, state: 'changed',
      children: [
        f('Mainstage_Mix_L.wav', 1.2 * GiB, '2026-06-14 23:58', 'new'),
        f('Mainstage_Mix_R.wav', 1.2 * GiB, '2026-06-14 23:58', 'synced'),
        f('Ambience_Field.flac', 412 * MiB, '2026-06-14 17:20', 'changed'),
        f('Crowd_Cheer.mp3', 18 * MiB, '2026-06-13 21:05', 'synced'),
      ],
    },
    {
      name: 'Photos', mod: '2026-06-15 08:12', count: 6, state: 'new',
      children: [
        { name: 'RAW Backup', mod: '2026-06-15 08:12', count: 218, state: 'new', children: [] },
        f('DSC_0412.nef', 48 * MiB, '2026-06-14 20:31', 'synced'),
        f('DSC_0413.nef', 47 * MiB, '2026-06-14 20:32', 'new'),
        f('Backstage_01.jpg', 8.4 * MiB, '2026-06-14 18:44', 'changed'),
        f('Poster_Final.png', 22 * MiB, '2026-06-10 12:00', 'synced'),
        f('Contact_Sheet.pdf', 3.1 * MiB, '2026-06-15 08:10', 'new'),
      ],
    },
    {
      name: 'Documents', mod: '2026-06-12 16:03', count: 4, state: 'changed',
      children: [
        f('Run_of_Show.xlsx', 86 * KiB, '2026-06-12 16:03', 'changed'),
        f('Crew_List.csv', 12 * KiB, '2026-06-09 09:30', 'synced'),
        f('Stage_Plot.pdf', 2.4 * MiB, '2026-06-08 14:22', 'synced'),
        f('Press_Kit.zip', 312 * MiB, '2026-06-11 11:45', 'new'),
      ],
    },
    { name: 'Proxies', mod: '2026-06-15 09:40', count: 12, state: 'new', children: [] },
    f('Festival_Brief.docx', 640 * KiB, '2026-06-01 10:15', 'synced'),
    f('Schedule.md', 9 * KiB, '2026-06-14 07:50', 'changed'),
    f('Logo_Pack.zip', 54 * MiB, '2026-06-05 13:30', 'new'),
  ],
};

const LOCAL_SPEC: SampleSpec = {
  name: SAMPLE_ROOT,
  children: [
    {
      name: 'Video', mod: '2026-06-14 09:12', count: 4, state: 'synced',
      children: [
        f('B002_C011_Crowd.mp4', 3.1 * GiB, '2026-06-12 16:40', 'synced', 1),
        f('Drone_Sunset_4K.mp4', 6.1 * GiB, '2026-06-13 20:41', 'synced'),
        f('Interview_Headliner.mxf', 11.7 * GiB, '2026-06-15 10:05', 'synced'),
        f('Timecode_Notes.txt', 3 * KiB, '2026-06-13 23:10', 'synced'),
      ],
    },
    {
      name: 'Audio', mod: '2026-06-14 09:12', count: 3, state: 'synced',
      children: [
        f('Mainstage_Mix_R.wav', 1.2 * GiB, '2026-06-14 23:58', 'synced'),
        f('Ambience_Field.flac', 398 * MiB, '2026-06-12 11:02', 'synced', 2),
        f('Crowd_Cheer.mp3', 18 * MiB, '2026-06-13 21:05', 'synced'),
      ],
    },
    {
      name: 'Documents', mod: '2026-06-10 18:30', count: 3, state: 'synced',
      children: [
        f('Run_of_Show.xlsx', 81 * KiB, '2026-06-10 18:30', 'synced', 1),
        f('Crew_List.csv', 12 * KiB, '2026-06-09 09:30', 'synced'),
        f('Stage_Plot.pdf', 2.4 * MiB, '2026-06-08 14:22', 'synced'),
      ],
    },
    { name: '_Archive', mod: '2026-06-14 09:12', count: 7, state: 'synced', archiveFolder: true, children: [] },
    f('Festival_Brief.docx', 640 * KiB, '2026-06-01 10:15', 'synced'),
    f('Schedule.md', 8 * KiB, '2026-06-11 19:25', 'synced'),
  ],
};

function build(sample: SampleSpec, parentPath: string | null, idPrefix: 'r:' | 'l:'): SampleNode {
  const path = parentPath === null ? sample.name : `${parentPath}/${sample.name}`;
  const isFolder = sample.children !== undefined;
  const node: SampleNode = {
    name: sample.name,
    kind: isFolder ? 'folder' : kindFromName(sample.name),
    mod: sample.mod ?? '',
    path,
    id: idPrefix + path,
  };
  if (sample.size !== undefined) node.size = sample.size;
  if (sample.state !== undefined) node.state = sample.state;
  if (sample.count !== undefined) node.count = sample.count;
  if (sample.archived !== undefined) node.archived = sample.archived;
  if (sample.archiveFolder) node.archiveFolder = true;
  if (isFolder) {
    node.children = (sample.children ?? []).map((c) => build(c, path, idPrefix));
  } else {
    node.sha = sampleChecksum(path + String(sample.size));
    if (idPrefix === 'r:' && sample.state === 'changed') node.shaPrev = sampleChecksum(`${path}prev`);
  }
  return node;
}

export const REMOTE_SAMPLE: SampleNode = build(REMOTE_SPEC, null, 'r:');
export const LOCAL_SAMPLE: SampleNode = build(LOCAL_SPEC, null, 'l:');

/** The remote path that the preview mode opens first: the sample root's "Video" folder. */
export const SAMPLE_START_PATH = `${SAMPLE_ROOT}/Video`;

/**
 * The node at a sample path ("Festival 2026/Video"). An empty path or the root's name gives
 * the root; a name not found gives the root (`missing` "root") or null (`missing` "none").
 */
export function findSampleNode(
  tree: SampleNode,
  path: string,
  missing: 'root' | 'none',
): SampleNode | null {
  if (path === '' || path === tree.name) return tree;
  let node: SampleNode = tree;
  for (const name of path.split('/').slice(1)) {
    const next = node.children?.find((c) => c.name === name);
    if (!next) return missing === 'root' ? tree : null;
    node = next;
  }
  return node;
}

/** The local sample node shown for a `localSubPath`, or null when it does not exist. */
export function localSampleNode(localSubPath: string): SampleNode | null {
  const path = localSubPath === '' ? SAMPLE_ROOT : `${SAMPLE_ROOT}/${localSubPath}`;
  return findSampleNode(LOCAL_SAMPLE, path, 'none');
}

/** The `localSubPath` for a navigation target inside the local sample tree. */
export function previewLocalSubPath(target: string): string {
  if (target === SAMPLE_ROOT) return '';
  if (target.startsWith(`${SAMPLE_ROOT}/`)) return target.slice(SAMPLE_ROOT.length + 1);
  return target.replace(/^\/+/, '');
}
