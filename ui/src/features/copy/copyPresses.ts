// A press of Copy, from the press to the copy sent, held outside the component tree. At the
// press the destination folder is listed afresh, so the conflict question names what is there
// at that moment, not what a listing shown earlier held (another program may have written a
// file since); the question, or the copy itself when nothing is there, follows that listing's
// answer. Files go with `replace` only for the names the question listed and the user
// confirmed; the core leaves any other file it finds in place. A press belongs to the
// provider, share and folder shown at it: when the page shows another, a press still waiting
// for its listing is dropped and its question closes, never redirected; the dock's Cancel
// drops a waiting press. A folder whose listing fails is not copied into, as its names are
// unknown: its rows fail with the reason. The names are compared in slices of a few
// milliseconds, so a question over tens of thousands of names never holds the page long.

import { failureText } from '../../lib/failure';
import type { TransferStore } from '../../lib/progressBatch';
import type { FileRow } from '../../lib/rows';
import { createStore, type ReadStore } from '../../lib/store';
import { addRows } from '../../lib/transfer';
import type { LocalEntry, ProviderId } from '../../lib/types';
import type { CopyRuns } from './copyRuns';
import { inSlices, type Slicing } from '../../lib/slices';
import {
  conflictTest,
  planCopy,
  planIsEmpty,
  requestHolds,
  rowPlacer,
  unlistedRows,
  type CopyPlan,
  type CopyRequest,
} from './copyFlow';

/** The question asked before a copy: the press it belongs to and what it names. */
export interface CopyQuestion {
  request: CopyRequest;
  /** The rows that the copy sends and whose names exist already, in order. */
  conflicts: FileRow[];
  /** How many rows the copy sends. */
  sentCount: number;
}

/** What the page shows: a press or a question holds only while these are its own. */
export interface CopyPlace {
  provider: ProviderId;
  share: string | null;
  folder: string | null;
}

/** What follows a press in the topics that own it: the copy was sent (or refused, with rows). */
export interface PressEnds {
  /** Rows went into the dock: the copy was sent, or refused before sending. */
  shown: () => void;
  /** The copy was sent: the selection that made it is done with. */
  sent: () => void;
}

export function createCopyPresses(
  dock: TransferStore,
  copies: Pick<CopyRuns, 'launch' | 'copying'>,
  listLocal: (path: string) => Promise<LocalEntry[]>,
  slicing?: Slicing,
) {
  const question = createStore<CopyQuestion | null>(null);
  // The press waiting for its listing, by its number: only its own answer goes on.
  let waiting: { n: number; request: CopyRequest; ends: PressEnds } | null = null;
  let presses = 0;
  let place: CopyPlace | null = null;
  const holds = (request: CopyRequest) => place !== null && requestHolds(request, place.provider, place.share, place.folder);

  function send(plan: CopyPlan, ends: PressEnds) {
    if (planIsEmpty(plan)) return;
    ends.shown();
    copies.launch(plan);
    ends.sent();
  }

  const waitsFor = (n: number) => waiting !== null && waiting.n === n;

  async function listed(n: number, entries: readonly LocalEntry[] | null, failure: string | null) {
    if (waiting === null || waiting.n !== n) return;
    const { request, ends } = waiting;
    if (entries !== null) {
      // Only what the copy sends is asked about: a row it refuses replaces nothing.
      const names = new Set<string>();
      await inSlices(entries, (e) => typeof e?.name === 'string' && names.add(e.name), slicing);
      const place = rowPlacer(request.folder);
      const sent: FileRow[] = [];
      await inSlices(request.rows, (row) => place(row).refused === undefined && sent.push(row), slicing);
      const exists = conflictTest(names, request.folder, copies.copying());
      const conflicts: FileRow[] = [];
      await inSlices(sent, (row) => exists(row) && conflicts.push(row), slicing);
      if (!waitsFor(n)) return;
      waiting = null;
      if (!holds(request)) return;
      if (conflicts.length > 0) question.set({ request, conflicts, sentCount: sent.length });
      else send(planCopy(request.rows, false, request.folder, request.settings, request.provider), ends);
      return;
    }
    waiting = null;
    if (!holds(request)) return;
    ends.shown();
    dock.setRows((list) => addRows(list, unlistedRows(request.rows, failure ?? '')));
  }

  return {
    /** The open question, or null. */
    question: question as ReadStore<CopyQuestion | null>,
    /** A press of Copy: lists its folder afresh, then asks or sends. A newer press replaces a waiting one. */
    press(request: CopyRequest, ends: PressEnds) {
      const n = ++presses;
      waiting = { n, request, ends };
      listLocal(request.folder).then(
        (entries) => void listed(n, Array.isArray(entries) ? entries : [], null),
        (reason: unknown) => void listed(n, null, failureText(reason, 'unreadable folder')),
      );
    },
    /** The question's answer: the copy, with `replace` for exactly the names it listed. */
    confirm(archive: boolean, ends: PressEnds) {
      const q = question.get();
      question.set(null);
      if (q === null || !holds(q.request)) return;
      const { rows, folder, settings, provider } = q.request;
      send(planCopy(rows, archive, folder, settings, provider, new Set(q.conflicts.map((r) => r.id))), ends);
    },
    /** The question's Cancel: nothing is copied. */
    close: () => question.set(null),
    /** The provider, share and folder the page shows now; a press or question of another goes. */
    shown(next: CopyPlace) {
      place = next;
      if (waiting !== null && !holds(waiting.request)) waiting = null;
      const q = question.get();
      if (q !== null && !holds(q.request)) question.set(null);
    },
    /** Before the Frame.io share changes: the core would serve a Frame.io copy from another share. */
    dropFrameio() {
      if (waiting?.request.provider === 'frameio') waiting = null;
      if (question.get()?.request.provider === 'frameio') question.set(null);
    },
    /** The dock's Cancel: a press waiting for its listing goes. */
    cancel() {
      waiting = null;
    },
  };
}

export type CopyPresses = ReturnType<typeof createCopyPresses>;
