// Icon and tint per file kind.

import type { IconName } from './Icons';

export interface KindStyle {
  icon: IconName;
  tint: string;
}

export const KIND_STYLES: Readonly<Record<string, KindStyle>> = {
  folder: { icon: 'folder', tint: 'var(--primary-500)' },
  video: { icon: 'video', tint: '#C084FC' },
  audio: { icon: 'audio', tint: '#2DD4BF' },
  archive: { icon: 'archive', tint: 'var(--warning-500)' },
  doc: { icon: 'doc', tint: '#F87171' },
  sheet: { icon: 'sheet', tint: 'var(--success-500)' },
  text: { icon: 'text', tint: 'var(--fg-3)' },
  image: { icon: 'image', tint: '#60A5FA' },
};

/** The style of a kind; the text style for any other value. */
export function kindStyle(kind: string): KindStyle {
  return Object.hasOwn(KIND_STYLES, kind) ? KIND_STYLES[kind] : KIND_STYLES.text;
}
