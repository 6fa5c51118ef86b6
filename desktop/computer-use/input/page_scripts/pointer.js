  // Head (written by the caller): X, Y the point in the layer's viewport; A the action; B the DOM
  // button; M the held-buttons mask; N the click count (1..3); C the event a press of this button
  // ends in ('click', 'auxclick' or 'contextmenu'); then deepAt.
  const first = deepAt(X, Y) || document.body;
  if (first) {
    const over = { bubbles: true, composed: true, clientX: X, clientY: Y, view: window };
    first.dispatchEvent(new PointerEvent('pointerover', Object.assign({ pointerId: 1, pointerType: 'mouse', isPrimary: true }, over)));
    first.dispatchEvent(new MouseEvent('mouseover', over));
  }
  // Controls that show only under the pointer take a press once something hovered them: look again.
  const el = deepAt(X, Y) || first;
  const fire = (type, buttons, detail) => {
    if (!el) return;
    const init = {
      bubbles: true, cancelable: true, composed: true,
      clientX: X, clientY: Y, screenX: X, screenY: Y,
      button: B, buttons: buttons, detail: detail, view: window,
    };
    if (type.startsWith('mouse')) {
      el.dispatchEvent(new PointerEvent(type.replace('mouse', 'pointer'),
        Object.assign({ pointerId: 1, pointerType: 'mouse', isPrimary: true }, init)));
    }
    el.dispatchEvent(new MouseEvent(type, init));
  };
  if (A === 'move') {
    fire('mousemove', 0, 0);
  } else if (A === 'down') {
    fire('mousedown', M, 1);
  } else if (A === 'up') {
    fire('mouseup', 0, 1);
  } else if (A === 'click') {
    for (let i = 1; i <= N; i++) {
      fire('mousedown', M, i);
      fire('mouseup', 0, i);
      fire(C, 0, i);
    }
    if (B === 0 && N >= 2) fire('dblclick', 0, 2);
  }
  if (el && el.focus) {
    try { el.focus(); } catch (e) { /* a control that refuses the focus still took the events */ }
  }
  if (el && A === 'click' && B === 0 && N >= 2) {
    try {
      const tag = el.tagName;
      if (tag === 'INPUT' || tag === 'TEXTAREA') {
        const v = String(el.value == null ? '' : el.value);
        if (N >= 3) {
          el.setSelectionRange(0, v.length);
        } else {
          const caret = el.selectionStart == null ? v.length : el.selectionStart;
          let s = caret;
          let e = caret;
          while (s > 0 && /\w/.test(v[s - 1])) s--;
          while (e < v.length && /\w/.test(v[e])) e++;
          el.setSelectionRange(s, e);
        }
      } else {
        const sel = window.getSelection();
        if (N >= 3) {
          const block = el.closest('p,li,td,th,div,h1,h2,h3,h4,h5,h6,[contenteditable]') || el;
          const range = document.createRange();
          range.selectNodeContents(block);
          sel.removeAllRanges();
          sel.addRange(range);
        } else if (document.caretRangeFromPoint) {
          const range = document.caretRangeFromPoint(X, Y);
          if (range) {
            sel.removeAllRanges();
            sel.addRange(range);
            sel.modify('move', 'backward', 'word');
            sel.modify('extend', 'forward', 'word');
          }
        }
      }
    } catch (e) { /* a selection is a courtesy of a double or triple click */ }
  }
  if (!el) return null;
  const cls = typeof el.className === 'string' ? el.className : String(el.getAttribute('class') || '');
  const label = el.getAttribute('aria-label') || el.getAttribute('title') || el.textContent || '';
  return {
    tag: el.tagName,
    cls: cls.slice(0, 40),
    label: String(label).trim().slice(0, 30),
    focused: document.activeElement ? document.activeElement.tagName : null,
  };
})()
