// Work over a long list in slices: each slice runs until its time is up, then the rest waits
// for a later task, so a list of tens of thousands of entries never holds the page's thread
// for a long task (input, frames and answers go on between the slices).

/** The time one slice may take, in milliseconds. */
export const SLICE_MS = 25;

/** Resolves in a later task (after what is waiting now: input, a frame, an answer). */
export function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

export interface Slicing {
  now: () => number;
  /** Resolves when the next slice may run. */
  next: () => Promise<void>;
}

const pageSlicing: Slicing = { now: () => performance.now(), next: nextTask };

/** Calls `each` on every item in order, in slices of about `SLICE_MS`; resolves after the last. */
export async function inSlices<T>(items: readonly T[], each: (item: T) => void, slicing: Slicing = pageSlicing): Promise<void> {
  let start = slicing.now();
  for (let i = 0; i < items.length; i++) {
    each(items[i]);
    // The clock is read every 256 items: reading it costs more than most items.
    if ((i & 255) === 255 && slicing.now() - start >= SLICE_MS) {
      await slicing.next();
      start = slicing.now();
    }
  }
}
