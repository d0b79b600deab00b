// Pure rules of the Watches view: scan states and the "watch-scan" message flow, state
// counts, grouping by folder, the status line's case, relative times, and the save queue
// that keeps saves of the watch list from overlapping (the newest list always wins).

import { lastSegment } from '../../lib/paths';
import type { ProviderId, WatchScanMessage } from '../../lib/types';
import type { WatchDir } from './watchDirs';

/** The remote side of the Browser's folders: their provider and, for Frame.io, their share. */
export interface FolderSide {
  provider: ProviderId;
  shareLink?: string;
}

/** The provider of a record saved without one: used for scans, sync runs and polls alike. */
export const DEFAULT_WATCH_PROVIDER: ProviderId = 'dropbox';

export function watchProviderOf(watch: WatchDir | FolderSide): ProviderId {
  return watch.provider ?? DEFAULT_WATCH_PROVIDER;
}

/** What the page reaches now: the run mode, the providers signed in and the active share. */
export interface Reach {
  live: boolean;
  signedIn: ReadonlySet<ProviderId>;
  /** The link of the active Frame.io share, or null. */
  share: string | null;
}

/**
 * Why a watch (or the Browser's folders) can be neither scanned nor synced now, or null when
 * it can: preview mode, its provider signed out, or (Frame.io) another share than its own
 * active. A Frame.io watch that has no share yet waits until it is bound to one.
 */
export type Unreachable =
  | { kind: 'preview' }
  | { kind: 'signedOut'; provider: ProviderId }
  | { kind: 'otherShare'; link: string | null };

export function unreachableOf(watch: WatchDir | FolderSide, reach: Reach): Unreachable | null {
  if (!reach.live) return { kind: 'preview' };
  const provider = watchProviderOf(watch);
  if (provider === 'frameio' && watch.shareLink !== undefined && watch.shareLink !== reach.share) {
    return { kind: 'otherShare', link: watch.shareLink };
  }
  if (!reach.signedIn.has(provider)) return { kind: 'signedOut', provider };
  if (provider === 'frameio' && watch.shareLink === undefined) return { kind: 'otherShare', link: null };
  return null;
}

/** Why a watch cannot run now, in words; `shareName` names a Frame.io share by its link. */
export function unreachableText(why: Unreachable, providerName: (id: ProviderId) => string, shareName: (link: string) => string): string {
  switch (why.kind) {
    case 'preview':
      return 'File-level status is available in the desktop app.';
    case 'signedOut':
      return `Connect your ${providerName(why.provider)} to check and sync this watch.`;
    case 'otherShare':
      return why.link === null
        ? 'This watch waits for its Frame.io share.'
        : `This watch belongs to the Frame.io share “${shareName(why.link)}”. Pick that share to check and sync it.`;
  }
}

/**
 * "duplicate": a later file of one local path, which the first file of that path owns; never
 * copied. "refused": a file the run refuses without a request (its name or its local way),
 * for the reason in `message`. Neither is pending nor synced: both are not copied.
 */
export type FileState = 'checking' | 'new' | 'changed' | 'synced' | 'duplicate' | 'refused';

export interface WatchFile {
  path: string;
  name: string;
  size: number;
  state: FileState;
  destPath?: string;
  /** Why a "refused" file is not copied. */
  message?: string;
}

/** A file's settled state, with the reason of a refusal. */
interface Settled {
  state: FileState;
  message?: string;
}

const settledOf = (msg: { state: FileState; message?: string }): Settled =>
  msg.state === 'refused' && typeof msg.message === 'string' ? { state: msg.state, message: msg.message } : { state: msg.state };

export interface WatchScanState {
  loading: boolean;
  error: string | null;
  files: WatchFile[] | null;
  /** A sync run of the watch ended after this scan settled: the run's result is the newer fact. */
  older?: true;
}

export const NO_SCAN: WatchScanState = { loading: false, error: null, files: null };

/** The state of a run of a watch; `outcome` tells the line's colour of the last result. */
export interface WatchRunStatus {
  syncing?: boolean;
  lastResult?: string;
  lastRunMs?: number;
  outcome?: 'ok' | 'partial' | 'failed';
}

