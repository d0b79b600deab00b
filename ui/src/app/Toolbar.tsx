// The toolbar under the title bar: the watch pair button and Refresh on the left; on the
// right the actions of the current tab and the shared filter box.

import { Icons } from '../components/Icons';
import type { WatchDir, WatchListRead } from '../features/watches/watchDirs';

export type WorkspaceTab = 'browser' | 'watches';

function pairCountText(count: number, read: WatchListRead['kind']): string {
  if (count > 0) return `${count} configured`;
  if (read === 'reading') return 'reading…';
  return read === 'failed' ? 'not read' : 'none yet';
}

export interface ToolbarProps {
  tab: WorkspaceTab;
  activeWatch: WatchDir | null;
  watchCount: number;
  /** Whether the saved watch list has been read (an unread list is never "none yet"). */
  watchListRead?: WatchListRead['kind'];
  onOpenWatches: () => void;
  onRefresh: () => void;
  /** Preview mode: files of the shown folder in state "new" (the button shows when > 0). */
  previewNewCount: number | null;
  onCopyNew: () => void;
  showSyncNow: boolean;
  /** Why "Sync now" is not offered now (its folders are syncing), or null. */
  syncNowBusy?: string | null;
  onSyncNow: () => void;
  /** The automatic loop waits after a failure of its feed: what it follows and why. */
  autoWaits?: { name: string; text: string } | null;
  showShares: boolean;
  shareCount: number;
  onShares: () => void;
  providerName: string;
  onWatchFolder: () => void;
  selectedCount: number;
  canCopy: boolean;
  hasDest: boolean;
  onCopy: () => void;
  showSyncAll: boolean;
  onSyncAll: () => void;
  onAddWatch: () => void;
  filter: string;
  onFilter: (text: string) => void;
}

/** What the toolbar says while the automatic loop waits after a failure of its feed. */
export const autoWaitText = (w: { name: string; text: string }) => `Auto sync of ${w.name} waits: ${w.text} — trying again`;

export function Toolbar(p: ToolbarProps) {
  const copyTitle =
    p.selectedCount === 0
      ? 'Select files or folders on the left to copy'
      : p.hasDest
        ? 'Copy the selection into the current local folder'
        : 'Choose a destination folder first';
  return (
    <section className="cf-toolbar" aria-label="Toolbar">
      <div className="cf-toolbar-l">
        <button type="button" className="cf-pair-select" title="Open the Watches overview" onClick={p.onOpenWatches}>
          <Icons.eye size={14} />
          <span className="cf-pair-remote" title={p.activeWatch?.remoteName}>
            {p.activeWatch ? p.activeWatch.remoteName : 'Watches'}
          </span>
          {p.activeWatch ? (
            <>
              <Icons.arrowRight size={12} />
              <span className="cf-pair-local eg-mono" title={p.activeWatch.dest}>
                {p.activeWatch.dest}
              </span>
            </>
          ) : (
            <span className="cf-pair-local">{pairCountText(p.watchCount, p.watchListRead ?? 'read')}</span>
          )}
        </button>
        {p.tab === 'browser' && (
          <button type="button" className="eg-btn eg-btn-ghost eg-btn-sm" onClick={p.onRefresh}>
            <Icons.refresh size={13} />
            Refresh
          </button>
        )}
        {p.autoWaits && (
          <span className="cf-auto-wait" title={autoWaitText(p.autoWaits)}>
            <Icons.alert size={13} />
            <span className="cf-auto-wait-txt">{autoWaitText(p.autoWaits)}</span>
          </span>
        )}
      </div>
      <div className="cf-toolbar-r">
        {p.tab === 'browser' ? (
          <>
            {p.previewNewCount !== null && p.previewNewCount > 0 && (
              <button type="button" className="eg-btn eg-btn-outline eg-btn-sm" onClick={p.onCopyNew}>
                <Icons.download size={13} />
                Copy {p.previewNewCount} new
              </button>
            )}
            {p.showSyncNow && (
              <button
                type="button"
                className="eg-btn eg-btn-outline eg-btn-sm"
                title={p.syncNowBusy ?? 'Copy new/changed files now'}
                disabled={p.syncNowBusy != null}
                onClick={p.onSyncNow}
              >
                <Icons.refresh size={13} />
                Sync now
              </button>
            )}
            {p.showShares && (
              <button type="button" className="eg-btn eg-btn-outline eg-btn-sm" title="Add or switch Frame.io share links" onClick={p.onShares}>
                <Icons.link size={13} /> Shares{p.shareCount > 0 ? ` (${p.shareCount})` : ''}
              </button>
            )}
            <button
              type="button"
              className="eg-btn eg-btn-outline eg-btn-sm"
              title={`Keep the ${p.providerName} folder you're browsing copied to this computer`}
              onClick={p.onWatchFolder}
            >
              <Icons.folderPlus size={13} />
              Watch this folder
            </button>
            <button type="button" className="cf-copy-toolbar" title={copyTitle} disabled={!p.canCopy} onClick={p.onCopy}>
              <Icons.copy size={13} />
              Copy
              {p.selectedCount > 0 && <span>{p.selectedCount}</span>}
              <Icons.arrowRight size={13} />
            </button>
          </>
        ) : (
          <>
            {p.showSyncAll && (
              <button type="button" className="eg-btn eg-btn-outline eg-btn-sm" title="Copy new/changed files for every watch now" onClick={p.onSyncAll}>
                <Icons.refresh size={13} />
                Sync all
              </button>
            )}
            <button
              type="button"
              className="eg-btn eg-btn-outline eg-btn-sm"
              title={`Add a watch — browse to the ${p.providerName} folder`}
              onClick={p.onAddWatch}
            >
              <Icons.folderPlus size={13} />
              Add watch
            </button>
          </>
        )}
        <label className="eg-search-mini">
          <Icons.search size={13} />
          <input
            type="text"
            placeholder="Filter files…"
            aria-label="Filter files"
            value={p.filter}
            onChange={(e) => p.onFilter(e.target.value)}
          />
        </label>
      </div>
    </section>
  );
}
