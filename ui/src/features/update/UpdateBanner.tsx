// The banner under the toolbar while an update is known: the offer with "Later" and
// "Install & restart", the download progress, or the failure with "Retry". The focus of a
// button that goes stays near it: on the banner while it shows the progress, on "Retry" when
// the install failed, and after "Later" on the control that follows the banner.

import { useEffect, useRef } from 'react';
import { Icons } from '../../components/Icons';
import { nextFocusableAfter } from '../../components/focus';
import type { UpdateProgress } from './update';

/** The banner's progress text. */
export function progressText(version: string, progress: UpdateProgress): string {
  if (progress.installing) return 'Installing update & restarting…';
  if (progress.pct === null) return `Downloading update ${version}…`;
  return `Downloading update ${version}… ${Math.round(progress.pct * 100)}%`;
}

export function UpdateBanner(props: {
  version: string;
  progress: UpdateProgress | null;
  error: string | null;
  onLater: () => void;
  onInstall: () => void;
}) {
  const { version, progress, error } = props;
  const banner = useRef<HTMLDivElement>(null);
  const install = useRef<HTMLButtonElement>(null);
  // Where the focus goes once the banner is gone after "Later" (found while it is there).
  const afterLater = useRef<HTMLElement | null>(null);
  // A button that held the focus went with the form it was in: the focus stays on the banner
  // during the install, and goes to "Retry" when it failed.
  useEffect(() => {
    const active = document.activeElement;
    if (active !== null && active !== document.body && active !== banner.current) return;
    if (progress !== null && active !== banner.current) banner.current?.focus();
    else if (progress === null && active === banner.current) install.current?.focus();
  }, [progress]);
  useEffect(
    () => () => {
      const next = afterLater.current;
      const active = document.activeElement;
      if (next !== null && next.isConnected && (active === null || active === document.body)) next.focus();
    },
    [],
  );
  return (
    <div
      ref={banner}
      tabIndex={-1}
      className="cf-update"
      role="region"
      aria-label="Update"
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        padding: '7px 14px',
        borderBottom: '1px solid hsl(var(--border))',
        background: 'hsl(var(--input))',
        fontSize: 12.5,
      }}
    >
      <Icons.download size={14} style={{ color: 'var(--primary-500)' }} />
      {progress !== null ? (
        <>
          <span>{progressText(version, progress)}</span>
          <span style={{ flex: 1 }} />
          {progress.installing || progress.pct === null ? (
            <span className="cf-spinner" />
          ) : (
            <div
              className="cf-update-bar"
              style={{ width: 160, height: 6, borderRadius: 999, background: 'hsl(var(--secondary))', overflow: 'hidden' }}
            >
              <div
                style={{
                  width: `${Math.round(progress.pct * 100)}%`,
                  height: '100%',
                  background: 'var(--primary-500)',
                  transition: 'width .2s',
                }}
              />
            </div>
          )}
        </>
      ) : (
        <>
          {error !== null ? (
            <span>
              Update failed: <span style={{ color: 'var(--danger-500)' }}>{error}</span>
            </span>
          ) : (
            <span>
              Update <b>{version}</b> is available.
            </span>
          )}
          <span style={{ flex: 1 }} />
          <button
            type="button"
            className="eg-btn eg-btn-ghost eg-btn-sm"
            onClick={(e) => {
              afterLater.current = document.activeElement === e.currentTarget && banner.current ? nextFocusableAfter(banner.current) : null;
              props.onLater();
            }}
          >
            Later
          </button>
          <button ref={install} type="button" className="eg-btn eg-btn-outline eg-btn-sm" onClick={props.onInstall}>
            <Icons.refresh size={13} /> {error !== null ? 'Retry' : 'Install & restart'}
          </button>
        </>
      )}
    </div>
  );
}
