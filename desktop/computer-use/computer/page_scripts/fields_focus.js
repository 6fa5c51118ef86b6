// The focus function, applied by the C++ side to the pick and whether a password field is refused:
// focuses the element without scrolling and answers whether the focus is now on it.
function wmFocus(target, refusePassword) {
  const el = find(target);
  if (!el) return { refused: 'nothing' };
  if (refusePassword && el.tagName === 'INPUT' && String(el.type || '').toLowerCase() === 'password') {
    return { refused: 'password' };
  }
  try {
    el.focus({ preventScroll: true });
  } catch (err) {
    try { el.focus(); } catch (err2) {}
  }
  let active = document.activeElement;
  while (active && active.shadowRoot && active.shadowRoot.activeElement) active = active.shadowRoot.activeElement;
  const box = el.getBoundingClientRect();
  return { moved: active === el, tag: el.tagName, x: box.left + box.width / 2, y: box.top + box.height / 2 };
}
