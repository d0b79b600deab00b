// The one "transfer-progress" listener of a connected period. It is registered when the
// page becomes live-connected and removed when that ends; the handler and the re-list are
// read through refs, so a settings change during a copy never drops events. Every "done"
// restarts the 400 ms re-list timer of the local folder.

import { useEffect, useRef } from 'react';
import { listenTransferProgress, type StopListening } from './core';
import type { TransferProgress } from './types';
import { createRelistScheduler } from './relist';

/** A payload with the fields the rows need; anything else is dropped. */
export function isProgress(p: unknown): p is TransferProgress {
  if (typeof p !== 'object' || p === null) return false;
  const r = p as Record<string, unknown>;
  return (
    typeof r.remote_path === 'string' &&
    typeof r.transferred === 'number' &&
    typeof r.total === 'number' &&
    typeof r.status === 'string' &&
    typeof r.checksum === 'string'
  );
}

export function useTransferProgress(
  connected: boolean,
  onProgress: (p: TransferProgress) => void,
  relist: () => void,
) {
  const handler = useRef(onProgress);
  const relister = useRef(relist);
  useEffect(() => {
    handler.current = onProgress;
    relister.current = relist;
  });
  useEffect(() => {
    if (!connected) return;
    const scheduler = createRelistScheduler(() => relister.current());
    let stop: StopListening | null = null;
    let active = true;
    listenTransferProgress((p) => {
      if (!isProgress(p)) return;
      handler.current(p);
      scheduler.onProgress(p);
    }).then(
      (s) => {
        if (active) stop = s;
        else s();
      },
      () => undefined,
    );
    return () => {
      active = false;
      scheduler.stop();
      stop?.();
    };
  }, [connected]);
}
