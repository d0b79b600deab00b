// The known accounts by provider and the provider shown. At start-up the two sign-in
// providers are asked for their accounts together; until both answers are in, the page is
// "connecting". Frame.io's entry stands for its active share and is kept by the shares hook.
// In preview mode every provider counts as connected with the sample account. Work that
// outlives a rendering reads the accounts of the moment through `accountIdNow`.

import { useRef, useState } from 'react';
import { providerAccount, providerConnect, providerDisconnect } from '../../lib/core';
import type { AccountInfo, ProviderId } from '../../lib/types';
import { SAMPLE_ACCOUNT } from '../../lib/sampleTree';
import { accountLabelOf, accountOf, providerInfoOf, railProvidersOf, type Accounts } from '../../lib/providers';
import { failureText } from '../../lib/failure';

/**
 * What a refused sign-out leaves: the core forgot the session, but the stored sign-in (a
 * token the keyring would not delete, a share list that was not saved) comes back at the
 * next start.
 */
export function signOutFailureText(name: string, reason: unknown): string {
  return `Sign-out failed: ${failureText(reason, 'unknown error')}. ${name} is signed out until the page starts again, but its sign-in is still stored.`;
}

export function useAccounts(live: boolean) {
  const [accounts, setAccountsState] = useState<Accounts>({});
  const accountsNow = useRef<Accounts>({});
  /** Every change of the accounts, applied at once to what `accountIdNow` reads. */
  function setAccounts(change: (a: Accounts) => Accounts) {
    accountsNow.current = change(accountsNow.current);
    setAccountsState(accountsNow.current);
  }
  const [connecting, setConnecting] = useState(live);
  const [currentProvider, setCurrentProvider] = useState<ProviderId>('dropbox');
  // The reason of the last sign-out of each provider that was refused; shown while that
  // provider is not connected.
  const [signOutFailures, setSignOutFailures] = useState<Partial<Record<ProviderId, string>>>({});

  const currentAccount = accountOf(accounts, currentProvider);
  const connected = currentAccount !== null;

  /** The start-up check of the sign-in providers; a failure counts as not connected. */
  function checkAtStartup() {
    const asked: ProviderId[] = ['dropbox', 'onedrive'];
    void Promise.all(asked.map((id) => providerAccount(id).catch(() => null))).then((answers) => {
      setAccounts((a) => ({ ...a, dropbox: answers[0] ?? null, onedrive: answers[1] ?? null }));
      setConnecting(false);
    });
  }

  /**
   * Signs in; the account is known once the sign-in succeeds, and `then` runs in the same
   * step (so the page never shows the account without what follows). Rejects with the reason.
   */
  async function connect(id: ProviderId, then: () => void): Promise<AccountInfo> {
    const account = await providerConnect(id);
    setAccounts((a) => ({ ...a, [id]: account }));
    then();
    return account;
  }

  /**
   * Signs out; the account is forgotten whether or not the core answered, then `then` runs.
   * A refusal is kept with its reason: the core has emptied the session all the same.
   */
  async function disconnect(id: ProviderId, then: () => void) {
    const failure = await providerDisconnect(id).then(
      () => null,
      (reason: unknown) => signOutFailureText(providerInfoOf(id).name, reason),
    );
    setAccounts((a) => ({ ...a, [id]: null }));
    setSignOutFailures((f) => ({ ...f, [id]: failure ?? undefined }));
    then();
  }

  return {
    accounts,
    setAccounts,
    /** The id of the provider's account as of now, or null when it is not connected. */
    accountIdNow: (id: ProviderId) => accountOf(accountsNow.current, id)?.account_id ?? null,
    connecting,
    currentProvider,
    setCurrentProvider,
    currentAccount,
    connected,
    liveConnected: live && connected,
    needsConnect: live && !connected && !connecting,
    accountLabel: live ? accountLabelOf(currentAccount, connecting) : SAMPLE_ACCOUNT,
    providerInfo: providerInfoOf(currentProvider),
    /** The reason the last sign-out of the provider shown was refused, or null. */
    signOutFailure: connected ? null : (signOutFailures[currentProvider] ?? null),
    railProviders: railProvidersOf(accounts, live),
    checkAtStartup,
    connect,
    disconnect,
  };
}
