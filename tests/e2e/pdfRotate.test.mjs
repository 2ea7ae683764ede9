// A page its /Rotate turns, in the real application under a comma-decimal locale: the document
// editor's "Edit" tab shows it turned, a text field and a typed signature clicked onto it and a retyped
// line land where they show, and the copy staged as the new input keeps the turn (qpdf, pdftotext).
import fs from 'node:fs';
import path from 'node:path';
import { buildDir, clickLabelled, freshHome, run, screenshot, session, stagedEdits, startInHome, stopApp, toolOutput, until } from './harness.mjs';

const PW = 'window.__PW__';

/** A Ghostscript A4 page with two lines, turned a quarter clockwise by qpdf. */
function makePdf(dir) {
  const ps = path.join(dir, 'upright.ps');
  const flat = path.join(dir, 'upright.pdf');
  const turned = path.join(dir, 'turned.pdf');
  fs.writeFileSync(
    ps,
    [
      '%!PS',
      '<< /PageSize [595 842] >> setpagedevice',
      '/Helvetica findfont 20 scalefont setfont 60 770 moveto (Quarterly figures) show',
      '/Helvetica findfont 12 scalefont setfont 60 700 moveto (Prepared by the office) show',
      'showpage',
      '',
    ].join('\n'),
  );
  toolOutput('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=pdfwrite', `-sOutputFile=${flat}`, ps]);
  toolOutput('qpdf', ['--rotate=+90', flat, turned]);
  return turned;
}

/** A click at a point of page space (points from the bottom left) on page 1, turned a quarter clockwise. */
async function clickOnPage(x, y) {
  const at = await until(
    () =>
      run(`const page = document.querySelector('.pw-annot__page[data-page="1"]');
        if (!page?.querySelector('img')) return null;
        const r = page.getBoundingClientRect();
        const k = r.width / 842;
        return { x: Math.round(r.left + r.width - (842 - arguments[1]) * k), y: Math.round(r.top + arguments[0] * k) };`, x, y),
    'page 1 shown',
    30000,
  );
  await session('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', ...at, origin: 'viewport', duration: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pause', duration: 60 }, { type: 'pointerUp', button: 0 }] }],
  });
  await session('DELETE', '/actions');
  return at;
}

