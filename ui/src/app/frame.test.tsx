// @vitest-environment jsdom
import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { providerInfoOf } from '../lib/providers';
import type { WatchDir } from '../features/watches/watchDirs';
import { isWindowsPlatform, previewRequested } from './runMode';
import { TitleBar } from './TitleBar';
import { Toolbar, type ToolbarProps } from './Toolbar';

describe('run mode and platform', () => {
  it.each([
    ['', false],
    ['?demo', true],
    ['?demo=1', true],
    ['?x=1&demo', true],
    ['?demonstration', false],
  ])('the query %j asks for preview: %s', (search, preview) => expect(previewRequested(search)).toBe(preview));

  it.each([
    [{ userAgentData: { platform: 'Windows' }, platform: 'Linux' }, true],
    [{ platform: 'Win32' }, true],
    [{ platform: 'Linux x86_64', userAgent: 'Windows' }, false],
    [{ userAgent: 'Mozilla/5.0 (Windows NT 10.0)' }, true],
    [{ platform: 'MacIntel' }, false],
    [undefined, false],
  ])('%j is Windows: %s', (nav, windows) => expect(isWindowsPlatform(nav)).toBe(windows));
});

describe('TitleBar', () => {
  const props = {
    appVersion: '1.2.2', provider: providerInfoOf('onedrive'), accountLabel: 'Not connected', connecting: false,
    connected: false, syncMode: 'show' as const, onSyncMode: () => {}, onMinimize: () => {}, onToggleMaximize: () => {},
  };

  it.each([
    [true, [], ['Minimize', 'Maximize', 'Close']],
    [false, ['Close to tray', 'Minimize', 'Zoom'], []],
  ])('on Windows=%s shows left buttons %j and right buttons %j', (isWindows, left, right) => {
    const { container } = render(<TitleBar {...props} isWindows={isWindows} onHide={() => {}} />);
    const labels = (sel: string) => [...container.querySelectorAll(sel)].map((b) => b.getAttribute('aria-label'));
    expect(labels('.cf-lights button')).toEqual(left);
    expect(labels('.cf-winbtns button')).toEqual(right);
    expect(container.querySelector('.cf-ver')?.textContent).toBe('v1.2.2');
    expect(container.querySelector('.cf-conn-pill')?.textContent).toBe('ODOneDrive · Not connected');
    expect(container.querySelector('.cf-titlebar')?.getAttribute('data-quarlane-drag-region')).toBe('');
  });

  it.each([
    ['show', ['false', 'true']],
    ['auto', ['true', 'false']],
  ] as const)('in the %s mode, the sync-mode switch says which of Auto and Show is on', (mode, pressed) => {
    render(<TitleBar {...props} syncMode={mode} isWindows={false} onHide={() => {}} />);
    const group = within(screen.getByRole('group', { name: 'Sync mode' }));
    expect(['Auto', 'Show'].map((name) => group.getByRole('button', { name }).getAttribute('aria-pressed'))).toEqual(pressed);
  });

  it('names the connection pill with its whole text, which the pill may cut', () => {
    const share = `${'Selects_For_Client_Review_'.repeat(10)}Day9`;
    render(<TitleBar {...props} provider={providerInfoOf('frameio')} accountLabel={share} isWindows={false} onHide={() => {}} />);
    const pill = screen.getByRole('group', { name: `Frame.io · ${share}` });
    expect(pill.getAttribute('title')).toBe(`Frame.io · ${share}`);
    expect(pill.querySelector('.cf-conn-label')?.textContent).toBe(share);
  });

  it('hides the window from the red button and sets the sync mode', () => {
    const onHide = vi.fn();
    const onSyncMode = vi.fn();
    render(<TitleBar {...props} isWindows={false} onHide={onHide} onSyncMode={onSyncMode} />);
    fireEvent.click(screen.getByRole('button', { name: 'Close to tray' }));
    fireEvent.click(screen.getByRole('button', { name: 'Auto' }));
    expect(onHide).toHaveBeenCalledOnce();
    expect(onSyncMode).toHaveBeenCalledWith('auto');
  });
});

describe('Toolbar', () => {
  const watch: WatchDir = { id: 'w', remotePath: '/Shoot', remoteName: 'Shoot', dest: '/m/shoot', subfolders: true };
  const base: ToolbarProps = {
    tab: 'browser', activeWatch: null, watchCount: 0, onOpenWatches: () => {}, onRefresh: () => {},
    previewNewCount: null, onCopyNew: () => {}, showSyncNow: false, onSyncNow: () => {}, showShares: false,
    shareCount: 0, onShares: () => {}, providerName: 'Dropbox', onWatchFolder: () => {}, selectedCount: 0,
    canCopy: false, hasDest: false, onCopy: () => {}, showSyncAll: false, onSyncAll: () => {}, onAddWatch: () => {},
    filter: '', onFilter: () => {},
  };

  it.each<[Partial<ToolbarProps>, string]>([
    [{}, 'Watchesnone yet'],
    [{ watchCount: 3 }, 'Watches3 configured'],
    [{ watchListRead: 'failed' }, 'Watchesnot read'],
    [{ watchListRead: 'reading' }, 'Watchesreading…'],
    [{ watchCount: 3, activeWatch: watch }, 'Shoot/m/shoot'],
  ])('the pair button with %j reads %j', (over, text) => {
    const { container } = render(<Toolbar {...base} {...over} />);
    expect(container.querySelector('.cf-pair-select')?.textContent).toBe(text);
  });

  it.each<[Partial<ToolbarProps>, string]>([
    [{}, 'Select files or folders on the left to copy'],
    [{ selectedCount: 2, canCopy: true, hasDest: true }, 'Copy the selection into the current local folder'],
    [{ selectedCount: 2 }, 'Choose a destination folder first'],
  ])('the copy button with %j is titled %j', (over, title) => {
    const { container } = render(<Toolbar {...base} {...over} />);
    expect(container.querySelector('.cf-copy-toolbar')?.getAttribute('title')).toBe(title);
  });

  it('shows the tab’s own buttons', () => {
    const { container, rerender } = render(<Toolbar {...base} showShares shareCount={2} showSyncNow />);
    const buttons = () => [...container.querySelectorAll('.cf-toolbar-r button')].map((b) => b.textContent);
    expect(buttons()).toEqual(['Sync now', ' Shares (2)', 'Watch this folder', 'Copy']);
    rerender(<Toolbar {...base} tab="watches" showSyncAll />);
    expect(buttons()).toEqual(['Sync all', 'Add watch']);
    expect(container.querySelector('[title="Add a watch — browse to the Dropbox folder"]')).not.toBeNull();
  });
});
