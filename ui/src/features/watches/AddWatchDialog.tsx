// The "Watch this folder" dialog: the remote folder browsed when it opened (with its
// provider, fixed for the dialog's life), a local destination (typed or picked), and the
// two switches. It keeps only its own form state; a watch is made only with an absolute
// destination, trimmed. A folder the picker refuses shows the refusal.

import { useState } from 'react';
import { FieldRow, Switch } from '../../components/FormControls';
import { Icons } from '../../components/Icons';
import { ModalFrame } from '../../components/ModalFrame';
import { pickFolder } from '../../lib/core';
import type { ProviderId } from '../../lib/types';
import { failureText } from '../../lib/failure';
import { absoluteFolderOf } from '../../lib/paths';

/** The remote folder a new watch is made of: its provider, path and display name. */
export interface WatchSource {
  provider: ProviderId;
  path: string;
  name: string;
  /** The active Frame.io share for a Frame.io folder, else null. */
  share: string | null;
}

export interface NewWatch {
  provider: ProviderId;
  /** The Frame.io share the folder belongs to, else null. */
  shareLink: string | null;
  remotePath: string;
  remoteName: string;
  dest: string;
  subfolders: boolean;
  archive: boolean;
}

export function AddWatchDialog(props: {
  source: WatchSource;
  providerName: string;
  defaultDest: string | null;
  onClose: () => void;
  onCreate: (w: NewWatch) => void;
}) {
  const [dest, setDest] = useState(props.defaultDest ?? '');
  const [subfolders, setSubfolders] = useState(true);
  const [archive, setArchive] = useState(true);
  const chosenDest = absoluteFolderOf(dest);
  const sourceText = props.source.path === '' ? `${props.providerName} (root)` : props.source.path;
  // The picker's refusal of a folder (one whose path cannot be handed over as text).
  const [refusal, setRefusal] = useState<string | null>(null);
  const browse = () => {
    setRefusal(null);
    return pickFolder(chosenDest).then(
      (chosen) => {
        if (chosen !== null) setDest(chosen);
      },
      (reason: unknown) => setRefusal(failureText(reason, 'Could not use this folder')),
    );
  };
  return (
    <ModalFrame
      title="Watch this folder"
      sub={`Keep this ${props.providerName} folder copied to your computer`}
      icon={<Icons.folderPlus size={15} />}
      onClose={props.onClose}
      wide
      footer={
        <>
          <button type="button" className="cf-btn cf-btn-ghost" onClick={props.onClose}>
            Cancel
          </button>
          <button
            type="button"
            className="cf-btn cf-btn-primary"
            disabled={chosenDest === null}
            onClick={() => {
              if (chosenDest === null) return;
              props.onCreate({
                provider: props.source.provider,
                shareLink: props.source.share,
                remotePath: props.source.path,
                remoteName: props.source.name,
                dest: chosenDest,
                subfolders,
                archive,
              });
            }}
          >
            <Icons.check size={14} />
            Add watch
          </button>
        </>
      }
    >
      <div className="cf-pair-grid">
        <FieldRow label={`Source — ${props.providerName}`} hint="the folder you're browsing">
          <div className="cf-input cf-input-icon" title={sourceText}>
            <Icons.cloud size={14} />
            <span className="eg-mono cf-watch-source">{sourceText}</span>
          </div>
        </FieldRow>
        <div className="cf-pair-arrow">
          <Icons.arrowRight size={14} />
        </div>
        <FieldRow label="Destination — this computer">
          <div style={{ display: 'flex', gap: 8 }}>
            <label className="cf-input cf-input-icon" style={{ flex: 1 }}>
              <Icons.laptop size={14} />
              <input
                type="text"
                className="cf-bare-input eg-mono"
                aria-label="Destination folder"
                placeholder="Choose a local folder…"
                spellCheck={false}
                value={dest}
                onChange={(e) => setDest(e.target.value)}
              />
            </label>
            <button type="button" className="cf-btn cf-btn-ghost" onClick={() => void browse()}>
              Browse
            </button>
          </div>
          {refusal !== null && (
            <p role="alert" style={{ color: 'var(--danger-500)', overflowWrap: 'anywhere' }}>
              <Icons.alert size={14} /> {refusal}
            </p>
          )}
        </FieldRow>
      </div>
      <div className="cf-pair-opts">
        <FieldRow label="Include subfolders" hint="copy the full tree" inline>
          <Switch on={subfolders} onChange={setSubfolders} label="Include subfolders" />
        </FieldRow>
        <FieldRow label="Archive changed files" hint="move a file's previous version to _Archive before copying the new one" inline>
          <Switch on={archive} onChange={setArchive} label="Archive changed files" />
        </FieldRow>
      </div>
    </ModalFrame>
  );
}
