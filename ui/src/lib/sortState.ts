// Each pane's own sort order: clicking the current key flips the direction, another key
// becomes the key in ascending order.

import { useMemo, useState } from 'react';
import { filterRows, sortRows, type FileRow, type SortDir, type SortKey } from './rows';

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

/** The rows shown under the filter and their sorted copy, made again only when an input changes. */
export function useShownRows<T extends FileRow>(rows: readonly T[], filter: string, sort: SortState) {
  const shown = useMemo(() => filterRows(rows, filter), [rows, filter]);
  const sorted = useMemo(() => sortRows(shown, sort.key, sort.dir), [shown, sort.key, sort.dir]);
  return { shown, sorted };
}
