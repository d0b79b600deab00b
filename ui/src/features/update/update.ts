// The update prompt's logic: the check through the shell's updater, and the install that
// turns the updater's channel messages into a fraction 0..1 (null while the size is
// unknown) and restarts the application when the install has finished. Outside the shell
// there is no check. The updater and process scripts are loaded only when first needed.

import { shellPresent } from '../../lib/core';

export type ProgressReport = (pct: number | null) => void;

export interface UpdateInfo {
  version: string;
  /** Ends with the restart, or rejects with the reason. */
  install: (onProgress: ProgressReport) => Promise<void>;
}

export interface UpdateProgress {
  pct: number | null;
  installing: boolean;
}

type UpdaterModule = typeof import('../../lib/updater');
type ProcessModule = typeof import('../../lib/process');

export interface UpdateLoaders {
  updater: () => Promise<UpdaterModule>;
  process: () => Promise<ProcessModule>;
}

const defaultLoaders: UpdateLoaders = {
  updater: () => import('../../lib/updater'),
  process: () => import('../../lib/process'),
};

/** Reads the updater's channel messages: Started (size), Progress (chunk), Finished. */
export function progressReader(report: ProgressReport): (message: unknown) => void {
  let total = 0;
  let received = 0;
  return (message) => {
    if (typeof message !== 'object' || message === null) return;
    const { event, data } = message as { event?: unknown; data?: Record<string, unknown> | null };
    const number = (key: string) => {
      const v = data?.[key];
      return typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0;
    };
    if (event === 'Started') {
      total = number('contentLength');
      report(total > 0 ? 0 : null);
    } else if (event === 'Progress') {
      received += number('chunkLength');
      report(total > 0 ? Math.min(1, received / total) : null);
    } else if (event === 'Finished') {
      report(1);
    }
  };
}

/** The found update, or null (at once without the shell); rejects when the check fails. */
export async function checkForUpdate(loaders: UpdateLoaders = defaultLoaders): Promise<UpdateInfo | null> {
  if (!shellPresent()) return null;
  const updater = await loaders.updater();
  const found = await updater.check();
  if (found === null) return null;
  return {
    version: found.version,
    install: async (onProgress) => {
      await updater.downloadAndInstall(progressReader(onProgress));
      const process = await loaders.process();
      await process.restart();
    },
  };
}

/** The progress record for one reported value. */
export function progressOf(pct: number | null): UpdateProgress {
  return { pct, installing: pct !== null && pct >= 1 };
}
