// The transfer dock at the bottom of the workspace: one summary line for everything in
// flight (state, aggregate progress, throughput, connections, time left), the watch summary,
// "Pause all" (the preview's, which stops its simulated copies; the core has no pause),
// "Cancel", and, when expanded, the queue newest first.

import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, type RefObject } from 'react';
import { Icons } from '../../components/Icons';
import { VirtualRows, useVirtualRows } from '../../components/VirtualRows';
import { formatEta, formatSize, formatSpeed } from '../../lib/format';
import { kindStyle } from '../../components/kinds';
import { useStoreRows, useStoreRun, type TransferStore } from '../../lib/progressBatch';
import type { RunFigures } from '../../lib/run';
import { aggregatesOf, dockCountsOf, dockSummaryOf, summaryBusy, type Aggregates } from '../../lib/dockSummary';
import { checksumLabelOf, rowPercent, type Transfer, type WatchSummary } from '../../lib/transfer';

export interface TransferDockProps {
  transfers: readonly Transfer[];
  expanded: boolean;
  onToggle: () => void;
  paused: boolean;
  /** The pause switch; none is offered without it. */
  onPause?: () => void;
  onClear: () => void;
  onCancel: () => void;
  agg: Aggregates;
  /** The run the figures follow; a cancelled one is told as such until the next starts. */
  run?: RunFigures | null;
  watch: WatchSummary;
}

/** The dock over the page's transfer store: its rows and aggregates follow the store alone. */
export function TransferDockOf(props: Omit<TransferDockProps, 'transfers' | 'agg' | 'run'> & { queue: TransferStore }) {
  const { queue, ...rest } = props;
  const transfers = useStoreRows(queue);
  const run = useStoreRun(queue);
  const agg = useMemo(() => aggregatesOf(transfers, run, props.paused), [transfers, run, props.paused]);
  return <TransferDock {...rest} transfers={transfers} agg={agg} run={run} />;
}

