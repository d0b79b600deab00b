// The Watches view's side list: one item per watch with its folders, its share, its status
// line and its actions. Selecting an item shows its files in the panel; "Load this watch into
// the Browser" opens its folders in the Browser.

import { Icons } from '../../components/Icons';
import type { WatchDir } from './watchDirs';
import { NO_SCAN, watchStatusLine, type Unreachable, type WatchRunStatus, type WatchScanState } from './watchLogic';

function StatusLineView(props: { run: WatchRunStatus; scan: WatchScanState }) {
  const line = watchStatusLine(props.run, props.scan);
  switch (line.kind) {
    case 'syncing':
    case 'checking':
      return (
        <>
          <span className="cf-watch-spin cf-watch-spin-sm" />
          {line.text}
        </>
      );
    case 'failed':
      return (
        <span title={line.title}>
          <Icons.alert size={11} style={{ color: 'var(--danger-500)' }} /> {line.text}
        </span>
      );
    case 'uptodate':
      return (
        <>
          <Icons.check size={11} style={{ color: 'var(--success-500)' }} /> {line.text}
        </>
      );
    case 'pending':
      return (
        <>
          <Icons.alert size={11} style={{ color: 'var(--warning-500)' }} /> {line.text}
        </>
      );
    case 'result': {
      const Icon = line.tone === 'success' ? Icons.check : Icons.alert;
      return (
        <>
          <Icon size={11} style={{ color: `var(--${line.tone}-500)` }} /> {line.text}
          {line.when !== null && <span className="cf-dim"> · {line.when}</span>}
        </>
      );
    }
    default:
      return (
        <>
          <Icons.clock size={11} /> {line.text}
        </>
      );
  }
}

export function WatchItem(props: {
  watch: WatchDir;
  selected: boolean;
  status: WatchRunStatus;
  diff: WatchScanState;
  /** A Frame.io watch's share name. */
  share?: string;
  /** Why the watch cannot be scanned or synced now. */
  waiting?: string;
  onSelectWatch: () => void;
  onOpenInBrowser: () => void;
  onSyncNow?: () => void;
  onDelete: () => void;
}) {
  const { watch } = props;
  return (
    <div
      className={props.selected ? 'cf-wv-item cf-wv-item-on' : 'cf-wv-item'}
      data-watch={watch.id}
      onClick={props.onSelectWatch}
    >
      <div className="cf-wv-item-top">
        {/* The keyboard's way to select the item, which a click anywhere on it also does. */}
        <button
          type="button"
          className="cf-wv-item-pick"
          aria-pressed={props.selected}
          onClick={(e) => {
            e.stopPropagation();
            props.onSelectWatch();
          }}
        >
          <span className="cf-wv-item-name" title={watch.remoteName}>
            {watch.remoteName}
          </span>
        </button>
        {watch.archive && (
          <span className="cf-arch-tag" title="Previous versions archived on change">
            <Icons.archive size={11} />
            Archive
          </span>
        )}
      </div>
      <div className="cf-wv-item-dest eg-mono cf-dim" title={watch.dest}>
        <Icons.arrowRight size={11} />
        <span className="cf-wv-item-dest-txt">{watch.dest}</span>
      </div>
      {props.share !== undefined && (
        <div className="cf-wv-item-share" title={props.share}>
          <Icons.link size={11} />
          <span>{props.share}</span>
        </div>
      )}
      <div className="cf-wv-item-status">
        <StatusLineView run={props.status} scan={props.diff} />
      </div>
      {props.waiting !== undefined && <div className="cf-wv-unread cf-dim">{props.waiting}</div>}
      <div className="cf-wv-item-foot" onClick={(e) => e.stopPropagation()}>
        {props.onSyncNow && (
          <button
            type="button"
            className="cf-mini-btn"
            title="Copy new/changed files now — runs regardless of Show/Auto mode"
            disabled={props.status.syncing === true}
            onClick={props.onSyncNow}
          >
            <Icons.refresh size={12} />
            Sync now
          </button>
        )}
        <span style={{ flex: 1 }} />
        <button type="button" className="cf-map-iconbtn" title="Load this watch into the Browser" aria-label="Load this watch into the Browser" onClick={props.onOpenInBrowser}>
          <Icons.folderOpen size={13} />
        </button>
        <button type="button" className="cf-map-iconbtn" title="Remove watch" aria-label="Remove watch" onClick={props.onDelete}>
          <Icons.x size={13} />
        </button>
      </div>
    </div>
  );
}

export interface WatchListProps {
  watchDirs: readonly WatchDir[];
  selectedId: string | null;
  status: Readonly<Record<string, WatchRunStatus>>;
  /** The file lists of the scans, by watch id. */
  scans: Readonly<Record<string, WatchScanState>>;
  /** Why a watch can be neither scanned nor synced now, or null when it can. */
  unreachable: (watch: WatchDir) => Unreachable | null;
  unreachableText: (why: Unreachable) => string;
  /** The name of a Frame.io watch's share. */
  shareName: (link: string) => string;
  onSelectWatch: (id: string) => void;
  onOpenInBrowser: (id: string) => void;
  onDelete: (id: string) => void;
  /** Given in live mode; offered on each watch that can be reached. */
  onSyncNow?: (id: string) => void;
}

/** The items of the side list, in list order. */
export function WatchList(props: WatchListProps) {
  return (
    <>
      {props.watchDirs.map((w) => {
        const why = props.unreachable(w);
        return (
          <WatchItem
            key={w.id}
            watch={w}
            selected={w.id === props.selectedId}
            status={props.status[w.id] ?? {}}
            diff={props.scans[w.id] ?? NO_SCAN}
            share={w.provider === 'frameio' && w.shareLink !== undefined ? props.shareName(w.shareLink) : undefined}
            // Another share active is easy to miss: the item says so, not only the panel.
            waiting={why?.kind === 'otherShare' ? props.unreachableText(why) : undefined}
            onSelectWatch={() => props.onSelectWatch(w.id)}
            onOpenInBrowser={() => props.onOpenInBrowser(w.id)}
            onSyncNow={props.onSyncNow && why === null ? () => props.onSyncNow?.(w.id) : undefined}
            onDelete={() => props.onDelete(w.id)}
          />
        );
      })}
    </>
  );
}
