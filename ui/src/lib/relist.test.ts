import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TransferProgress } from './types';
import { createRelistScheduler } from './relist';

const event = (status: TransferProgress['status']): TransferProgress => ({
  remote_path: '/a', transferred: 1, total: 1, status, checksum: 'idle', message: null,
});

describe('re-listing after copies', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each<[string, TransferProgress['status'][], number[], number]>([
    ['ten files done within 400 ms give one listing', Array(10).fill('done'), Array(10).fill(30), 1],
    ['two completions far apart give two', ['done', 'done'], [500, 500], 2],
    ['errors and progress give none', ['error', 'downloading', 'queued', 'verifying'], [0, 0, 0, 0], 0],
  ])('%s', (_, statuses, gaps, listings) => {
    const relist = vi.fn();
    const s = createRelistScheduler(relist);
    statuses.forEach((status, i) => {
      s.onProgress(event(status));
      vi.advanceTimersByTime(gaps[i]);
    });
    vi.advanceTimersByTime(400);
    expect(relist).toHaveBeenCalledTimes(listings);
  });

  it('a completion while the timer runs moves the listing to 400 ms after it', () => {
    const relist = vi.fn();
    const s = createRelistScheduler(relist);
    s.onProgress(event('done'));
    vi.advanceTimersByTime(300);
    s.onProgress(event('done'));
    vi.advanceTimersByTime(399);
    expect(relist).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(relist).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1000);
    expect(relist).toHaveBeenCalledTimes(1);
  });

  it('fires 400 ms after the last completion, and not once stopped', () => {
    const relist = vi.fn();
    const s = createRelistScheduler(relist);
    s.onProgress(event('done'));
    vi.advanceTimersByTime(399);
    expect(relist).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(relist).toHaveBeenCalledTimes(1);
    s.onProgress(event('done'));
    s.stop();
    vi.advanceTimersByTime(1000);
    expect(relist).toHaveBeenCalledTimes(1);
  });
});
