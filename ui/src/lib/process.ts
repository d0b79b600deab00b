// The page side of the shell's process control, loaded on demand as its own script.

import { invokeCommand } from './core';

/** Restarts the application; the page ends with it. */
export async function restart(): Promise<void> {
  await invokeCommand('plugin:process|restart', {});
}
