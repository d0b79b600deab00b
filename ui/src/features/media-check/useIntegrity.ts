// The integrity topic as the root uses it: the passes over the local folder shown and the file
// information dialog live in one controller made for the page's life (`integrityPasses.ts`);
// this hook tells it what the local pane shows and reads the dialog's content.

import { useEffect, useState } from 'react';
import { useStore } from '../../lib/store';
import { createIntegrityPasses, type LocalListing } from './integrityPasses';

export function useIntegrity(live: boolean, listing: LocalListing) {
  const [passes] = useState(() => createIntegrityPasses(live));
  const { folder, rows, rowsFolder } = listing;
  useEffect(() => passes.shown({ folder, rows, rowsFolder }), [passes, folder, rows, rowsFolder]);
  return {
    integrity: passes.marks,
    fileInfo: useStore(passes.fileInfo),
    openFileInfo: passes.openFileInfo,
    closeFileInfo: passes.closeFileInfo,
  };
}
