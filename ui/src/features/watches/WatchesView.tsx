// The Watches tab: the side list of watches (`WatchList.tsx`) and the file panel of the
// selected one (`WatchFilesPanel.tsx`). It only draws: the scans, the selection and the
// integrity marks come from the scans hook, and a watch that cannot be reached now (preview,
// its provider signed out, another Frame.io share active) says why instead of offering to
// scan or sync.

import { useMemo } from 'react';
import { Icons } from '../../components/Icons';
import type { MarkReader } from '../../lib/integrity';
import type { WatchDir, WatchListRead } from './watchDirs';
import { NO_SCAN, groupFiles } from './watchLogic';
import { WatchFilesPanel } from './WatchFilesPanel';
import { WatchList, type WatchListProps } from './WatchList';

export interface WatchesViewProps extends WatchListProps {
  /** The integrity marks of the selected watch's files, by destination path. */
  integrity: MarkReader;
  onRefresh: (watch: WatchDir) => void;
  onAdd: () => void;
  filter: string;
  hidden: boolean;
  /** Whether the saved list has been read; until then the view says so. */
  listRead: WatchListRead;
  onLoadAgain: () => void;
  /** The saved records the page cannot read, kept in the saved list as they are. */
  unreadCount: number;
}

/** What the view says while the saved list is unread: reading, or its failure and a retry. */
function UnreadList(props: { listRead: WatchListRead; onLoadAgain: () => void }) {
  if (props.listRead.kind === 'read') return null;
  if (props.listRead.kind === 'reading') {
    return (
      <div className="cf-watch-empty">
        <span className="cf-watch-spin" />
        <div>Reading the saved watches…</div>
      </div>
    );
  }
  return (
    <div className="cf-watch-empty">
      <div role="alert">
        <Icons.alert size={22} style={{ color: 'var(--danger-500)' }} />
        <div>The saved watches could not be read.</div>
        <div className="cf-dim" style={{ overflowWrap: 'anywhere' }}>
          {props.listRead.reason}
        </div>
      </div>
      <div className="cf-dim">Changes are not saved until the list is read.</div>
      <button type="button" className="cf-btn cf-btn-primary" onClick={props.onLoadAgain}>
        <Icons.refresh size={14} />
        Load again
      </button>
    </div>
  );
}

/** How many saved records the page could not read; they stay in the saved list. */
function UnreadRecords(props: { count: number }) {
  if (props.count === 0) return null;
  const n = props.count;
  return (
    <div className="cf-wv-unread cf-dim" role="note">
      <Icons.alert size={12} style={{ color: 'var(--warning-500)' }} /> {n} saved {n === 1 ? 'watch' : 'watches'} could not be
      read; {n === 1 ? 'it is' : 'they are'} kept as saved.
    </div>
  );
}

export function WatchesView(props: WatchesViewProps) {
  const { watchDirs, hidden } = props;
  const selected = watchDirs.find((w) => w.id === props.selectedId) ?? null;
  const selectedDiff = selected ? (props.scans[selected.id] ?? NO_SCAN) : NO_SCAN;
  const groups = useMemo(
    () => (selected === null ? [] : groupFiles(selectedDiff.files ?? [], selected.remotePath, props.filter)),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the groups depend on the watch's folder, not on the record's identity
    [selectedDiff.files, selected?.remotePath, props.filter],
  );
  const selectedWhy = selected !== null ? props.unreachable(selected) : null;

  return (
    <div className="cf-wv-split" hidden={hidden}>
      {watchDirs.length === 0 && props.listRead.kind !== 'read' ? (
        <div className="cf-wv-empty-full">
          <UnreadList listRead={props.listRead} onLoadAgain={props.onLoadAgain} />
        </div>
      ) : watchDirs.length === 0 ? (
        <div className="cf-wv-empty-full">
          <div className="cf-watch-empty">
            <Icons.eye size={22} />
            <div>No watches yet.</div>
            <div className="cf-dim">Browse to a cloud folder and choose “Add watch”, or use the button above.</div>
            <UnreadRecords count={props.unreadCount} />
            <button type="button" className="cf-btn cf-btn-primary" onClick={props.onAdd}>
              <Icons.folderPlus size={14} />
              Add watch
            </button>
          </div>
        </div>
      ) : (
        <>
          <div className="cf-wv-side">
            <UnreadList listRead={props.listRead} onLoadAgain={props.onLoadAgain} />
            <UnreadRecords count={props.unreadCount} />
            <WatchList {...props} />
          </div>
          <div className="cf-wv-files">
            {selected === null ? (
              <div className="cf-empty">Select a watch to see its files.</div>
            ) : (
              <WatchFilesPanel
                watch={selected}
                diff={selectedDiff}
                groups={groups}
                waiting={selectedWhy !== null ? props.unreachableText(selectedWhy) : null}
                filter={props.filter}
                onRefresh={() => props.onRefresh(selected)}
                integrity={props.integrity}
              />
            )}
          </div>
        </>
      )}
    </div>
  );
}
