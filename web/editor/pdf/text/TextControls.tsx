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
import { changedMessage, matchMessage } from './ops';
import type { TextSession } from './session';
import { useSession } from './TextOverlay';

export const EDIT_HINT = 'Enter starts a new line. Save with the tick, or click anywhere else.';

export function TextControls({ session }: ToolControlsProps & { session: TextSession }) {
  useSession(session);
  const [finding, setFinding] = useState(false);
  const [menu, setMenu] = useState(false);
  return (
    <div className="pw-text-controls" data-pw-text-controls="">
      {session.edit && <EditControls session={session} />}
      <div className="pw-text-controls__menu">
        <button type="button" aria-haspopup="menu" aria-expanded={menu} onClick={() => setMenu((m) => !m)}>
          Text tools
        </button>
        {menu && (
          <div role="menu" className="pw-text-controls__popup">
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                setMenu(false);
                setFinding(true);
              }}
            >
              Find and replace
            </button>
          </div>
        )}
      </div>
      {finding && <FindReplace session={session} onClose={() => setFinding(false)} />}
    </div>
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
        <input
          type="number"
          aria-label="Font size"
          min={FONT_SIZE_MIN}
          max={FONT_SIZE_MAX}
          step={0.5}
          value={edit.fontSize}
          onChange={(e) => {
            const v = Number(e.target.value);
            if (Number.isFinite(v) && v > 0) session.update({ fontSize: clampFontSize(v) });
          }}
          onKeyDown={commitOnEnter}
        />
      </label>
      <div className="pw-text-controls__swatches">
        {swatches.map((c) => (
          <button key={c} type="button" className="pw-text-controls__swatch" style={{ background: c }} aria-label={`Text colour ${c}`} aria-pressed={c === hex} onClick={() => session.setColour(c)} />
        ))}
        <span className="pw-text-controls__picker">
          <button type="button" aria-label="Text colour" title="Text colour" style={{ background: hex }} onClick={() => setPicking((p) => !p)} />
          {picking && <ColourPicker colour={hex} onChange={(c) => session.setColour(c)} onClose={() => setPicking(false)} onEyedropper={() => setPicking(false)} />}
        </span>
      </div>
      {edit.line && (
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

function FindReplace({ session, onClose }: { session: TextSession; onClose(): void }) {
  const [search, setSearch] = useState('');
  const [replacement, setReplacement] = useState('');
  const [matchCase, setMatchCase] = useState(false);
  const [status, setStatus] = useState('');
  const [index, setIndex] = useState(-1);
  const busy = session.busy;

  const find = () => {
    const matches = session.find(search, matchCase);
    if (!matches.length) {
      session.currentMatch = null;
      setIndex(-1);
      setStatus(matchMessage(0, 0));
      session.emit();
      return;
    }
    const next = (index + 1) % matches.length;
    setIndex(next);
    session.currentMatch = matches[next];
    session.host.scrollToPage(matches[next].page);
    setStatus(matchMessage(next, matches.length));
    session.emit();
  };

  const replaceCurrent = async () => {
    const current = session.currentMatch;
    const matches = session.find(search, matchCase);
    const target = current ? matches.filter((m) => m.page === current.page && m.line.text === current.line.text && m.line.rect.left === current.line.rect.left) : [];
    if (!target.length) {
      find();
      return;
    }
    const n = await session.replace(target.slice(0, 1), search, replacement, matchCase);
    session.currentMatch = null;
    setIndex(index - 1);
    setStatus(changedMessage(n));
  };

  const replaceAll = async () => {
    const n = await session.replace(session.find(search, matchCase), search, replacement, matchCase);
    session.currentMatch = null;
    setIndex(-1);
    setStatus(changedMessage(n));
  };

  return (
    <div className="pw-text-find" role="search">
      <label>
        <span>Find</span>
        <input
          aria-label="Find"
          value={search}
          autoFocus
          onChange={(e) => {
            setSearch(e.target.value);
            setIndex(-1);
          }}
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
        <input aria-label="Replace with" value={replacement} onChange={(e) => setReplacement(e.target.value)} />
      </label>
      <label className="pw-text-find__case">
        <input type="checkbox" checked={matchCase} onChange={(e) => setMatchCase(e.target.checked)} />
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
      {busy && <span className="pw-text-find__spinner" role="progressbar" aria-label="Working" />}
      <span className="pw-text-find__status" role="status">
        {status}
      </span>
      <button
        type="button"
        onClick={() => {
          session.currentMatch = null;
          session.emit();
          onClose();
        }}
      >
        Close find
      </button>
    </div>
  );
}
