// @vitest-environment jsdom
import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { NO_SCAN } from './watchLogic';
import { WatchItem } from './WatchList';

describe('WatchItem', () => {
  it('draws its load and remove actions as small icon buttons that do not select the item', () => {
    const on = { onSelectWatch: vi.fn(), onOpenInBrowser: vi.fn(), onDelete: vi.fn() };
    const watch = { id: 'w', remotePath: '/S', remoteName: 'S', dest: '/m', subfolders: true };
    render(<WatchItem watch={watch} selected={false} status={{}} diff={NO_SCAN} {...on} />);
    const buttons = ['Load this watch into the Browser', 'Remove watch'].map((name) => screen.getByRole('button', { name }));
    expect(buttons.map((b) => b.className)).toEqual(['cf-map-iconbtn', 'cf-map-iconbtn']);
    buttons.forEach((b) => fireEvent.click(b));
    expect([on.onOpenInBrowser.mock.calls.length, on.onDelete.mock.calls.length, on.onSelectWatch.mock.calls.length]).toEqual([1, 1, 0]);
  });

  it.each([false, true])('is selected from its name, a button that says whether it is selected (%s)', (selected) => {
    const on = { onSelectWatch: vi.fn(), onOpenInBrowser: vi.fn(), onDelete: vi.fn() };
    const watch = { id: 'w', remotePath: '/S', remoteName: 'Shoot', dest: '/m', subfolders: true };
    render(<WatchItem watch={watch} selected={selected} status={{}} diff={NO_SCAN} {...on} />);
    const pick = screen.getByRole('button', { name: 'Shoot' });
    expect([pick.tagName, pick.tabIndex, pick.getAttribute('aria-pressed')]).toEqual(['BUTTON', 0, String(selected)]);
    fireEvent.click(pick);
    expect(on.onSelectWatch).toHaveBeenCalledOnce();
  });
});