export function TransferDock(props: TransferDockProps) {
  const { transfers, paused, agg, watch } = props;
  const counts = useMemo(() => dockCountsOf(transfers), [transfers]);
  const run = props.run ?? null;
  const summary = useMemo(() => dockSummaryOf(counts, paused, run), [counts, paused, run]);
  const SummaryIcon = Icons[summary.icon];
  const eta = agg.speed > 0 ? agg.remaining / agg.speed : Infinity;
  const busy = summaryBusy(summary);
  // While a folder run has not told its files, the run's size, and so its share done, is not known.
  const sizeKnown = run?.sized ?? true;
  const dock = useRef<HTMLDivElement>(null);
  const toggle = useRef<HTMLButtonElement>(null);
  // "Cancel" goes with the run it ends: the focus it held stays in the dock, on its toggle.
  const cancelHadFocus = useRef(false);
  useEffect(() => {
    if (!cancelHadFocus.current) return;
    const active = document.activeElement;
    if (active !== null && active !== document.body && dock.current?.contains(active) && active.isConnected) return;
    cancelHadFocus.current = false;
    if (active === null || active === document.body) toggle.current?.focus();
  });
  // The dock's height is set rather than taken from its content (see `.cf-dock-sized`; the
  // queue's rows give theirs); an empty queue keeps the height of its text.
  const sized = !props.expanded || transfers.length > 0;
  const className = `cf-dock${props.expanded ? ' cf-dock-expanded' : ''}${sized ? ' cf-dock-sized' : ''}`;

  return (
    <div className={className} ref={dock}>
      {props.expanded && (
        <div className="cf-queue">
          <div className="cf-queue-head">
            <span className="eg-h2">Transfer queue</span>
            <div className="cf-queue-head-r">
              <span className="cf-chip cf-chip-blue">{counts.inQueue} active</span>
              <span className="cf-chip">{counts.finished} done</span>
              {counts.failed > 0 && <span className="cf-chip cf-chip-bad">{counts.failed} failed</span>}
              {counts.finished + counts.failed > 0 && (
                <button type="button" className="eg-btn eg-btn-ghost eg-btn-sm" onClick={props.onClear}>
                  Clear finished
                </button>
              )}
            </div>
          </div>
          <QueueBody transfers={transfers} dock={dock} />
        </div>
      )}
      <div className={`cf-dock-bar cf-dock-${summary.state}`}>
        <button
          ref={toggle}
          type="button"
          className="cf-dock-toggle"
          aria-label={props.expanded ? 'Collapse' : 'Expand queue'}
          aria-expanded={props.expanded}
          onClick={props.onToggle}
        >
          {/* The title sits on an element of its own for each state: the shell drops a tooltip
              at a press until the pointer meets another titled element, so the new state's
              element is one, and its own title is shown at once, never the one before. */}
          <span key={props.expanded ? 'collapse' : 'expand'} className="cf-dock-toggle-tip" title={props.expanded ? 'Collapse' : 'Expand queue'}>
            {props.expanded ? <Icons.chevronDown size={16} /> : <Icons.chevronUp size={16} />}
          </span>
        </button>
        <span className="cf-dock-status" title={summary.text}>
          <SummaryIcon size={14} /> {summary.text}
        </span>
        {busy && (
          <>
            {sizeKnown ? (
              <div className="cf-dock-prog">
                <div className="cf-dock-prog-fill" style={{ width: `${Math.round(agg.pct)}%` }} />
              </div>
            ) : (
              <div className="cf-dock-prog cf-dock-prog-indet" title="Size not known yet">
                <div className="cf-dock-prog-fill" />
              </div>
            )}
            <div className="cf-dock-stats">
              <span className="cf-dock-stat" title="Aggregate throughput across all threads">
                <Icons.gauge size={12} /> <b>{paused ? '0.0 MB/s' : formatSpeed(agg.speed)}</b>
              </span>
              <span className="cf-dock-stat" title="Active parallel connections">
                <Icons.zap size={12} /> <b>{paused ? 0 : agg.threads}</b> threads
              </span>
              <span className="cf-dock-stat" title="Estimated time remaining">
                <Icons.clock size={12} /> <b>{paused || !sizeKnown ? '—' : formatEta(eta)}</b>
              </span>
            </div>
          </>
        )}
        <span className="cf-xfer-spacer" />
        {watch.total > 0 && (
          <button type="button" className="cf-dock-watch" title="Open the Watches overview" onClick={watch.onOpen}>
            <Icons.eye size={13} />
            <span className="cf-dock-watch-n">
              {watch.total} watch{watch.total === 1 ? '' : 'es'}
            </span>
            {watch.syncing > 0 ? (
              <span className="cf-dock-watch-tag cf-dock-watch-tag-live">
                <span className="cf-spinner cf-watch-spin-sm" /> {watch.syncing} syncing
              </span>
            ) : watch.failed > 0 ? (
              <span className="cf-dock-watch-tag cf-dock-watch-tag-fail">{watch.failed} failed</span>
            ) : watch.pending > 0 ? (
              <span className="cf-dock-watch-tag cf-dock-watch-tag-pend">{watch.pending} pending</span>
            ) : (
              <span className="cf-dock-watch-tag">up to date</span>
            )}
          </button>
        )}
        {busy && (
          <>
            {props.onPause && (
              <button type="button" className="cf-dock-pause" onClick={props.onPause}>
                {paused ? <Icons.play size={12} /> : <Icons.pause size={12} />}
                {paused ? 'Resume' : 'Pause all'}
              </button>
            )}
            <button
              type="button"
              className="eg-btn eg-btn-ghost eg-btn-sm"
              title="Cancel all transfers"
              onClick={(e) => {
                cancelHadFocus.current = document.activeElement === e.currentTarget;
                props.onCancel();
              }}
            >
              <Icons.x size={13} /> Cancel
            </button>
          </>
        )}
      </div>
    </div>
  );
}

// The queue's body padding and the gap between its rows (`.cf-queue-body`), and a row's usual
// height; each drawn row is measured, since a failure text or a tag changes it.
const QUEUE_PADDING = 6;
const QUEUE_GAP = 6;
const ROW_ESTIMATE = 70;

/** Whether two lists hold the same ids in the same order. */
function sameIds(a: readonly Transfer[], b: readonly Transfer[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i].id !== b[i].id) return false;
  return true;
}

/**
 * The last list drawn with the ids of `rows`: a frame of events only replaces records, so the
 * row keys, and with them the list library's measurements of every row, stay as they were.
 */
function useIdList(rows: readonly Transfer[]): readonly Transfer[] {
  const kept = useRef(rows);
  // eslint-disable-next-line react-hooks/refs -- the list last drawn, kept only so its identity holds while the ids do
  const list = sameIds(kept.current, rows) ? kept.current : rows;
  useEffect(() => {
    kept.current = list;
  });
  return list;
}

/**
 * The queue newest first; only the rows in view are drawn. The list's height is handed to the
 * dock (`--queue-rows`) for the height it is given.
 */
