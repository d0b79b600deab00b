// Display functions shared by every page view: sizes, speeds, times and file kinds.

const KB = 1024;
const MB = 1024 * 1024;
const GB = 1024 * 1024 * 1024;

/** Bytes in units of 1024; one decimal below 10 of a unit (MB, GB), halves rounded up. */
export function formatSize(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined) return '—';
  const scaled = (value: number, unit: string) =>
    `${value < 10 ? value.toFixed(1) : Math.round(value)} ${unit}`;
  if (bytes >= GB) return scaled(bytes / GB, 'GB');
  if (bytes >= MB) return scaled(bytes / MB, 'MB');
  if (bytes >= KB) return `${Math.round(bytes / KB)} KB`;
  return `${bytes} B`;
}

export function formatSpeed(bytesPerSecond: number): string {
  return `${(bytesPerSecond / MB).toFixed(1)} MB/s`;
}

/** Minutes and seconds ("62:05"); minutes are not folded into hours. */
export function formatEta(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '—';
  const minutes = Math.floor(seconds / 60);
  const rest = Math.floor(seconds - minutes * 60);
  return `${minutes}:${String(rest).padStart(2, '0')}`;
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** Local date and time of a Unix time in seconds ("2024-05-01 09:07"). */
export function formatLocalTime(unixSeconds: number): string {
  const d = new Date(unixSeconds * 1000);
  return (
    `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ` +
    `${pad2(d.getHours())}:${pad2(d.getMinutes())}`
  );
}

export type FileKind =
  | 'folder'
  | 'video'
  | 'audio'
  | 'image'
  | 'archive'
  | 'sheet'
  | 'doc'
  | 'text';

const KIND_EXTENSIONS: Record<Exclude<FileKind, 'folder'>, string[]> = {
  video: ['mov', 'mp4', 'mxf', 'avi', 'mkv', 'm4v', 'webm'],
  audio: ['wav', 'aiff', 'aif', 'mp3', 'flac', 'aac', 'm4a', 'ogg'],
  image: ['jpg', 'jpeg', 'png', 'gif', 'tiff', 'tif', 'bmp', 'heic', 'webp', 'raw', 'cr2', 'nef', 'arw', 'dng'],
  archive: ['zip', 'rar', '7z', 'tar', 'gz', 'dmg'],
  sheet: ['xlsx', 'xls', 'csv', 'numbers'],
  doc: ['pdf', 'doc', 'docx', 'pages', 'ppt', 'pptx', 'key'],
  text: ['txt', 'md', 'rtf', 'log'],
};

/** The file kind by lower-cased extension. */
export const EXTENSION_KINDS: ReadonlyMap<string, FileKind> = new Map(
  Object.entries(KIND_EXTENSIONS).flatMap(([kind, exts]) =>
    exts.map((ext) => [ext, kind as FileKind] as const),
  ),
);

/** The kind of a file by its name's extension; "text" when unknown or absent. */
export function kindFromName(name: string): FileKind {
  const dot = name.lastIndexOf('.');
  if (dot < 0) return 'text';
  return EXTENSION_KINDS.get(name.slice(dot + 1).toLowerCase()) ?? 'text';
}

/** "This PC", "This Mac" or "This computer", from the user-agent text. */
export function deviceLabel(nav: { userAgent: string } | undefined = globalThis.navigator): string {
  if (!nav) return 'This Mac';
  const ua = nav.userAgent.toLowerCase();
  if (ua.includes('windows')) return 'This PC';
  if (ua.includes('mac os x') || ua.includes('macintosh')) return 'This Mac';
  return 'This computer';
}
