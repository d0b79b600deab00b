// The copy flow's rules: which selected names already exist in the local folder, and the
// plan of one copy (one "start_copy" for the files, one "sync_dir" per folder into a
// same-named subfolder, a queued row per file). `launchCopy` sends a plan
// without waiting; a rejected "start_copy" turns its still-queued rows into failed rows, and
// a rejected "sync_dir" shows as a failed row of its folder. The destinations of the copies
// and runs still running, and of the files they finished, count as existing names, like the
// local listing's.
// A remote name is joined into a local path only when it is a single plain segment, a file
// whose size is unknown is never sent (the engine would write an empty file), and no two
// selected rows are sent to one local path: a provider may list two entries of one name in a
// folder (Frame.io does), and the later ones are shown as not copied instead. A file may
// replace what is at its destination only when the user was asked about it and confirmed
// (`replace`); a folder run is sent with the folder the user chose, beneath which the core
// makes its way down to the run's destination.

import type { SyncDirArgs } from '../../lib/core';
import type { CopyItem, CopyOptions, ProviderId, TransferProgress } from '../../lib/types';
import { failureText } from '../../lib/failure';
import { joinPath, pathJoiner } from '../../lib/paths';
import type { FileRow } from '../../lib/rows';
import { copyOptionsOf, type Settings } from '../../lib/settings';
import { addRows, failQueued, failedFolderRow, failedRow, inFlight, pathOfRowId, preQueuedRow, transferId, type Transfer } from '../../lib/transfer';

/**
 * Rows whose name is exactly (with case) the name of any local entry, whatever the kinds, or
 * whose destination in `folder` is a path that a running copy writes (or a folder above one).
 */
export function conflictsOf(
  rows: readonly FileRow[],
  local: readonly { name: string }[] | null,
  folder = '',
  copying: ReadonlySet<string> = new Set(),
): FileRow[] {
  const names = new Set<string>();
  for (const entry of local ?? []) names.add(entry.name);
  return rows.filter(conflictTest(names, folder, copying));
}

/** The test of `conflictsOf` for one row, given the names in `folder` and the paths being written. */
export function conflictTest(names: ReadonlySet<string>, folder: string, copying: ReadonlySet<string>): (row: FileRow) => boolean {
  if (copying.size === 0) return (row) => names.has(row.name);
  // Each path written and every folder above it.
  const sep = folder.includes('\\') ? '\\' : '/';
  const busy = new Set<string>();
  for (const path of copying) {
    busy.add(path);
    for (let i = path.indexOf(sep, 1); i > 0; i = path.indexOf(sep, i + 1)) busy.add(path.slice(0, i));
  }
  const join = pathJoiner(folder);
  return (row) => names.has(row.name) || busy.has(join(row.name));
}

/** A folder run: a copy's folder, or a sync run of a watch or of the Browser's folders. */
export interface RunTarget {
  remotePath: string;
  dest: string;
}

/**
 * Where this page's copies and runs write: the destinations of the files sent, by transfer
 * row id, the folder runs not yet answered (their files' rows carry only remote paths), and
 * the destinations of files whose copy ended "done" (on disk, whether listed yet or not).
 */
export interface CopyTargets {
  files: Map<string, Set<string>>;
  folders: Set<RunTarget>;
  landed: Set<string>;
}

export const noTargets = (): CopyTargets => ({ files: new Map(), folders: new Set(), landed: new Set() });

/**
 * The local path a run writes a remote file to, as the core maps it: the path below the
 * run's folder (compared with case), else the whole path, under the run's destination. A
 * file outside the run's folder (compared without case, as the providers do) is not the
 * run's: null.
 */
export function runDestOf(run: RunTarget, remotePath: string): string | null {
  const root = run.remotePath === '' || run.remotePath.startsWith('/') ? run.remotePath : `/${run.remotePath}`;
  const within = root === '' || root === '/' || remotePath.toLowerCase().startsWith(`${root.toLowerCase()}/`);
  if (!within) return null;
  const below = root !== '' && remotePath.length > root.length && remotePath.startsWith(root) && remotePath[root.length] === '/';
  return joinPath(run.dest, below ? remotePath.slice(root.length + 1) : remotePath.replace(/^\/+/, ''));
}

/** Every local path that this page's copies and runs write a remote file to. */
function destinationsOf(targets: CopyTargets, remotePath: string): string[] {
  const dests = [...(targets.files.get(transferId(remotePath)) ?? [])];
  for (const run of targets.folders) {
    const dest = runDestOf(run, remotePath);
    if (dest !== null) dests.push(dest);
  }
  return dests;
}

