// The update prompt's state: one automatic check per page load (live only, failures
// silent), the check from Settings, and the banner's install with its progress and error.
// An install runs once at a time; its failure is said in the page's live region (`say`), as
// other failures the user asked about are.

import { useEffect, useRef, useState } from 'react';
import { failureText } from '../../lib/failure';
import { checkForUpdate, progressOf, type UpdateInfo, type UpdateProgress } from './update';

export function useUpdatePrompt(live: boolean, say: (text: string) => void) {
  const [info, setInfo] = useState<UpdateInfo | null>(null);
  const [progress, setProgress] = useState<UpdateProgress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const checkDone = useRef(false);
  const installRunning = useRef(false);

  useEffect(() => {
    if (!live || checkDone.current) return;
    checkDone.current = true;
    checkForUpdate().then((found) => setInfo(found), () => undefined);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- one check per page load; the run mode never changes
  }, []);

  /** The check from Settings; a failure rejects for the dialog to show. */
  async function checkFromSettings(): Promise<{ version: string } | null> {
    const found = await checkForUpdate();
    setInfo(found);
    return found === null ? null : { version: found.version };
  }

  function install() {
    if (info === null || progress !== null || installRunning.current) return;
    installRunning.current = true;
    setError(null);
    setProgress({ pct: 0, installing: false });
    info.install((pct) => setProgress(progressOf(pct))).catch((reason: unknown) => {
      installRunning.current = false;
      setProgress(null);
      const text = failureText(reason, 'Update failed');
      setError(text);
      say(`Update failed: ${text}`);
    });
  }

  return { info, progress, error, later: () => setInfo(null), install, checkFromSettings };
}
