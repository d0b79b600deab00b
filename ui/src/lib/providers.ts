// The page's three providers and the rules that decide what a click on one of them does.

import type { AccountInfo, ProviderId } from './types';

export interface ProviderInfo {
  id: ProviderId;
  name: string;
  short: string;
  color: string;
}

export const PROVIDERS: readonly ProviderInfo[] = [
  { id: 'dropbox', name: 'Dropbox', short: 'Db', color: '#0061FF' },
  { id: 'onedrive', name: 'OneDrive', short: 'OD', color: '#0364B8' },
  { id: 'frameio', name: 'Frame.io', short: 'Fi', color: '#5B53FF' },
];

/** The entry with that id, or the first entry when none matches. */
export function providerInfoOf(id: string): ProviderInfo {
  return PROVIDERS.find((p) => p.id === id) ?? PROVIDERS[0];
}

/** Provider id to the known account; null or absent means not connected. */
export type Accounts = Partial<Record<ProviderId, AccountInfo | null>>;

/** The account of a provider when its entry is an object, else null. */
export function accountOf(accounts: Accounts, id: ProviderId): AccountInfo | null {
  const a = accounts[id];
  return typeof a === 'object' && a !== null ? a : null;
}

export interface RailProvider extends ProviderInfo {
  connected: boolean;
}

export function railProvidersOf(accounts: Accounts, live: boolean): RailProvider[] {
  return PROVIDERS.map((p) => ({ ...p, connected: !live || accountOf(accounts, p.id) !== null }));
}

/** The dialog that connects a provider: the shares dialog for Frame.io, else sign-in. */
export function dialogFor(id: ProviderId): 'frameiolink' | 'connect' {
  return id === 'frameio' ? 'frameiolink' : 'connect';
}

export type ProviderClick =
  | { kind: 'switch'; id: ProviderId }
  | { kind: 'none' }
  | { kind: 'dialog'; dialog: 'frameiolink' | 'connect'; provider: ProviderInfo };

/** What a click on a rail button does. */
export function providerClick(entry: RailProvider, current: ProviderId): ProviderClick {
  if (!entry.connected) {
    return { kind: 'dialog', dialog: dialogFor(entry.id), provider: providerInfoOf(entry.id) };
  }
  return entry.id === current ? { kind: 'none' } : { kind: 'switch', id: entry.id };
}

/** The account line: the e-mail, else "Connecting…" during the start-up check, else "Not connected". */
export function accountLabelOf(account: AccountInfo | null, connecting: boolean): string {
  if (account) return account.email;
  return connecting ? 'Connecting…' : 'Not connected';
}
