// The preview mode's stand-in checksum: FNV-1a over UTF-16 code units, then four mixing
// rounds, shown as 12 lower-case hexadecimal digits.

const FNV_OFFSET = 2166136261;
const FNV_PRIME = 16777619;

export function sampleChecksum(text: string): string {
  let h = FNV_OFFSET;
  for (let i = 0; i < text.length; i++) {
    h = Math.imul(h ^ text.charCodeAt(i), FNV_PRIME) >>> 0;
  }
  let hex = '';
  for (let round = 0; round < 4; round++) {
    h = Math.imul(h ^ (h >>> 13), FNV_PRIME) >>> 0;
    hex += h.toString(16).padStart(8, '0');
  }
  return hex.slice(0, 12);
}
