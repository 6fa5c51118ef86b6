// The finder of the field scripts: the element of the last capture at the pick's slot while it is
// still in the document, else the element at the pick's point (followed into open shadow roots),
// else (and always for a focused pick) the focused element, followed through the active elements
// of open shadow roots. A label with a control stands for its control.
function find(target) {
  let el = null;
  if (target.slot != null) {
    const kept = window.__wmCU || [];
    const node = kept[target.slot];
    if (node && node.isConnected) el = node;
  }
  if (!el && target.x != null && target.y != null) {
    el = document.elementFromPoint(target.x, target.y);
    while (el && el.shadowRoot) {
      const inner = el.shadowRoot.elementFromPoint(target.x, target.y);
      if (!inner || inner === el) break;
      el = inner;
    }
  }
  if (!el || target.focused) {
    el = document.activeElement;
    while (el && el.shadowRoot && el.shadowRoot.activeElement) el = el.shadowRoot.activeElement;
  }
  if (el && el.tagName === 'LABEL' && el.control) el = el.control;
  return el;
}