/** A scan message applied to the current scan's state; other kinds change nothing. */
export function applyScanMessage(state: WatchScanState, msg: WatchScanMessage): WatchScanState {
  if (msg.kind === 'list' && Array.isArray(msg.files)) {
    const files = msg.files.map((f) => ({ path: f.path, name: f.name, size: f.size, state: 'checking' as const }));
    return { ...state, loading: true, error: null, files };
  }
  if (msg.kind === 'file' && state.files !== null) return settleFiles(state, new Map([[msg.path, settledOf(msg)]]));
  return state;
}

/**
 * The files with the states of `settled`, by path. Two remote files of one path are told
 * apart by their place: the first of the path owns its local path and takes its state; a
 * "duplicate" is each later one's.
 */
function settleFiles(state: WatchScanState, settled: ReadonlyMap<string, Settled>): WatchScanState {
  if (settled.size === 0 || state.files === null) return state;
  const seen = new Set<string>();
  const files = state.files.map((f) => {
    const next = settled.get(f.path);
    const first = !seen.has(f.path);
    seen.add(f.path);
    if (next === undefined || first === (next.state === 'duplicate')) return f;
    const { message: _was, ...rest } = f;
    return { ...rest, ...next };
  });
  return { ...state, files };
}

/**
 * Messages applied in order, as one at a time would be, with the "file" messages between two
 * "list" messages applied in one pass over the list.
 */
export function applyScanMessages(state: WatchScanState, msgs: readonly WatchScanMessage[]): WatchScanState {
  let s = state;
  // Of one path, the owner's state and the duplicates' are kept apart.
  let settled = new Map<string, Settled>();
  let duplicates = new Map<string, Settled>();
  const settle = () => {
    s = settleFiles(settleFiles(s, settled), duplicates);
    settled = new Map();
    duplicates = new Map();
  };
  for (const msg of msgs) {
    if (msg.kind === 'file') {
      if (s.files !== null) (msg.state === 'duplicate' ? duplicates : settled).set(msg.path, settledOf(msg));
    } else {
      settle();
      s = applyScanMessage(s, msg);
    }
  }
  settle();
  return s;
}

export interface StateCountsOf {
  new: number;
  changed: number;
  checking: number;
  synced: number;
  /** Files the run does not copy: later files of one local path, and files it refuses. */
  notCopied: number;
  total: number;
  pending: number;
}

export function countStates(files: readonly { state: string }[]): StateCountsOf {
  let n = 0;
  let c = 0;
  let k = 0;
  let d = 0;
  for (const f of files) {
    if (f.state === 'new') n++;
    else if (f.state === 'changed') c++;
    else if (f.state === 'checking') k++;
    else if (f.state === 'duplicate' || f.state === 'refused') d++;
  }
  return { new: n, changed: c, checking: k, synced: files.length - n - c - k - d, notCopied: d, total: files.length, pending: n + c };
}

/** The folder of `path` below `root` (case-insensitive prefix), "" for the root itself. */
export function relativeFolder(path: string, root: string): string {
  let rest = path.replace(/^\/+/, '');
  const r = root.replace(/^\/+/, '').replace(/\/+$/, '');
  const lower = rest.toLowerCase();
  const lr = r.toLowerCase();
  if (r !== '' && lower.startsWith(lr + '/')) rest = rest.slice(r.length + 1);
  else if (r !== '' && lower === lr) rest = '';
  const cut = rest.lastIndexOf('/');
  return cut < 0 ? '' : rest.slice(0, cut);
}

/** Files whose name holds the filter, grouped by folder; groups sorted by folder text. */
export function groupFiles(files: readonly WatchFile[], root: string, filter: string) {
  const needle = filter.toLowerCase();
  const shown = filter === '' ? files : files.filter((f) => f.name.toLowerCase().includes(needle));
  const groups = new Map<string, WatchFile[]>();
  for (const f of shown) {
    const key = relativeFolder(f.path, root);
    const list = groups.get(key);
    if (list) list.push(f);
    else groups.set(key, [f]);
  }
  return [...groups.entries()]
    .sort(([a], [b]) => a.localeCompare(b))
    .map(([folder, list]) => ({ folder, files: list }));
}

