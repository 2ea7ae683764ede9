// The toolbar row of the text tool: the open edit's font, style, size, colour and link, and the
// "Text tools" menu with find and replace.
import { useState } from 'react';
import type { ToolControlsProps } from '../annotatorPlugins';
import { ColourPicker } from '../ColourPicker';
import { PEN_COLOURS } from '../tools';
import { toHex } from './colours';
import { clampFontSize, FONT_SIZE_MAX, FONT_SIZE_MIN, pageTextColours } from './edit';
import { FACE_FAMILIES, FACE_LABELS, makeFace, type FaceFamily } from './fonts';
import { linkAddress, LINK_PLACEHOLDER } from './links';
import { LinkTo } from './LinkTo';
import { changedMessage, matchMessage } from './ops';
import type { TextSession } from './session';
import { useSession } from './TextOverlay';

export function TextControls({ session }: ToolControlsProps & { session: TextSession }) {
  useSession(session);
  const { menu, open: finding } = session.finder;
  return (
    <div className="pw-text-controls" data-pw-text-controls="">
      {session.edit && <EditControls session={session} />}
      <div className="pw-text-controls__menu">
        <button type="button" aria-haspopup="menu" aria-expanded={menu} onClick={() => session.setFinder({ menu: !menu })}>
          Text tools
        </button>
        {menu && (
          <div role="menu" className="pw-text-controls__popup">
            <button
              type="button"
              role="menuitem"
              onClick={() => session.setFinder({ menu: false, open: true })}
            >
              Find and replace
            </button>
          </div>
        )}
      </div>
      {finding && <FindReplace session={session} />}
    </div>
  );
}

/** The size as it is typed: "1" on the way to "18" stays in the field as typed, and a size out of
 *  range is brought into it once the field is left or Enter is pressed. */
function FontSize({ size, onSize, onKeyDown }: { size: number; onSize(size: number): void; onKeyDown(e: React.KeyboardEvent): void }) {
  const [typed, setTyped] = useState<string | null>(null);
  const settle = () => {
    const v = Number(typed);
    if (typed && Number.isFinite(v) && v > 0) onSize(clampFontSize(v));
    setTyped(null);
  };
  return (
    <input
      type="number"
      aria-label="Font size"
      min={FONT_SIZE_MIN}
      max={FONT_SIZE_MAX}
      step={0.5}
      value={typed ?? size}
      onChange={(e) => {
        setTyped(e.target.value);
        const v = Number(e.target.value);
        if (e.target.value && v >= FONT_SIZE_MIN && v <= FONT_SIZE_MAX) onSize(clampFontSize(v));
      }}
      onBlur={settle}
      onKeyDown={(e) => {
        if (e.key === 'Enter') settle();
        onKeyDown(e);
      }}
    />
  );
}

