// @vitest-environment jsdom
import { act, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { createAnnouncer } from '../lib/announcer';
import { LiveRegion } from './LiveRegion';

describe('the live region', () => {
  it('announces what is said in one task together, and the same words again as a new node', async () => {
    const announcer = createAnnouncer();
    render(<LiveRegion announcer={announcer} />);
    const region = screen.getByRole('status');
    expect([region.getAttribute('aria-live'), region.textContent]).toEqual(['polite', '']);
    await act(async () => {
      announcer.say('a.mov failed: network error');
      announcer.say('All transfers complete · 2 copied · 1 failed: network error');
    });
    expect(region.textContent).toBe('a.mov failed: network error. All transfers complete · 2 copied · 1 failed: network error');
    const first = region.firstChild;
    await act(async () => announcer.say('S: Up to date · 3 files'));
    const second = region.firstChild;
    await act(async () => announcer.say('S: Up to date · 3 files'));
    expect(region.textContent).toBe('S: Up to date · 3 files');
    expect(new Set([first, second, region.firstChild]).size).toBe(3);
  });
});
