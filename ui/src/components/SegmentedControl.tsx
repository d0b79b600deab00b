// A row of option buttons; the one whose value is current is marked on and pressed.

import type { ReactNode } from 'react';

export interface SegmentOption<T extends string> {
  value: T;
  label: string;
  icon?: ReactNode;
}

export function SegmentedControl<T extends string>(props: {
  options: readonly SegmentOption<T>[];
  value: T;
  onChange: (value: T) => void;
  small?: boolean;
  /** Names the group for assistive technology. */
  label?: string;
}) {
  return (
    <div className={props.small ? 'cf-seg cf-seg-sm' : 'cf-seg'} role="group" aria-label={props.label}>
      {props.options.map((o) => (
        <button
          key={o.value}
          type="button"
          className={o.value === props.value ? 'cf-seg-btn cf-seg-on' : 'cf-seg-btn'}
          aria-pressed={o.value === props.value}
          onClick={() => props.onChange(o.value)}
        >
          {o.icon}
          {o.label}
        </button>
      ))}
    </div>
  );
}
