// The Settings dialog: three tabs (transfers, archive, general). Each control reports a copy
// of the whole record with one key replaced, and the change takes effect at once. The
// general tab shows the account with "Disconnect" and the version with the update check.
// The tab, the check's busy flag and its message start afresh at every opening.

import { useState } from 'react';
import { FieldRow, Slider, Switch } from '../../components/FormControls';
import { Icons } from '../../components/Icons';
import { ModalFrame } from '../../components/ModalFrame';
import { SegmentedControl } from '../../components/SegmentedControl';
import { SETTINGS_TABS, type Settings, type SettingsTab } from '../../lib/settings';

const CHUNK_OPTIONS: readonly { value: Settings['chunk']; label: string }[] = [
  { value: '8', label: '8 MB' },
  { value: '16', label: '16 MB' },
  { value: '32', label: '32 MB' },
  { value: 'auto', label: 'Auto' },
];

/** The message of one update check from the dialog. */
export function updateCheckMessage(result: { version: string } | null | 'failed'): string {
  if (result === 'failed') return "Couldn't check for updates.";
  if (result === null) return "You're on the latest version.";
  return `Update ${result.version} available — close Settings to install.`;
}

export function SettingsDialog(props: {
  settings: Settings;
  onChange: (next: Settings) => void;
  onClose: () => void;
  account: string | null;
  onDisconnect?: () => void;
  /** Why the last sign-out was refused, or null. */
  accountError?: string | null;
  providerName: string;
  providerShort: string;
  providerColor: string;
  appVersion: string;
  onCheckUpdate?: () => Promise<{ version: string } | null>;
}) {
  const [tab, setTab] = useState<SettingsTab>('transfers');
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const s = props.settings;
  const set = <K extends keyof Settings>(key: K, value: Settings[K]) => props.onChange({ ...s, [key]: value });

  const checkUpdate = () => {
    const check = props.onCheckUpdate;
    if (!check || busy) return;
    setBusy(true);
    setMessage(null);
    check().then(
      (found) => setMessage(updateCheckMessage(found === null ? null : { version: found.version })),
      () => setMessage(updateCheckMessage('failed')),
    ).finally(() => setBusy(false));
  };

  const footer = (
    <button type="button" className="cf-btn cf-btn-primary" onClick={props.onClose}>
      <Icons.check size={14} /> Done
    </button>
  );

  return (
    <ModalFrame title="Settings" icon={<Icons.settings size={18} />} onClose={props.onClose} footer={footer} wide>
      <div className="cf-settings">
        <div className="cf-settings-nav" role="tablist">
          {SETTINGS_TABS.map((t) => {
            const TabIcon = Icons[t.icon];
            return (
              <button
                key={t.id}
                type="button"
                role="tab"
                aria-selected={tab === t.id}
                className={tab === t.id ? 'cf-settings-tab cf-settings-tab-on' : 'cf-settings-tab'}
                onClick={() => setTab(t.id)}
              >
                <TabIcon size={15} />
                {t.label}
              </button>
            );
          })}
        </div>
        <div className="cf-settings-panel">
          {tab === 'transfers' && (
            <>
              <FieldRow label="Parallel connections" hint="more connections = faster on high-latency links">
                <Slider
                  value={s.threads}
                  min={1}
                  max={16}
                  onChange={(v) => set('threads', v)}
                  suffix=" connections"
                  label="Parallel connections"
                />
              </FieldRow>
              <FieldRow label="Chunk size" hint="each connection fetches the file in segments of this size">
                <SegmentedControl options={CHUNK_OPTIONS} value={s.chunk} onChange={(v) => set('chunk', v)} label="Chunk size" />
              </FieldRow>
              <FieldRow label="Verify checksums" hint="hash every file after download and compare to the source" inline>
                <Switch on={s.verify} onChange={(v) => set('verify', v)} label="Verify checksums" />
              </FieldRow>
              <FieldRow
                label="Skip metadata files"
                hint="ignore OS junk like macOS ._ files & .DS_Store, Windows Thumbs.db"
                inline
              >
                <Switch on={s.skipMetadata} onChange={(v) => set('skipMetadata', v)} label="Skip metadata files" />
              </FieldRow>
            </>
          )}
          {tab === 'archive' && (
            <>
              <FieldRow label="Archive before overwrite" hint="keep the previous version when a file changes" inline>
                <Switch on={s.archive} onChange={(v) => set('archive', v)} label="Archive" />
              </FieldRow>
              <FieldRow label="Archive path template" hint="tokens: {name} {date} {ext} {ver}">
                <div className="cf-input">
                  <input
                    type="text"
                    className="cf-bare-input eg-mono"
                    aria-label="Archive path template"
                    spellCheck={false}
                    value={s.archiveTpl}
                    onChange={(e) => set('archiveTpl', e.target.value)}
                  />
                </div>
              </FieldRow>
            </>
          )}
          {tab === 'general' && (
            <>
              <FieldRow label="Colour-blind status palette" hint="deuteranopia-safe colours" inline>
                <Switch on={s.colorblind} onChange={(v) => set('colorblind', v)} label="Colour-blind" />
              </FieldRow>
              <FieldRow label="Connected account" hint={props.providerName}>
                <div className="cf-account">
                  <span className="cf-account-ava" style={{ background: props.providerColor }}>
                    {props.providerShort}
                  </span>
                  <div className="cf-account-meta">
                    <b>{props.account ?? 'Not connected'}</b>
                    {props.account === null && props.accountError != null ? (
                      <span role="alert" style={{ color: 'var(--danger-500)', overflowWrap: 'anywhere' }}>
                        {props.accountError}
                      </span>
                    ) : (
                      <span className="cf-dim">{props.account !== null ? props.providerName : 'Authorise to connect'}</span>
                    )}
                  </div>
                  {props.account !== null && props.onDisconnect && (
                    <button type="button" className="eg-btn eg-btn-outline eg-btn-sm" onClick={props.onDisconnect}>
                      <Icons.unlink size={13} /> Disconnect
                    </button>
                  )}
                </div>
              </FieldRow>
              <FieldRow label="Version" hint={props.onCheckUpdate ? 'current version + update check' : 'current version'}>
                <div className="cf-account">
                  <span className="cf-account-ava" style={{ background: 'hsl(var(--secondary))' }}>
                    <Icons.zap size={15} />
                  </span>
                  <div className="cf-account-meta">
                    <b className="eg-mono">v{props.appVersion === '' ? '—' : props.appVersion}</b>
                    <span className="cf-dim">{message ?? 'Quarlane'}</span>
                  </div>
                  {props.onCheckUpdate && (
                    <button
                      type="button"
                      className="eg-btn eg-btn-outline eg-btn-sm"
                      disabled={busy}
                      onClick={checkUpdate}
                    >
                      {busy ? <span className="cf-spinner" /> : <Icons.refresh size={13} />} Check for updates
                    </button>
                  )}
                </div>
              </FieldRow>
            </>
          )}
        </div>
      </div>
    </ModalFrame>
  );
}
