// Player times: "m:ss", or "h:mm:ss" from one hour; anything unusable reads "0:00".
export function formatTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '0:00';
  const total = Math.floor(seconds);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

/** Page dpi for a full-screen cell: enough for the drawn width, within 48..300 (8.27 in = an A4 width). */
export function pageDpi(cellWidth: number, ratio: number): number {
  return Math.min(300, Math.max(48, Math.ceil(((cellWidth - 12) * ratio) / 8.27)));
}

export const pageCellHeight = (columnWidth: number) => (columnWidth - 12) * 1.414 + 28;

export const pageBadge = (n: number) => (n === 1 ? '1 page' : `${n} pages`);
