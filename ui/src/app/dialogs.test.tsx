// @vitest-environment jsdom
import { fireEvent, render, screen } from '@testing-library/react';
import type { ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { ConnectDialog } from '../features/accounts/ConnectDialog';
import { CopyConflictDialog } from '../features/copy/CopyConflictDialog';
import { FrameioSharesDialog } from '../features/frameio/FrameioSharesDialog';
import { FileInfoDialog } from '../features/media-check/FileInfoDialog';
import { CopyChangedDialog } from '../features/preview/CopyChangedDialog';
import { SETTINGS_DEFAULTS } from '../lib/settings';
import { SettingsDialog } from '../features/settings/SettingsDialog';
import { AddWatchDialog } from '../features/watches/AddWatchDialog';
import { providerInfoOf } from '../lib/providers';
import type { FileRow } from '../lib/rows';
import { ModalFrame } from '../components/ModalFrame';

const focused = () => document.activeElement;
const press = (key: string, shiftKey = false) => fireEvent.keyDown(document.activeElement ?? document.body, { key, shiftKey });

/** A page with the dialog's opener, and the dialog while `open`. */
function Page(props: { open: boolean; dialog: ReactNode }) {
  return (
    <>
      <button type="button">Opener</button>
      {props.open && props.dialog}
    </>
  );
}

/** Opens `dialog` from the focused opener; `close()` takes it away again. */
function openFromButton(dialog: ReactNode) {
  const view = render(<Page open={false} dialog={dialog} />);
  screen.getByRole('button', { name: 'Opener' }).focus();
  view.rerender(<Page open dialog={dialog} />);
  return { close: () => view.rerender(<Page open={false} dialog={dialog} />), rerender: (d: ReactNode) => view.rerender(<Page open dialog={d} />) };
}

describe('ModalFrame', () => {
  it('is a modal dialog named by its title', () => {
    render(
      <ModalFrame title="Watch this folder" onClose={() => {}}>
        body
      </ModalFrame>,
    );
    const dialog = screen.getByRole('dialog', { name: 'Watch this folder' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(document.getElementById(dialog.getAttribute('aria-labelledby') ?? '')?.textContent).toBe('Watch this folder');
  });

  it.each<[string, ReactNode, ReactNode, string]>([
    ['the first control of the body', <button type="button">In body</button>, <button type="button">In footer</button>, 'In body'],
    ['the first control of the footer when the body has none', 'text only', <button type="button">Cancel</button>, 'Cancel'],
    ['Close when neither has one', 'text only', undefined, 'Close'],
    ['a control that focuses itself', <><button type="button">First</button><input aria-label="Link" autoFocus /></>, undefined, 'Link'],
  ])('takes the focus on opening at %s, and gives it back to the opener on closing', (_, body, footer, first) => {
    const { close } = openFromButton(
      <ModalFrame title="T" onClose={() => {}} footer={footer}>
        {body}
      </ModalFrame>,
    );
    expect(focused()?.textContent || focused()?.getAttribute('aria-label')).toBe(first);
    close();
    expect(focused()).toBe(screen.getByRole('button', { name: 'Opener' }));
  });

  it('keeps Tab and Shift+Tab inside, going round from the last control to the first and back', () => {
    openFromButton(
      <ModalFrame title="T" onClose={() => {}} footer={<button type="button">Done</button>}>
        <button type="button">One</button>
        <button type="button" disabled>
          Off
        </button>
      </ModalFrame>,
    );
    const name = () => focused()?.textContent || focused()?.getAttribute('aria-label');
    expect(name()).toBe('One');
    screen.getByRole('button', { name: 'Done' }).focus();
    press('Tab');
    expect(name()).toBe('Close');
    press('Tab', true);
    expect(name()).toBe('Done');
    document.body.focus();
    press('Tab');
    expect(name(), 'from outside, Tab goes in').toBe('Close');
  });

  it('closes on Escape; with two open, only the newer one', () => {
    const outer = vi.fn();
    const inner = vi.fn();
    render(
      <>
        <ModalFrame title="Outer" onClose={outer}>
          x
        </ModalFrame>
        <ModalFrame title="Inner" onClose={inner}>
          y
        </ModalFrame>
      </>,
    );
    press('Escape');
    expect([outer.mock.calls.length, inner.mock.calls.length]).toEqual([0, 1]);
  });

  it('keeps the focus in the dialog when the focused control goes away', () => {
    const frame = (body: ReactNode) => (
      <ModalFrame title="Connect" onClose={() => {}}>
        {body}
      </ModalFrame>
    );
    const { rerender } = openFromButton(frame(<button type="button">Authorise</button>));
    expect(focused()?.textContent).toBe('Authorise');
    rerender(frame('Waiting…'));
    expect(focused()).toBe(screen.getByRole('dialog', { name: 'Connect' }));
  });
});

describe('every dialog of the page', () => {
  const row: FileRow = { name: 'a.mov', kind: 'video', mod: '', path: '/a.mov', id: 'r:/a.mov', size: 1 };
  const never = () => vi.fn(() => {
    throw new Error('Escape must not act');
  });
  // Each dialog with Escape's expected action (its close or Cancel) and the actions Escape must not take.
  const dialogs: [string, (close: () => void) => ReactNode][] = [
    ['Connect Dropbox', (close) => <ConnectDialog provider={providerInfoOf('dropbox')} onClose={close} onConnect={never()} onAuthorize={never()} />],
    ['Frame.io shares', (close) => <FrameioSharesDialog provider={providerInfoOf('frameio')} shares={[{ link: 'l', name: 'Cut' }]} active="l" onClose={close} onAdd={never()} onPick={never()} onRemove={never()} />],
    ['Settings', (close) => <SettingsDialog settings={SETTINGS_DEFAULTS} onChange={never()} onClose={close} account={null} providerName="Dropbox" providerShort="Db" providerColor="#0061FF" appVersion="1.2.2" />],
    ['Some files already exist', (close) => <CopyConflictDialog conflicts={[row]} freshCount={0} destLabel="m" onClose={close} onConfirm={never()} />],
    ['a.mov', (close) => <FileInfoDialog name="a.mov" loading={false} info={null} error={null} onClose={close} />],
    ['Watch this folder', (close) => <AddWatchDialog source={{ provider: 'dropbox', path: '/S', name: 'S', share: null }} providerName="Dropbox" defaultDest="/m" onClose={close} onCreate={never()} />],
    ['Copy changed files', (close) => <CopyChangedDialog prompt={{ conflicts: [{ ...row, localSize: 1, localMod: '' }], fresh: [] }} onClose={close} onConfirm={never()} />],
  ];

  it.each(dialogs)('"%s" is modal, and Escape is its close or Cancel, never a confirmation', (title, make) => {
    const close = vi.fn();
    openFromButton(make(close));
    const dialog = screen.getByRole('dialog', { name: title });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(dialog.contains(focused())).toBe(true);
    press('Escape');
    expect(close).toHaveBeenCalledOnce();
  });
});

describe('the copy conflict question', () => {
  it('over thousands of existing names draws only the names in view, and the later ones as it scrolls', () => {
    const conflicts: FileRow[] = Array.from({ length: 5_000 }, (_, i) => ({
      name: `f${String(i).padStart(5, '0')}.bin`,
      kind: 'text',
      mod: '',
      path: `/Copy/f${i}.bin`,
      id: `r:/Copy/f${i}.bin`,
      size: 1,
    }));
    render(<CopyConflictDialog conflicts={conflicts} freshCount={0} destLabel="dest" onClose={() => {}} onConfirm={() => {}} />);
    const list = document.querySelector<HTMLElement>('.cf-conflict-list')!;
    const names = () => [...list.querySelectorAll('.cf-conflict-name')].map((n) => n.textContent);
    expect(screen.getByText('5000 items already in dest')).toBeTruthy();
    // 240 px of 22 px rows with 4 px gaps: ten rows in view, and ten drawn either side.
    expect(names().length).toBeLessThan(40);
    expect(names()[0]).toBe('f00000.bin');
    expect(screen.getByRole('list', { name: 'Existing items' })).toBe(list);
    expect(list.querySelector('[role="listitem"]')?.getAttribute('aria-setsize')).toBe('5000');
    list.scrollTop = 26 * 4_000;
    fireEvent.scroll(list);
    expect(names()).toContain('f04000.bin');
    expect(names().length).toBeLessThan(40);
  });
});
