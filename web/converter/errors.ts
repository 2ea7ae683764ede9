// Back-end error texts become a short message for the card, with the full text kept as detail.

export interface MappedError {
  summary: string;
  detail?: string;
}

export const SUMMARY_LIMIT = 140;

const TRANSCRIBE_CODES: Record<string, string> = {
  TRANSCRIBE_NO_SPEECH: 'No speech was found in this file.',
  TRANSCRIBE_UNSUPPORTED_LANGUAGE: 'This computer can’t transcribe that language yet. Pick another spoken language and retry.',
  TRANSCRIBE_DOWNLOAD_FAILED:
    'Plexiwander couldn’t download the speech model for this language. Check your connection and retry. Only the model downloads; your audio stays on this computer.',
  TRANSCRIBE_UNAVAILABLE: 'Transcription isn’t available on this computer.',
};

// Order matters: the first tool named in the text, by this list, wins.
const NAMED_TOOLS: Array<[string, string]> = [
  ['ffmpeg', 'FFmpeg'],
  ['ffprobe', 'FFmpeg'],
  ['magick', 'ImageMagick'],
  ['gs', 'Ghostscript'],
  ['tesseract', 'Tesseract'],
  ['pandoc', 'Pandoc'],
  ['soffice', 'LibreOffice'],
  ['ebook-convert', 'Calibre'],
  ['qpdf', 'qpdf'],
];

/** Names shown for tools in set-up texts. */
export const TOOL_LABELS: Record<string, string> = {
  ffmpeg: 'Video and audio',
  magick: 'Advanced images',
  pandoc: 'Markdown and LaTeX',
  soffice: 'Office documents',
  gs: 'PDF compression',
  qpdf: 'PDF page tools',
  'ebook-convert': 'E-books',
  tesseract: 'Text recognition',
  sips: 'Images',
  afconvert: 'Audio',
  textutil: 'Documents',
  qlmanage: 'Previews',
};

// Labels that name several things ("E-books", "Video and audio") take the plural verb.
const SINGULAR_LABELS = new Set(['PDF compression', 'Text recognition', 'Audio']);

/** The verb that agrees with a tool's label: `agree(label, 'needs', 'need')`. */
export const agree = (label: string, singular: string, plural: string): string =>
  SINGULAR_LABELS.has(label) || !(label in LABEL_TOOLS) ? singular : plural;
const LABEL_TOOLS: Record<string, string> = Object.fromEntries(Object.entries(TOOL_LABELS).map(([tool, label]) => [label, tool]));

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\-]/g, '\\$&');

function namedTool(text: string): { binary: string; label: string } | null {
  for (const [binary, label] of NAMED_TOOLS) {
    const b = escape(binary);
    const re = new RegExp(`(?:^|[/\\s:])${b}(?=[\\s:]|$)|/${b}`, 'i');
    if (re.test(text)) return { binary, label };
  }
  return null;
}

/** The tool of a "tool not found: {name}" text, lower case, or null. */
export function missingToolName(text: string): string | null {
  const m = /tool not found: ([^\s,;]+)/i.exec(text);
  return m ? m[1].replace(/[.:]+$/, '').toLowerCase() : null;
}

export function mapErrorText(raw: string): MappedError {
  const text = raw ?? '';
  const full = (summary: string): MappedError => ({ summary, detail: text });

  const code = /TRANSCRIBE_[A-Z_]+/.exec(text)?.[0];
  if (code && TRANSCRIBE_CODES[code]) return full(TRANSCRIBE_CODES[code]);

  if (/does not contain any stream/i.test(text)) return full('This file has no audio track.');

  const tool = namedTool(text);

  const missing = missingToolName(text);
  if (missing !== null) {
    const label = TOOL_LABELS[missing];
    return full(label ? `${label} ${agree(label, "isn't", "aren't")} set up yet. Install it and this conversion will run.` : 'A converter this file needs is not set up yet.');
  }

  if (text.includes('Library not loaded') || text.includes('dyld[')) {
    const who = tool?.label ?? 'A conversion tool';
    const binary = tool?.binary === 'ffprobe' ? 'ffmpeg' : tool?.binary;
    const fix = binary ? ` Reinstall ${binary} with your package manager, then retry.` : ' Reinstall it with your package manager, then retry.';
    return full(`${who} is installed but broken — a library it needs is missing.${fix}`);
  }

  if (/exited with signal/i.test(text)) {
    return full(`${tool?.label ?? 'The converter'} crashed while processing this file. Retry, or try a different output format.`);
  }
  if (/no space left on device/i.test(text)) return full('Your disk is full. Free up some space and retry.');
  if (/permission denied/i.test(text)) return full("Plexiwander doesn't have permission to write the output file.");

  const plain = plainWords(text, tool?.label);
  if (plain) return full(plain);

  if (text.length <= SUMMARY_LIMIT) return { summary: text };
  const firstLine = text.split(/\r?\n/)[0];
  const summary = firstLine.length > SUMMARY_LIMIT ? firstLine.slice(0, SUMMARY_LIMIT).trimEnd() + '…' : firstLine;
  return { summary, detail: text };
}

// The wrappers a tool's failure reaches the page in; what follows them is the tool's own report.
const TECHNICAL_PREFIX = /^(?:\s*(?:conversion failed|process exited with (?:exit status|code|status)[: ]*-?\d+|error|fatal error|magick|convert|sips|ffmpeg|ffprobe|gs|pandoc|soffice|textutil|tesseract|qpdf|ebook-convert):\s*)+/i;

// What went wrong, said for a person, and what to do about it; the report stays under "Technical details".
const PLAIN_CAUSES: Array<[RegExp, string]> = [
  [/not a valid (\w+) file|does not match its (?:name|extension)|not a (?!valid\b)(\w+) (?:file|picture|document)\b|not a valid (?:picture|document)\b/i, "This file isn't what its name says: its content is not a {FORMAT} file. Open it in the program that made it and save it again, or pick the right file."],
  [/cut short|damaged|corrupt|truncat|premature end|invalid data found|moov atom not found|unexpected end|bad (?:huffman|header)|not enough data|end of file/i, "The file is damaged or incomplete, so it can't be read. If it was downloaded or copied, get a fresh copy and retry."],
  [/input file not found|no such file|does not exist/i, 'The file is no longer where it was. It may have been moved, renamed or deleted: add it again and retry.'],
  [/password|encrypted/i, 'The file is protected with a password. Remove the protection in the program that made it, then retry.'],
  [/timed? ?out|took too long|watchdog/i, 'The conversion took too long and was stopped. Retry, or try a smaller file or another output format.'],
  [/out of memory|cannot allocate|bad_alloc/i, "This computer ran out of memory for this file. Close other programs and retry, or resize it smaller first."],
];

/** A failure report that is a tool's raw text as a sentence for the user, or null when the text is none of those. */
function plainWords(text: string, tool: string | undefined): string | null {
  const stripped = text.replace(TECHNICAL_PREFIX, '');
  if (stripped === text && !/exit status|exited with/i.test(text)) return null;
  for (const [cause, words] of PLAIN_CAUSES) {
    const m = cause.exec(stripped);
    if (!m) continue;
    const format = m[1] ?? m[2];
    return format ? words.replace('{FORMAT}', format.toUpperCase()) : words.replace('a {FORMAT}', 'such a');
  }
  return `${tool ?? 'The converter'} couldn't convert this file. Retry, or try a different output format; the technical details say what went wrong.`;
}