const roundHalfUp = (x: number) => Math.floor(x + 0.5);

/** "just now", then minutes, hours and days ago (halves rounded up). */
export function formatRelativeTime(ms: number, now: number = Date.now()): string {
  const s = Math.max(0, roundHalfUp((now - ms) / 1000));
  if (s < 60) return 'just now';
  const m = roundHalfUp(s / 60);
  if (m < 60) return `${m}m ago`;
  const h = roundHalfUp(m / 60);
  if (h < 24) return `${h}h ago`;
  return `${roundHalfUp(h / 24)}d ago`;
}

/** What the status line of a watch shows: its case, the text, and a tooltip or time. */
export type StatusLine =
  | { kind: 'syncing'; text: string }
  | { kind: 'checking'; text: string }
  | { kind: 'failed'; text: string; title: string }
  | { kind: 'uptodate'; text: string }
  | { kind: 'pending'; text: string }
  | { kind: 'result'; text: string; tone: 'success' | 'warning' | 'danger'; when: string | null }
  | { kind: 'never'; text: string };

export function watchStatusLine(run: WatchRunStatus, scan: WatchScanState, now: number = Date.now()): StatusLine {
  const c = scan.files !== null ? countStates(scan.files) : null;
  if (run.syncing) return { kind: 'syncing', text: 'Syncing…' };
  if (scan.loading || (c !== null && c.checking > 0)) {
    return { kind: 'checking', text: c !== null ? `Checking ${c.total - c.checking}/${c.total}` : 'Checking…' };
  }
  // The newest fact: a run that ended after the last scan tells its result, until a newer scan.
  const scanned = scan.older !== true || run.lastResult === undefined;
  if (scanned && scan.error !== null) return { kind: 'failed', text: 'Check failed', title: scan.error };
  if (scanned && c !== null && c.pending === 0) return { kind: 'uptodate', text: `Up to date · ${c.total} files` };
  if (scanned && c !== null) {
    const parts = [c.new > 0 ? `${c.new} new` : '', c.changed > 0 ? `${c.changed} changed` : ''];
    return { kind: 'pending', text: parts.filter((p) => p !== '').join(' · ') };
  }
  if (run.lastResult !== undefined) {
    const tone = run.outcome === 'failed' ? 'danger' : run.outcome === 'partial' ? 'warning' : 'success';
    const when = run.lastRunMs !== undefined ? formatRelativeTime(run.lastRunMs, now) : null;
    return { kind: 'result', text: run.lastResult, tone, when };
  }
  return { kind: 'never', text: 'Not checked yet' };
}

/** Whether a watch's line tells a failure, a failed check or a failed run: the dock's watch summary counts it failed. */
export const lineTellsFailure = (line: StatusLine) => line.kind === 'failed' || (line.kind === 'result' && line.tone === 'danger');

/** The display name of a watched folder: its last segment, else the provider's name. */
export function remoteNameOf(remotePath: string, providerName: string): string {
  return lastSegment(remotePath) ?? providerName;
}

/**
 * Serialises saves: one in flight at a time; a save asked for meanwhile replaces any older
 * waiting one, so the last list given is the last one written. Failures are swallowed.
 */
export function createSaveQueue<T>(save: (value: T) => Promise<unknown>) {
  let inFlight = false;
  let waiting: { value: T } | null = null;
  const run = (value: T) => {
    inFlight = true;
    save(value)
      .catch(() => undefined)
      .then(() => {
        inFlight = false;
        const next = waiting;
        waiting = null;
        if (next !== null) run(next.value);
      });
  };
  return (value: T) => {
    if (inFlight) waiting = { value };
    else run(value);
  };
}

/** A random UUID (version 4), also where the page is not a secure context. */
export function newUuid(): string {
  const c = globalThis.crypto;
  if (typeof c?.randomUUID === 'function') {
    try {
      return c.randomUUID();
    } catch {
      // Not a secure context: built from random bytes below.
    }
  }
  const b = new Uint8Array(16);
  c.getRandomValues(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}
