// The page's settings record; every launch starts from the defaults, nothing saves them.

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
