  // Head (written by the caller): W the wanted labels (lower case), G whether the grab handle is
  // wanted.
  const busy = 'button,input,select,textarea,a,label,[contenteditable],[role=button],[data-wm-no-drag]';
  const nameOf = (el) =>
    String(el.getAttribute('aria-label') || el.getAttribute('title') || el.getAttribute('placeholder') || '').toLowerCase();
  if (G) {
    for (const handle of document.querySelectorAll('[data-wm-grab],[data-wm-drag]')) {
      const r = handle.getBoundingClientRect();
      if (!(r.width > 0 && r.height > 0)) continue;
      const y = r.top + Math.min(r.height / 2, 14);
      for (let x = r.left + 6; x < r.right - 4; x += 6) {
        const at = document.elementFromPoint(x, y);
        if (at && handle.contains(at) && !at.closest(busy)) return { x: x, y: y, what: 'handle' };
      }
    }
  }
  const candidates = Array.from(document.querySelectorAll('button,[role=button],input,textarea,[aria-label],[title]'));
  let hit = null;
  let hitName = '';
  for (const el of candidates) {
    const r = el.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) continue;
    const name = nameOf(el);
    if (W.some((w) => name.includes(w))) {
      hit = el;
      hitName = name;
      break;
    }
  }
  // A widget has no title strip: its body is the handle.
  if (!hit && G && document.body) {
    return { x: Math.round(innerWidth / 2), y: Math.round(Math.min(20, innerHeight / 2)), what: 'body' };
  }
  if (!hit) return { miss: candidates.map(nameOf).filter((n) => n.length > 0).slice(0, 12) };
  const r = hit.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2, what: hitName };
})()
