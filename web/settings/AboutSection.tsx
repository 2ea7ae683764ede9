// Version and updates, open-source notices, local activity counters and links.
import { useEffect, useState } from 'react';
import { openFile, openLink, resourcePath } from '../bindings';
import { readMetrics } from '../common/settings';
import { CHANGELOG_PAGE, MAKER_SITE, REVIEW_PAGE } from '../updates/site';
import { UpdatesSection } from './UpdatesSection';
import { Button } from '../common/ui';
import { Row, Section } from './controls';
import { formatFileSize, formatNumber } from '../common/numbers';


const NOTICES: Array<[string, string]> = [
  ['Tesseract', 'Reads text out of images, with English language data. Apache 2.0, with Leptonica under BSD 2-Clause.'],
  ['qpdf', 'Splits, merges and reorders PDF pages. Apache 2.0.'],
  ['pdfium', 'Renders PDF pages and reads their text. From the Chromium project, BSD 3-Clause, with fourteen third-party licences of its own.'],
  ['libwebp', 'Writes WebP images. From Google, BSD 3-Clause.'],
];

const LINKS: Array<[string, string]> = [
  ['Privacy policy', '/privacy-policy'],
  ['Terms of service', '/tos'],
  ['Credits and licenses', '/credits'],
  ['Help', '/help'],
  ['Contact', '/contact'],
];

const open = (url: string) => void openLink(url).catch(() => {});

export function AboutSection({ version }: { version: string | null }) {
  const [metrics, setMetrics] = useState<{ count: number; bytes: number }>({ count: 0, bytes: 0 });
  useEffect(() => {
    let alive = true;
    void readMetrics().then((m) => alive && setMetrics(m));
    return () => {
      alive = false;
    };
  }, []);
  const showLicences = async () => {
    try {
      await openFile(await resourcePath('licenses'));
    } catch (err) {
      console.error('Could not open the licences:', err);
    }
  };
  return (
    <>
      <Section>
        <Row
          label={
            <span className="pw-tool-label">
              <img src="/icon-192.png" alt="" width={32} height={32} className="pw-about-icon" onError={(e) => (e.currentTarget.style.display = 'none')} />
              Plexiwander
            </span>
          }
          description="Local-first file converter. 800+ supported conversions; files never leave your device."
        />
        <UpdatesSection version={version} />
      </Section>
      <Section title="Open source">
        <Row
          label="FFmpeg"
          description="Converts video and audio. Licensed under the LGPL v2.1; complete source is published alongside the binary."
          control={<Button size="sm" variant="outline" onClick={() => open(`${MAKER_SITE}/credits`)}>Licenses and source</Button>}
        />
        {NOTICES.map(([label, text]) => (
          <Row key={label} label={label} description={text} />
        ))}
        <Row
          label="Third-party licences"
          description="Every licence and notice for the code we redistribute, shipped inside the app so you have them offline."
          control={<Button size="sm" variant="outline" onClick={() => void showLicences()}>Show licences</Button>}
        />
        <Row label="Codec libraries" description="LAME (LGPL v2 or later) and mpg123 (LGPL v2.1), plus Opus, libvorbis, libogg, libvpx and dav1d (BSD)." />
      </Section>
      <Section title="Your activity">
        <Row label="Files converted" description="Counted on this computer only; never sent anywhere" control={<b data-testid="metric-count">{formatNumber(metrics.count)}</b>} />
        <Row label="Data processed" control={<b data-testid="metric-bytes">{formatFileSize(metrics.bytes)}</b>} />
      </Section>
      <nav className="pw-about-links" aria-label="Links">
        <Button variant="link" size="xs" onClick={() => open(REVIEW_PAGE)}>Write a review</Button>
        <Button variant="link" size="xs" onClick={() => open(CHANGELOG_PAGE)}>What's new</Button>
        {LINKS.map(([label, path]) => (
          <Button key={label} variant="link" size="xs" onClick={() => open(`${MAKER_SITE}${path}`)}>{label}</Button>
        ))}
      </nav>
    </>
  );
}
