import { preQueuedRow, type Transfer } from '../lib/transfer';

/** A dock row in `status`, its id made from what it holds. */
export const transferRow = (status: Transfer['status'], size = 100, transferred = 0, speedBps = 0, threads = 0): Transfer => ({
  ...preQueuedRow(`/${status}-${size}-${transferred}`, size, false),
  status,
  transferred,
  speedBps,
  threads: Array.from({ length: threads }, () => ({ prog: 0, rate: 0 })),
});
