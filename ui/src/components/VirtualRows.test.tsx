// @vitest-environment jsdom
// The virtual rows on their own, in both forms the page uses: fixed rows (the panes) and
// measured rows with padding and gaps (the queue, the watch files). A row that holds the focus
// stays drawn wherever the list scrolls, at its place in the list.
import { act, fireEvent, render } from '@testing-library/react';
import { useCallback, useRef } from 'react';
import { describe, expect, it } from 'vitest';
import { VirtualRows, useVirtualRows } from './VirtualRows';

const COUNT = 300;

/** A list of `COUNT` rows, each with a button; classes the test layout gives sizes to. */
function List(props: { measured: boolean }) {
  const body = useRef<HTMLDivElement>(null);
  const gap = props.measured ? 6 : 0;
  const drawn = useVirtualRows({
    count: COUNT,
    scrollRef: body,
    size: props.measured ? 70 : 38,
    measured: props.measured,
    key: useCallback((i: number) => `row${i}`, []),
    padding: gap,
    gap,
  });
  return (
    <div className={props.measured ? 'cf-queue-body' : 'cf-tbody'} ref={body}>
      <VirtualRows
        rows={drawn}
        row={(index, key) => (
          <div key={key} className={props.measured ? 'cf-xfer' : 'cf-row'} data-key={key} data-index={index} ref={drawn.measureRef}>
            <button type="button">{key}</button>
          </div>
        )}
      />
    </div>
  );
}

const cases = [
  { form: 'fixed rows', measured: false, row: 38, gap: 0 },
  { form: 'measured rows with padding and gaps', measured: true, row: 70, gap: 6 },
];

describe.each(cases)('$form', ({ measured, row, gap }) => {
  it('keep the focused row drawn while it is scrolled out of view, and let it go once the focus leaves', () => {
    const { container } = render(<List measured={measured} />);
    const list = container.firstElementChild as HTMLElement;
    const drawn = () => [...list.querySelectorAll('[data-key]')].map((r) => r.getAttribute('data-key'));
    const height = () =>
      [...list.children].reduce((h, el) => h + ((el as HTMLElement).style.height ? parseFloat((el as HTMLElement).style.height) : row), 0) +
      (list.children.length - 1) * gap +
      2 * gap;
    const scrollTo = (top: number) =>
      act(() => {
        list.scrollTop = top;
        fireEvent.scroll(list);
      });
    const button = list.querySelector<HTMLButtonElement>('[data-key="row2"] button')!;
    act(() => button.focus());

    scrollTo(200 * (row + gap));
    expect(drawn()).toContain('row200');
    expect(drawn()).toContain('row2');
    expect(document.activeElement).toBe(button);
    expect(height()).toBe(COUNT * row + (COUNT - 1) * gap + 2 * gap); // the spacers still stand for every other row

    act(() => button.blur());
    scrollTo(100 * (row + gap));
    expect(drawn()).not.toContain('row2');
  });
});
