// Writes the package's Debian changelog to standard output: this version's
// entry is the What's new record the page shows.
//   node scripts/changelog.mjs WHATS_NEW.json VERSION "NAME <ADDRESS>" "RFC 2822 DATE"
import { readFileSync } from 'node:fs';

const [file, version, maintainer, date] = process.argv.slice(2);
if (!date) {
  console.error('usage: changelog.mjs WHATS_NEW.json VERSION MAINTAINER DATE');
  process.exit(2);
}
const record = JSON.parse(readFileSync(file, 'utf8'));
if (record.version !== version) {
  console.error(`changelog: ${file} is the record of ${record.version}, not of ${version}`);
  process.exit(1);
}

// One item under its bullet, wrapped within 78 columns.
function item(text) {
  const lines = [];
  let line = '';
  for (const word of text.split(/\s+/).filter(Boolean)) {
    if (line && line.length + 1 + word.length > 74) {
      lines.push(line);
      line = word;
    } else {
      line = line ? `${line} ${word}` : word;
    }
  }
  lines.push(line);
  return lines.map((l, i) => (i ? '    ' : '  * ') + l).join('\n');
}

const items = [record.title, ...record.bullets].map(item).join('\n');
process.stdout.write(`plexiwander (${version}) bookworm; urgency=medium\n\n${items}\n\n -- ${maintainer}  ${date}\n`);
