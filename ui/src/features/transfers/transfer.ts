// One row of the transfer queue (shown by the dock).

import type { FileKind } from '../browser/format';

export interface Transfer {
  id: string;
  name: string;
  kind: FileKind;
  size: number;
  transferred: number;
  speedBps: number;
  baseSpeed: number;
  threads: { prog: number; rate: number }[];
  checksum: 'idle' | 'verifying' | 'verified' | 'mismatch';
  status: 'queued' | 'active' | 'verifying' | 'done';
  archived: boolean;
  verifyAt: number;
}
