// Renders the whole page over a fake bridge, with fresh modules so that no state of an
// earlier test is kept, and waits until the start-up calls have been answered.
import { act, render } from '@testing-library/react';
import { vi } from 'vitest';
import type { FakeBridge } from './fakeBridge';

export const flush = () => act(async () => {});

export async function renderApp(bridge: FakeBridge) {
  window.__QUARLANE__ = bridge;
  vi.resetModules();
  const { AppRoot } = await import('../app/AppRoot');
  const view = render(<AppRoot />);
  await flush();
  return { bridge, c: view.container };
}
