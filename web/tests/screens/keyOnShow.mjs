// A key can come the moment a dialog is in the page, before the page has run anything else: this sends it from
// the observer that sees the dialog arrive. A dialog put in the page outside the click that asked for it (its code
// loads on its first opening, a tool opens it once the picked file is staged) must hear it all the same.

/** Run in the page: sends `key` once a dialog named `label` is in it, and sets `window.__keyOnShow`. */
export function keyOnShow([label, key]) {
  const seen = new MutationObserver(() => {
    if (!document.querySelector(`[role=dialog][aria-label="${label}"]`)) return;
    seen.disconnect();
    (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    window.__keyOnShow = true;
  });
  seen.observe(document, { childList: true, subtree: true });
}

/** Whether the dialog named `label` has gone after `key` came the moment `press(page)` showed it. */
export async function closedByKeyOnShow(page, label, key, press) {
  await page.evaluate(keyOnShow, [label, key]);
  await press(page);
  await page.waitForFunction(() => window.__keyOnShow);
  return page.getByRole('dialog', { name: label }).waitFor({ state: 'detached', timeout: 10000 }).then(() => true, () => false);
}
