// The frame of every dialog: an overlay that closes on click, the box, head, body and footer.

import type { ReactNode } from 'react';
import { Icons } from './Icons';

export function ModalFrame(props: {
  title: string;
  icon?: ReactNode;
  sub?: string;
  onClose: () => void;
  children: ReactNode;
  footer?: ReactNode;
  wide?: boolean;
}) {
  return (
    <div className="cf-overlay" onClick={props.onClose}>
      <div
        className={props.wide ? 'cf-modal cf-modal-wide' : 'cf-modal'}
        role="dialog"
        aria-label={props.title}
        onClick={(e) => e.stopPropagation()}
      >
        <div className="cf-modal-head">
          <div className="cf-modal-title">
            {props.icon && <div className="cf-modal-ico">{props.icon}</div>}
            <div>
              <h2 className="eg-h1">{props.title}</h2>
              {props.sub && <div className="cf-modal-sub">{props.sub}</div>}
            </div>
          </div>
          <button type="button" className="eg-icon-btn" aria-label="Close" onClick={props.onClose}>
            <Icons.x size={16} />
          </button>
        </div>
        <div className="cf-modal-body">{props.children}</div>
        {props.footer && <div className="cf-modal-foot">{props.footer}</div>}
      </div>
    </div>
  );
}
