// @vitest-environment jsdom
// The panes' mouse actions have keyboard controls: real buttons, which Tab reaches and Enter
// and Space press (a press is the click these tests send).
import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { LocalPane } from './LocalPane';
import { RemotePane } from './RemotePane';
import { createMarkStore } from '../../lib/integrity';
import type { FileRow, FolderNode } from '../../lib/rows';

const folder = (path: string): FileRow => ({ name: path.slice(path.lastIndexOf('/') + 1), kind: 'folder', mod: '', path, id: `x:${path}` });
const file = (path: string, size: number): FileRow => ({ ...folder(path), kind: 'video', size });
const node = (children: FileRow[]): FolderNode => ({ ...folder(''), children });

/** A control that Tab reaches and the keyboard presses: an enabled button in the tab order. */
const keyboardButton = (el: HTMLElement) => ({ tag: el.tagName, tabIndex: el.tabIndex, disabled: (el as HTMLButtonElement).disabled });
const KEYBOARD_BUTTON = { tag: 'BUTTON', tabIndex: 0, disabled: false };

function remote(children: FileRow[]) {
  const on = { onNavigate: vi.fn(), onToggle: vi.fn() };
  render(
    <RemotePane
      node={node(children)}
      path=""
      selection={new Set()}
      onToggleAll={() => {}}
      filter=""
      rootLabel="Dropbox"
      subLabel="ana@example.com"
      loading={false}
      selectable
      errorText={null}
      needsConnect={false}
      onConnect={() => {}}
      watchedPaths={new Set()}
      {...on}
    />,
  );
  return on;
}

function local(children: FileRow[], preview = false) {
  const on = { onNavigate: vi.fn(), onInfo: vi.fn() };
  render(
    <LocalPane
      node={node(children)}
      path=""
      destPath="/m"
      filter=""
      rootLabel="m"
      hasDest
      onChooseDest={() => {}}
      integrity={createMarkStore()}
      deviceLabel="This computer"
      preview={preview}
      {...on}
    />,
  );
  return on;
}

describe('sort headings', () => {
  it.each([
    ['Remote files', remote],
    ['Local files', local],
  ])('of "%s" are buttons that sort and say the order', (table, pane) => {
    pane([file('/b.mov', 1), file('/a.mov', 2)]);
    const heads = within(screen.getByRole('table', { name: table }));
    const size = heads.getByRole('button', { name: 'Size' });
    expect(['Name', 'Size', 'Modified'].map((name) => keyboardButton(heads.getByRole('button', { name })))).toEqual(
      Array(3).fill(KEYBOARD_BUTTON),
    );
    fireEvent.click(size);
    fireEvent.click(size);
    expect(size.closest('[role="columnheader"]')?.getAttribute('aria-sort')).toBe('descending');
  });
});

describe('row names', () => {
  it('open a remote folder from its name button, which toggles nothing', () => {
    const on = remote([folder('/Shoot'), file('/a.mov', 1)]);
    const open = screen.getByRole('button', { name: 'Open Shoot' });
    expect(keyboardButton(open)).toEqual(KEYBOARD_BUTTON);
    fireEvent.click(open);
    expect(on.onNavigate.mock.calls).toEqual([['/Shoot']]);
    expect(on.onToggle).not.toHaveBeenCalled();
    expect(screen.queryByRole('button', { name: /a\.mov/ }), 'a file is selected by its check box').toBeNull();
  });

  it('open a local folder, and a local file\'s information, from their name buttons', () => {
    const a = file('/m/a.mov', 1);
    const on = local([folder('/m/Day1'), a]);
    const open = screen.getByRole('button', { name: 'Open Day1' });
    const info = screen.getByRole('button', { name: 'a.mov', description: 'Show file info & integrity' });
    expect([open, info].map(keyboardButton)).toEqual([KEYBOARD_BUTTON, KEYBOARD_BUTTON]);
    fireEvent.click(open);
    fireEvent.click(info);
    expect(on.onNavigate.mock.calls).toEqual([['/m/Day1']]);
    expect(on.onInfo.mock.calls).toEqual([[a]]);
  });

  it.each([
    ['Remote', () => remote([folder('/Shoot')]), 'Open Shoot', '/Shoot'],
    ['Local', () => local([folder('/m/Day1')]), 'Open Day1', '/m/Day1'],
  ])('of a folder in the %s pane leave the focus in the list, whose rows the listing replaces', (pane, draw, name, path) => {
    const on = draw();
    const open = screen.getByRole('button', { name });
    open.focus();
    fireEvent.click(open);
    expect(on.onNavigate.mock.calls).toEqual([[path]]);
    expect(document.activeElement).toBe(screen.getByRole('rowgroup', { name: `${pane} file list` }));
  });

  it('of sample files in the preview open nothing, as a click on their rows does not', () => {
    local([file('/m/a.mov', 1)], true);
    expect(screen.queryByRole('button', { name: 'a.mov' })).toBeNull();
  });
});