async function keys(actions) {
  await session('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await session('DELETE', '/actions');
}


export default async function pdfRotate({ test, eq, ok }) {
  await stopApp();
  const h = freshHome('pdfrotate', ['Documents'], { welcomeComplete: true, setupComplete: true, wheelIntroComplete: true, walkthroughComplete: true, whatsNewSeen: '1.8.0' });
  const doc = makePdf(path.join(h, 'Documents'));
  await startInHome(h, [], { LANG: 'de_DE.UTF-8', LC_ALL: 'de_DE.UTF-8', LANGUAGE: 'de', LOCPATH: `${path.join(buildDir, 'locale')}:/usr/lib/locale` });

  await test('a page turned by /Rotate shows turned, and a field, a typed signature and a retyped line land where they show', async () => {
    await run(`return ${PW}.invoke('quickdrop_open_in_app', { paths: [arguments[0]] })`, doc);
    await until(() => run(`return [...document.querySelectorAll('[data-testid=staged-files] *')].some((e) => e.textContent === 'turned.pdf')`), 'the PDF staged', 20000);
    await clickLabelled('button', 'Edit document', 'the input card’s edit button');
    await until(() => run(`return !!document.querySelector('.pw-annot__page[data-page="1"] img') && !!document.querySelector('[aria-label="Edit text: Quarterly figures"]')`), 'the page and its lines shown', 30000);
    const shape = await run(`const p = document.querySelector('.pw-annot__page[data-page="1"]').getBoundingClientRect();
      const l = document.querySelector('[aria-label="Edit text: Quarterly figures"]').getBoundingClientRect();
      return { wide: p.width > p.height, tall: l.height > l.width, right: l.left > p.left + p.width * 0.8 };`);
    eq(shape, { wide: true, tall: true, right: true }, 'the page lies on its side with its first line down the right');

    // The line retyped as a person types it, saved with the tick.
    await clickLabelled('button', 'Edit text: Quarterly figures');
    await until(() => run(`return document.activeElement?.getAttribute('aria-label') === 'Text'`), 'the edit box focused', 10000);
    await keys([{ type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: 'a' }, { type: 'keyUp', value: 'a' }, { type: 'keyUp', value: '\uE009' }]);
    await keys([...'Yearly figures'].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]));
    await clickLabelled('button', 'Save');
    await until(() => run(`return !!document.querySelector('[aria-label="Edit text: Yearly figures"]')`), 'the retyped line', 20000);

    // Leaving the text tool writes the edit into the viewer's copy, which opens again: its page is a
    // new picture, and a click on the old one as it goes would be lost.
    const before = await run(`return [...document.querySelectorAll('.pw-annot__page[data-page="1"] img')].map((i) => i.src)`);
    await clickLabelled('button', 'Forms and marks');
    await clickLabelled('[role=menuitemradio]', 'Text');
    await until(() => run(`return [...document.querySelectorAll('.pw-annot__page[data-page="1"] img')].some((i) => !arguments[0].includes(i.src)) && !!document.querySelector('[data-testid=form-field-layer-0].is-active') && !document.querySelector('.pw-annot__spinner')`, before), 'the page shown again with the field tool', 30000);
    await clickOnPage(300, 400);
    await until(() => run(`return !!document.querySelector('[aria-label="Text field text_1"]')`), 'the field placed', 10000);
    const field = await run(`const r = document.querySelector('[aria-label="Text field text_1"]').getBoundingClientRect(); return r.width > r.height * 4;`);
    ok(field, 'the field reads across the screen');

    // A typed signature stamped beside it.
    await clickLabelled('button', 'Signature or image');
    await clickLabelled('[role=tab]', 'Type');
    await until(() => run(`return document.activeElement?.getAttribute('aria-label') === 'Your name'`), 'the name box focused', 10000);
    await keys([...'Ada Lovelace'].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]));
    await clickLabelled('button', 'Place signature');
    await until(() => run(`return !document.querySelector('[role=dialog][aria-label="Your signature"]')`), 'the signature dialog closed', 10000);
    await clickOnPage(300, 200);
    await until(() => run(`return document.querySelectorAll('.pw-annot__page[data-page="1"] .pw-annot__marks img').length === 1`), 'the signature shown', 20000);
    await screenshot('pdf-rotate-e2e.png');

    await clickLabelled('button', 'Apply');
    await until(() => run(`return !document.querySelector('[role=dialog][aria-label="Edit document"]')`), 'the editor closed', 30000);
    await until(() => stagedEdits(h)[0], 'the edited PDF staged', 20000);
    const [edit] = stagedEdits(h);
    const json = JSON.parse(toolOutput('qpdf', ['--json', edit]));
    const objects = json.qpdf[1];
    const get = (ref) => objects[`obj:${ref}`]?.value;
    const page = get(json.pages[0].object);
    eq(page['/Rotate'], 90, 'the page keeps its turn');
    const widget = (page['/Annots'] ?? []).map(get).find((a) => a['/Subtype'] === '/Widget');
    ok(widget, 'a widget on the page');
    const [x0, y0, x1, y1] = widget['/Rect'];
    ok(Math.abs((x0 + x1) / 2 - 300) < 2 && Math.abs((y0 + y1) / 2 - 400) < 2 && y1 - y0 > x1 - x0, `the field's box round the click in page space: ${widget['/Rect']}`);
    eq(get(widget['/MK'])?.['/R'] ?? widget['/MK']?.['/R'], 90, 'the field turned to read upright');
    // The signature's box is tall in page space, and pdftoppm draws it upright where it was clicked:
    // 160 points across and flat on the page as shown (page point (300, 200) shows at (200, 300)).
    const stamp = (page['/Annots'] ?? []).map(get).find((a) => a['/Subtype'] === '/Stamp');
    ok(stamp, 'a stamp on the page');
    const [s0, t0, s1, t1] = stamp['/Rect'];
    ok(Math.abs((s0 + s1) / 2 - 300) < 3 && Math.abs((t0 + t1) / 2 - 200) < 3 && t1 - t0 > (s1 - s0) * 2.5, `the stamp's box round the click in page space: ${stamp['/Rect']}`);
    const out = path.join(path.dirname(edit), 'shown');
    toolOutput('pdftoppm', ['-r', '72', '-f', '1', '-l', '1', '-singlefile', edit, out]);
    const ppm = fs.readFileSync(`${out}.ppm`);
    const head = /^P6\s+(\d+)\s+(\d+)\s+\d+\s/.exec(ppm.subarray(0, 40).toString('latin1'));
    const width = Number(head[1]);
    const ink = { x0: Infinity, y0: Infinity, x1: -1, y1: -1 };
    for (let y = 230; y < 370; y++)
      for (let x = 90; x < 310; x++) {
        const i = head[0].length + (y * width + x) * 3;
        if (ppm[i] + ppm[i + 1] + ppm[i + 2] > 600) continue;
        [ink.x0, ink.y0, ink.x1, ink.y1] = [Math.min(ink.x0, x), Math.min(ink.y0, y), Math.max(ink.x1, x), Math.max(ink.y1, y)];
      }
    const [across, tall] = [ink.x1 - ink.x0, ink.y1 - ink.y0];
    ok(across > 130 && across < 162 && tall > 5 && tall < across / 2.5 && Math.abs((ink.x0 + ink.x1) / 2 - 200) < 12 && Math.abs((ink.y0 + ink.y1) / 2 - 300) < 12, `the signature reads upright round the click: ${JSON.stringify(ink)}`);
    const text = toolOutput('pdftotext', ['-layout', edit, '-']);
    ok(text.includes('Yearly figures') && !text.includes('Quarterly') && text.includes('Prepared by the office'), `the text: ${text}`);
  });

  await stopApp();
}