function EditControls({ session }: { session: TextSession }) {
  const edit = session.edit!;
  const [picking, setPicking] = useState(false);
  const [linking, setLinking] = useState(false);
  const [address, setAddress] = useState('');
  const colours = pageTextColours(session.lines(edit.page), toHex);
  const swatches = colours.length ? colours : [...PEN_COLOURS];
  const hex = toHex(edit.color);
  const setFace = (family: FaceFamily, bold = edit.face.bold, italic = edit.face.italic) => session.update({ face: makeFace(family, bold, italic) });
  const commitOnEnter = (e: React.KeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      void session.commit();
    }
  };
  const uri = linkAddress(address);
  const link = edit.line ? session.linkAt(edit.page, edit.line.rect) : undefined;
  return (
    <>
      <label className="pw-text-controls__field">
        <span>Font</span>
        <select aria-label="Font" value={edit.face.family} onChange={(e) => setFace(e.target.value as FaceFamily)} onKeyDown={commitOnEnter}>
          {FACE_FAMILIES.map((f) => (
            <option key={f} value={f}>
              {FACE_LABELS[f]}
            </option>
          ))}
        </select>
      </label>
      <button type="button" aria-label="Bold" aria-pressed={edit.face.bold} onClick={() => setFace(edit.face.family, !edit.face.bold)}>
        <b>B</b>
      </button>
      <button type="button" aria-label="Italic" aria-pressed={edit.face.italic} onClick={() => setFace(edit.face.family, edit.face.bold, !edit.face.italic)}>
        <i>I</i>
      </button>
      <label className="pw-text-controls__field">
        <span>Font size</span>
        <FontSize size={edit.fontSize} onSize={(fontSize) => session.update({ fontSize })} onKeyDown={commitOnEnter} />
      </label>
      <div className="pw-text-controls__swatches">
        {swatches.map((c) => (
          <button key={c} type="button" className="pw-text-controls__swatch" style={{ background: c }} aria-label={`Text colour ${c}`} aria-pressed={c === hex} onClick={() => session.setColour(c)} />
        ))}
        <span className="pw-text-controls__picker">
          <button type="button" aria-label="Text colour" title="Text colour" style={{ background: hex }} onClick={() => setPicking((p) => !p)} />
          {picking && (
            <ColourPicker
              colour={hex}
              onChange={(c) => session.setColour(c)}
              onClose={() => setPicking(false)}
              onEyedropper={() => {
                setPicking(false);
                session.host.pickFromPage((c) => session.setColour(c));
              }}
            />
          )}
        </span>
      </div>
      {link && <LinkTo key={link.uri} address={link.uri} onChange={(next) => session.setLinkUri(link, next)} />}
      {edit.line && !link && (
        <span className="pw-text-controls__link">
          <button type="button" aria-expanded={linking} onClick={() => setLinking((l) => !l)}>
            Link this text
          </button>
          {linking && (
            <div className="pw-text-controls__popup" role="dialog" aria-label="Link this text to">
              <label>
                <span>Link this text to</span>
                <input
                  type="url"
                  aria-label="Link this text to"
                  placeholder={LINK_PLACEHOLDER}
                  value={address}
                  autoFocus
                  onChange={(e) => setAddress(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter') {
                      e.preventDefault();
                      if (uri) add();
                    }
                  }}
                />
              </label>
              <button type="button" disabled={!uri} onClick={add}>
                Add link
              </button>
            </div>
          )}
        </span>
      )}
    </>
  );

  function add() {
    if (!uri || !edit.line) return;
    session.addLink(edit.page, edit.line.rect, uri);
    setLinking(false);
    setAddress('');
  }
}

function FindReplace({ session }: { session: TextSession }) {
  const { search, replacement, matchCase, status, index } = session.finder;
  const busy = session.busy;
  const set = session.setFinder.bind(session);

  const find = () => {
    const matches = session.find(search, matchCase);
    if (!matches.length) {
      session.currentMatch = null;
      set({ index: -1, status: matchMessage(0, 0) });
      return;
    }
    const next = (index + 1) % matches.length;
    session.currentMatch = matches[next];
    session.host.scrollToPage(matches[next].page);
    set({ index: next, status: matchMessage(next, matches.length) });
  };

  const replaceCurrent = async () => {
    const current = session.currentMatch;
    const target = current ? session.find(search, matchCase).filter((m) => m.page === current.page && m.line === current.line) : [];
    if (!target.length) {
      find();
      return;
    }
    const n = await session.replace(target, search, replacement, matchCase);
    session.currentMatch = null;
    set({ index: index - 1, status: changedMessage(n) });
  };

  const replaceAll = async () => {
    const n = await session.replace(session.find(search, matchCase), search, replacement, matchCase);
    session.currentMatch = null;
    set({ index: -1, status: changedMessage(n) });
  };

  return (
    <div className="pw-text-find" role="search">
      <label>
        <span>Find</span>
        <input
          aria-label="Find"
          value={search}
          autoFocus
          onChange={(e) => set({ search: e.target.value, index: -1 })}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              if (!busy) find();
            }
          }}
        />
      </label>
      <label>
        <span>Replace with</span>
        <input aria-label="Replace with" value={replacement} onChange={(e) => set({ replacement: e.target.value })} />
      </label>
      <label className="pw-text-find__case">
        <input type="checkbox" checked={matchCase} onChange={(e) => set({ matchCase: e.target.checked, index: -1 })} />
        <span>Match case</span>
      </label>
      <button type="button" disabled={busy || !search} onClick={find}>
        Find
      </button>
      <button type="button" disabled={busy || !search} onClick={() => void replaceCurrent()}>
        Replace
      </button>
      <button type="button" disabled={busy || !search} onClick={() => void replaceAll()}>
        Replace all
      </button>
      <span className="pw-text-find__status" role="status">
        {status}
      </span>
      <button
        type="button"
        onClick={() => {
          session.currentMatch = null;
          set({ open: false, status: '', index: -1 });
        }}
      >
        Close find
      </button>
    </div>
  );
}
