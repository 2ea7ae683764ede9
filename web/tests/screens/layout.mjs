// Layout checks that hold in every engine.

// Pairs of labelled things inside `locator` that are drawn over each other: text runs (each
// wrapped line) and form controls. A thing and what it contains (a button's own text) are no pair.
export function overlaps(locator) {
  return locator.evaluate(async (root) => {
    // Measured once nothing inside is moving: a part that slides or grows in overlaps on its way.
    const moving = () =>
      document.getAnimations().filter((a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity && root.contains(a.effect?.target ?? null));
    for (let list = moving(); list.length; list = moving()) await Promise.all(list.map((a) => a.finished.catch(() => {})));
    const items = [];
    const drawn = (r) => r.width > 0.5 && r.height > 0.5;
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!n.nodeValue.trim() || getComputedStyle(n.parentElement).visibility !== 'visible') continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      for (const r of range.getClientRects()) if (drawn(r)) items.push({ node: n, r, what: JSON.stringify(n.nodeValue.trim().slice(0, 40)) });
    }
    for (const el of root.querySelectorAll('input, select, textarea, button, [role=switch], [role=slider], [role=radio]')) {
      const r = el.getBoundingClientRect();
      if (drawn(r) && getComputedStyle(el).visibility === 'visible') items.push({ node: el, r, what: `<${el.tagName.toLowerCase()} ${el.getAttribute('aria-label') || el.getAttribute('type') || ''}>` });
    }
    const cross = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 1 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 1;
    const found = [];
    for (let i = 0; i < items.length; i++) {
      for (let j = i + 1; j < items.length; j++) {
        const [a, b] = [items[i], items[j]];
        if (a.node === b.node || a.node.contains(b.node) || b.node.contains(a.node)) continue;
        if (cross(a.r, b.r)) found.push(`${a.what} over ${b.what}`);
      }
    }
    return found;
  });
}
