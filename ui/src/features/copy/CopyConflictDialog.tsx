// The question asked when selected names already exist in the local folder: overwrite,
// archive the existing version first, or cancel. The choice applies to the whole selection.
// Its list draws only the names in view, so a question over tens of thousands of names
// opens and closes at once.

import { useCallback, useRef } from 'react';
import { Icons } from '../../components/Icons';
import { ModalFrame } from '../../components/ModalFrame';
import { VirtualRows, useVirtualRows } from '../../components/VirtualRows';
import { kindStyle } from '../../components/kinds';
import type { FileRow } from '../../lib/rows';

// The list's rows (`.cf-conflict-item`), its padding and the gap between rows, in pixels.
const ITEM_HEIGHT = 22;
const LIST_PADDING = 6;
const LIST_GAP = 4;

function ConflictList(props: { conflicts: readonly FileRow[] }) {
  const { conflicts } = props;
  const list = useRef<HTMLDivElement>(null);
  const drawn = useVirtualRows({
    count: conflicts.length,
    scrollRef: list,
    size: ITEM_HEIGHT,
    key: useCallback((i: number) => conflicts[i].id, [conflicts]),
    padding: LIST_PADDING,
    gap: LIST_GAP,
  });
  return (
    <div className="cf-conflict-list" role="list" aria-label="Existing items" ref={list}>
      <VirtualRows
        rows={drawn}
        row={(index, key) => {
          const row = conflicts[index];
          const style = kindStyle(row.kind);
          const KindIcon = Icons[style.icon];
          return (
            <div key={key} className="cf-conflict-item" role="listitem" aria-setsize={conflicts.length} aria-posinset={index + 1} data-key={key}>
              <span style={{ color: style.tint, display: 'inline-flex' }}>
                <KindIcon size={15} />
              </span>
              <span className="cf-conflict-name">{row.name}</span>
              {row.kind === 'folder' && <span className="cf-state cf-state-synced">folder</span>}
            </div>
          );
        }}
      />
    </div>
  );
}

/** "3 items already in Day1 · 2 new". */
export function conflictSubLine(conflicts: number, destLabel: string, freshCount: number): string {
  const items = `${conflicts} item${conflicts === 1 ? '' : 's'} already in ${destLabel}`;
  return freshCount !== 0 ? `${items} · ${freshCount} new` : items;
}

export function CopyConflictDialog(props: {
  conflicts: readonly FileRow[];
  freshCount: number;
  destLabel: string;
  onClose: () => void;
  onConfirm: (archive: boolean) => void;
  /** Where the focus goes when the control that asked is gone or disabled once the copy is sent. */
  returnFocus?: () => HTMLElement | null;
}) {
  const footer = (
    <>
      <button type="button" className="cf-btn cf-btn-ghost" onClick={props.onClose}>
        Cancel
      </button>
      <button type="button" className="cf-btn cf-btn-ghost" onClick={() => props.onConfirm(true)}>
        <Icons.archive size={14} /> Archive existing
      </button>
      <button type="button" className="cf-btn cf-btn-primary" onClick={() => props.onConfirm(false)}>
        <Icons.download size={14} /> Overwrite
      </button>
    </>
  );
  return (
    <ModalFrame
      title="Some files already exist"
      icon={<Icons.alert size={18} />}
      sub={conflictSubLine(props.conflicts.length, props.destLabel, props.freshCount)}
      onClose={props.onClose}
      footer={footer}
      wide
      returnFocus={props.returnFocus}
    >
      <p className="cf-conflict-lead">
        Choose <b>Overwrite</b> to replace the existing version, or <b>Archive existing</b> to move the current
        version into <span className="eg-mono">_Archive</span> before copying the new one.
      </p>
      <ConflictList conflicts={props.conflicts} />
    </ModalFrame>
  );
}
