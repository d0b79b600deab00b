// The one module that talks to the desktop shell. It holds no state and never retries,
// caches or queues: each wrapper is one request. Outside the shell every call rejects
// (it never throws) and the window operations do nothing.
//
// Contract with the shell, which injects this global into our own page at document start:
//   window.__QUARLANE__ = {
//     invoke(cmd: string, args: object): Promise<unknown>
//       // core commands by name ("list_local"), shell commands by their "plugin:..." name;
//       // rejects with a plain string
//     listen(event: string, cb: (event: { event: string; id: number; payload: unknown }) => void): number
//       // registers cb in the page-side callback registry and returns its callback id
//     unlisten(event: string, eventId: number): void
//       // removes the listener with that event id from the page-side listener table; an id
//       // that names no listener of that event drops the callback with that id instead
//   }
// Listening is two steps: listen() gives the callback id, then "plugin:event|listen"
// { event, target: { kind: "Any" }, handler: callbackId } answers the event id; stopping
// calls unlisten(event, eventId) and then "plugin:event|unlisten" { event, eventId }.
// Window buttons call "plugin:window|minimize" / "toggle_maximize" / "hide" with { label }.
// Elements carrying DRAG_REGION_ATTR="" move the window (the shell's injected script).

import type {
  AccountInfo,
  FrameioShare,
  FrameioState,
  LocalEntry,
  PollResult,
  ProbeResult,
  ProviderId,
  RemoteEntry,
  SignInAddress,
  TransferProgress,
  WatchEntry,
  WatchScanMessage,
  SyncSummary,
  CopyItem,
  CopyOptions,
} from './types';

export interface ShellEvent {
  event: string;
  id: number;
  payload: unknown;
}

export interface QuarlaneBridge {
  invoke(cmd: string, args: object): Promise<unknown>;
  listen(event: string, cb: (event: ShellEvent) => void): number;
  unlisten(event: string, eventId: number): void;
}

declare global {
  interface Window {
    __QUARLANE__?: QuarlaneBridge;
  }
}

/** The attribute (empty value) that marks window drag regions for the shell. */
export const DRAG_REGION_ATTR = 'data-quarlane-drag-region';

/** The label of the page's own window. */
export const WINDOW_LABEL = 'main';

function bridge(): QuarlaneBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__QUARLANE__;
}

/** True when the shell's bridge object exists (the live run mode rests on this). */
export function shellPresent(): boolean {
  return bridge() !== undefined;
}

/** Calls a named command with one argument object; the shell's promise unchanged. */
export async function invokeCommand(cmd: string, args: object = {}): Promise<unknown> {
  const b = bridge();
  if (!b) throw new TypeError('the desktop shell is not available');
  return b.invoke(cmd, args);
}

export type StopListening = () => void;

/** Registers a handler for events of that name from any source; resolves to a stop function. */
export async function listenEvent(
  event: string,
  handler: (payload: unknown) => void,
): Promise<StopListening> {
  const b = bridge();
  if (!b) throw new TypeError('the desktop shell is not available');
  const callbackId = b.listen(event, (delivered) => handler(payloadOf(event, delivered)));
  let eventId: unknown;
  try {
    eventId = await b.invoke('plugin:event|listen', {
      event,
      target: { kind: 'Any' },
      handler: callbackId,
    });
  } catch (reason) {
    // Refused: no listener exists, so the callback must not stay registered. The channel
    // name holds no listeners, so this drops the callback by its own id.
    b.unlisten(CHANNEL_EVENT, callbackId);
    throw reason;
  }
  const id = typeof eventId === 'number' ? eventId : callbackId;
  return () => {
    b.unlisten(event, id);
    void b.invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => undefined);
  };
}

/**
 * A channel for one shell command's progress messages: the shell sends each message to the
 * returned callback id (passed as the command's channel argument); `close` drops it.
 */
export function openChannel(handler: (message: unknown) => void): { id: number; close: () => void } {
  const b = bridge();
  if (!b) throw new TypeError('the desktop shell is not available');
  const id = b.listen(CHANNEL_EVENT, (message) => handler(message));
  return { id, close: () => b.unlisten(CHANNEL_EVENT, id) };
}

const CHANNEL_EVENT = '__channel';

// The shell delivers { event, id, payload }; only the payload reaches the page's handler.
// A shell that hands the payload directly is accepted too (no core payload has an `event` key).
function payloadOf(event: string, delivered: unknown): unknown {
  if (
    typeof delivered === 'object' &&
    delivered !== null &&
    'payload' in delivered &&
    (delivered as { event?: unknown }).event === event
  ) {
    return (delivered as ShellEvent).payload;
  }
  return delivered;
}

// Command wrappers: one per command, argument keys in the order the core decodes them.

