// The Browser tab's panes: the remote folder with its selection, the gutter with the copy
// button, and the local folder with its integrity marks. Drawn from what it shows of the
// Browser's folders (`BrowserFolders`) and what the root passes of the other topics; preview
// mode shows the sample trees' labels.

import { Gutter } from '../features/browser/Gutter';
import { LocalPane } from '../features/browser/LocalPane';
import { RemotePane } from '../features/browser/RemotePane';
import type { Browsing } from '../features/browser/useBrowsing';
import { deviceLabel } from '../lib/format';
import type { MarkReader } from '../lib/integrity';
import { totalSize, type FileRow } from '../lib/rows';
import { SAMPLE_LOCAL_PREFIX, SAMPLE_ROOT } from '../lib/sampleTree';

/** What the panes show of the Browser's folders, and their actions. */
export type BrowserFolders = Pick<
  Browsing,
  | 'remoteNode'
  | 'currentRemotePath'
  | 'navigateRemote'
  | 'selection'
  | 'toggleRow'
  | 'toggleAll'
  | 'remoteLoading'
  | 'remoteSettled'
  | 'remoteError'
  | 'selectedRows'
  | 'hasDest'
  | 'localSubPath'
  | 'localFolder'
  | 'clearSelection'
  | 'localNode'
  | 'navigateLocal'
  | 'rootLabel'
  | 'chooseDestination'
  | 'pickRefusal'
>;

export interface BrowserWorkspaceProps {
  live: boolean;
  folders: BrowserFolders;
  filter: string;
  /** The provider shown, its account line, and whether it must be connected first. */
  providerName: string;
  accountLabel: string;
  needsConnect: boolean;
  signOutFailure: string | null;
  onConnect: () => void;
  /** Why the remote folder is not listed (it is of another Frame.io share), or null. */
  notice: string | null;
  watchedPaths: ReadonlySet<string>;
  onCopy: () => void;
  /** The local files' integrity marks, and the file information dialog for one of them. */
  marks: MarkReader;
  onInfo: (row: FileRow) => void;
}

export function BrowserWorkspace(p: BrowserWorkspaceProps) {
  const b = p.folders;
  return (
    <div className="cf-panes">
      <RemotePane
        node={b.remoteNode}
        path={b.currentRemotePath}
        onNavigate={b.navigateRemote}
        selection={b.selection}
        onToggle={b.toggleRow}
        onToggleAll={b.toggleAll}
        filter={p.filter}
        rootLabel={p.live ? p.providerName : SAMPLE_ROOT}
        subLabel={p.accountLabel}
        loading={p.live && b.remoteLoading}
        selectable={b.remoteSettled}
        errorText={p.live ? b.remoteError : null}
        notice={p.notice}
        needsConnect={p.needsConnect}
        signOutFailure={p.signOutFailure}
        onConnect={p.onConnect}
        watchedPaths={p.watchedPaths}
        preview={!p.live}
      />
      <Gutter
        count={b.selectedRows.length}
        size={totalSize(b.selectedRows)}
        hasDest={b.hasDest}
        ready={b.remoteSettled}
        localSubPath={b.localSubPath}
        localFolder={b.localFolder}
        onCopy={p.onCopy}
        onClear={b.clearSelection}
      />
      <LocalPane
        node={b.localNode}
        path={b.localSubPath}
        onNavigate={b.navigateLocal}
        destPath={p.live ? (b.localFolder ?? 'No destination chosen') : SAMPLE_LOCAL_PREFIX + b.localSubPath}
        filter={p.filter}
        rootLabel={b.rootLabel}
        hasDest={b.hasDest}
        onChooseDest={b.chooseDestination}
        onInfo={p.onInfo}
        integrity={p.marks}
        deviceLabel={deviceLabel()}
        errorText={b.pickRefusal}
        preview={!p.live}
      />
    </div>
  );
}
