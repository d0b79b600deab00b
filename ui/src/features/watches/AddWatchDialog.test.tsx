// @vitest-environment jsdom
import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { AddWatchDialog } from './AddWatchDialog';

describe('AddWatchDialog', () => {
  it.each([
    ['', null],
    ['   ', null],
    ['Media/Shoot', null],
    ['~/Media', null],
    [' /home/ana/Media ', '/home/ana/Media'],
    ['D:\\Media', 'D:\\Media'],
  ])('with the destination %j makes a watch into %j', (typed, dest) => {
    const onCreate = vi.fn();
    render(
      <AddWatchDialog source={{ provider: 'onedrive', path: '/Shoot', name: 'Shoot', share: null }} providerName="Dropbox" defaultDest={null} onClose={() => {}} onCreate={onCreate} />,
    );
    fireEvent.change(screen.getByLabelText('Destination folder'), { target: { value: typed } });
    const add = screen.getByRole('button', { name: 'Add watch' }) as HTMLButtonElement;
    expect(add.disabled).toBe(dest === null);
    fireEvent.click(add);
    expect(onCreate.mock.calls).toEqual(
      dest === null ? [] : [[{ provider: 'onedrive', shareLink: null, remotePath: '/Shoot', remoteName: 'Shoot', dest, subfolders: true, archive: true }]],
    );
  });
});

describe('AddWatchDialog layout', () => {
  it('sets source and destination side by side with the arrow between, the switches below', () => {
    render(
      <AddWatchDialog source={{ provider: 'dropbox', path: '', name: 'Dropbox', share: null }} providerName="Dropbox" defaultDest="/m" onClose={() => {}} onCreate={() => {}} />,
    );
    const grid = document.querySelector('.cf-pair-grid')!;
    expect([...grid.children].map((c) => c.className)).toEqual(['cf-field', 'cf-pair-arrow', 'cf-field']);
    expect(grid.children[0].textContent).toContain('Dropbox (root)');
    expect((grid.children[2].querySelector('input') as HTMLInputElement).value).toBe('/m');
    const opts = document.querySelector('.cf-pair-opts')!;
    expect([...opts.querySelectorAll('[role="switch"]')].map((s) => s.getAttribute('aria-label'))).toEqual([
      'Include subfolders',
      'Archive changed files',
    ]);
  });
});
