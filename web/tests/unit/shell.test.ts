import { describe, expect, it } from 'vitest';
import { canAddToLocked, decideHandoff, handoffQuestionText } from '../../shell/handoff';
import { hapticFor } from '../../shell/haptics';
import { openStep } from '../../shell/OnboardingGate';
import { ariaShortcut, matchesShortcut, shortcutCaps, shortcutText, type ShortcutId } from '../../common/shortcuts';

const key = (k: string, mods: Partial<{ ctrl: boolean; meta: boolean; alt: boolean; shift: boolean }> = {}, code?: string) => ({
  key: k,
  code,
  ctrlKey: !!mods.ctrl,
  metaKey: !!mods.meta,
  altKey: !!mods.alt,
  shiftKey: !!mods.shift,
});

describe('shortcut matcher', () => {
  it.each<[string, ReturnType<typeof key>, ShortcutId, boolean]>([
    ['Ctrl+K opens the palette', key('k', { ctrl: true }, 'KeyK'), 'palette', true],
    ['caps lock K still matches', key('K', { ctrl: true }, 'KeyK'), 'palette', true],
    ['K alone does not', key('k'), 'palette', false],
    ['Ctrl+Super+K never matches', key('k', { ctrl: true, meta: true }), 'palette', false],
    ['Super+K is not Mod', key('k', { meta: true }), 'palette', false],
    ['an extra Shift does not match', key('K', { ctrl: true, shift: true }), 'palette', false],
    ['an extra Alt does not match', key('k', { ctrl: true, alt: true }), 'palette', false],
    ['Ctrl+O opens a file', key('o', { ctrl: true }), 'openFile', true],
    ['Ctrl+Enter converts', key('Enter', { ctrl: true }), 'convert', true],
    ['Ctrl+, opens settings', key(',', { ctrl: true }, 'Comma'), 'settings', true],
    ['the comma key counts whatever character the layout gives it', key('<', { ctrl: true }, 'Comma'), 'settings', true],
    ['Ctrl+Period is not Ctrl+,', key(',', { ctrl: true }, 'Period'), 'settings', false],
    ['Escape stops', key('Escape'), 'stop', true],
    ['Ctrl+Escape does not stop', key('Escape', { ctrl: true }), 'stop', false],
  ])('%s', (_name, e, id, expected) => {
    expect(matchesShortcut(e, id)).toBe(expected);
  });

  it.each<[ShortcutId, string[], string, string]>([
    ['palette', ['Ctrl', 'K'], 'Ctrl+K', 'Control+K'],
    ['convert', ['Ctrl', 'Enter'], 'Ctrl+Enter', 'Control+Enter'],
    ['settings', ['Ctrl', ','], 'Ctrl+,', 'Control+,'],
    ['stop', ['Esc'], 'Esc', 'Escape'],
  ])('%s shows %j', (id, caps, text, aria) => {
    expect(shortcutCaps(id)).toEqual(caps);
    expect(shortcutText(id)).toBe(text);
    expect(ariaShortcut(id)).toBe(aria);
  });
});

describe('opened-files hand-off', () => {
  const st = (...s: Array<string | undefined>) => s.map((status) => ({ status }) as { status?: any });
  it.each([
    ['nothing staged', st(), 'replace'],
    ['a file converting', st('completed', 'converting'), 'add'],
    ['every file completed', st('completed', 'completed'), 'replace'],
    ['a pending file', st(undefined), 'ask'],
    ['a failed file', st('completed', 'failed'), 'ask'],
  ])('%s -> %s', (_n, staged, expected) => {
    expect(decideHandoff(staged)).toBe(expected);
  });

  it.each([
    [['a.png'], ['/x/b.png'], 'a.png is still open. Open b.png instead?'],
    [[''], ['/x/b.png', '/x/c.png'], 'This file is still open. Open 2 files instead?'],
    [['a.png', 'b.png', 'c.png'], ['/x/d.png'], '3 files is still open. Open d.png instead?'],
  ])('question for %j and %j', (current, incoming, text) => {
    expect(handoffQuestionText(current, incoming)).toBe(text);
  });

  it.each([
    ['Image', ['/a.png', '/b.JPG'], true],
    ['Image', ['/a.png', '/b.mp3'], false],
    [null, ['/a.png'], false],
  ])('"Add to these" with lock %s and %j: %s', (locked, paths, expected) => {
    expect(canAddToLocked(locked, paths)).toBe(expected);
  });
});

describe('onboarding gate', () => {
  it.each([
    [false, false, '/welcome'],
    [false, true, '/welcome'],
    [true, false, '/wheel'],
    [true, true, null],
  ])('welcome %s, wheel %s -> %s', (welcomeComplete, wheelIntroComplete, expected) => {
    expect(openStep({ welcomeComplete, wheelIntroComplete })).toBe(expected);
  });
});

describe('slider haptics', () => {
  it('dragging 0 to 100 gives detents every 5 and one limit at 100', () => {
    const got: Array<string | null> = [];
    for (let v = 1; v <= 100; v++) got.push(hapticFor(v - 1, v, 0, 100, 1));
    expect(got.filter((g) => g === 'detent')).toHaveLength(19);
    expect(got.filter((g) => g === 'limit')).toEqual(['limit']);
    expect(got[99]).toBe('limit');
    expect(hapticFor(5, 5, 0, 100, 1)).toBeNull();
    expect(hapticFor(0, 3, 0, 0, 1)).toBeNull();
  });
});
