// Display helpers shared by every card: shortened file names and human sizes.

export function shortenFileName(name: string, max = 40): string {
  const dot = name.lastIndexOf('.');
  const hasExt = dot > 0 && dot < name.length - 1;
  const stem = hasExt ? name.slice(0, dot) : name;
  const ext = hasExt ? name.slice(dot + 1) : '';
  let s = stem
    .replace(/[_\s]+/g, ' ')
    .replace(/\s*-\s*/g, ' - ')
    .replace(/ +/g, ' ')
    .trim();
  if (s.length > max) s = s.slice(0, Math.max(1, max - 1)).trimEnd() + '…';
  return ext ? `${s}.${ext}` : s;
}

function oneDecimal(x: number): string {
  const t = x.toFixed(1);
  return t.endsWith('.0') ? t.slice(0, -2) : t;
}

export function formatFileSize(bytes: number): string {
  const b = Number.isFinite(bytes) ? Math.max(0, bytes) : 0;
  if (b < 1024) return `${Math.round(b)} B`;
  if (b < 1_048_576) return `${oneDecimal(b / 1024)} KB`;
  if (b < 1_073_741_824) return `${oneDecimal(b / 1_048_576)} MB`;
  return `${oneDecimal(b / 1_073_741_824)} GB`;
}