function QueueBody({ transfers, dock }: { transfers: readonly Transfer[]; dock: RefObject<HTMLDivElement | null> }) {
  const body = useRef<HTMLDivElement>(null);
  const last = transfers.length - 1;
  const ids = useIdList(transfers);
  const drawn = useVirtualRows({
    count: transfers.length,
    scrollRef: body,
    size: ROW_ESTIMATE,
    measured: true,
    key: useCallback((i: number) => ids[last - i].id, [ids, last]),
    padding: QUEUE_PADDING,
    gap: QUEUE_GAP,
  });
  useLayoutEffect(() => {
    const el = dock.current;
    el?.style.setProperty('--queue-rows', `${drawn.height}px`);
    return () => {
      el?.style.removeProperty('--queue-rows');
    };
  }, [dock, drawn.height]);
  if (transfers.length === 0) {
    return (
      <div className="cf-queue-body" ref={body}>
        <div className="cf-queue-empty">
          <Icons.download size={22} />
          No transfers yet. Select files on the left and copy them across.
        </div>
      </div>
    );
  }
  return (
    <div
      className="cf-queue-body"
      ref={body}
      role="table"
      aria-label="Transfer queue"
      aria-rowcount={transfers.length}
      tabIndex={0}
    >
      <VirtualRows
        rows={drawn}
        row={(index, key) => <TransferRow key={key} t={transfers[last - index]} index={index} measureRef={drawn.measureRef} />}
      />
    </div>
  );
}

/**
 * One queue row; drawn again only when its record changes (an event replaces only the record
 * of its own file), so one event re-draws one row. A table row of two cells (the top and
 * bottom lines); the bar between them repeats the percentage and is hidden from assistive
 * technology.
 */
export const TransferRow = memo(function TransferRow({
  t,
  index,
  measureRef,
}: {
  t: Transfer;
  index?: number;
  measureRef?: (el: HTMLElement | null) => void;
}) {
  const pct = rowPercent(t);
  const style = kindStyle(t.kind);
  const KindIcon = Icons[style.icon];
  const done = t.status === 'done';
  const rowEta = t.speedBps > 0 ? (t.size - t.transferred) / t.speedBps : Infinity;
  return (
    <div
      className={`cf-xfer cf-xfer-${t.status}`}
      role="row"
      aria-rowindex={index !== undefined ? index + 1 : undefined}
      data-transfer={t.name}
      data-key={t.id}
      data-index={index}
      ref={measureRef}
    >
      <div className="cf-xfer-top" role="cell">
        <span className="cf-xfer-ico" style={{ color: style.tint }}>
          <KindIcon size={15} />
        </span>
        <span className="cf-xfer-name" title={t.name}>
          {t.name}
        </span>
        {t.archived && (
          <span className="cf-arch-tag" title="Previous version moved to _Archive">
            <Icons.archive size={11} /> archived
          </span>
        )}
        <span className="cf-xfer-spacer" />
        {t.status === 'active' && (
          <>
            <span className="cf-xfer-speed eg-mono">{formatSpeed(t.speedBps)}</span>
            <span className="cf-xfer-eta eg-mono">{formatEta(rowEta)}</span>
          </>
        )}
        {t.status === 'queued' && <span className="cf-xfer-stat">Queued</span>}
        {done && (
          <span className="cf-xfer-ok">
            <Icons.checkCircle size={13} /> Done
          </span>
        )}
        {t.status === 'failed' && (
          <span className="cf-xfer-fail">
            <Icons.alert size={13} /> Failed
          </span>
        )}
        <span className="cf-xfer-pct eg-mono">{pct}%</span>
      </div>
      <div className="cf-xfer-bar" aria-hidden="true">
        <div
          className={done ? 'cf-xfer-bar-fill cf-xfer-bar-done' : 'cf-xfer-bar-fill'}
          style={{ width: done ? '100%' : `${pct}%` }}
        />
      </div>
      <div className="cf-xfer-bottom" role="cell">
        <span className="eg-mono">
          {formatSize(t.transferred)} / {formatSize(t.size)}
        </span>
        {t.status !== 'queued' && t.status !== 'failed' && (
          <span className="cf-xfer-thr">{t.threads.length} threads</span>
        )}
        {t.status === 'active' && <ThreadBars threads={t.threads} />}
        {t.status === 'failed' ? (
          <span className="cf-xfer-msg" title={t.message}>
            {t.message}
          </span>
        ) : (
          <ChecksumLabel state={t.checksum} status={t.status} />
        )}
      </div>
    </div>
  );
});

export function ThreadBars({ threads }: { threads: Transfer['threads'] }) {
  return (
    <div className="cf-threads" title={`${threads.length} parallel connections`}>
      {threads.map((th, i) => (
        <div key={i} className="cf-thread">
          <div className="cf-thread-fill" style={{ width: `${Math.round(th.prog * 100)}%` }} />
        </div>
      ))}
    </div>
  );
}

export function ChecksumLabel({ state, status }: { state: string; status: Transfer['status'] }) {
  const label = checksumLabelOf(state, status);
  const Icon = Icons[label.icon];
  return (
    <span className={`cf-ck ${label.cls}`}>
      <Icon size={11} /> {label.text}
    </span>
  );
}