export const providerConnect = (provider: ProviderId) =>
  invokeCommand('provider_connect', { provider }) as Promise<AccountInfo>;
export const providerAccount = (provider: ProviderId) =>
  invokeCommand('provider_account', { provider }) as Promise<AccountInfo | null>;
export const providerListFolder = (path: string, skipMetadata: boolean, provider: ProviderId) =>
  invokeCommand('provider_list_folder', { path, skipMetadata, provider }) as Promise<RemoteEntry[]>;
export const providerDisconnect = (provider: ProviderId) =>
  invokeCommand('provider_disconnect', { provider }) as Promise<null>;
export const frameioLoad = () => invokeCommand('frameio_load', {}) as Promise<FrameioState>;
export const frameioAddShare = (link: string) =>
  invokeCommand('frameio_add_share', { link }) as Promise<FrameioShare>;
export const frameioSetActive = (link: string) =>
  invokeCommand('frameio_set_active', { link }) as Promise<AccountInfo>;
export const frameioRemoveShare = (link: string) =>
  invokeCommand('frameio_remove_share', { link }) as Promise<FrameioState>;
export const probeMedia = (path: string) =>
  invokeCommand('probe_media', { path }) as Promise<ProbeResult>;
export const listLocal = (path: string) =>
  invokeCommand('list_local', { path }) as Promise<LocalEntry[]>;
export const loadWatchDirs = () => invokeCommand('load_watch_dirs', {});
export const saveWatchDirs = (dirs: unknown) =>
  invokeCommand('save_watch_dirs', { dirs }) as Promise<null>;
export const startCopy = (items: CopyItem[], options: CopyOptions, provider: ProviderId) =>
  invokeCommand('start_copy', { items, options, provider }) as Promise<number>;

export interface SyncDirArgs {
  remotePath: string;
  dest: string;
  subfolders: boolean;
  archive: boolean;
  skipMetadata: boolean;
  options: CopyOptions;
  provider: ProviderId;
  /** The folder the user chose, when `dest` lies below it (the core makes the way down beneath it). */
  chosenFolder?: string;
}
export const syncDir = (args: SyncDirArgs) =>
  invokeCommand('sync_dir', args) as Promise<SyncSummary>;

export interface WatchStatusArgs {
  remotePath: string;
  dest: string;
  subfolders: boolean;
  scanId: string;
  quick: boolean;
  skipMetadata: boolean;
  provider: ProviderId;
}
export const watchStatus = (args: WatchStatusArgs) =>
  invokeCommand('watch_status', args) as Promise<WatchEntry[]>;
export const providerLatestCursor = (remotePath: string, recursive: boolean, provider: ProviderId) =>
  invokeCommand('provider_latest_cursor', { remotePath, recursive, provider }) as Promise<string>;
export const providerPollChanges = (cursor: string, provider: ProviderId) =>
  invokeCommand('provider_poll_changes', { cursor, provider }) as Promise<PollResult>;
export const cancelTransfers = () => invokeCommand('cancel_transfers', {}) as Promise<null>;

// Event wrappers.

export const listenTransferProgress = (handler: (p: TransferProgress) => void) =>
  listenEvent('transfer-progress', (p) => handler(p as TransferProgress));
export const listenWatchScan = (handler: (m: WatchScanMessage) => void) =>
  listenEvent('watch-scan', (m) => handler(m as WatchScanMessage));
export const listenSignInAddress = (handler: (a: SignInAddress) => void) =>
  listenEvent('sign-in-address', (a) => handler(a as SignInAddress));

// Shell operations.

/** The application's version text. */
export async function readAppVersion(): Promise<string> {
  const v = await invokeCommand('plugin:app|version', {});
  if (typeof v !== 'string') throw new TypeError('version is not a text');
  return v;
}

async function windowOp(cmd: string): Promise<void> {
  if (!shellPresent()) return;
  await invokeCommand(cmd, { label: WINDOW_LABEL });
}

export const minimizeWindow = () => windowOp('plugin:window|minimize');
export const toggleMaximizeWindow = () => windowOp('plugin:window|toggle_maximize');
export const hideWindow = () => windowOp('plugin:window|hide');

/**
 * The native folder picker, opened at `startFolder` (the shell opens at the home folder when
 * none is given or it is no folder): the chosen folder's absolute path, or null.
 */
export async function pickFolder(startFolder?: string | null): Promise<string | null> {
  if (!shellPresent()) return null;
  const options: { directory: boolean; multiple: boolean; defaultPath?: string } = { directory: true, multiple: false };
  if (startFolder) options.defaultPath = startFolder;
  const chosen = await invokeCommand('plugin:dialog|open', { options });
  return typeof chosen === 'string' ? chosen : null;
}
