// @vitest-environment jsdom
import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { PROVIDERS } from '../../lib/providers';
import { deferred } from '../../test/fakeBridge';
import { FrameioSharesDialog } from './FrameioSharesDialog';

const frameio = PROVIDERS[2];

type Action = (link: string) => Promise<unknown>;

function mount(
  onAdd: Action,
  shares = [{ link: 'https://f.io/a', name: 'Cut A' }],
  actions: { onPick?: Action; onRemove?: Action } = {},
) {
  render(
    <FrameioSharesDialog
      provider={frameio}
      shares={shares}
      active="https://f.io/a"
      onClose={() => undefined}
      onAdd={onAdd}
      onPick={actions.onPick ?? (() => Promise.resolve())}
      onRemove={actions.onRemove ?? (() => Promise.resolve())}
    />,
  );
  const field = screen.getByRole('textbox', { name: 'Share link' }) as HTMLInputElement;
  const add = screen.getByRole('button', { name: /Add/ }) as HTMLButtonElement;
  return { field, add };
}

describe('Frame.io shares dialog', () => {
  it('submits only a trimmed, non-empty link and only one at a time', async () => {
    const pending = deferred();
    const onAdd = vi.fn(() => pending.promise);
    const { field, add } = mount(onAdd);
    expect(document.activeElement).toBe(field);
    expect(field.getAttribute('spellcheck')).toBe('false');
    fireEvent.change(field, { target: { value: '   ' } });
    expect(add.disabled).toBe(true);
    fireEvent.submit(field);
    expect(onAdd).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: '  https://f.io/b  ' } });
    fireEvent.submit(field);
    fireEvent.submit(field);
    expect(onAdd.mock.calls).toEqual([['https://f.io/b']]);
    expect(add.disabled).toBe(true);
    expect(add.querySelector('.cf-spinner')).not.toBeNull();
    await act(async () => pending.resolve(null));
    expect(field.value).toBe('');
    expect(screen.getByText('active')).toBeTruthy();
  });

  it.each([
    ['share not accessible (private or expired)', 'share not accessible (private or expired)'],
    [new Error('the desktop shell is not available'), 'the desktop shell is not available'],
    [{ code: 3 }, 'Could not read that share link'],
  ])('shows a rejection %j as %j and keeps the typed link', async (reason, text) => {
    const { field } = mount(() => Promise.reject(reason), []);
    expect(screen.getByText(/Nothing in Frame.io is changed/)).toBeTruthy();
    fireEvent.change(field, { target: { value: 'f.io/x' } });
    await act(async () => fireEvent.submit(field));
    expect(screen.getByText(text)).toBeTruthy();
    expect(field.value).toBe('f.io/x');
    expect(screen.queryByText(/Nothing in Frame.io is changed/)).toBeNull();
  });

  it.each([
    ['Browse this share', 'share not accessible (private or expired)', 'share not accessible (private or expired)'],
    ['Browse this share', {}, 'Could not open that share'],
    ['Remove this share', new Error('could not save the share list'), 'could not save the share list'],
    ['Remove this share', null, 'Could not remove that share'],
  ])('shows why %j failed (%j as %j) until the next try', async (title, reason, text) => {
    let fail = true;
    const action = vi.fn(() => (fail ? Promise.reject(reason) : new Promise(() => undefined)));
    mount(() => Promise.resolve(), [{ link: 'https://f.io/a', name: 'Cut A' }], { onPick: action, onRemove: action });
    await act(async () => fireEvent.click(screen.getByTitle(title)));
    expect(action.mock.calls).toEqual([['https://f.io/a']]);
    expect(screen.getByText(text)).toBeTruthy();
    fail = false;
    fireEvent.click(screen.getByTitle(title));
    expect(screen.queryByText(text)).toBeNull();
  });

  it('gives every share name its whole text, in its title and in the name of its button', () => {
    const long = 'Festival_2026_Mainstage_Selects_For_Client_Review_Final_Grade_';
    const shares = [1, 2].map((day) => ({ link: `https://f.io/d${day}`, name: `${long}Day${day}` }));
    mount(() => Promise.resolve(), shares);
    for (const { name } of shares) {
      expect(screen.getByText(name).getAttribute('title')).toBe(name);
      expect(screen.getByRole('button', { name: new RegExp(`^${name}`) }).title).toBe('Browse this share');
    }
  });
});
