// Result, failure and batch-results cards.
import { Check, ChevronDown, Copy, FolderOpen, RotateCcw, X } from 'lucide-react';
import clsx from 'clsx';
import { useEffect, useState } from 'react';
import { copyImageToClipboard, showInFolder, thumbnailUrl } from '../bindings';
import { FORMAT_TRAITS } from '../bindings/formats';
import { hasTrait } from '../common/formats';
import { Button, Tooltip } from '../common/ui';
import { extensionOf, familyOf, shownName } from '../common/families';
import { FamilyIcon } from '../common/icons';
import { formatFileSize } from '../common/numbers';
import { shortenFileName } from '../common/names';
import type { StagedFile } from './store';
import { OutputPreviewBox } from '../previews/Boxes';
import { ErrorReportDialog } from '../updates/ErrorReportDialog';
import type { ErrorReportInput } from '../updates/reports';

// An SVG copies as its XML text.
const TEXT_OUTPUTS = new Set([...FORMAT_TRAITS.textPreview, 'svg']);

function useFlash(): ['ok' | 'fail' | null, (v: 'ok' | 'fail') => void] {
  const [state, setState] = useState<'ok' | 'fail' | null>(null);
  useEffect(() => {
    if (!state) return;
    const t = setTimeout(() => setState(null), 1500);
    return () => clearTimeout(t);
  }, [state]);
  return [state, setState];
}

