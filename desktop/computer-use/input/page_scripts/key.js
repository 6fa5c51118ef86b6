function (key, mods) {
  const meta = mods.indexOf('meta') >= 0;
  const shift = mods.indexOf('shift') >= 0;
  const ctrl = mods.indexOf('ctrl') >= 0;
  const alt = mods.indexOf('alt') >= 0;
  // The shortcuts' modifier: Control on Linux, Meta where the chord was written with Cmd.
  const command = meta || ctrl;
  let el = document.activeElement;
  while (el && el.shadowRoot && el.shadowRoot.activeElement) el = el.shadowRoot.activeElement;
  if (!el) el = document.body;
  const on = el.tagName;
  const init = { key, bubbles: true, cancelable: true, composed: true, ctrlKey: ctrl, altKey: alt, shiftKey: shift,
    metaKey: meta };
  const live = el.dispatchEvent(new KeyboardEvent('keydown', init));
  const letter = key.length === 1 ? key.toLowerCase() : key;
  if (command && (letter === 'c' || letter === 'x' || letter === 'v') && live) {
    el.dispatchEvent(new KeyboardEvent('keyup', init));
    return { on, live, clipboard: letter };
  }
  const tag = el.tagName;
  const type = tag === 'INPUT' ? String(el.type || 'text').toLowerCase() : '';
  const isButton = tag === 'BUTTON' || (tag === 'INPUT' && ['button', 'submit', 'reset'].indexOf(type) >= 0);
  const details = el.parentElement;
  const isSummary = tag === 'SUMMARY' && !!details && details.tagName === 'DETAILS' &&
    Array.prototype.find.call(details.children, (c) => c.tagName === 'SUMMARY') === el;
  const isField = tag === 'TEXTAREA' ||
    (tag === 'INPUT' && ['text', 'search', 'url', 'tel', 'email', 'password', 'number', ''].indexOf(type) >= 0);
  // Whether the element may be activated: connected, enabled and not inside inert content (shadow
  // roots crossed to their hosts).
  const activatable = () => {
    if (!el.isConnected || el.disabled) return false;
    for (let n = el; n;) {
      if (n.inert || (n.hasAttribute && n.hasAttribute('inert'))) return false;
      if (n.parentElement) {
        n = n.parentElement;
      } else {
        const root = n.getRootNode ? n.getRootNode() : null;
        n = root && root.host ? root.host : null;
      }
    }
    return true;
  };
  const modify = (alter, direction, granularity) => {
    const sel = getSelection();
    if (sel && sel.modify) sel.modify(alter, direction, granularity);
  };
  let did = null;
  let form = false;
  let submitted = false;
  let error = null;
  if (live) {
    if (key === 'Tab') {
      const list = Array.prototype.filter.call(
        document.querySelectorAll('a[href],button,input,select,textarea,[tabindex],[contenteditable=true],summary'),
        (c) => {
          if (c.disabled || c.matches(':disabled') || c.tabIndex < 0) return false;
          const r = c.getBoundingClientRect();
          if (r.width === 0 || r.height === 0) return false;
          const style = getComputedStyle(c);
          return style.visibility !== 'hidden' && style.display !== 'none';
        });
      if (list.length > 0) {
        const i = list.indexOf(el);
        let next;
        if (shift) next = i <= 0 ? list.length - 1 : i - 1;
        else next = i < 0 || i === list.length - 1 ? 0 : i + 1;
        list[next].focus();
      }
      did = 'focus';
    } else if (key === 'Enter' && (isButton || isSummary)) {
      form = !!el.form;
      if (activatable()) {
        el.click();
        did = 'activate';
      }
    } else if (isField) {
      const v = String(el.value);
      const n = v.length;
      let s = null;
      let e = null;
      let dir = 'none';
      try {
        s = el.selectionStart;
        e = el.selectionEnd;
        dir = el.selectionDirection || 'none';
      } catch (err) {}
      if (s == null) s = n;
      if (e == null) e = n;
      const multi = tag === 'TEXTAREA';
      const lineStart = (p) => (multi && p > 0 ? v.lastIndexOf('\n', p - 1) + 1 : 0);
      const lineEnd = (p) => {
        if (!multi) return n;
        const i = v.indexOf('\n', p);
        return i < 0 ? n : i;
      };
      const place = (a, b, d) => {
        try { el.setSelectionRange(a, b, d); } catch (err) {}
      };
      const proto = tag === 'TEXTAREA' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      const setValue = (next) => Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, next);
      const anchor = dir === 'backward' ? e : s;
      const focus = dir === 'backward' ? s : e;
      // Moves the caret to `to`, or with shift extends the selection from its anchor to it.
      const moveTo = (to) => {
        if (shift) place(Math.min(anchor, to), Math.max(anchor, to), to < anchor ? 'backward' : 'forward');
        else place(to, to);
        did = shift ? 'select' : 'caret';
      };
      if (key === 'Backspace' || key === 'Delete') {
        let next = v;
        let caret = s;
        if (s !== e) {
          next = v.slice(0, s) + v.slice(e);
        } else if (key === 'Backspace') {
          const from = meta ? lineStart(s) : Math.max(0, s - 1);
          next = v.slice(0, from) + v.slice(s);
          caret = from;
        } else if (s < n) {
          next = v.slice(0, s) + v.slice(s + 1);
        }
        if (next !== v) {
          setValue(next);
          place(caret, caret);
          el.dispatchEvent(new InputEvent('input', { bubbles: true, composed: true,
            inputType: key === 'Backspace' ? 'deleteContentBackward' : 'deleteContentForward' }));
        }
        did = 'delete';
      } else if (key === 'ArrowLeft' || key === 'ArrowRight') {
        const left = key === 'ArrowLeft';
        if (meta) moveTo(left ? lineStart(shift ? focus : s) : lineEnd(shift ? focus : e));
        else if (!shift && s !== e) moveTo(left ? s : e);
        else moveTo(Math.min(n, Math.max(0, (shift ? focus : s) + (left ? -1 : 1))));
      } else if (key === 'Home' || (key === 'ArrowUp' && !multi)) {
        moveTo(lineStart(shift ? focus : s));
      } else if (key === 'End' || (key === 'ArrowDown' && !multi)) {
        moveTo(lineEnd(shift ? focus : e));
      } else if (command && letter === 'a') {
        place(0, n);
        did = 'selectAll';
      } else if (key === 'Enter' && multi) {
        setValue(v.slice(0, s) + '\n' + v.slice(e));
        place(s + 1, s + 1);
        el.dispatchEvent(new InputEvent('input', { bubbles: true, composed: true, inputType: 'insertLineBreak' }));
        did = 'newline';
      }
    } else if (el.isContentEditable) {
      const alter = shift ? 'extend' : 'move';
      if (key === 'Backspace' || key === 'Delete') {
        document.execCommand(key === 'Backspace' ? 'delete' : 'forwardDelete');
        did = 'delete';
      } else if (key === 'ArrowLeft' || key === 'ArrowRight') {
        modify(alter, key === 'ArrowLeft' ? 'backward' : 'forward', meta ? 'lineboundary' : alt ? 'word' : 'character');
        did = alter;
      } else if (key === 'ArrowUp' || key === 'ArrowDown') {
        modify(alter, key === 'ArrowUp' ? 'backward' : 'forward', 'line');
        did = alter;
      } else if (key === 'Home' || key === 'End') {
        modify(alter, key === 'Home' ? 'backward' : 'forward', 'lineboundary');
        did = alter;
      } else if (command && letter === 'a') {
        const range = document.createRange();
        range.selectNodeContents(el);
        const sel = getSelection();
        sel.removeAllRanges();
        sel.addRange(range);
        did = 'selectAll';
      } else if (key === 'Enter') {
        document.execCommand(shift ? 'insertLineBreak' : 'insertParagraph');
        did = 'newline';
      }
    } else if (tag === 'SELECT') {
      if (key === 'ArrowDown' || key === 'ArrowUp') {
        const before = el.selectedIndex;
        const last = el.options.length - 1;
        const next = Math.min(last, Math.max(0, before + (key === 'ArrowDown' ? 1 : -1)));
        if (last >= 0 && next !== before) {
          el.selectedIndex = next;
          el.dispatchEvent(new Event('input', { bubbles: true, composed: true }));
          el.dispatchEvent(new Event('change', { bubbles: true }));
        }
        did = 'option';
      }
    } else if (command && letter === 'a') {
      getSelection().selectAllChildren(document.body);
      did = 'selectAll';
    }
    if (key === 'Enter' && did === null && !isButton && !isSummary) {
      const owner = el.form || (el.closest ? el.closest('form') : null);
      if (owner) {
        form = true;
        try {
          owner.requestSubmit();
          submitted = true;
        } catch (err) {
          error = String(err && err.message ? err.message : err);
        }
      }
    }
  }
  const up = el.dispatchEvent(new KeyboardEvent('keyup', init));
  if (live && up && key === ' ' && isSummary && activatable()) {
    el.click();
    did = 'activate';
  }
  // At most 40 UTF-16 units, never half of a pair.
  let value = el.value == null ? null : String(el.value).slice(0, 40);
  if (value !== null && /[\ud800-\udbff]$/.test(value)) value = value.slice(0, -1);
  return { on, value, live, did, form, submitted, error };
}
