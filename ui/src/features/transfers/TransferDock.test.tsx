// @vitest-environment jsdom
import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import { TransferDock } from './TransferDock';

function Dock() {
  const [expanded, setExpanded] = useState(false);
  return (
    <TransferDock
      transfers={[]}
      expanded={expanded}
      onToggle={() => setExpanded((e) => !e)}
      paused={false}
      onClear={() => undefined}
      onCancel={() => undefined}
      agg={{ pct: 0, speed: 0, threads: 0, remaining: 0 }}
      watch={{ total: 0, syncing: 0, failed: 0, pending: 0, onOpen: () => undefined }}
    />
  );
}

describe('the dock’s toggle', () => {
  it('gives its title to a new element at each press, so no tooltip of the state before lingers, and keeps its focus', () => {
    render(<Dock />);
    const toggle = screen.getByRole('button', { name: 'Expand queue' });
    const titled = () => toggle.querySelector('[title]') ?? (toggle.hasAttribute('title') ? toggle : null);
    toggle.focus();
    const seen: (Element | null)[] = [];
    const titles: (string | null)[] = [];
    for (let press = 0; press < 3; press++) {
      seen.push(titled());
      titles.push(titled()?.getAttribute('title') ?? null);
      fireEvent.click(toggle);
    }
    expect(titles).toEqual(['Expand queue', 'Collapse', 'Expand queue']);
    expect(new Set(seen).size).toBe(3);
    expect([toggle.getAttribute('aria-expanded'), document.activeElement]).toEqual(['true', toggle]);
  });
});
