// The column between the panes: the selection's count and size, and the copy button.

import { Icons } from '../../components/Icons';
import { formatSize } from '../../lib/format';
import { lastSegment } from '../../lib/paths';

export function Gutter(props: {
  count: number;
  size: number;
  hasDest: boolean;
  /** False while the rows shown are the previous folder's (the next is loading). */
  ready: boolean;
  localSubPath: string;
  localFolder: string | null;
  onCopy: () => void;
  onClear: () => void;
}) {
  const last = lastSegment(props.localSubPath);
  return (
    <div className="cf-gutter">
      <div className="cf-gutter-inner">
        <div className="cf-gutter-arrow">
          <Icons.arrowRight size={18} />
        </div>
        {props.count === 0 ? (
          <div className="cf-gutter-hint">
            Select files or folders on the left, then Copy them into the folder open on the right
          </div>
        ) : (
          <>
            <div className="cf-gutter-count">
              <div className="cf-gutter-num">{props.count}</div>
              <div className="cf-gutter-label">selected</div>
            </div>
            <div className="cf-gutter-size">{formatSize(props.size)}</div>
            <button
              type="button"
              className="cf-copy-btn cf-copy-btn-primary"
              title="Copy the selection into the current folder on the right"
              disabled={!props.hasDest || !props.ready}
              onClick={props.onCopy}
            >
              <Icons.copy size={15} />
              Copy here
            </button>
            {props.hasDest && (
              <div className="cf-gutter-hint" title={props.localFolder ?? undefined}>
                into {last ?? 'destination root'}
              </div>
            )}
            <button type="button" className="cf-copy-clear" onClick={props.onClear}>
              Clear
            </button>
          </>
        )}
      </div>
    </div>
  );
}
