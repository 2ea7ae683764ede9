// Shortened file names, shared by every card (sizes are in common/numbers.ts).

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
