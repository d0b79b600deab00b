// The sign-in dialog of Dropbox and OneDrive: intro, waiting for the browser, done. When the
// core could not open the browser it names the address, which the waiting step shows to be
// opened by hand. Answers are matched to the attempt that asked: a sign-in that a newer one
// replaced, or that the closed dialog started, shows nothing.

import { useEffect, useRef, useState } from 'react';
import { Icons } from '../../components/Icons';
import { ModalFrame } from '../../components/ModalFrame';
import { listenSignInAddress, type StopListening } from '../../lib/core';
import { type ProviderInfo } from '../../lib/providers';
import { failureText } from '../../lib/failure';

type Phase = 'intro' | 'authorizing' | 'done';

export function ConnectDialog(props: {
  provider: ProviderInfo;
  onClose: () => void;
  onConnect: () => void;
  onAuthorize: () => Promise<{ email: string }>;
}) {
  const [phase, setPhase] = useState<Phase>('intro');
  const [error, setError] = useState<string | null>(null);
  const [email, setEmail] = useState<string | null>(null);
  const [address, setAddress] = useState<string | null>(null);
  // The attempt whose answers count; 0 once the dialog is gone.
  const attempt = useRef(0);
  const stopListening = useRef<StopListening | null>(null);
  const { name, id } = props.provider;

  useEffect(
    () => () => {
      attempt.current = 0;
      stopListening.current?.();
    },
    [],
  );

  const authorize = () => {
    const mine = attempt.current + 1;
    attempt.current = mine;
    const current = () => attempt.current === mine;
    setError(null);
    setAddress(null);
    setPhase('authorizing');
    // Asked for before the sign-in starts, so that the address cannot come first.
    let ended = false;
    const stopAddress = () => {
      ended = true;
      stopListening.current?.();
      stopListening.current = null;
    };
    listenSignInAddress((a) => {
      if (current() && a.provider === id) setAddress(a.url);
    }).then(
      (stop) => {
        if (ended || !current()) stop();
        else stopListening.current = stop;
      },
      () => undefined,
    );
    props.onAuthorize().then(
      (account) => {
        if (!current()) return;
        stopAddress();
        setEmail(account.email);
        setPhase('done');
      },
      (reason: unknown) => {
        if (!current()) return;
        stopAddress();
        setError(failureText(reason, 'Authorisation failed'));
        setPhase('intro');
      },
    );
  };

  const badge = (
    <span className="cf-prov-ico" style={{ background: props.provider.color }}>
      {props.provider.short}
    </span>
  );

  return (
    <ModalFrame title={`Connect ${name}`} icon={badge} onClose={props.onClose}>
      {phase === 'intro' && (
        <>
          <p className="cf-connect-lead">
            Authorise read-only access so the app can list and copy files. It can never modify or delete anything in
            your {name}.
          </p>
          <ul className="cf-perm-list">
            <li>
              <Icons.check size={14} /> List folders and files
            </li>
            <li>
              <Icons.check size={14} /> Read file contents and checksums
            </li>
            <li className="cf-perm-no">
              <Icons.x size={14} /> No write, rename or delete access
            </li>
          </ul>
          {error !== null && (
            <p className="cf-connect-lead" style={{ color: 'var(--danger-500)' }}>
              <Icons.alert size={14} /> {error}
            </p>
          )}
          <button type="button" className="cf-btn cf-btn-primary cf-connect-cta" onClick={authorize}>
            <Icons.link size={14} /> Authorise with {name}
          </button>
        </>
      )}
      {phase === 'authorizing' && (
        <>
          <div className="cf-connect-busy">
            <span className="cf-spinner" />
            {address === null ? (
              <div>
                Opening {name}…
                <br />
                <span className="cf-dim">Waiting for authorisation in your browser</span>
              </div>
            ) : (
              <div>
                Your browser could not be opened.
                <br />
                <span className="cf-dim">Open this address in a browser to authorise:</span>
              </div>
            )}
          </div>
          {address !== null && (
            <p className="cf-connect-address eg-mono" aria-label="Sign-in address">
              {address}
            </p>
          )}
        </>
      )}
      {phase === 'done' && (
        <div className="cf-connect-done">
          <div className="cf-connect-check">
            <Icons.check size={26} />
          </div>
          <div>
            <b>Connected</b>
            <br />
            <span className="cf-dim eg-mono">{email}</span>
          </div>
          <button type="button" className="cf-btn cf-btn-primary cf-connect-cta" onClick={props.onConnect}>
            <Icons.arrowRight size={14} /> Start browsing
          </button>
        </div>
      )}
    </ModalFrame>
  );
}
