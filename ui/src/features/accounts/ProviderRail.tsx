// The provider rail: one button per provider (connected ones filled) and Settings below.

import { Icons } from '../../components/Icons';
import type { ProviderId } from '../../lib/types';
import type { RailProvider } from '../../lib/providers';

export function ProviderRail(props: {
  providers: RailProvider[];
  current: ProviderId;
  onSelect: (entry: RailProvider) => void;
  onSettings: () => void;
}) {
  return (
    <nav className="cf-rail" aria-label="Providers">
      <div className="cf-rail-top">
        {props.providers.map((p) => {
          const cls = ['cf-rail-prov'];
          if (p.id === props.current) cls.push('cf-rail-prov-on');
          if (!p.connected) cls.push('cf-rail-prov-off');
          return (
            <button
              key={p.id}
              type="button"
              className={cls.join(' ')}
              title={p.connected ? p.name : `${p.name} · not connected`}
              aria-label={`${p.short} ${p.name}`}
              data-provider={p.id}
              onClick={() => props.onSelect(p)}
            >
              <span
                className="cf-rail-ico"
                style={{ borderColor: p.color, background: p.connected ? p.color : 'transparent' }}
              >
                {p.short}
              </span>
              {!p.connected && (
                <span className="cf-rail-lock">
                  <Icons.plus size={9} sw={2.5} />
                </span>
              )}
            </button>
          );
        })}
      </div>
      <div className="cf-rail-bottom">
        <button type="button" className="cf-rail-prov" title="Settings" aria-label="Settings" onClick={props.onSettings}>
          <span className="cf-rail-ico cf-rail-ico-ghost">
            <Icons.settings size={16} />
          </span>
        </button>
      </div>
    </nav>
  );
}
