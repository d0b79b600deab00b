// The core's records as the page receives and sends them (JSON keys as the core writes them).

export type ProviderId = 'dropbox' | 'onedrive' | 'frameio';

export interface AccountInfo {
  account_id: string;
  email: string;
  display_name: string;
  root_namespace_id: string | null;
}

export interface RemoteEntry {
  path: string;
  id: string | null;
  name: string;
  kind: 'file' | 'folder';
  size: number | null;
  content_hash: string | null;
  modified: string | null;
}

export interface LocalEntry {
  path: string;
  name: string;
  kind: 'file' | 'folder';
  size: number | null;
  modified: number | null;
}

export interface FrameioShare {
  link: string;
  name: string;
}

export interface FrameioState {
  shares: FrameioShare[];
  active: string | null;
}

export interface PollResult {
  changes: boolean;
  backoff: number | null;
  cursor: string;
}

export interface CopyItem {
  remote_path: string;
  id: string | null;
  size: number;
  content_hash: string | null;
  dest_path: string;
  archive: boolean;
  /** The user was asked about the file at `dest_path` and chose to replace (or archive) it. */
  replace: boolean;
}

export interface CopyOptions {
  connections: number;
  chunk_size: number;
  verify: boolean;
  archive_tpl: string;
}

export interface SyncSummary {
  total: number;
  to_copy: number;
  copied: number;
  skipped: number;
  failed: number;
}

export interface TransferProgress {
  remote_path: string;
  transferred: number;
  total: number;
  status: 'queued' | 'downloading' | 'verifying' | 'done' | 'error';
  checksum: 'idle' | 'verifying' | 'verified' | 'mismatch';
  message: string | null;
}

export interface WatchEntry {
  path: string;
  name: string;
  size: number;
  /**
   * "duplicate": an earlier entry of the listing has the same local path; never compared or
   * copied. "refused": the run refuses the file without a request, for `message`.
   */
  state: 'new' | 'changed' | 'synced' | 'duplicate' | 'refused';
  /** "" when the name maps to no local path. */
  dest_path: string;
  /** Why a "refused" file is refused: the text the run fails it with. */
  message?: string;
}

export type WatchScanMessage =
  | { scanId: string; kind: 'list'; files: { path: string; name: string; size: number }[] }
  | { scanId: string; kind: 'file'; path: string; state: WatchEntry['state']; message?: string }
  | { scanId: string; kind: 'done' };

/** The address of a sign-in to open by hand: the core could not open the browser. */
export interface SignInAddress {
  provider: ProviderId;
  url: string;
}

/** The media probe's answer; its fields are read by the file information dialog. */
export type ProbeResult = Record<string, unknown>;
