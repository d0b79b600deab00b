// What both panes' lists share: the scroll box, the rows drawn in view (keyed by row id) and
// opening a folder from a row's name button.

import { useCallback, useRef } from 'react';
import { useVirtualRows } from '../../components/VirtualRows';
import { ROW_HEIGHT, type FileRow } from '../../lib/rows';

/** `sorted` are the rows in their order; none is drawn while `listed` is false. */
export function usePaneRows(sorted: readonly FileRow[], listed: boolean, onNavigate: (path: string) => void) {
  const body = useRef<HTMLDivElement>(null);
  const drawn = useVirtualRows({
    count: listed ? sorted.length : 0,
    scrollRef: body,
    size: ROW_HEIGHT,
    key: useCallback((i: number) => sorted[i].id, [sorted]),
  });

  // The opened folder's button goes with its listing: the focus waits in the list meanwhile.
  const openFolder = (path: string) => {
    body.current?.focus({ preventScroll: true });
    onNavigate(path);
  };

  return { body, drawn, openFolder };
}
