// The file information dialog: the probe's verdict for one local file and its technical
// properties. A function of its props; the root owns the probe call and the open state.

import { Icons } from '../../components/Icons';
import { ModalFrame } from '../../components/ModalFrame';
import { formatDuration, formatFrameRate, issuesOf } from '../../lib/integrity';
import type { FileInfo } from './integrityPasses';

type Rec = Record<string, unknown>;
const recOf = (v: unknown): Rec | null => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Rec) : null);
const textOf = (v: unknown): string | null => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : null);
const bitDepth = (v: unknown) => (typeof v === 'number' && v !== 0 ? `${v}-bit` : '—');
const numOf = (v: unknown) => (typeof v === 'number' ? v : null);

export function InfoRow(props: { label: string; value: string | null | undefined }) {
  if (props.value === null || props.value === undefined || props.value === '') return null;
  return (
    <div className="cf-info-row">
      <span className="cf-dim cf-info-label">{props.label}</span>
      <span className="eg-mono cf-info-value">{props.value}</span>
    </div>
  );
}

/** The verdict of the probe's answer, then every issue it gave, whatever its verdict. */
function Verdict(props: { info: Rec }) {
  const { info } = props;
  const issues = issuesOf(info);
  return (
    <>
      <VerdictLine info={info} issues={issues.length} />
      {issues.map((issue, i) => (
        <div key={i} className="cf-dim cf-info-issue">
          {'• '}
          {issue}
        </div>
      ))}
    </>
  );
}

function VerdictLine(props: { info: Rec; issues: number }) {
  const { info } = props;
  if (info.checked !== true) {
    return (
      <div className="cf-info-verdict" style={{ color: 'var(--fg-3)' }}>
        <Icons.info size={15} />
        Not a checkable media type — integrity not verified.
      </div>
    );
  }
  if (info.ok !== true) {
    return (
      <div className="cf-info-verdict" style={{ color: 'var(--danger-500)' }}>
        <Icons.alert size={15} />
        Possibly corrupt — this file may not play correctly.
      </div>
    );
  }
  if (props.issues > 0) {
    return (
      <div className="cf-info-verdict" style={{ color: 'var(--warning-500)' }}>
        <Icons.alert size={15} />
        The check found issues — this file may be incomplete.
      </div>
    );
  }
  return (
    <div className="cf-info-verdict" style={{ color: 'var(--success-500)' }}>
      <Icons.checkCircle size={15} />
      File looks intact.
    </div>
  );
}

function VideoRows(props: { video: Rec; duration: unknown }) {
  const v = props.video;
  const colour = [textOf(v.color_primaries), textOf(v.transfer)].filter((t): t is string => t !== null && t !== '');
  const alpha = v.alpha === true ? 'Yes (alpha)' : v.alpha === false ? 'No' : '—';
  return (
    <>
      <InfoRow label="Codec" value={`${textOf(v.codec) ?? ''} (${textOf(v.codec_tag) ?? ''})`} />
      <InfoRow label="Resolution" value={`${textOf(v.width) ?? '?'} × ${textOf(v.height) ?? '?'}`} />
      <InfoRow label="Frame rate" value={formatFrameRate(numOf(v.fps))} />
      <InfoRow label="Length" value={formatDuration(numOf(props.duration))} />
      <InfoRow label="Bit depth" value={bitDepth(v.bit_depth)} />
      <InfoRow label="Colour format" value={textOf(v.chroma) ?? '—'} />
      <InfoRow label="Transparency" value={alpha} />
      {colour.length > 0 && <InfoRow label="Colour space" value={colour.join(' · ')} />}
    </>
  );
}

function ImageRows(props: { image: Rec }) {
  const m = props.image;
  return (
    <>
      <InfoRow label="Dimensions" value={`${textOf(m.width) ?? '?'} × ${textOf(m.height) ?? '?'}`} />
      <InfoRow label="Colour" value={textOf(m.color)} />
      <InfoRow label="Bit depth" value={bitDepth(m.bit_depth)} />
      <InfoRow label="Transparency" value={m.alpha === true ? 'Yes (alpha)' : 'No'} />
    </>
  );
}

export function FileInfoDialog(props: FileInfo & { onClose: () => void }) {
  const info = recOf(props.info);
  const Icon = info?.kind === 'video' ? Icons.video : info?.kind === 'image' ? Icons.image : Icons.doc;
  const video = recOf(info?.video);
  const image = recOf(info?.image);
  const container = textOf(info?.container);
  return (
    <ModalFrame
      title={props.name}
      sub={props.loading || container === null ? undefined : container}
      icon={<Icon size={15} />}
      onClose={props.onClose}
    >
      <div className="cf-info-top">
        {props.loading && <div className="cf-dim">Inspecting…</div>}
        {props.error !== null && (
          <div className="cf-info-verdict" style={{ color: 'var(--danger-500)' }}>
            <Icons.alert size={15} />
            {props.error}
          </div>
        )}
        {info !== null && <Verdict info={info} />}
      </div>
      {info !== null && (
        <div className="cf-info-rows">
          {video !== null && <VideoRows video={video} duration={info.duration_secs} />}
          {image !== null && <ImageRows image={image} />}
        </div>
      )}
    </ModalFrame>
  );
}
