// @vitest-environment jsdom
// The sign-in dialog over a fake bridge: the address to open by hand when the core could not
// open the browser, and the answers of sign-ins that no longer count.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { providerConnect } from '../../lib/core';
import { FakeBridge, deferred } from '../../test/fakeBridge';
import { ConnectDialog } from './ConnectDialog';
import { providerInfoOf } from '../../lib/providers';

const ana = { account_id: 'id-ana', email: 'ana@example.com', display_name: 'Ana', root_namespace_id: null };
const flush = () => act(async () => {});
const REPLACED = 'authentication error: sign-in replaced by a newer one';

// Each provider_connect gets the next of `answers`, in order.
function withBridge(answers: Promise<unknown>[]) {
  const bridge = new FakeBridge((cmd) => (cmd === 'provider_connect' ? answers.shift()! : Promise.reject('x')));
  window.__QUARLANE__ = bridge;
  return bridge;
}

const dialog = (key: string) => (
  <ConnectDialog
    key={key}
    provider={providerInfoOf('dropbox')}
    onClose={() => {}}
    onConnect={() => {}}
    onAuthorize={() => providerConnect('dropbox')}
  />
);

afterEach(() => {
  delete window.__QUARLANE__;
});

describe('ConnectDialog', () => {
  it('shows the address of its own sign-in to open by hand when no browser opened', async () => {
    const signIn = deferred();
    const bridge = withBridge([signIn.promise]);
    render(dialog('a'));
    fireEvent.click(screen.getByRole('button', { name: 'Authorise with Dropbox' }));
    expect(bridge.commands()).toEqual(['plugin:event|listen', 'provider_connect']);
    await flush();
    act(() => bridge.emit('sign-in-address', { provider: 'onedrive', url: 'https://other.example/' }));
    expect(screen.queryByLabelText('Sign-in address')).toBeNull();
    act(() => bridge.emit('sign-in-address', { provider: 'dropbox', url: 'https://auth.example/?state=S' }));
    expect(screen.getByText('Your browser could not be opened.')).toBeTruthy();
    expect(screen.getByLabelText('Sign-in address').textContent).toBe('https://auth.example/?state=S');

    await act(async () => signIn.resolve(ana));
    expect(screen.getByText('Connected')).toBeTruthy();
    expect(bridge.callbackCount()).toBe(0);
  });

  it('shows nothing for a sign-in that a newer one replaced, and the newer one goes on', async () => {
    const older = deferred();
    const newer = deferred();
    const bridge = withBridge([older.promise, newer.promise]);
    const view = render(dialog('first'));
    fireEvent.click(screen.getByRole('button', { name: 'Authorise with Dropbox' }));
    // Closed while waiting and opened again: a new dialog starts the newer sign-in.
    view.rerender(dialog('second'));
    fireEvent.click(screen.getByRole('button', { name: 'Authorise with Dropbox' }));
    await act(async () => older.reject(REPLACED));
    expect(screen.queryByText(REPLACED)).toBeNull();
    expect(screen.getByText('Waiting for authorisation in your browser')).toBeTruthy();

    await act(async () => newer.resolve(ana));
    expect(screen.getByText('Connected')).toBeTruthy();
    expect(bridge.callbackCount()).toBe(0);
  });
});
