// The Frame.io shares dialog: the saved share links (open one, remove one; a name cut short
// carries its whole text in its title and in the button's name) and a field to add another. The field, busy flag and error start afresh at every opening; the dialog
// stays open after an add so several links can go in one after another. A failed add, choice
// or removal shows the core's reason in the one error line.

import { useState, type FormEvent } from 'react';
import { Icons } from '../../components/Icons';
import { ModalFrame } from '../../components/ModalFrame';
import { type ProviderInfo } from '../../lib/providers';
import { failureText } from '../../lib/failure';
import type { FrameioShare } from '../../lib/types';

export const ADD_SHARE_FALLBACK = 'Could not read that share link';
export const PICK_SHARE_FALLBACK = 'Could not open that share';
export const REMOVE_SHARE_FALLBACK = 'Could not remove that share';

export function FrameioSharesDialog(props: {
  provider: ProviderInfo;
  shares: readonly FrameioShare[];
  active: string | null;
  onClose: () => void;
  onAdd: (link: string) => Promise<unknown>;
  onPick: (link: string) => Promise<unknown>;
  onRemove: (link: string) => Promise<unknown>;
}) {
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const trimmed = text.trim();

  const submit = (e?: FormEvent) => {
    e?.preventDefault();
    if (trimmed === '' || busy) return;
    setError(null);
    setBusy(true);
    props.onAdd(trimmed).then(
      () => setText(''),
      (reason: unknown) => setError(failureText(reason, ADD_SHARE_FALLBACK)),
    ).finally(() => setBusy(false));
  };

  const act = (action: (link: string) => Promise<unknown>, link: string, fallback: string) => {
    setError(null);
    action(link).catch((reason: unknown) => setError(failureText(reason, fallback)));
  };

  const badge = (
    <span className="cf-prov-ico" style={{ background: props.provider.color }}>
      {props.provider.short}
    </span>
  );

  return (
    <ModalFrame
      title="Frame.io shares"
      sub="Paste share links — they're remembered across restarts"
      icon={badge}
      onClose={props.onClose}
    >
      {props.shares.length > 0 && (
        <ul className="cf-fio-shares">
          {props.shares.map((share) => {
            const on = share.link === props.active;
            return (
              <li key={share.link} className={on ? 'cf-fio-share cf-fio-share-on' : 'cf-fio-share'}>
                <button
                  type="button"
                  className="cf-fio-share-open"
                  title="Browse this share"
                  onClick={() => act(props.onPick, share.link, PICK_SHARE_FALLBACK)}
                >
                  <Icons.cloud size={14} style={{ color: props.provider.color }} />
                  <span className="cf-fio-share-name" title={share.name}>
                    {share.name}
                  </span>
                  {on && <span className="cf-chip cf-chip-blue">active</span>}
                </button>
                <button
                  type="button"
                  className="cf-mini-btn"
                  title="Remove this share"
                  aria-label={`Remove ${share.name}`}
                  onClick={() => act(props.onRemove, share.link, REMOVE_SHARE_FALLBACK)}
                >
                  <Icons.x size={13} />
                </button>
              </li>
            );
          })}
        </ul>
      )}
      <form className="cf-fio-add" onSubmit={submit}>
        <label className="cf-input cf-fio-add-field">
          <input
            type="text"
            className="cf-bare-input"
            aria-label="Share link"
            placeholder="https://app.frame.io/presentations/… or https://f.io/…"
            spellCheck={false}
            autoFocus
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
        </label>
        <button type="submit" className="cf-btn cf-btn-primary" disabled={busy || trimmed === ''}>
          {busy ? (
            <span className="cf-spinner" />
          ) : (
            <>
              <Icons.plus size={14} /> Add
            </>
          )}
        </button>
      </form>
      {error !== null && (
        <p className="cf-connect-lead" style={{ color: 'var(--danger-500)' }}>
          <Icons.alert size={14} /> {error}
        </p>
      )}
      {props.shares.length === 0 && error === null && (
        <p className="cf-connect-lead cf-dim">
          Read-only and fast — Quarlane lists the files and copies them. Nothing in Frame.io is changed.
        </p>
      )}
    </ModalFrame>
  );
}