/**
 * The local paths that count as existing beyond the listing: those the page's copies and
 * runs are writing now (their rows are still in flight) and those they have written.
 */
export function copyingPaths(transfers: readonly Transfer[], targets: CopyTargets): Set<string> {
  const paths = new Set(targets.landed);
  for (const row of transfers) {
    if (!inFlight(row)) continue;
    for (const dest of destinationsOf(targets, pathOfRowId(row.id))) paths.add(dest);
  }
  return paths;
}

/** An event as it is heard: a file that ended "done" is on disk at its destinations from now. */
export function noteProgress(targets: CopyTargets, p: TransferProgress) {
  if (p.status !== 'done') return;
  for (const dest of destinationsOf(targets, p.remote_path)) targets.landed.add(dest);
}

/** A listing of `folder` shows its names itself: what it holds need not be remembered. */
export function forgetListed(targets: CopyTargets, folder: string, rows: readonly FileRow[]) {
  if (targets.landed.size === 0) return;
  for (const row of rows) targets.landed.delete(joinPath(folder, row.name));
}

/** Notes the files of a copy about to start; destinations of rows no longer in flight go. */
export function noteFileTargets(targets: CopyTargets, items: readonly CopyItem[], transfers: readonly Transfer[]) {
  const running = new Set(transfers.filter(inFlight).map((r) => r.id));
  for (const id of [...targets.files.keys()]) if (!running.has(id)) targets.files.delete(id);
  for (const item of items) {
    const id = transferId(item.remote_path);
    targets.files.set(id, (targets.files.get(id) ?? new Set()).add(item.dest_path));
  }
}

/** A name that is one plain path segment: not empty, not "." or "..", no "/", "\" or NUL. */
export function isSafeName(name: string): boolean {
  return name !== '' && name !== '.' && name !== '..' && !/[/\\\0]/.test(name);
}

// The core's own text for a name it refuses in a folder run, so both refusals read alike.
export const UNSAFE_NAME = 'i/o error: unsafe file name';
export const SIZE_UNKNOWN = 'size unknown';
export const SAME_NAME = 'another selected file has the same name';

/**
 * The refused row of a selected entry whose local path an earlier selected entry takes (the
 * `n`th such later one). Its id is its own, since the row of the remote path is the sent
 * one's, which the core's events follow.
 */
function sameNameRow(row: FileRow, n: number): Transfer {
  const refused = row.kind === 'folder' ? failedFolderRow(row.path, SAME_NAME, row.name) : failedRow(row.path, row.size ?? 0, SAME_NAME);
  return { ...refused, id: `same-name-${n}:${row.path}` };
}

/**
 * What one press of Copy chose: the rows and the provider they were listed from, the folder
 * they go into (with its label for the conflict question) and the settings of that moment.
 * Everything the copy does later reads this record, never the page's current values.
 */
export interface CopyRequest {
  provider: ProviderId;
  /** The active Frame.io share for a Frame.io copy (the core copies from its active share). */
  share: string | null;
  rows: FileRow[];
  folder: string;
  destLabel: string;
  settings: Settings;
}

/** A request still applies while the page shows its provider, its share and its folder. */
export const requestHolds = (request: CopyRequest, provider: ProviderId, share: string | null, folder: string | null) =>
  request.provider === provider && request.share === share && request.folder === folder;

/**
 * The rows of a copy refused because its folder's names are unknown (its listing failed):
 * copying without them could replace files without asking.
 */
export function unlistedRows(rows: readonly FileRow[], failure: string): Transfer[] {
  return rows.map((row) => failedRow(row.path, row.size ?? 0, `destination folder not listed: ${failure}`));
}

export interface CopyPlan {
  options: CopyOptions;
  provider: ProviderId;
  items: CopyItem[];
  /** One row per item, in item order. */
  queued: Transfer[];
  /** Rows refused before sending, shown as failed. */
  refused: Transfer[];
  folders: SyncDirArgs[];
  /** The selected rows that are sent (as items or folder runs), in order. */
  sent: FileRow[];
}

/** Where a selected row goes (`dest`), or the failed row it is shown as instead (`refused`). */
export type Placement = { row: FileRow; dest: string; refused?: undefined } | { row: FileRow; refused: Transfer };

/**
 * Places the rows of a selection in `target`, one call per row in order: a row is refused for
 * a name that is not one plain segment, a local path an earlier row takes, or a file's
 * unknown size.
 */
