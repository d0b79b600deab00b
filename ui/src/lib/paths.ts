// Path rules of the Browser: joining local paths, local navigation and breadcrumbs.
// Local paths use a backslash when the root holds one (Windows), else "/".

const TRAILING_SEPARATORS = /[\\/]+$/;
const LEADING_SEPARATORS = /^[\\/]+/;

function separatorOf(path: string): string {
  return path.includes('\\') ? '\\' : '/';
}

/**
 * A typed, picked or saved local folder as the page may use it: trimmed, and only when it is
 * absolute (a leading "/", a drive letter with its separator, or a "\\" share); anything
 * else, the empty text included, is no folder. A relative path would resolve against the
 * core's working folder, and the empty text would make every destination a root path.
 */
export function absoluteFolderOf(text: string | null | undefined): string | null {
  const folder = (text ?? '').trim();
  return /^(\/|[A-Za-z]:[\\/]|\\\\)/.test(folder) ? folder : null;
}

/** Joins "/"-separated relative paths onto one local base path, as `joinPath` does for each. */
export function pathJoiner(base: string): (relative: string) => string {
  const sep = separatorOf(base);
  const prefix = base.replace(TRAILING_SEPARATORS, '') + sep;
  return (relative) => {
    // A single name (the common case) is joined as it is.
    if (relative !== '' && !relative.includes('/')) return prefix + relative;
    const rel = relative.replace(/^\/+/, '').split('/').join(sep);
    return rel === '' ? base : prefix + rel;
  };
}

/** Joins a "/"-separated relative path onto a local base path. */
export function joinPath(base: string, relative: string): string {
  return pathJoiner(base)(relative);
}

/** The `localSubPath` for a navigation target: a crumb path or a full local path. */
export function localSubPathFor(destRoot: string, target: string): string {
  const sep = separatorOf(destRoot);
  const base = destRoot.replace(TRAILING_SEPARATORS, '');
  if (target === destRoot || target === base) return '';
  if (target.startsWith(base + sep)) {
    return target
      .slice(base.length + sep.length)
      .split(sep)
      .join('/');
  }
  return target.replace(LEADING_SEPARATORS, '');
}

/**
 * The name a path goes by: its last non-empty segment, split at "/" (a remote path, a sub
 * path), or at "/" and "\\" both for a local path (`local`); null when it has none.
 */
export function lastSegment(path: string, local = false): string | null {
  const segments = path.split(local ? /[\\/]/ : '/');
  for (let i = segments.length - 1; i >= 0; i--) if (segments[i] !== '') return segments[i];
  return null;
}

/** The last non-empty segment of a destination root, or "Destination". */
export function destRootLabel(destRoot: string | null): string {
  return (destRoot === null ? null : lastSegment(destRoot, true)) ?? 'Destination';
}

export interface Crumb {
  label: string;
  path: string;
  last: boolean;
}

/** Remote crumbs: one per "/" segment; the first shows the root label. */
export function remoteCrumbs(path: string, rootLabel: string): Crumb[] {
  const segments = path.split('/');
  return segments.map((segment, i) => ({
    label: i === 0 ? rootLabel : segment,
    path: segments.slice(0, i + 1).join('/'),
    last: i === segments.length - 1,
  }));
}

/** Local crumbs: the root label, then one per segment of the sub path. */
export function localCrumbs(subPath: string, rootLabel: string): Crumb[] {
  const segments = subPath === '' ? [] : subPath.split('/');
  return [
    { label: rootLabel, path: '', last: segments.length === 0 },
    ...segments.map((segment, i) => ({
      label: segment,
      path: segments.slice(0, i + 1).join('/'),
      last: i === segments.length - 1,
    })),
  ];
}
