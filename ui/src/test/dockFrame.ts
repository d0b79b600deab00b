import { act } from '@testing-library/react';
import { DOCK_FRAME_MS } from '../lib/progressBatch';

/** Waits until the dock has taken the events delivered before: their spacing, then a frame. */
export const dockFrame = () =>
  act(() => new Promise<void>((resolve) => setTimeout(() => requestAnimationFrame(() => resolve()), DOCK_FRAME_MS)));