export function rowPlacer(target: string): (row: FileRow) => Placement {
  const join = pathJoiner(target);
  // How many selected rows chose each local path so far.
  const chosen = new Map<string, number>();
  return (row): Placement => {
    if (!isSafeName(row.name)) return { row, refused: failedRow(row.path, row.size ?? 0, UNSAFE_NAME) };
    const dest = join(row.name);
    const earlier = chosen.get(dest) ?? 0;
    chosen.set(dest, earlier + 1);
    if (earlier > 0) return { row, refused: sameNameRow(row, earlier) };
    if (row.kind !== 'folder' && (typeof row.size !== 'number' || !Number.isFinite(row.size) || row.size < 0)) {
      return { row, refused: failedRow(row.path, 0, SIZE_UNKNOWN) };
    }
    return { row, dest };
  };
}

/**
 * The plan of copying `rows` into `target` with the settings of this moment; `replace` holds
 * the ids of the rows whose existing destination the user was asked about and chose to
 * replace (or archive): only their files may replace a file, the others are refused by the
 * core when one is there.
 */
export function planCopy(
  rows: readonly FileRow[],
  archive: boolean,
  target: string,
  settings: Settings,
  provider: ProviderId,
  replace: ReadonlySet<string> = new Set(),
): CopyPlan {
  const options = copyOptionsOf(settings);
  const plan: CopyPlan = { options, provider, items: [], queued: [], refused: [], folders: [], sent: [] };
  const place = rowPlacer(target);
  for (const placed of rows.map(place)) {
    const { row } = placed;
    if (placed.refused !== undefined) {
      plan.refused.push(placed.refused);
      continue;
    }
    const { dest } = placed;
    plan.sent.push(row);
    if (row.kind === 'folder') {
      plan.folders.push({
        remotePath: row.path,
        dest,
        subfolders: true,
        archive,
        skipMetadata: settings.skipMetadata,
        options,
        provider,
        chosenFolder: target,
      });
      continue;
    }
    plan.items.push({
      remote_path: row.path,
      id: row.rid ?? null,
      size: row.size ?? 0,
      content_hash: row.sha ?? null,
      dest_path: dest,
      archive,
      replace: replace.has(row.id),
    });
    plan.queued.push(preQueuedRow(row.path, row.size ?? 0, archive));
  }
  return plan;
}

/** Whether a plan has anything to send or show. */
export const planIsEmpty = (plan: CopyPlan) =>
  plan.items.length === 0 && plan.folders.length === 0 && plan.refused.length === 0;

export interface CopyCalls {
  startCopy: (items: CopyItem[], options: CopyOptions, provider: ProviderId) => Promise<unknown>;
  syncDir: (args: SyncDirArgs) => Promise<unknown>;
  /** A functional update of the transfer list. */
  updateTransfers: (update: (rows: Transfer[]) => Transfer[]) => void;
  log?: (...args: unknown[]) => void;
  /** A folder run is sent; the returned end is called once its command has answered. */
  folderRunStarts?: (run: SyncDirArgs) => () => void;
  /** The file job has answered (its events came before). */
  fileJobEnds?: () => void;
}

/**
 * Starts every call at once without waiting and adds the plan's rows to the queue: the file
 * job is sent first, so the core reads its items while the page adds their rows (its events
 * come in later tasks, after the rows), then each folder run in order. The folder runs count
 * as started before any row is added, so a refused row never ends the run they belong to.
 * The file job's answer comes after its events: `fileJobEnds` is called then.
 */
export function launchCopy(plan: CopyPlan, calls: CopyCalls): void {
  const log = calls.log ?? console.error;
  const job = plan.items.length > 0 ? calls.startCopy(plan.items, plan.options, plan.provider) : null;
  const ends = plan.folders.map((folder) => calls.folderRunStarts?.(folder));
  const added = [...plan.refused, ...plan.queued];
  if (added.length > 0) calls.updateTransfers((rows) => addRows(rows, added));
  if (job !== null) {
    const ids = new Set(plan.queued.map((r) => r.id));
    job.then(
      () => calls.fileJobEnds?.(),
      (reason: unknown) => {
        log('copy failed:', reason);
        calls.updateTransfers((rows) => failQueued(rows, ids, failureText(reason, 'Copy failed')));
      },
    );
  }
  plan.folders.forEach((folder, i) => {
    calls
      .syncDir(folder)
      .catch((reason: unknown) => {
        log('folder copy failed:', reason);
        const failed = failedFolderRow(folder.remotePath, failureText(reason, 'Folder copy failed'));
        calls.updateTransfers((rows) => addRows(rows, [failed]));
      })
      .finally(() => ends[i]?.());
  });
}
