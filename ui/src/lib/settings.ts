// The page's settings record; every launch starts from the defaults, nothing saves them.
// Copy and sync requests read it when they are made, so a change never reaches a running copy.

import type { CopyOptions } from './types';

export interface Settings {
  threads: number;
  chunk: '8' | '16' | '32' | 'auto';
  verify: boolean;
  skipMetadata: boolean;
  archive: boolean;
  archiveTpl: string;
  colorblind: boolean;
}

export const SETTINGS_DEFAULTS: Readonly<Settings> = {
  threads: 8,
  chunk: '16',
  verify: true,
  skipMetadata: true,
  archive: true,
  archiveTpl: '_Archive/{name}_{date}',
  colorblind: false,
};

/** The chunk size in bytes: "8" and "32" as named, anything else ("16", "auto") 16 MiB. */
export function chunkSizeBytes(chunk: string): number {
  if (chunk === '8') return 8 * 1024 * 1024;
  if (chunk === '32') return 32 * 1024 * 1024;
  return 16 * 1024 * 1024;
}

/** The `CopyOptions` of one copy or sync request, read from the settings at that moment. */
export function copyOptionsOf(settings: Settings): CopyOptions {
  return {
    connections: settings.threads,
    chunk_size: chunkSizeBytes(settings.chunk),
    verify: settings.verify,
    archive_tpl: settings.archiveTpl,
  };
}

export type SettingsTab = 'transfers' | 'archive' | 'general';

export const SETTINGS_TABS: readonly { id: SettingsTab; label: string; icon: 'zap' | 'archive' | 'settings' }[] = [
  { id: 'transfers', label: 'Transfers', icon: 'zap' },
  { id: 'archive', label: 'Archive', icon: 'archive' },
  { id: 'general', label: 'General', icon: 'settings' },
];
