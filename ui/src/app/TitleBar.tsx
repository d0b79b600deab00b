// The window's own caption: window buttons, version, connection pill and sync-mode switch.
// The bar, its sections, the version and the pill are drag regions for the shell.

import { Icons } from '../components/Icons';
import { SegmentedControl } from '../components/SegmentedControl';
import type { ProviderInfo } from '../lib/providers';
import { DRAG_REGION_ATTR } from '../lib/core';

export type SyncMode = 'show' | 'auto';

const drag = { [DRAG_REGION_ATTR]: '' };

export interface TitleBarProps {
  isWindows: boolean;
  appVersion: string;
  provider: ProviderInfo;
  accountLabel: string;
  connecting: boolean;
  connected: boolean;
  syncMode: SyncMode;
  onSyncMode: (mode: SyncMode) => void;
  onMinimize: () => void;
  onToggleMaximize: () => void;
  onHide: () => void;
}

export function TitleBar(props: TitleBarProps) {
  const version = props.appVersion !== '' && (
    <span className="cf-ver eg-mono" {...drag}>
      v{props.appVersion}
    </span>
  );
  // A share's name can be long: the pill cuts it and carries the whole text.
  const connection = `${props.provider.name} · ${props.accountLabel}`;
  const dot = props.connecting ? 'cf-dot-connecting' : props.connected ? 'cf-dot-online' : 'cf-dot-unknown';
  const syncSwitch = (
    <SegmentedControl
      small
      label="Sync mode"
      value={props.syncMode}
      onChange={props.onSyncMode}
      options={[
        { value: 'auto', label: 'Auto', icon: <Icons.zap size={12} /> },
        { value: 'show', label: 'Show', icon: <Icons.eye size={12} /> },
      ]}
    />
  );
  return (
    <header className="cf-titlebar" {...drag}>
      <h1 className="cf-sr-only">Quarlane</h1>
      <div className="cf-lights" {...drag}>
        {!props.isWindows && (
          <>
            <button type="button" className="cf-l cf-l-r" title="Close to tray" aria-label="Close to tray" onClick={props.onHide} />
            <button type="button" className="cf-l cf-l-y" title="Minimize" aria-label="Minimize" onClick={props.onMinimize} />
            <button type="button" className="cf-l cf-l-g" title="Zoom" aria-label="Zoom" onClick={props.onToggleMaximize} />
          </>
        )}
        {version}
      </div>
      <div className="cf-titlebar-c" {...drag}>
        <div className="cf-conn-pill" role="group" title={connection} aria-label={connection} {...drag}>
          <span className="cf-prov-ico cf-prov-ico-sm" style={{ background: props.provider.color }}>
            {props.provider.short}
          </span>
          <span>{props.provider.name}</span>
          <span className="cf-dim">{' · '}</span>
          <span className="cf-dim cf-conn-label">{props.accountLabel}</span>
          <span className={`cf-dot ${dot}`} />
        </div>
      </div>
      <div className="cf-titlebar-r" {...drag}>
        {syncSwitch}
        {props.isWindows && (
          <div className="cf-winbtns">
            <button type="button" className="cf-winbtn" title="Minimize" aria-label="Minimize" onClick={props.onMinimize}>
              <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true"><path d="M0 5h10" stroke="currentColor" /></svg>
            </button>
            <button type="button" className="cf-winbtn" title="Maximize" aria-label="Maximize" onClick={props.onToggleMaximize}>
              <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true"><rect x="0.5" y="0.5" width="9" height="9" fill="none" stroke="currentColor" /></svg>
            </button>
            <button type="button" className="cf-winbtn cf-winbtn-close" title="Close to tray" aria-label="Close" onClick={props.onHide}>
              <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true"><path d="M0 0l10 10M10 0L0 10" stroke="currentColor" /></svg>
            </button>
          </div>
        )}
      </div>
    </header>
  );
}
