// The page side of the shell's updater, loaded on demand as its own script: the check and
// the download-and-install with its progress channel.

import { invokeCommand, openChannel } from './core';

/** The shell's answer to a check: the found version, or null when there is no update. */
export async function check(): Promise<{ version: string } | null> {
  const answer = await invokeCommand('plugin:updater|check', {});
  if (answer === null || answer === undefined) return null;
  const version = (answer as { version?: unknown }).version;
  if (typeof version !== 'string') throw new TypeError('the update check gave no version');
  return { version };
}

/** Downloads and installs the update found by the last check; messages go to `onEvent`. */
export async function downloadAndInstall(onEvent: (message: unknown) => void): Promise<void> {
  const channel = openChannel(onEvent);
  try {
    await invokeCommand('plugin:updater|download_and_install', { onEvent: channel.id });
  } finally {
    channel.close();
  }
}
