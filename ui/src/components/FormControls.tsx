// The small form controls of the Settings and add-watch dialogs: an on/off switch, a range
// slider that fills its track up to the thumb, and a labelled field row.

import type { CSSProperties, ReactNode } from 'react';

export function Switch(props: { on: boolean; onChange: (on: boolean) => void; label: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={props.on}
      aria-label={props.label}
      className={props.on ? 'cf-switch cf-switch-on' : 'cf-switch'}
      onClick={() => props.onChange(!props.on)}
    >
      <span className="cf-switch-knob" />
    </button>
  );
}

export function Slider(props: {
  value: number;
  min: number;
  max: number;
  step?: number;
  onChange: (value: number) => void;
  suffix?: string;
  label?: string;
}) {
  const { value, min, max, step = 1, suffix = '' } = props;
  const pct = max > min ? ((value - min) / (max - min)) * 100 : 0;
  return (
    <div className="cf-slider-wrap">
      <input
        type="range"
        className="cf-slider"
        min={min}
        max={max}
        step={step}
        value={value}
        aria-label={props.label}
        style={{ '--pct': `${pct}%` } as CSSProperties}
        onChange={(e) => props.onChange(Number(e.target.value))}
      />
      <span className="cf-slider-val eg-mono">
        {value}
        {suffix}
      </span>
    </div>
  );
}

export function FieldRow(props: { label: string; hint?: string; children: ReactNode; inline?: boolean }) {
  return (
    <div className={props.inline ? 'cf-field cf-field-inline' : 'cf-field'}>
      <div className="cf-field-label">
        <span className="label">{props.label}</span>
        {props.hint !== undefined && <span className="cf-field-hint">{props.hint}</span>}
      </div>
      <div className="cf-field-control">{props.children}</div>
    </div>
  );
}
