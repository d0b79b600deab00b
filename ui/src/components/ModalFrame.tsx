// The frame of every dialog: an overlay that closes on click, the box, head, body and footer.
// The dialog is modal for the keyboard and assistive technology: it is labelled by its title,
// takes the focus when it opens (a control that focuses itself keeps it; otherwise the first
// control of the body, then of the footer, then Close), keeps Tab and Shift+Tab inside, closes
// on Escape, and gives the focus back to the control that had it before it opened, or, when
// that control is gone or disabled by what the dialog did, to the one its owner names
// (`returnFocus`).

import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { focusablesIn } from './focus';
import { Icons } from './Icons';

// The open frames, the newest last: only the newest answers the keyboard.
const openFrames: object[] = [];

export function ModalFrame(props: {
  title: string;
  icon?: ReactNode;
  sub?: string;
  onClose: () => void;
  children: ReactNode;
  footer?: ReactNode;
  wide?: boolean;
  /** Where the focus goes at the close when the control that opened the dialog cannot take it. */
  returnFocus?: () => HTMLElement | null;
}) {
  const titleId = useId();
  const box = useRef<HTMLDivElement>(null);
  // Read while rendering, before a control of the dialog can focus itself on mount.
  const [opener] = useState(() => (typeof document === 'undefined' ? null : document.activeElement));
  const onClose = useRef(props.onClose);
  // eslint-disable-next-line react-hooks/refs -- the key listener lives as long as the dialog and calls the newest onClose
  onClose.current = props.onClose;
  const returnFocus = useRef(props.returnFocus);
  // eslint-disable-next-line react-hooks/refs -- read once, when the dialog goes
  returnFocus.current = props.returnFocus;
  const self = useRef({});
  const isTop = () => openFrames[openFrames.length - 1] === self.current;

  useEffect(() => {
    const me = self.current;
    openFrames.push(me);
    const root = box.current;
    if (root && !root.contains(document.activeElement)) {
      const first =
        focusablesIn(root.querySelector('.cf-modal-body'))[0] ??
        focusablesIn(root.querySelector('.cf-modal-foot'))[0] ??
        focusablesIn(root)[0] ??
        root;
      first.focus();
    }
    const onKeyDown = (e: KeyboardEvent) => {
      if (!isTop() || e.defaultPrevented || e.isComposing) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        onClose.current();
        return;
      }
      if (e.key !== 'Tab' || !root) return;
      const stops = focusablesIn(root);
      const active = document.activeElement;
      if (stops.length === 0) {
        e.preventDefault();
        root.focus();
        return;
      }
      const first = stops[0];
      const last = stops[stops.length - 1];
      const outside = !(active instanceof Node) || active === root || !root.contains(active);
      if (outside || (e.shiftKey ? active === first : active === last)) {
        e.preventDefault();
        (e.shiftKey ? last : first).focus();
      }
    };
    document.addEventListener('keydown', onKeyDown);
    return () => {
      document.removeEventListener('keydown', onKeyDown);
      openFrames.splice(openFrames.indexOf(me), 1);
      // The focus goes back where it was, unless it has moved on outside the dialog meanwhile.
      const active = document.activeElement;
      const lost = active === null || active === document.body || (root !== null && root.contains(active));
      if (!lost) return;
      if (opener instanceof HTMLElement && opener.isConnected && !(opener as HTMLButtonElement).disabled) {
        opener.focus({ preventScroll: true });
      } else {
        returnFocus.current?.()?.focus({ preventScroll: true });
      }
    };
  }, [opener]);

  // A focused control that goes away (a phase of the dialog ends) leaves the focus in the dialog.
  useEffect(() => {
    const root = box.current;
    const active = document.activeElement;
    if (root && isTop() && (active === null || active === document.body)) {
      root.focus();
    }
  });

  return (
    <div className="cf-overlay" onClick={props.onClose}>
      <div
        ref={box}
        className={props.wide ? 'cf-modal cf-modal-wide' : 'cf-modal'}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        onClick={(e) => e.stopPropagation()}
      >
        <div className="cf-modal-head">
          <div className="cf-modal-title">
            {props.icon && <div className="cf-modal-ico">{props.icon}</div>}
            <div>
              <h2 className="eg-h1" id={titleId}>
                {props.title}
              </h2>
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
