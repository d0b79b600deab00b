// The preview mode's "Copy changed files" dialog: archive, overwrite or skip the files that
// exist locally in another version, with the local and remote versions side by side.

import { useState } from 'react';
import { Icons } from '../../components/Icons';
import { FieldRow } from '../../components/FormControls';
import { ModalFrame } from '../../components/ModalFrame';
import { formatSize } from '../../lib/format';
import { kindStyle } from '../../components/kinds';
import type { ArchivePrompt, CopyChoice } from '../../lib/simulation';

const OPTIONS: readonly { value: CopyChoice; title: string; text: string; icon: 'archive' | 'download' | 'arrowRight' }[] = [
  { value: 'archive', title: 'Archive then download', text: 'Move the old file to an archive folder, then copy the new version', icon: 'archive' },
  { value: 'overwrite', title: 'Overwrite', text: 'Replace the local file in place', icon: 'download' },
  { value: 'skip', title: 'Skip changed', text: 'Only copy brand-new files; leave existing ones', icon: 'arrowRight' },
];

export function CopyChangedDialog(props: {
  prompt: ArchivePrompt;
  onClose: () => void;
  onConfirm: (choice: CopyChoice) => void;
}) {
  const [choice, setChoice] = useState<CopyChoice>('archive');
  const [template, setTemplate] = useState('_Archive/{name}_{date}');
  const { conflicts, fresh } = props.prompt;
  const count = conflicts.length + fresh.length;

  const footer = (
    <>
      <button type="button" className="cf-btn cf-btn-ghost" onClick={props.onClose}>
        Cancel
      </button>
      <button type="button" className="cf-btn cf-btn-primary" onClick={() => props.onConfirm(choice)}>
        <Icons.download size={14} /> Copy {count} file{count === 1 ? '' : 's'}
      </button>
    </>
  );

  return (
    <ModalFrame
      title="Copy changed files"
      sub={`${conflicts.length} file(s) already exist locally with a different version`}
      icon={<Icons.refresh size={18} />}
      onClose={props.onClose}
      footer={footer}
      wide
    >
      <div className="cf-conf-actions">
        {OPTIONS.map((o) => {
          const OptIcon = Icons[o.icon];
          return (
            <button
              key={o.value}
              type="button"
              className={choice === o.value ? 'cf-conf-opt cf-conf-opt-on' : 'cf-conf-opt'}
              aria-pressed={choice === o.value}
              onClick={() => setChoice(o.value)}
            >
              <span className="cf-conf-radio" />
              <span className="cf-conf-ico">
                <OptIcon size={16} />
              </span>
              <span className="cf-conf-txt">
                <span>{o.title}</span>
                <span>{o.text}</span>
              </span>
            </button>
          );
        })}
      </div>
      {choice === 'archive' && (
        <div style={{ marginTop: 14 }}>
          <FieldRow label="Archive path template" hint="tokens: {name} {date} {ext} {ver}">
            <div className="cf-input">
              <input
                type="text"
                className="cf-bare-input eg-mono"
                aria-label="Archive path template"
                spellCheck={false}
                value={template}
                onChange={(e) => setTemplate(e.target.value)}
              />
            </div>
          </FieldRow>
        </div>
      )}
      <div className="cf-conf-table" style={{ marginTop: 14 }}>
        <div className="cf-conf-head">
          <span>File</span>
          <span>Local version</span>
          <span />
          <span>Remote version</span>
          <span>Checksum</span>
        </div>
        {conflicts.map((row) => {
          const style = kindStyle(row.kind);
          const KindIcon = Icons[style.icon];
          return (
            <div key={row.id} className="cf-conf-row">
              <span className="cf-name">
                <span style={{ color: style.tint, display: 'inline-flex' }}>
                  <KindIcon size={14} />
                </span>
                <span className="cf-name-txt">{row.name}</span>
              </span>
              <span className="eg-mono">
                {formatSize(row.localSize)} · {row.localMod}
              </span>
              <span className="cf-conf-arr">
                <Icons.arrowRight size={13} />
              </span>
              <span className="eg-mono">
                {formatSize(row.size)} · {row.mod}
              </span>
              <span className="cf-conf-sha eg-mono">
                <span className="cf-sha-old">{row.shaPrev ?? '—'}</span> → <span className="cf-sha-new">{row.sha}</span>
              </span>
            </div>
          );
        })}
        {fresh.length > 0 && (
          <div className="cf-conf-newnote">
            {' + '}
            {fresh.length} brand-new file{fresh.length > 1 ? 's' : ''} (no conflict)
          </div>
        )}
      </div>
    </ModalFrame>
  );
}
