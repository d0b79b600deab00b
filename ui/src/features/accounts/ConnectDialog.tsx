// The sign-in dialog of Dropbox and OneDrive: intro, waiting for the browser, done.

import { useState } from 'react';
import { Icons } from '../../components/Icons';
import { ModalFrame } from '../../components/ModalFrame';
import { failureText, type ProviderInfo } from '../../lib/providers';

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
  const { name } = props.provider;

  const authorize = () => {
    setError(null);
    setPhase('authorizing');
    props.onAuthorize().then(
      (account) => {
        setEmail(account.email);
        setPhase('done');
      },
      (reason: unknown) => {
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
        <div className="cf-connect-busy">
          <span className="cf-spinner" />
          <div>
            Opening {name}…
            <br />
            <span className="cf-dim">Waiting for authorisation in your browser</span>
          </div>
        </div>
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
