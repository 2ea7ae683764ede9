// Runs first in every page of the WebKitGTK run (before the fake bridge): the locator engine,
// the page's errors and console messages for the runner, and the routed fetches.
// It follows what the screen tests rely on in Playwright's locators: test ids, ARIA roles with
// their accessible names, text matching on whitespace-normalised text, strict single matches.
// `routes` = regular-expression sources of the URLs whose fetches the runner answers.
(routes) => {
  const host = window.webkit?.messageHandlers?.pwtest;
  const drained = { errors: [], console: [] };
  window.addEventListener('error', (e) => drained.errors.push(String(e.error?.message ?? e.message)));
  window.addEventListener('unhandledrejection', (e) => drained.errors.push(String(e.reason?.message ?? e.reason)));
  for (const type of ['error', 'warn']) {
    const inner = console[type].bind(console);
    console[type] = (...args) => {
      drained.console.push({ type: type === 'warn' ? 'warning' : type, text: args.map(String).join(' ') });
      inner(...args);
    };
  }

  // Every media element the page makes, so the run can let go of them before it leaves the page: leaving
  // tears down every pipeline at once, and WebKitGTK deadlocks when one is torn down while it is still
  // starting or seeking (a streaming thread waits for the main thread, which waits for that thread's lock).
  const media = new Set();
  const createElement = Document.prototype.createElement;
  Document.prototype.createElement = function (...args) {
    const el = createElement.apply(this, args);
    if (el instanceof HTMLMediaElement) media.add(el);
    return el;
  };
  const NativeAudio = window.Audio;
  window.Audio = function Audio(...args) {
    const el = new NativeAudio(...args);
    media.add(el);
    return el;
  };
  window.Audio.prototype = NativeAudio.prototype;
  const starting = (el) => el.seeking || (el.readyState < HTMLMediaElement.HAVE_METADATA && !el.error && el.networkState === HTMLMediaElement.NETWORK_LOADING);

  const routed = routes.map((r) => new RegExp(r));
  const waiting = new Map();
  const prefix = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(36)).join('') + ':';
  let nextCall = 1;
  window.__PW_ROUTED__ = (call, text) => {
    const settle = waiting.get(call);
    waiting.delete(call);
    settle?.(JSON.parse(text));
  };
  if (routed.length) {
    const inner = window.fetch.bind(window);
    window.fetch = async (input, init) => {
      const request = new Request(input, init);
      if (!routed.some((re) => re.test(request.url))) return inner(input, init);
      // The host answers the message at once and the fetch later, under the name given here.
      const call = prefix + nextCall++;
      const answer = await new Promise((resolve) => {
        waiting.set(call, resolve);
        host.postMessage({ url: request.url, method: request.method, call }).catch(() => resolve({ abort: true }));
      });
      if (!answer || answer.abort) throw new TypeError('Load failed');
      return new Response(answer.body ?? '', { status: answer.status ?? 200, headers: answer.contentType ? { 'content-type': answer.contentType } : {} });
    };
  }

  // ---- text ----
  const normalize = (s) => s.replace(/\u200b/g, '').trim().replace(/\s+/g, ' ');
  const skipForText = (el) => ['SCRIPT', 'NOSCRIPT', 'STYLE'].includes(el.nodeName) || (document.head && document.head.contains(el));
  function fullText(el) {
    if (skipForText(el)) return '';
    if (el instanceof HTMLInputElement && (el.type === 'submit' || el.type === 'button')) return el.value;
    let s = '';
    for (let c = el.firstChild; c; c = c.nextSibling) {
      if (c.nodeType === Node.TEXT_NODE) s += c.nodeValue || '';
      else if (c.nodeType === Node.ELEMENT_NODE) s += fullText(c);
    }
    if (el.shadowRoot) s += fullText(el.shadowRoot);
    return s;
  }
  const toRegExp = (m) => new RegExp(m.source, m.flags);
  // A matcher over an element's text: { text, exact } or { regex: { source, flags } }.
  function textMatcher(m) {
    if (m.regex) {
      const re = toRegExp(m.regex);
      return (full) => re.test(full);
    }
    const want = normalize(m.text);
    if (m.exact) return (full) => normalize(full) === want;
    const lower = want.toLowerCase();
    return (full) => normalize(full).toLowerCase().includes(lower);
  }
  const nameMatcher = (m) => {
    if (m.regex) {
      const re = toRegExp(m.regex);
      return (name) => re.test(name);
    }
    const want = normalize(m.text);
    return m.exact ? (name) => name === want : (name) => name.toLowerCase().includes(want.toLowerCase());
  };

  // ---- visibility ----
  function isVisible(el) {
    const style = getComputedStyle(el);
    if (style.display === 'contents') {
      for (let c = el.firstChild; c; c = c.nextSibling) {
        if (c.nodeType === Node.ELEMENT_NODE && isVisible(c)) return true;
        if (c.nodeType === Node.TEXT_NODE && c.nodeValue.trim()) {
          const r = document.createRange();
          r.selectNodeContents(c);
          const box = r.getBoundingClientRect();
          if (box.width > 0 && box.height > 0) return true;
        }
      }
      return false;
    }
    if (el.checkVisibility && !el.checkVisibility()) return false;
    if (style.visibility !== 'visible') return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  }
  function hiddenForAria(el) {
    if (['STYLE', 'SCRIPT', 'NOSCRIPT', 'TEMPLATE'].includes(el.nodeName)) return true;
    const style = getComputedStyle(el);
    if (style.display === 'contents') {
      for (let c = el.firstChild; c; c = c.nextSibling) {
        if (c.nodeType === Node.ELEMENT_NODE && !hiddenForAria(c)) return false;
        if (c.nodeType === Node.TEXT_NODE && c.nodeValue.trim()) return false;
      }
      return true;
    }
    const optionInSelect = el.nodeName === 'OPTION' && el.closest('select');
    if (!optionInSelect && style.visibility !== 'visible') return true;
    for (let e = el; e; e = e.parentElement) {
      if (e.getAttribute('aria-hidden') === 'true') return true;
      if (getComputedStyle(e).display === 'none') return true;
    }
    return false;
  }

  // ---- roles ----
  const ROLES = new Set(('alert alertdialog application article banner blockquote button caption cell checkbox code columnheader combobox complementary ' +
    'contentinfo definition deletion dialog directory document emphasis feed figure form generic grid gridcell group heading img insertion link list ' +
    'listbox listitem log main marquee math meter menu menubar menuitem menuitemcheckbox menuitemradio navigation none note option paragraph ' +
    'presentation progressbar radio radiogroup region row rowgroup rowheader scrollbar search searchbox separator slider spinbutton status strong ' +
    'subscript superscript switch tab table tablist tabpanel term textbox time timer toolbar tooltip tree treegrid treeitem').split(' '));
  const hasOwnName = (el) => ['aria-label', 'aria-labelledby', 'title'].some((a) => (el.getAttribute(a) || '').trim());
  const inside = (el, sel) => !!el.parentElement?.closest(sel);
  function implicitRole(el) {
    const tag = el.nodeName.toLowerCase();
    switch (tag) {
      case 'a': case 'area': return el.hasAttribute('href') ? 'link' : null;
      case 'article': return 'article';
      case 'aside': return 'complementary';
      case 'button': return 'button';
      case 'dialog': return 'dialog';
      case 'fieldset': case 'details': case 'optgroup': return 'group';
      case 'figure': return 'figure';
      case 'footer': return inside(el, 'article, aside, main, nav, section') ? null : 'contentinfo';
      case 'header': return inside(el, 'article, aside, main, nav, section') ? null : 'banner';
      case 'form': return hasOwnName(el) ? 'form' : null;
      case 'h1': case 'h2': case 'h3': case 'h4': case 'h5': case 'h6': return 'heading';
      case 'hr': return 'separator';
      case 'img': return el.getAttribute('alt') === '' && !el.getAttribute('title') ? 'presentation' : 'img';
      case 'svg': return 'img';
      case 'li': return 'listitem';
      case 'main': return 'main';
      case 'nav': return 'navigation';
      case 'ol': case 'ul': case 'menu': return 'list';
      case 'option': return 'option';
      case 'output': return 'status';
      case 'p': return 'paragraph';
      case 'progress': return 'progressbar';
      case 'meter': return 'meter';
      case 'section': return hasOwnName(el) ? 'region' : null;
      case 'select': return el.multiple || el.size > 1 ? 'listbox' : 'combobox';
      case 'table': return 'table';
      case 'tbody': case 'thead': case 'tfoot': return 'rowgroup';
      case 'tr': return 'row';
      case 'td': return inside(el, '[role=grid], [role=treegrid]') ? 'gridcell' : 'cell';
      case 'th': return el.getAttribute('scope') === 'row' ? 'rowheader' : 'columnheader';
      case 'textarea': return 'textbox';
      case 'input': {
        const type = (el.getAttribute('type') || 'text').toLowerCase();
        if (['button', 'image', 'reset', 'submit'].includes(type)) return 'button';
        if (type === 'checkbox') return 'checkbox';
        if (type === 'radio') return 'radio';
        if (type === 'range') return 'slider';
        if (type === 'number') return 'spinbutton';
        if (type === 'hidden') return null;
        if (el.hasAttribute('list')) return 'combobox';
        if (type === 'search') return 'searchbox';
        if (['email', 'tel', 'text', 'url', 'password'].includes(type)) return 'textbox';
        return 'textbox';
      }
      default: return null;
    }
  }
  function roleOf(el) {
    const explicit = (el.getAttribute('role') || '').split(/\s+/).find((r) => ROLES.has(r));
    return explicit || implicitRole(el);
  }
  const NAME_FROM_CONTENT = new Set(['button', 'cell', 'checkbox', 'columnheader', 'gridcell', 'heading', 'link', 'menuitem', 'menuitemcheckbox',
    'menuitemradio', 'option', 'radio', 'row', 'rowheader', 'switch', 'tab', 'tooltip', 'treeitem']);

  // The text a subtree gives a name: labels of labelled children, alt texts, embedded values.
  function contentName(el, visited) {
    let s = '';
    for (let c = el.firstChild; c; c = c.nextSibling) {
      if (c.nodeType === Node.TEXT_NODE) s += c.nodeValue || '';
      else if (c.nodeType === Node.ELEMENT_NODE && !visited.has(c) && !hiddenForAria(c)) {
        const block = !getComputedStyle(c).display.startsWith('inline');
        const part = childName(c, visited);
        s += block ? ` ${part} ` : part;
      }
    }
    return s;
  }
  function childName(el, visited) {
    visited.add(el);
    const label = el.getAttribute('aria-label');
    if (label && label.trim()) return label;
    if (el.nodeName === 'IMG') return el.getAttribute('alt') || '';
    if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) return el.value;
    if (el instanceof HTMLSelectElement) return el.selectedOptions[0]?.textContent || '';
    const s = contentName(el, visited);
    return s.trim() ? s : el.getAttribute('title') || '';
  }
  function accessibleName(el) {
    const visited = new Set([el]);
    const by = el.getAttribute('aria-labelledby');
    if (by) {
      const s = by.split(/\s+/).map((id) => document.getElementById(id)).filter(Boolean)
        .map((t) => t.getAttribute('aria-label') || contentName(t, new Set([t]))).join(' ');
      if (s.trim()) return normalize(s);
    }
    const label = el.getAttribute('aria-label');
    if (label && label.trim()) return normalize(label);
    if (el instanceof HTMLInputElement && ['button', 'submit', 'reset'].includes(el.type)) return normalize(el.value || (el.type === 'reset' ? 'Reset' : el.type === 'submit' ? 'Submit' : ''));
    if ((el instanceof HTMLInputElement && el.type !== 'hidden') || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) {
      const labels = Array.from(el.labels || []).map((l) => contentName(l, new Set([l, el]))).join(' ');
      if (labels.trim()) return normalize(labels);
    }
    if (el.nodeName === 'IMG' && el.getAttribute('alt')) return normalize(el.getAttribute('alt'));
    if (el.nodeName === 'FIELDSET') {
      const legend = el.querySelector(':scope > legend');
      if (legend) return normalize(contentName(legend, visited));
    }
    if (el.nodeName === 'TABLE') {
      const caption = el.querySelector(':scope > caption');
      if (caption) return normalize(contentName(caption, visited));
    }
    if (NAME_FROM_CONTENT.has(roleOf(el))) {
      const s = normalize(contentName(el, visited));
      if (s) return s;
    }
    return normalize(el.getAttribute('title') || el.getAttribute('placeholder') || '');
  }
  function headingLevel(el) {
    const level = Number(el.getAttribute('aria-level'));
    if (level) return level;
    const m = /^H([1-6])$/.exec(el.nodeName);
    return m ? Number(m[1]) : 0;
  }

  // ---- locators: a list of steps applied in turn, from the document ----
  const below = (root) => Array.from(root.querySelectorAll('*'));
  const STEPS = {
    css: (roots, s) => roots.flatMap((r) => Array.from(r.querySelectorAll(s.selector))),
    testid: (roots, s) => roots.flatMap((r) => below(r).filter((e) => e.getAttribute('data-testid') === s.id)),
    text: (roots, s) => {
      const match = textMatcher(s);
      const self = (e) => {
        if (skipForText(e) || !match(fullText(e))) return false;
        for (let c = e.firstElementChild; c; c = c.nextElementSibling) if (match(fullText(c))) return false;
        return true;
      };
      return roots.flatMap((r) => [...(r.nodeType === Node.ELEMENT_NODE ? [r] : []), ...below(r)].filter(self));
    },
    role: (roots, s) => {
      const name = s.name ? nameMatcher(s.name) : null;
      return roots.flatMap((r) => below(r)).filter((e) =>
        roleOf(e) === s.role && !hiddenForAria(e) && (!s.level || headingLevel(e) === s.level) && (!name || name(accessibleName(e))));
    },
    hasText: (els, s) => {
      const match = s.regex ? textMatcher(s) : textMatcher({ text: s.text, exact: false });
      return els.filter((e) => match(fullText(e)));
    },
    nth: (els, s) => {
      const e = s.index < 0 ? els[els.length + s.index] : els[s.index];
      return e ? [e] : [];
    },
    and: (els, s) => {
      const other = new Set(resolve(s.steps));
      return els.filter((e) => other.has(e));
    },
  };
  function resolve(steps) {
    let els = [document];
    for (const s of steps) {
      els = STEPS[s.kind](els, s);
      els = els.filter((e, i) => els.indexOf(e) === i);
    }
    return els;
  }
  const describe = (steps) => steps.map((s) => `${s.kind}(${JSON.stringify(s.selector ?? s.id ?? s.role ?? s.text ?? s.regex ?? s.index ?? '')}${s.name ? ' ' + JSON.stringify(s.name) : ''})`).join(' > ');

  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  // Polls `probe` (null: not yet) until it answers or `ms` pass; then { pending: true }.
  async function poll(probe, ms) {
    const end = Date.now() + ms;
    for (;;) {
      const v = await probe();
      if (v !== null) return { value: v };
      if (Date.now() > end) return { pending: true };
      await sleep(16);
    }
  }
  function one(steps) {
    const els = resolve(steps);
    if (els.length > 1) throw new Error(`strict mode violation: ${describe(steps)} resolved to ${els.length} elements`);
    return els[0] ?? null;
  }

  const STATES = {
    attached: (els) => els.length > 0,
    detached: (els) => els.length === 0,
    visible: (els) => els.length > 0 && isVisible(els[0]),
    hidden: (els) => els.length === 0 || !isVisible(els[0]),
  };

  const rectOf = (el) => {
    const r = el.getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  };
  const same = (a, b) => a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
  const disabled = (el) => {
    if (['BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'OPTION', 'OPTGROUP', 'FIELDSET'].includes(el.nodeName) && el.matches(':disabled')) return true;
    for (let e = el; e; e = e.parentElement) if (e.getAttribute('aria-disabled') === 'true') return true;
    return false;
  };

  // Where a pointer action on the element lands once it is visible, still, enabled and not covered.
  async function actionPoint(steps, opts) {
    const el = one(steps);
    if (!el || !isVisible(el)) return null;
    if (opts.enabled && disabled(el)) return null;
    if (opts.force) {
      const r = rectOf(el);
      return { x: Math.round(r.x + (opts.position ? opts.position.x : r.width / 2)), y: Math.round(r.y + (opts.position ? opts.position.y : r.height / 2)) };
    }
    let r = rectOf(el);
    if (r.y < 0 || r.x < 0 || r.y + r.height > innerHeight || r.x + r.width > innerWidth) {
      el.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
    }
    await frame();
    r = rectOf(el);
    await frame();
    const again = rectOf(el);
    if (!same(r, again)) return null;
    const x = Math.round(r.x + (opts.position ? opts.position.x : r.width / 2));
    const y = Math.round(r.y + (opts.position ? opts.position.y : r.height / 2));
    const hit = document.elementFromPoint(x, y);
    if (!hit || !(el === hit || el.contains(hit))) return null;
    return { x, y };
  }

  const OPS = {
    count: (steps) => resolve(steps).length,
    isVisible: (steps) => {
      const el = one(steps);
      return !!el && isVisible(el);
    },
    waitFor: ({ steps, state, ms }) => poll(() => {
      const els = resolve(steps);
      if (els.length > 1 && state !== 'detached' && state !== 'attached') one(steps);
      return STATES[state](els) ? true : null;
    }, ms),
    // Runs `fn` on the single element once it is attached.
    withOne: ({ steps, fn, arg, ms }) => poll(async () => {
      const el = one(steps);
      return el ? { result: await fn(el, arg) } : null;
    }, ms),
    all: ({ steps, fn, arg }) => fn(resolve(steps), arg),
    actionPoint: ({ steps, opts, ms }) => poll(() => actionPoint(steps, opts), ms),
    // Selects the field's text, so typed keys replace it.
    focusForFill: ({ steps, ms }) => poll(() => {
      const el = one(steps);
      if (!el || !isVisible(el) || disabled(el)) return null;
      el.focus();
      if (typeof el.select === 'function') el.select();
      else document.getSelection()?.selectAllChildren(el);
      return true;
    }, ms),
    // Once no media element is starting, stops and empties every one.
    releaseMedia: ({ ms }) => poll(() => {
      if ([...media].some(starting)) return null;
      for (const el of media) {
        el.pause();
        if (el.hasAttribute('src') || el.currentSrc) {
          el.removeAttribute('src');
          el.load();
        }
      }
      media.clear();
      return true;
    }, ms),
    waitForFunction: ({ fn, arg, ms }) => poll(async () => {
      const v = await fn(arg);
      return v ? v : null;
    }, ms),
  };

  Object.defineProperty(window, '__pwEngine', {
    value: {
      run: (op, args) => OPS[op](args),
      drain: () => ({ errors: drained.errors.splice(0), console: drained.console.splice(0), href: location.href }),
    },
    enumerable: false,
  });
};
