import { preQueuedRow, type Transfer } from '../lib/transfer';

/** A dock row of `remotePath` in `status`. */
export const transferRowAt = (remotePath: string, status: Transfer['status'], size = 100, transferred = 0, speedBps = 0, threads = 0): Transfer => ({
  ...preQueuedRow(remotePath, size, false),
  status,
  transferred,
  speedBps,
  threads: Array.from({ length: threads }, () => ({ prog: 0, rate: 0 })),
});

/** A dock row in `status`, its id made from what it holds. */
export const transferRow = (status: Transfer['status'], size = 100, transferred = 0, speedBps = 0, threads = 0): Transfer =>
  transferRowAt(`/${status}-${size}-${transferred}`, status, size, transferred, speedBps, threads);
