// The comment layer of browser pages and annotatable package pages: `window.__wmComment`. It is
// installed at document start in a script world of its own, so the page's scripts can neither
// reach nor replace it; the program drives it by evaluating short scripts in that world (status,
// list, restore, add, resolve, clear, comment mode on and off) and files what it lists.
//
// The person's side: in comment mode, hovering outlines the element under the pointer and a click
// opens a small composer at it; saving puts a numbered pin on the element. A pin's popover shows
// the comment and resolves or deletes it. Pins follow the page as it scrolls, resizes and changes.
// Everything drawn lives in a closed shadow root under the document element, held only by this
// closure: page styles do not restyle it and the page's scripts cannot reach into it, to read a
// comment being written or to press its buttons.
//
// Only the person's own input counts: the layer acts on pointer and key events the browser marks
// trusted, so events a page's script makes open no composer and save, resolve or delete nothing.
// What the person types into the layer is stopped at the window before any of the page's
// listeners (this world's listeners are the window's first: it is installed before the page's
// scripts run), so the page hears neither the keys nor the text, and the composer's text changes
// only by the person's own typing, pasting or dropping (see `keepTyping`).
//
// A restored comment goes only on the element its selector finds while that element still carries
// the comment's label; otherwise it is kept, not anchored, and never moved to another element.
//
// The layer also carries the console key: Ctrl or Meta with "§" or "±" (caught in the capture
// phase) has its default cancelled and, where this world can reach the program's IPC bridge,
// sends `toggle_console`. A bare "§" stays a character.
(() => {
  if (window.__wmComment) return;

  // What a page lists is bounded where it is filed; the layer keeps within the same bounds, so one
  // comment can never keep all the others of the page from being filed.
  const MAX_TEXT_BYTES = 64 * 1024;
  const MAX_SELECTOR_BYTES = 4 * 1024;
  // A UTF-16 code unit is at most three bytes of UTF-8, so this many units stay within the bound.
  const MAX_TEXT_UNITS = Math.floor(MAX_TEXT_BYTES / 3);
  const LABEL_CHARS = 80;
  const encoder = new TextEncoder();
  const bytes = (text) => encoder.encode(text).length;

  // ---- state ----
  // A pin: { id, uid?, selector, label, text, resolved, anchored, element, viewport? }.
  let pins = [];
  let removedUids = [];
  let rev = 0;
  let key = null;
  let enabled = false;

  const changed = () => {
    rev += 1;
  };
  const nextId = () => pins.reduce((most, pin) => Math.max(most, pin.id), 0) + 1;

  // ---- elements: selectors and labels ----
  const isElement = (node) => node !== null && typeof node === 'object' && node.nodeType === 1;
  const find = (selector) => {
    if (typeof selector !== 'string' || selector === '') return null;
    try {
      return document.querySelector(selector);
    } catch (e) {
      return null;  // not a selector
    }
  };
  const uniqueId = (element) => {
    const id = element.getAttribute('id');
    if (!id) return null;
    try {
      return document.querySelectorAll('#' + CSS.escape(id)).length === 1 ? id : null;
    } catch (e) {
      return null;
    }
  };
  // A structural selector: the nearest ancestor (or the element) with a unique id, then a chain of
  // tag:nth-of-type steps down to the element.
  const selectorOf = (element) => {
    const steps = [];
    let node = element;
    while (isElement(node) && node !== document.documentElement) {
      const id = uniqueId(node);
      if (id !== null) {
        steps.unshift('#' + CSS.escape(id));
        return steps.join(' > ');
      }
      const tag = node.localName;
      let index = 1;
      for (let sibling = node.previousElementSibling; sibling; sibling = sibling.previousElementSibling) {
        if (sibling.localName === tag) index += 1;
      }
      steps.unshift(CSS.escape(tag) + ':nth-of-type(' + index + ')');
      node = node.parentElement;
    }
    steps.unshift('html');
    return steps.join(' > ');
  };
  const clip = (text) => {
    const chars = Array.from(text);
    return chars.length > LABEL_CHARS ? chars.slice(0, LABEL_CHARS).join('') : text;
  };
  // What a person would call the element: its accessible label, alternative text or title, else
  // its text (white space folded, at most 80 characters), else its tag.
  const labelOf = (element) => {
    for (const name of ['aria-label', 'alt', 'title']) {
      const value = element.getAttribute(name);
      if (value && value.trim()) return clip(value.trim());
    }
    // The start of the text is enough for 80 characters (and keeps a large element cheap).
    const text = (element.textContent || '').slice(0, 4096).replace(/\s+/g, ' ').trim();
    return text ? clip(text) : element.localName;
  };
  // The element of a comment: the one its selector finds, only while it carries the label.
  const placeOf = (selector, label) => {
    const element = find(selector);
    return element && labelOf(element) === label ? element : null;
  };

  const viewport = () => {
    const view = { width: window.innerWidth, height: window.innerHeight, scrollX: window.scrollX, scrollY: window.scrollY };
    if (window.visualViewport && Number.isFinite(window.visualViewport.scale)) view.zoom = window.visualViewport.scale;
    return view;
  };

  // ---- drawing ----
  const STYLE = `
:host { all: initial; }
.layer { position: fixed; left: 0; top: 0; width: 0; height: 0; z-index: 2147483647; pointer-events: none;
  font: 13px/1.4 system-ui, -apple-system, "Segoe UI", Cantarell, Ubuntu, sans-serif; color: #1d1d1f; }
.outline { position: fixed; display: none; border: 2px solid #0a84ff; border-radius: 3px;
  background: rgba(10,132,255,.08); box-sizing: border-box; pointer-events: none; }
.pin { position: fixed; width: 22px; height: 22px; margin: 0; padding: 0; border: 2px solid #fff; border-radius: 11px;
  background: #0a84ff; color: #fff; font: 600 11px/18px system-ui, sans-serif; text-align: center;
  box-shadow: 0 1px 4px rgba(0,0,0,.35); cursor: pointer; pointer-events: auto; box-sizing: border-box; }
.pin.resolved { background: #8e8e93; }
.card { position: fixed; width: 260px; padding: 10px; border-radius: 8px; background: #fff;
  box-shadow: 0 4px 18px rgba(0,0,0,.25); pointer-events: auto; box-sizing: border-box; }
.card textarea { display: block; width: 100%; height: 72px; box-sizing: border-box; resize: vertical;
  font: inherit; padding: 6px; border: 1px solid rgba(0,0,0,.2); border-radius: 6px; }
.card .text { white-space: pre-wrap; word-break: break-word; max-height: 180px; overflow: auto; }
.card .note { color: rgba(60,60,67,.6); font-size: 12px; margin-bottom: 6px; }
.card .row { display: flex; justify-content: flex-end; gap: 6px; margin-top: 8px; }
.card button { font: inherit; height: 26px; padding: 0 10px; border: 0; border-radius: 6px;
  background: rgba(0,0,0,.06); color: inherit; cursor: pointer; }
.card button.main { background: #0a84ff; color: #fff; }
`;
  let hostElement = null;
  let root = null;
  let layer = null;
  let outline = null;
  let card = null;  // the open composer or popover
  let saveComposer = null;  // the open composer's Save, while there is one

  const ours = (event) => hostElement !== null && event.composedPath().includes(hostElement);

  const ensureHost = () => {
    const top = document.documentElement;
    if (!top) return false;
    if (hostElement === null) {
      // A plain element, never a custom one: a page that defined a custom element of the host's
      // name would construct the host itself and could reach its closed root through
      // ElementInternals.
      hostElement = document.createElement('div');
      hostElement.setAttribute('data-orvex-comments', '');
      root = hostElement.attachShadow({ mode: 'closed' });
      const style = document.createElement('style');
      style.textContent = STYLE;
      layer = document.createElement('div');
      layer.className = 'layer';
      outline = document.createElement('div');
      outline.className = 'outline';
      layer.append(outline);
      root.append(style, layer);
      // A press in the layer's own cards and pins is not the page's: it bubbles no further than the
      // layer. (Keys and text are stopped sooner, at the window: see `keepTyping`.)
      for (const type of ['click', 'mousedown', 'mouseup']) {
        hostElement.addEventListener(type, (event) => event.stopPropagation());
      }
    }
    if (!hostElement.isConnected) top.append(hostElement);
    return true;
  };

  const button = (text, main, action) => {
    const element = document.createElement('button');
    element.type = 'button';
    element.textContent = text;
    if (main) element.className = 'main';
    element.addEventListener('click', (event) => {
      event.preventDefault();
      if (event.isTrusted) action();
    });
    return element;
  };

  // Puts a card below the rectangle (above it when there is no room below), inside the viewport.
  const placeCard = (element, rect) => {
    const width = 260;
    const height = 150;
    const left = Math.max(4, Math.min(rect.left, window.innerWidth - width - 4));
    const below = rect.bottom + 6;
    const top = below + height > window.innerHeight && rect.top > height ? rect.top - height : below;
    element.style.left = left + 'px';
    element.style.top = Math.max(4, Math.min(top, window.innerHeight - height)) + 'px';
  };

  const closeCard = () => {
    if (card !== null) card.remove();
    card = null;
    saveComposer = null;
  };

  const openComposer = (target) => {
    if (!ensureHost()) return;
    closeCard();
    const selector = selectorOf(target);
    const label = labelOf(target);
    card = document.createElement('div');
    card.className = 'card composer';
    const note = document.createElement('div');
    note.className = 'note';
    note.textContent = label;
    card.append(note);
    if (bytes(selector) > MAX_SELECTOR_BYTES) {
      const text = document.createElement('div');
      text.className = 'text';
      text.textContent = 'This element is nested too deeply to hold a comment.';
      const row = document.createElement('div');
      row.className = 'row';
      row.append(button('Close', true, closeCard));
      card.append(text, row);
    } else {
      const area = document.createElement('textarea');
      area.placeholder = 'Add a comment';
      area.maxLength = MAX_TEXT_UNITS;
      const save = () => {
        const text = area.value.trim();
        if (!text) return;
        pins.push({ id: nextId(), selector, label, text, resolved: false, anchored: true, element: target,
                    viewport: viewport() });
        changed();
        closeCard();
        render();
      };
      const row = document.createElement('div');
      row.className = 'row';
      row.append(button('Cancel', false, closeCard), button('Save', true, save));
      card.append(area, row);
      saveComposer = save;
      setTimeout(() => area.focus(), 0);
    }
    placeCard(card, target.getBoundingClientRect());
    layer.append(card);
  };

  const dropPin = (pin) => {
    pins = pins.filter((other) => other !== pin);
    if (pin.uid && !removedUids.includes(pin.uid)) removedUids.push(pin.uid);
    changed();
  };

  const openPopover = (pin, at) => {
    closeCard();
    card = document.createElement('div');
    card.className = 'card popover';
    const note = document.createElement('div');
    note.className = 'note';
    note.textContent = '#' + pin.id + (pin.resolved ? ' · resolved' : '') + ' · ' + pin.label;
    const text = document.createElement('div');
    text.className = 'text';
    text.textContent = pin.text;
    const row = document.createElement('div');
    row.className = 'row';
    if (!pin.resolved) {
      row.append(button('Resolve', false, () => {
        pin.resolved = true;
        changed();
        closeCard();
        render();
      }));
    }
    row.append(button('Delete', false, () => {
      dropPin(pin);
      closeCard();
      render();
    }));
    row.append(button('Close', true, closeCard));
    card.append(note, text, row);
    placeCard(card, at);
    layer.append(card);
  };

  const dotOf = (pin) => {
    if (!pin.dot) {
      const dot = document.createElement('button');
      dot.type = 'button';
      dot.addEventListener('click', (event) => {
        event.preventDefault();
        if (event.isTrusted) openPopover(pin, dot.getBoundingClientRect());
      });
      pin.dot = dot;
    }
    return pin.dot;
  };

  // Puts each pin where its element is now (pins without an element on screen are not drawn) and
  // takes away the pins of comments that went. A pin is made once and only moved afterwards.
  const render = () => {
    if (!ensureHost()) return;
    const drawn = new Set();
    for (const pin of pins) {
      if (!pin.anchored || !pin.element || !pin.element.isConnected) continue;
      const rect = pin.element.getBoundingClientRect();
      if (rect.width === 0 && rect.height === 0) continue;
      const dot = dotOf(pin);
      dot.className = pin.resolved ? 'pin resolved' : 'pin';
      dot.textContent = String(pin.id);
      dot.title = pin.text;
      dot.style.left = Math.max(0, rect.right - 11) + 'px';
      dot.style.top = Math.max(0, rect.top - 11) + 'px';
      if (dot.parentNode !== layer) layer.insertBefore(dot, outline);
      drawn.add(dot);
    }
    for (const old of Array.from(layer.querySelectorAll('.pin'))) {
      if (!drawn.has(old)) old.remove();
    }
  };

  // After the page changed: pins whose element went look for it again, pins not anchored try to
  // find theirs (each by its selector and label); a pin that gained or lost its element is a change.
  const reanchor = () => {
    let moved = false;
    for (const pin of pins) {
      if (pin.element && pin.element.isConnected) continue;
      const element = placeOf(pin.selector, pin.label);
      const anchored = element !== null;
      pin.element = element;
      if (anchored !== pin.anchored) {
        pin.anchored = anchored;
        moved = true;
      }
    }
    if (moved) changed();
  };

  // One redraw per frame at most, whatever asked for it.
  let frame = 0;
  let mutated = false;
  const schedule = (afterMutation) => {
    if (afterMutation) mutated = true;
    if (frame !== 0) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      if (mutated) {
        mutated = false;
        reanchor();
      }
      render();
    });
  };
  window.addEventListener('scroll', () => {
    if (outline) outline.style.display = 'none';
    schedule(false);
  }, { capture: true, passive: true });
  window.addEventListener('resize', () => schedule(false), { passive: true });
  const watch = () => {
    ensureHost();
    new MutationObserver(() => schedule(true)).observe(document, {
      childList: true, subtree: true, attributes: true, characterData: true,
    });
    schedule(true);
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watch, { once: true });
  else watch();

  // ---- comment mode ----
  const showOutline = (target) => {
    if (!ensureHost()) return;
    if (!isElement(target) || target === document.documentElement) {
      outline.style.display = 'none';
      return;
    }
    const rect = target.getBoundingClientRect();
    outline.style.left = rect.left + 'px';
    outline.style.top = rect.top + 'px';
    outline.style.width = rect.width + 'px';
    outline.style.height = rect.height + 'px';
    outline.style.display = 'block';
  };
  const onMove = (event) => {
    if (!enabled || !event.isTrusted) return;
    if (ours(event)) {
      if (outline) outline.style.display = 'none';
      return;
    }
    showOutline(event.target);
  };
  // In comment mode the person's press or click on the page comments instead of acting on the page;
  // with the mode off, their press on the page closes an open popover. The page's own made-up
  // presses and clicks stay the page's.
  const onPress = (event) => {
    if (!event.isTrusted || ours(event)) return;
    if (!enabled) {
      if (card !== null) closeCard();
      return;
    }
    if (!isElement(event.target)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
  };
  const onClick = (event) => {
    if (!enabled || !event.isTrusted) return;
    if (ours(event)) return;
    if (!isElement(event.target)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    openComposer(event.target);
  };
  window.addEventListener('mousemove', onMove, true);
  window.addEventListener('mousedown', onPress, true);
  window.addEventListener('click', onClick, true);

  // ---- the console key ----
  window.addEventListener('keydown', (event) => {
    if (!(event.ctrlKey || event.metaKey)) return;
    if (event.key !== '\u00a7' && event.key !== '\u00b1') return;
    event.preventDefault();
    const bridge = window.__orvexIpc;
    if (bridge && typeof bridge.invoke === 'function') {
      event.stopImmediatePropagation();
      Promise.resolve(bridge.invoke('toggle_console')).catch(() => {});
    }
  }, true);

  // ---- typing into the layer ----
  // Keys, text, clipboard and drop events aimed at the layer's cards stop here, in the window's
  // capture phase, so no listener of the page hears them; the text control still edits as usual
  // (stopping an event's way does not cancel its default action). The composer's keys are handled
  // here too: Escape closes it, Ctrl or Meta with Enter saves, each only from the person's keyboard.
  //
  // A page can still edit the focused text control through `document.execCommand`, and the edits
  // it brings are marked trusted. So an edit of the layer's text goes through only when the
  // person's own key, text, clipboard, drop or composition event just asked for that kind of edit
  // (each such event allows the edits it brings, once); any other is cancelled.
  let personEdit = null;  // (inputType, data) => whether the person's last event brings this edit
  const editsOf = (event) => {
    const modified = event.ctrlKey || event.metaKey;
    switch (event.type) {
      case 'keydown':
        if (event.key === 'Backspace') return (type) => type.startsWith('delete') && type.endsWith('Backward');
        if (event.key === 'Delete') return (type) => type.startsWith('delete') && type.endsWith('Forward');
        if (event.key === 'Enter') return (type) => type === 'insertLineBreak' || type === 'insertParagraph';
        if (modified && (event.key === 'z' || event.key === 'Z' || event.key === 'y')) {
          return (type) => type.startsWith('history');
        }
        return null;
      case 'textInput':
      case 'compositionend': {
        const text = event.data;
        return (type, data) => (type === 'insertText' || type === 'insertFromComposition') ? data === text
          : text === '\n' && (type === 'insertLineBreak' || type === 'insertParagraph');
      }
      case 'compositionstart':
      case 'compositionupdate':
        return (type) => type.includes('Composition');
      case 'paste':
        return (type) => type.startsWith('insertFromPaste');
      case 'cut':
        return (type) => type === 'deleteByCut';
      case 'drop':
        return (type) => type === 'insertFromDrop' || type === 'deleteByDrag';
      default:
        return undefined;  // no change
    }
  };
  const keepTyping = (event) => {
    if (!ours(event)) return;
    event.stopImmediatePropagation();
    if (event.type === 'beforeinput') {
      const allowed = event.isTrusted && personEdit !== null && personEdit(event.inputType || '', event.data);
      if (allowed) personEdit = null;
      else event.preventDefault();
      return;
    }
    if (!event.isTrusted) return;
    if (event.type === 'keyup') {
      personEdit = null;
      return;
    }
    const edits = editsOf(event);
    if (edits !== undefined) personEdit = edits;
    if (event.type !== 'keydown' || saveComposer === null) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      closeCard();
    } else if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      saveComposer();
    }
  };
  for (const type of ['keydown', 'keypress', 'keyup', 'beforeinput', 'input', 'textInput', 'compositionstart',
                      'compositionupdate', 'compositionend', 'paste', 'cut', 'copy', 'drop']) {
    window.addEventListener(type, keepTyping, true);
  }

  // ---- the protocol ----
  const rectOf = (pin) => {
    if (!pin.anchored || !pin.element || !pin.element.isConnected) return null;
    const rect = pin.element.getBoundingClientRect();
    return { x: rect.left + window.scrollX, y: rect.top + window.scrollY, width: rect.width, height: rect.height };
  };
  const itemOf = (pin) => {
    const item = { id: pin.id };
    if (pin.uid) item.uid = pin.uid;
    item.selector = pin.selector;
    item.label = pin.label;
    item.text = pin.text;
    item.resolved = pin.resolved;
    item.anchored = pin.anchored;
    item.href = location.href;
    item.rect = rectOf(pin);
    if (pin.viewport) item.viewport = pin.viewport;
    return item;
  };
  const text = (value) => (typeof value === 'string' ? value : '');

  const api = {
    enable() {
      enabled = true;
      return true;
    },
    disable() {
      enabled = false;
      closeCard();
      if (outline) outline.style.display = 'none';
      return true;
    },
    enabled() {
      return enabled;
    },
    list() {
      return pins.map(itemOf);
    },
    removed() {
      return removedUids.slice();
    },
    status() {
      return { enabled, open: pins.filter((pin) => !pin.resolved).length, rev, key, href: location.href };
    },
    // Replaces every pin with the program's items and remembers the resource key.
    restore(items, resourceKey) {
      closeCard();
      const list = Array.isArray(items) ? items : [];
      const taken = new Set();
      let highest = 0;
      const next = [];
      let anchored = 0;
      let missing = 0;
      for (const item of list) {
        if (item === null || typeof item !== 'object') continue;
        const selector = text(item.selector);
        const label = text(item.label);
        const element = placeOf(selector, label);
        if (element !== null) anchored += 1;
        else missing += 1;
        let id = Number.isSafeInteger(item.id) && item.id > 0 && !taken.has(item.id) ? item.id : 0;
        if (id === 0) id = highest + 1;
        taken.add(id);
        highest = Math.max(highest, id);
        const pin = { id, selector, label, text: text(item.text), resolved: item.resolved === true,
                      anchored: element !== null, element };
        if (typeof item.uid === 'string' && item.uid) pin.uid = item.uid;
        next.push(pin);
      }
      pins = next;
      key = typeof resourceKey === 'string' ? resourceKey : null;
      removedUids = [];
      changed();
      render();
      return { anchored, missing };
    },
    // Comments the element `selector` finds.
    add(selector, comment) {
      const element = typeof selector === 'string' ? find(selector) : null;
      if (element === null) return { ok: false, error: 'selector not found: ' + selector };
      const body = comment === undefined || comment === null ? '' : String(comment);
      if (bytes(selector) > MAX_SELECTOR_BYTES) {
        return { ok: false, error: 'selector is longer than ' + MAX_SELECTOR_BYTES + ' bytes' };
      }
      if (bytes(body) > MAX_TEXT_BYTES) return { ok: false, error: 'comment is longer than ' + MAX_TEXT_BYTES + ' bytes' };
      const id = nextId();
      pins.push({ id, selector, label: labelOf(element), text: body, resolved: false, anchored: true, element,
                  viewport: viewport() });
      changed();
      render();
      return { ok: true, id };
    },
    // Resolves the pin numbered `pin`; false when there is none.
    resolve(pin) {
      const found = pins.find((candidate) => candidate.id === Number(pin));
      if (!found) return false;
      if (!found.resolved) {
        found.resolved = true;
        changed();
        render();
      }
      return true;
    },
    // Drops every pin; the stored ones are listed by `removed()` until the next restore.
    clear() {
      closeCard();
      for (const pin of pins) {
        if (pin.uid && !removedUids.includes(pin.uid)) removedUids.push(pin.uid);
      }
      pins = [];
      changed();
      render();
      return true;
    },
  };
  window.__wmComment = api;
})();
