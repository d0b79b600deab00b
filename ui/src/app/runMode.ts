// The page's run mode, decided once when the script loads: live inside the shell, preview
// (sample data, no core commands) outside it or when the address asks for `demo`.

import { shellPresent } from '../lib/core';

/** The address's query string holds the parameter `demo`, with or without a value. */
export function previewRequested(search: string): boolean {
  return new URLSearchParams(search).has('demo');
}

interface PlatformSource {
  userAgentData?: { platform?: string };
  platform?: string;
  userAgent?: string;
}

/** The reported platform (newest source first) contains "win" in any case. */
export function isWindowsPlatform(nav: PlatformSource | undefined): boolean {
  const text = nav?.userAgentData?.platform || nav?.platform || nav?.userAgent || '';
  return text.toLowerCase().includes('win');
}

export const LIVE: boolean =
  shellPresent() && !previewRequested(typeof location === 'undefined' ? '' : location.search);