async function pngBytes(blob: Blob, ext: string): Promise<Uint8Array> {
  if (ext === 'png') return new Uint8Array(await blob.arrayBuffer());
  const bitmap = await createImageBitmap(blob);
  const canvas = document.createElement('canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  canvas.getContext('2d')!.drawImage(bitmap, 0, 0);
  const png = await new Promise<Blob | null>((r) => canvas.toBlob(r, 'image/png'));
  if (!png) throw 'encode failed';
  return new Uint8Array(await png.arrayBuffer());
}

function CopyOutput({ file }: { file: StagedFile }) {
  const [flash, setFlash] = useFlash();
  const out = file.result?.outputPath ?? '';
  const ext = extensionOf(out);
  const blob = file.outputBlob;
  if (!blob || !(TEXT_OUTPUTS.has(ext) || hasTrait(ext, 'copiesAsPicture'))) return null;
  const name = shownName(out);
  const copy = async () => {
    try {
      if (TEXT_OUTPUTS.has(ext)) await navigator.clipboard.writeText(await blob.text());
      else await copyImageToClipboard(await pngBytes(blob, ext));
      setFlash('ok');
    } catch {
      setFlash('fail');
    }
  };
  return (
    <Tooltip content="Copy to clipboard">
      <Button variant="outline" size="icon" aria-label={`Copy ${name} to clipboard`} onClick={() => void copy()}>
        {flash === 'ok' ? <Check size={16} /> : flash === 'fail' ? <X size={16} /> : <Copy size={16} />}
      </Button>
    </Tooltip>
  );
}

export function ResultCard({ file }: { file: StagedFile }) {
  const out = file.result?.outputPath ?? '';
  const name = shownName(out);
  const size = file.outputSize ?? file.outputBlob?.size ?? 0;
  return (
    <section className="pw-card pw-result" data-testid="result-card" aria-label="Result">
      <div className="pw-result__preview">
        <OutputPreviewBox outputPath={out} size={size} blob={file.outputBlob} completedAt={file.completedAt} />
      </div>
      <div className="pw-result__name" title={name}>{shortenFileName(name)}</div>
      <div className="pw-result__size">{formatFileSize(size)}</div>
      {file.result?.notice && (
        <p className="pw-result__notice" role="note" data-testid="result-notice">
          {file.result.notice}
        </p>
      )}
      <div className="pw-result__actions">
        <CopyOutput file={file} />
        <Button variant="outline" size="icon" aria-label={`Show ${name} in file manager`} onClick={() => void showInFolder(out).catch(() => {})}>
          <FolderOpen size={16} />
        </Button>
        <span className="pw-handwritten">Open in file manager</span>
      </div>
    </section>
  );
}

function reportInputOf(file: StagedFile): ErrorReportInput {
  return {
    from: file.format,
    to: file.outputFormat ?? '',
    sizeBytes: file.size,
    error: file.error || 'Conversion failed',
    log: file.errorDetail,
  };
}

/** The tool's own report under a disclosure, with a copy button; `children` follow the copy button. */
function ErrorDetails({ detail, className, children }: { detail: string; className?: string; children?: React.ReactNode }) {
  const [flash, setFlash] = useFlash();
  return (
    <details className={clsx('pw-failure__details', className)}>
      <summary>
        Technical details <ChevronDown size={14} aria-hidden />
      </summary>
      <pre>{detail}</pre>
      <Button
        variant="ghost"
        size="sm"
        aria-label="Copy error details"
        onClick={() => navigator.clipboard.writeText(detail).then(() => setFlash('ok'), () => setFlash('fail'))}
      >
        {flash === 'ok' ? <Check size={14} /> : <Copy size={14} />} Copy error details
      </Button>
      {children}
    </details>
  );
}

function ReportProblem({ file }: { file: StagedFile }) {
  const [report, setReport] = useState<ErrorReportInput | null>(null);
  return (
    <>
      <Button variant="link" size="sm" className="pw-failure__report" onClick={() => setReport(reportInputOf(file))}>
        Report this problem
      </Button>
      <ErrorReportDialog report={report} onClose={() => setReport(null)} />
    </>
  );
}

export function FailureCard({ file, onRetry }: { file: StagedFile; onRetry: () => void }) {
  const detail = file.errorDetail;
  return (
    <section className="pw-card pw-failure" data-testid="failure-card" role="alert" aria-label="Conversion failed">
      <h3>Conversion failed</h3>
      <p className="pw-failure__message">{file.error}</p>
      <Button variant="default" onClick={onRetry}>
        <RotateCcw size={14} aria-hidden /> Retry
      </Button>
      {detail && <ErrorDetails detail={detail} />}
      <ReportProblem file={file} />
    </section>
  );
}

/** A failed batch row's message and, one click away, what the single-file card offers: the tool's report, its copy
 *  and the problem report (a short message that is its own report is shown there as it is). */
export function RowFailure({ file }: { file: StagedFile }) {
  const message = file.error || 'Something went wrong.';
  return (
    <>
      <p className="pw-row__error">{message}</p>
      <ErrorDetails detail={file.errorDetail || message} className="pw-row__details">
        <ReportProblem file={file} />
      </ErrorDetails>
    </>
  );
}

/** A shortened name whose extension stays in sight: a row too narrow for it cuts the part before the extension. */
export function ShownName({ name, className }: { name: string; className: string }) {
  const shown = shortenFileName(name);
  const dot = shown.lastIndexOf('.');
  const ext = extensionOf(name) && dot > 0 ? shown.slice(dot) : '';
  return (
    <span className={clsx(className, 'pw-name')} title={name}>
      <span className="pw-name__stem">{ext ? shown.slice(0, dot) : shown}</span>
      {ext && <span className="pw-name__ext">{ext}</span>}
    </span>
  );
}

export function Thumb({ path }: { path: string }) {
  const [url, setUrl] = useState<string | null>(null);
  const ext = extensionOf(path);
  const wanted = ext === 'pdf' || familyOf(ext) === 'Image';
  useEffect(() => {
    let live = true;
    setUrl(null);
    if (wanted) thumbnailUrl(path).then((u) => live && setUrl(u));
    return () => {
      live = false;
    };
  }, [path, wanted]);
  if (url) return <img className="pw-thumb" src={url} alt="" />;
  return (
    <span className="pw-thumb pw-thumb--icon">
      <FamilyIcon format={ext} size={16} />
    </span>
  );
}

export function BatchResults({ files }: { files: StagedFile[] }) {
  const done = files.filter((f) => f.result);
  if (done.length === 0) return null;
  const first = done[0].result!.outputPath;
  return (
    <section className="pw-card pw-batch-results" data-testid="batch-results" aria-label="Results">
      <header>
        <b>{done.length} ready</b>
        <Button variant="outline" size="icon" className="pw-round" aria-label="Open the converted files in file manager" onClick={() => void showInFolder(first).catch(() => {})}>
          <FolderOpen size={16} />
        </Button>
        <span className="pw-handwritten">Open in file manager</span>
      </header>
      <ul>
        {done.map((f) => {
          const out = f.result!.outputPath;
          const name = shownName(out);
          return (
            <li key={f.path} className="pw-batch-results__row">
              <Thumb path={out} />
              <ShownName className="pw-row__name" name={name} />
              <span className="pw-row__size">{formatFileSize(f.outputSize ?? f.outputBlob?.size ?? 0)}</span>
              <Button variant="ghost" size="icon-sm" aria-label={`Show ${name} in file manager`} onClick={() => void showInFolder(out).catch(() => {})}>
                <FolderOpen size={14} />
              </Button>
              {f.result!.notice && (
                <span className="pw-row__notice" role="note">
                  {f.result!.notice}
                </span>
              )}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
