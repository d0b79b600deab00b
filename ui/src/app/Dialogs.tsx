// The dialogs over the page: the one the root's open dialog names (connect, add watch,
// settings, Frame.io shares, the preview's "Copy changed files"; closing it calls `onClose`),
// and the two that have state of their own and show whenever it is set (the file information
// and the copy conflict question).

import type { ComponentProps } from 'react';
import { ConnectDialog } from '../features/accounts/ConnectDialog';
import { CopyConflictDialog } from '../features/copy/CopyConflictDialog';
import type { CopyQuestion } from '../features/copy/copyPresses';
import { useStore, type ReadStore } from '../lib/store';
import { FrameioSharesDialog } from '../features/frameio/FrameioSharesDialog';
import { FileInfoDialog } from '../features/media-check/FileInfoDialog';
import type { FileInfo } from '../features/media-check/integrityPasses';
import { CopyChangedDialog } from '../features/preview/CopyChangedDialog';
import { SettingsDialog } from '../features/settings/SettingsDialog';
import { AddWatchDialog, type NewWatch, type WatchSource } from '../features/watches/AddWatchDialog';
import { providerInfoOf, type ProviderInfo } from '../lib/providers';
import type { ArchivePrompt, CopyChoice } from '../lib/simulation';

/**
 * The remote pane's file list: where the focus goes after a copy is sent from the question,
 * as the Copy button that asked is disabled (or gone) with the selection it sent.
 */
const remoteFileList = () => document.querySelector<HTMLElement>('section[aria-label="Remote"] [aria-label="Remote file list"]');

/** The copy conflict question while one is open; it alone is drawn again when one opens or closes. */
function ConflictQuestion(props: { question: ReadStore<CopyQuestion | null>; onClose: () => void; onConfirm: (archive: boolean) => void }) {
  const q = useStore(props.question);
  if (q === null) return null;
  return (
    <CopyConflictDialog
      conflicts={q.conflicts}
      freshCount={q.sentCount - q.conflicts.length}
      destLabel={q.request.destLabel}
      onClose={props.onClose}
      onConfirm={props.onConfirm}
      returnFocus={remoteFileList}
    />
  );
}

export type OpenDialog = 'addwatch' | 'settings' | 'connect' | 'frameiolink' | 'archive' | null;

export interface DialogsProps {
  open: OpenDialog;
  onClose: () => void;
  /** The provider the connect and Frame.io shares dialogs are about. */
  provider: ProviderInfo | null;
  onAuthorize: () => Promise<{ email: string }>;
  /** The add-watch dialog: the folder shown when it opened, and the proposed destination. */
  addWatch: { source: WatchSource | null; defaultDest: string | null; onCreate: (w: NewWatch) => void };
  settings: Omit<ComponentProps<typeof SettingsDialog>, 'onClose'>;
  shares: Omit<ComponentProps<typeof FrameioSharesDialog>, 'provider' | 'onClose'>;
  fileInfo: FileInfo | null;
  onCloseFileInfo: () => void;
  /** The copy conflict question, or null. */
  conflicts: ReadStore<CopyQuestion | null>;
  onCloseConflicts: () => void;
  onConfirmConflicts: (archive: boolean) => void;
  /** The preview's "Copy changed files" prompt, or null. */
  archivePrompt: ArchivePrompt | null;
  onArchiveChoice: (choice: CopyChoice) => void;
}

export function Dialogs(p: DialogsProps) {
  const { open, provider, addWatch, conflicts } = p;
  return (
    <>
      {open === 'connect' && provider !== null && (
        <ConnectDialog provider={provider} onClose={p.onClose} onConnect={p.onClose} onAuthorize={p.onAuthorize} />
      )}
      {open === 'addwatch' && addWatch.source !== null && (
        <AddWatchDialog
          source={addWatch.source}
          providerName={providerInfoOf(addWatch.source.provider).name}
          defaultDest={addWatch.defaultDest}
          onClose={p.onClose}
          onCreate={addWatch.onCreate}
        />
      )}
      {p.fileInfo !== null && <FileInfoDialog {...p.fileInfo} onClose={p.onCloseFileInfo} />}
      {open === 'settings' && <SettingsDialog {...p.settings} onClose={p.onClose} />}
      {open === 'frameiolink' && provider !== null && <FrameioSharesDialog {...p.shares} provider={provider} onClose={p.onClose} />}
      <ConflictQuestion question={conflicts} onClose={p.onCloseConflicts} onConfirm={p.onConfirmConflicts} />
      {open === 'archive' && p.archivePrompt !== null && (
        <CopyChangedDialog
          prompt={p.archivePrompt}
          onClose={p.onClose}
          onConfirm={(choice) => {
            p.onClose();
            p.onArchiveChoice(choice);
          }}
        />
      )}
    </>
  );
}
