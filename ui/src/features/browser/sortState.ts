// Each pane's own sort order: clicking the current key flips the direction, another key
// becomes the key in ascending order.

import { useState } from 'react';
import type { SortDir, SortKey } from './rows';

export interface SortState {
  key: SortKey;
  dir: SortDir;
}

export const INITIAL_SORT: SortState = { key: 'name', dir: 'asc' };

export function nextSort(state: SortState, key: SortKey): SortState {
  if (state.key === key) return { key, dir: state.dir === 'asc' ? 'desc' : 'asc' };
  return { key, dir: 'asc' };
}

export function useSortState(): [SortState, (key: SortKey) => void] {
  const [sort, setSort] = useState<SortState>(INITIAL_SORT);
  return [sort, (key) => setSort((s) => nextSort(s, key))];
}
