import { describe, expect, it } from 'vitest';
import { accountLabelOf, providerClick, providerInfoOf, railProvidersOf, type RailProvider } from './providers';

const account = { account_id: 'a', email: 'ana@example.com', display_name: 'Ana', root_namespace_id: null };
const entry = (id: RailProvider['id'], connected: boolean): RailProvider => ({ ...providerInfoOf(id), connected });

describe('provider rail', () => {
  it.each([
    [entry('onedrive', true), 'dropbox', { kind: 'switch', id: 'onedrive' }],
    [entry('dropbox', true), 'dropbox', { kind: 'none' }],
    [entry('onedrive', false), 'dropbox', { kind: 'dialog', dialog: 'connect', provider: providerInfoOf('onedrive') }],
    [entry('frameio', false), 'dropbox', { kind: 'dialog', dialog: 'frameiolink', provider: providerInfoOf('frameio') }],
  ] as const)('a click on %j while %s is shown does %j', (e, current, action) => {
    expect(providerClick(e, current)).toEqual(action);
  });

  it('counts only object entries as connected in live mode, and every provider in preview', () => {
    const live = railProvidersOf({ dropbox: account, onedrive: null }, true).map((p) => p.connected);
    expect(live).toEqual([true, false, false]);
    expect(railProvidersOf({}, false).map((p) => p.connected)).toEqual([true, true, true]);
    expect(providerInfoOf('nope').id).toBe('dropbox');
  });

  it.each([
    [account, true, 'ana@example.com'],
    [null, true, 'Connecting…'],
    [null, false, 'Not connected'],
  ])('the account line of %j while connecting=%s is %s', (a, connecting, text) => {
    expect(accountLabelOf(a, connecting)).toBe(text);
  });
});
