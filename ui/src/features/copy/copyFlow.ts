// The copy flow's rules: which selected names already exist in the local folder, and the
// plan of one copy (one "start_copy" for the files, one "sync_dir" per folder into a
// same-named subfolder, the rows queued before the calls). `launchCopy` sends a plan
// without waiting; a rejected "start_copy" turns its still-queued rows into failed rows.
// A remote name is joined into a local path only when it is a single plain segment, and a
// file whose size is unknown is never sent (the engine would write an empty file).

import type { SyncDirArgs } from '../../lib/core';
import type { CopyItem, CopyOptions, ProviderId } from '../../lib/types';
import { failureText } from '../accounts/providers';
import { joinPath } from '../browser/paths';
import type { FileRow } from '../browser/rows';
import { copyOptionsOf, type Settings } from '../settings/settings';
import { addRows, failQueued, failedRow, preQueuedRow, type Transfer } from '../transfers/transfer';

/** Rows whose name is exactly (with case) the name of any local row, whatever the kinds. */
export function conflictsOf(rows: readonly FileRow[], localRows: readonly FileRow[] | null): FileRow[] {
  const names = new Set((localRows ?? []).map((r) => r.name));
  return rows.filter((r) => names.has(r.name));
}

/** A name that is one plain path segment: not empty, not "." or "..", no "/", "\" or NUL. */
export function isSafeName(name: string): boolean {
  return name !== '' && name !== '.' && name !== '..' && !/[/\\\0]/.test(name);
}

export const UNSAFE_NAME = 'unsafe file name';
export const SIZE_UNKNOWN = 'size unknown';

/**
 * What one press of Copy chose: the rows and the provider they were listed from, the folder
 * they go into (with its label for the conflict question) and the settings of that moment.
 * Everything the copy does later reads this record, never the page's current values.
 */
export interface CopyRequest {
  provider: ProviderId;
  rows: FileRow[];
  folder: string;
  destLabel: string;
  settings: Settings;
}

/** A request still applies while the page shows its provider and its folder. */
export const requestHolds = (request: CopyRequest, provider: ProviderId, folder: string | null) =>
  request.provider === provider && request.folder === folder;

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
}

/** The plan of copying `rows` into `target` with the settings of this moment. */
export function planCopy(
  rows: readonly FileRow[],
  archive: boolean,
  target: string,
  settings: Settings,
  provider: ProviderId,
): CopyPlan {
  const options = copyOptionsOf(settings);
  const plan: CopyPlan = { options, provider, items: [], queued: [], refused: [], folders: [] };
  for (const row of rows) {
    if (!isSafeName(row.name)) {
      plan.refused.push(failedRow(row.path, row.size ?? 0, UNSAFE_NAME));
      continue;
    }
    const dest = joinPath(target, row.name);
    if (row.kind === 'folder') {
      plan.folders.push({
        remotePath: row.path,
        dest,
        subfolders: true,
        archive,
        skipMetadata: settings.skipMetadata,
        options,
        provider,
      });
      continue;
    }
    if (typeof row.size !== 'number' || !Number.isFinite(row.size) || row.size < 0) {
      plan.refused.push(failedRow(row.path, 0, SIZE_UNKNOWN));
      continue;
    }
    plan.items.push({
      remote_path: row.path,
      id: row.rid ?? null,
      size: row.size,
      content_hash: row.sha ?? null,
      dest_path: dest,
      archive,
    });
    plan.queued.push(preQueuedRow(row.path, row.size, archive));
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
}

/**
 * Adds the plan's rows to the queue and starts every call at once without waiting: the
 * file job first, then each folder run in order.
 */
export function launchCopy(plan: CopyPlan, calls: CopyCalls): void {
  const log = calls.log ?? console.error;
  const added = [...plan.refused, ...plan.queued];
  if (added.length > 0) calls.updateTransfers((rows) => addRows(rows, added));
  if (plan.items.length > 0) {
    const ids = new Set(plan.queued.map((r) => r.id));
    calls.startCopy(plan.items, plan.options, plan.provider).catch((reason: unknown) => {
      log('copy failed:', reason);
      calls.updateTransfers((rows) => failQueued(rows, ids, failureText(reason, 'Copy failed')));
    });
  }
  for (const folder of plan.folders) {
    calls.syncDir(folder).catch((reason: unknown) => log('folder copy failed:', reason));
  }
}
