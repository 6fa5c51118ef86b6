  // Follows `const text=<JSON string>; `.
  let el = document.activeElement;
  while (el && el.shadowRoot && el.shadowRoot.activeElement) el = el.shadowRoot.activeElement;
  if (!el) el = document.body;
  if (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') {
    const v = String(el.value);
    let s = null;
    let e = null;
    try {
      s = el.selectionStart;
      e = el.selectionEnd;
    } catch (err) {}
    if (s == null) s = v.length;
    if (e == null) e = v.length;
    // The prototype's own setter, past any setter a page (or its framework) put on the element.
    const fallback = el.tagName === 'INPUT' ? HTMLInputElement.prototype : HTMLTextAreaElement.prototype;
    const own = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value');
    const setter = own && own.set ? own.set : Object.getOwnPropertyDescriptor(fallback, 'value').set;
    setter.call(el, v.slice(0, s) + text + v.slice(e));
    try { el.setSelectionRange(s + text.length, s + text.length); } catch (err) {}
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
    return { into: 'field' };
  }
  if (el.isContentEditable) {
    el.dispatchEvent(new InputEvent('beforeinput', { bubbles: true, cancelable: true, composed: true,
      inputType: 'insertText', data: text }));
    try { document.execCommand('insertText', false, text); } catch (err) {}
    el.dispatchEvent(new InputEvent('input', { bubbles: true, composed: true, inputType: 'insertText', data: text }));
    return { into: 'contenteditable' };
  }
  for (const ch of text) {
    for (const type of ['keydown', 'keypress', 'keyup']) {
      el.dispatchEvent(new KeyboardEvent(type, { key: ch, bubbles: true, cancelable: true, composed: true }));
    }
  }
  return { into: 'keys' };
})()
