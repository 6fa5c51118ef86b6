// The typing function, applied by the C++ side to the pick, the text, the mode ("replace" or
// "insert") and whether a field without a caret may be overwritten. Values go through the native
// value setter of the element's prototype, so a framework that watches the element's own `value`
// (as React does) sees the change; lengths are in UTF-16 code units.
function wmType(target, text, mode, overwrite) {
  const TEXT_TYPES = ['text', 'search', 'url', 'tel', 'email', 'password', 'number', ''];
  const el = find(target);
  const tag = el ? el.tagName : null;
  const isInput = !!el && tag === 'INPUT' && TEXT_TYPES.includes(String(el.type || '').toLowerCase());
  const isArea = !!el && tag === 'TEXTAREA';
  const isEditable = !!el && !isInput && !isArea && el.isContentEditable === true;
  if (!isInput && !isArea && !isEditable) return { refused: 'not_text', tag: tag == null ? null : String(tag) };
  if (isInput && String(el.type || '').toLowerCase() === 'password') return { refused: 'password' };
  if (el.readOnly === true || el.disabled === true) return { refused: 'readonly', tag: String(tag) };

  let active = document.activeElement;
  while (active && active.shadowRoot && active.shadowRoot.activeElement) active = active.shadowRoot.activeElement;
  if (active !== el) {
    try { el.focus(); } catch (err) {}
  }

  const textOf = () => String((isEditable ? el.innerText : el.value) || '');
  const before = textOf();
  let replaced = false;
  if (isEditable) {
    if (mode === 'replace') {
      const range = document.createRange();
      range.selectNodeContents(el);
      const selection = window.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
      replaced = before !== '';
    }
    const beforeInput = new InputEvent('beforeinput', { bubbles: true, cancelable: true, inputType: 'insertText', data: text });
    // A page that cancels it makes the edit itself (editors do) or refuses it: the edit command,
    // which would ask the page again with a beforeinput of its own, is not run then.
    if (el.dispatchEvent(beforeInput)) {
      try { document.execCommand('insertText', false, text); } catch (err) {}
    }
    el.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: text }));
  } else {
    let start = null;
    let end = null;
    try {
      start = el.selectionStart;
      end = el.selectionEnd;
    } catch (err) {}
    const proto = isArea ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    const setValue = Object.getOwnPropertyDescriptor(proto, 'value').set;
    const caretAt = (at) => {
      try { el.setSelectionRange(at, at); } catch (err) {}
    };
    if (mode === 'replace') {
      setValue.call(el, text);
      replaced = before !== '';
      caretAt(text.length);
    } else if (start != null) {
      if (end == null || end < start) end = start;
      setValue.call(el, before.slice(0, start) + text + before.slice(end));
      replaced = end > start;
      caretAt(start + text.length);
    } else if (before === '' || overwrite) {
      setValue.call(el, text);
      replaced = before !== '';
    } else {
      return { refused: 'would_replace', length: before.length };
    }
    el.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: text }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }

  // The first n units, never ending between the two halves of a surrogate pair (the answer could
  // not be read back with half a character).
  const cut = (s, n) => {
    let out = s.slice(0, n);
    const last = out.charCodeAt(out.length - 1);
    if (last >= 0xd800 && last <= 0xdbff) out = out.slice(0, -1);
    return out;
  };
  const after = textOf();
  const box = el.getBoundingClientRect();
  return {
    into: isEditable ? 'contenteditable' : isArea ? 'textarea' : 'input',
    replaced,
    previous: replaced ? cut(before, 500) : null,
    changed: after !== before,
    length: after.length,
    value: cut(after, 80),
    x: box.left + box.width / 2,
    y: box.top + box.height / 2,
  };
}
