// The page's one polite live region: what assistive technology announces when the state of a
// run changes, as the page's announcer (`lib/announcer.ts`) says it. Each announcement
// replaces the region's text node, so the same words said again are announced again.

import type { Announcer } from '../lib/announcer';
import { useStore } from '../lib/store';

export function LiveRegion({ announcer }: { announcer: Announcer }) {
  const said = useStore(announcer.said);
  return (
    <div className="cf-sr-only" role="status" aria-live="polite">
      {said !== null && <span key={said.n}>{said.text}</span>}
    </div>
  );
}
