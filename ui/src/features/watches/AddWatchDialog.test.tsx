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
      <AddWatchDialog source={{ path: '/Shoot', name: 'Shoot' }} providerName="Dropbox" defaultDest={null} onClose={() => {}} onCreate={onCreate} />,
    );
    fireEvent.change(screen.getByLabelText('Destination folder'), { target: { value: typed } });
    const add = screen.getByRole('button', { name: 'Add watch' }) as HTMLButtonElement;
    expect(add.disabled).toBe(dest === null);
    fireEvent.click(add);
    expect(onCreate.mock.calls).toEqual(
      dest === null ? [] : [[{ remotePath: '/Shoot', remoteName: 'Shoot', dest, subfolders: true, archive: true }]],
    );
  });
});
