// The Split, Compress and Metadata tabs, exported for reuse.
import type { DocumentEdit } from './documentEdit';
import { changeMetadata, changeSplit, splitText, type MetadataField } from './pages';

export const DEFAULT_QUALITY = 80;

export function PdfSplitPanel({ pageCount, range, onChange }: { pageCount: number; range?: { start: number; end: number }; onChange(range: { start: number; end: number }): void }) {
  const shown = range ?? { start: 1, end: Math.max(1, pageCount) };
  const max = Math.max(1, pageCount);
  return (
    <div className="pw-de__panel" data-testid="split-panel">
      <p className="pw-de__note">Export a contiguous page range. Inclusive on both ends.</p>
      <div className="pw-de__fields">
        <label>
          Start
          <input type="number" min={1} max={max} value={shown.start} onChange={(e) => onChange(changeSplit(shown, 'start', e.target.value, pageCount))} />
        </label>
        <label>
          End
          <input type="number" min={1} max={max} value={shown.end} onChange={(e) => onChange(changeSplit(shown, 'end', e.target.value, pageCount))} />
        </label>
      </div>
      <p data-testid="split-text">{splitText(shown, pageCount)}</p>
    </div>
  );
}

export function PdfCompressPanel({ quality, onChange }: { quality?: number; onChange(q: number): void }) {
  const shown = quality ?? DEFAULT_QUALITY;
  return (
    <div className="pw-de__panel" data-testid="compress-panel">
      <label className="pw-de__slider">
        <span>Image quality</span>
        <input type="range" min={40} max={90} step={1} value={shown} aria-label="Image quality" onChange={(e) => onChange(Number(e.target.value))} />
        <output>{shown}%</output>
      </label>
      <p className="pw-de__note">Re-encodes embedded images. Typical reduction 20-40%.</p>
    </div>
  );
}

const FIELDS: [MetadataField, string][] = [
  ['title', 'Title'],
  ['author', 'Author'],
  ['subject', 'Subject'],
  ['keywords', 'Keywords'],
];

export function PdfMetadataPanel({ metadata, onChange }: { metadata?: DocumentEdit['metadata']; onChange(m: DocumentEdit['metadata']): void }) {
  return (
    <div className="pw-de__panel pw-de__meta" data-testid="metadata-panel">
      {FIELDS.map(([field, label]) => (
        <label key={field}>
          {label}
          <input type="text" value={metadata?.[field] ?? ''} onChange={(e) => onChange(changeMetadata(metadata, field, e.target.value))} />
        </label>
      ))}
    </div>
  );
}
