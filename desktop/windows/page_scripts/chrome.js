// The window chrome: drawn inside the content page of package and PDF windows. It shows the
// window's name tag or tab pill and its controls (pin, fold, maximise, close) over the top band,
// lets the person drag the window by that band, and handles the tabs and the close question. It
// lives in an open shadow root, so a package's styles cannot reach it and script-driven clicks can.
(() => {
  if (window.__wmChromeInstalled) return;
  Object.defineProperty(window, '__wmChromeInstalled', { value: true, writable: false, configurable: false });
  const windowId = "__WINDOW_ID__";
  const BAND = 52;
  const SHOW_MARGIN = 8;
  const DRAG_START = 4;
  const TEAR_OFF = 24;

  const ipc = () => {
    const bridge = window.__orvexIpc;
    return bridge && typeof bridge.invoke === 'function' ? bridge : null;
  };
  const invoke = (cmd, args) => {
    const bridge = ipc();
    if (!bridge) return Promise.reject(new Error('no bridge'));
    return bridge.invoke(cmd, args);
  };
  const quietly = (promise) => promise.catch(() => {});

  let state = null;
  let host = null;
  let root = null;
  let parts = null;
  let shown = false;
  let listOpen = false;
  let question = null;  // { kind: 'tab' | 'window', tabId, back }
  let dragging = false;
  let ownHeader = false;

  // ---- state ----
  const tabs = () => (state && Array.isArray(state.tabs) ? state.tabs : []);
  const activeIndex = () => {
    const list = tabs();
    const at = list.findIndex((tab) => tab && tab.id === (state && state.activeTab));
    return at >= 0 ? at : 0;
  };
  const tabName = (tab) => {
    if (tab && typeof tab.title === 'string' && tab.title) return tab.title;
    if (tab && tab.id === windowId && document.title) return document.title;
    return 'Untitled';
  };
  const refresh = () => {
    quietly(invoke('window_chrome', { windowId }).then((answer) => {
      state = answer && typeof answer === 'object' ? answer : null;
      render();
    }));
  };
  const tabAction = (cmd, args) => {
    quietly(invoke(cmd, { windowId, ...args }).finally(refresh));
  };

  // ---- the band ----
  const header = () => {
    const element = document.querySelector('[data-wm-drag]');
    if (!element) return null;
    const box = element.getBoundingClientRect();
    return box.height > 0 && box.top <= 0 ? element : null;
  };
  const bandBottom = () => {
    const element = header();
    return element ? element.getBoundingClientRect().bottom : BAND;
  };
  const keepShown = () => listOpen || question !== null || dragging;
  const show = () => {
    if (!host || shown) return;
    shown = true;
    host.setAttribute('data-shown', '');
    refresh();
  };
  const hide = () => {
    if (!host || !shown || keepShown()) return;
    shown = false;
    host.removeAttribute('data-shown');
  };

  // ---- drawing ----
  const STYLE = `
:host { all: initial; position: fixed; top: 0; left: 0; right: 0; height: ${BAND}px; z-index: 2147483646;
  pointer-events: none; font: 12px/1.3 system-ui, sans-serif; color: var(--wm-text, #1d1d1f); }
.layer { position: absolute; inset: 0; opacity: 0; visibility: hidden; transition: opacity 160ms, visibility 160ms; }
:host([data-shown]) .layer { opacity: 1; visibility: visible; }
.fade { position: absolute; inset: 0; background: linear-gradient(var(--wm-chrome, rgba(246,246,247,.9)), transparent); }
:host([data-own-header]) .fade, :host([data-own-header]) .tag { display: none; }
.tag { position: absolute; top: 12px; left: 14px; max-width: 50%; display: flex; align-items: center; gap: 6px;
  white-space: nowrap; overflow: hidden; text-overflow: ellipsis; pointer-events: auto; }
.tag b { font-weight: 600; }
.pill { display: flex; align-items: center; gap: 6px; padding: 3px 8px; border-radius: 12px;
  background: var(--wm-fill-strong, rgba(0,0,0,.08)); cursor: default; }
.pill .place { color: var(--wm-text-dim, rgba(60,60,67,.6)); }
.controls { position: absolute; top: 10px; right: 10px; display: flex; gap: 4px; pointer-events: auto; }
button { all: unset; box-sizing: border-box; min-width: 24px; height: 24px; padding: 0 6px; border-radius: 6px;
  display: inline-flex; align-items: center; justify-content: center; cursor: default; }
button:hover { background: var(--wm-fill-strong, rgba(0,0,0,.08)); }
button:focus-visible { outline: 2px solid var(--wm-accent, #0a84ff); }
button.lit { color: var(--wm-accent, #0a84ff); }
.list { position: absolute; top: 40px; left: 10px; min-width: 240px; padding: 4px; border-radius: 8px;
  background: var(--wm-surface, #fff); box-shadow: 0 6px 24px rgba(0,0,0,.18); pointer-events: auto; }
.row { display: flex; align-items: center; gap: 8px; padding: 4px 8px; border-radius: 6px; user-select: none; }
.row:hover, .row.active { background: var(--wm-fill, rgba(0,0,0,.05)); }
.row .name { flex: 1; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.row .key { color: var(--wm-text-dim, rgba(60,60,67,.6)); }
.row .shut { visibility: hidden; }
.row:hover .shut, .row.active .shut { visibility: visible; }
.row.dragged { opacity: .6; }
.dot { width: 7px; height: 7px; border-radius: 50%; flex: none; }
.dot.attention { background: var(--wm-signal-attention, #c98a00); }
.dot.dirty { background: var(--wm-text-dim, rgba(60,60,67,.6)); }
.ask { position: absolute; top: 40px; right: 10px; display: flex; align-items: center; gap: 6px; padding: 6px 8px;
  border-radius: 8px; background: var(--wm-surface, #fff); box-shadow: 0 6px 24px rgba(0,0,0,.18); pointer-events: auto; }
`;
  const make = (tag, className, text) => {
    const element = document.createElement(tag);
    if (className) element.className = className;
    if (text !== undefined) element.textContent = text;
    return element;
  };
  const button = (label, title, action) => {
    const element = make('button', '', label);
    element.title = title;
    element.setAttribute('aria-label', title);
    element.addEventListener('click', (event) => {
      event.stopPropagation();
      action(event);
    });
    return element;
  };

  const render = () => {
    if (!parts) return;
    renderTag();
    renderControls();
    renderList();
    renderQuestion();
  };

  const renderTag = () => {
    const tag = parts.tag;
    tag.textContent = '';
    const list = tabs();
    if (list.length < 2) {
      const title = (state && typeof state.title === 'string' && state.title) || document.title || '';
      if (state && typeof state.agent === 'string' && state.agent) tag.appendChild(make('b', '', state.agent));
      tag.appendChild(make('span', 'title', title));
      return;
    }
    const at = activeIndex();
    const pill = make('div', 'pill');
    pill.appendChild(make('span', 'name', tabName(list[at])));
    pill.appendChild(make('span', 'place', (at + 1) + ' of ' + list.length));
    pill.appendChild(make('span', 'chevron', '\u25be'));
    pill.addEventListener('click', (event) => {
      event.stopPropagation();
      listOpen = !listOpen;
      renderList();
      if (!listOpen) hideUnlessPointed();
    });
    tag.appendChild(pill);
    if (state && state.canNewTab) tag.appendChild(button('+', 'New tab (Ctrl+T)', () => tabAction('tab_new', {})));
  };

  const renderControls = () => {
    const controls = parts.controls;
    controls.textContent = '';
    if (state && state.pinnable) {
      const sticky = state.sticky === true;
      const pin = button('\u{1F4CC}', sticky ? 'Unpin: show only in its own workspace' : 'Pin to every workspace', () => {
        quietly(invoke('wm_call', { cmd: 'window.sticky', args: { windowId } }).finally(refresh));
      });
      if (sticky) pin.classList.add('lit');
      pin.dataset.control = 'pin';
      controls.appendChild(pin);
    }
    const fold = button('\u2013', 'Fold into a gadget (Ctrl+Shift+G)', () =>
      quietly(invoke('wm_call', { cmd: 'window.gadget', args: { windowId } })));
    fold.dataset.control = 'fold';
    const maximise = button('\u25a1', 'Maximise', () =>
      quietly(invoke('wm_call', { cmd: 'window.maximize', args: { windowId } })));
    maximise.dataset.control = 'maximise';
    const close = button('\u00d7', 'Close', () => quietly(invoke('window_close', { windowId })));
    close.dataset.control = 'close';
    controls.append(fold, maximise, close);
  };

  // ---- the tab list ----
  let rowDrag = null;  // { tabId, from, startX, startY, moved, row }
  let swallowClick = false;
  const renderList = () => {
    const list = parts.list;
    list.textContent = '';
    const all = tabs();
    if (!listOpen || all.length < 2) {
      list.hidden = true;
      if (all.length < 2) listOpen = false;
      return;
    }
    list.hidden = false;
    const active = activeIndex();
    all.forEach((tab, index) => {
      const row = make('div', index === active ? 'row active' : 'row');
      row.dataset.tabId = tab.id;
      if (question && question.kind === 'tab' && question.tabId === tab.id) {
        row.appendChild(make('span', 'name', 'Unsaved changes'));
        row.appendChild(button('Close', 'Close', () => {
          question = null;
          tabAction('tab_close', { tabId: tab.id, force: true });
        }));
        const cancel = button('Cancel', 'Cancel', cancelQuestion);
        row.appendChild(cancel);
        list.appendChild(row);
        setTimeout(() => cancel.focus(), 0);
        return;
      }
      const dot = make('span', 'dot');
      if (tab.needsYou) dot.classList.add('attention');
      else if (tab.dirty) dot.classList.add('dirty');
      row.appendChild(dot);
      row.appendChild(make('span', 'name', tabName(tab)));
      if (index < 9) row.appendChild(make('span', 'key', 'Ctrl+' + (index + 1)));
      const shut = button('\u00d7', 'Close tab', () => closeTab(tab));
      shut.classList.add('shut');
      row.appendChild(shut);
      row.addEventListener('click', () => {
        if (swallowClick) {
          swallowClick = false;
          return;
        }
        tabAction('tab_activate', { tabId: tab.id });
      });
      row.addEventListener('pointerdown', (event) => {
        if (event.button !== 0) return;
        rowDrag = { tabId: tab.id, from: index, startX: event.clientX, startY: event.clientY, moved: false, row };
      });
      list.appendChild(row);
    });
    if (state && state.canNewTab) {
      const add = make('div', 'row', 'New tab Ctrl+T');
      add.addEventListener('click', () => tabAction('tab_new', {}));
      list.appendChild(add);
    }
  };
  const closeTab = (tab) => {
    if (tab.dirty) {
      question = { kind: 'tab', tabId: tab.id, back: root.activeElement || document.activeElement };
      render();
      return;
    }
    tabAction('tab_close', { tabId: tab.id, force: false });
  };
  const cancelQuestion = () => {
    const back = question ? question.back : null;
    question = null;
    render();
    if (back && typeof back.focus === 'function') back.focus();
    hideUnlessPointed();
  };
  const renderQuestion = () => {
    const ask = parts.ask;
    ask.textContent = '';
    if (!question || question.kind !== 'window') {
      ask.hidden = true;
      return;
    }
    ask.hidden = false;
    ask.appendChild(make('span', 'name', 'Unsaved changes'));
    ask.appendChild(button('Close', 'Close', () => {
      question = null;
      render();
      quietly(invoke('window_close', { windowId, force: true }));
    }));
    const cancel = button('Cancel', 'Cancel', cancelQuestion);
    ask.appendChild(cancel);
    setTimeout(() => cancel.focus(), 0);
  };
  const rowsOf = () => Array.from(parts.list.querySelectorAll('.row[data-tab-id]'));
  const moveRow = (event) => {
    if (!rowDrag) return;
    const distance = Math.abs(event.clientX - rowDrag.startX) + Math.abs(event.clientY - rowDrag.startY);
    if (!rowDrag.moved && distance < DRAG_START) return;
    rowDrag.moved = true;
    rowDrag.row.classList.add('dragged');
    for (const other of rowsOf()) {
      if (other === rowDrag.row) continue;
      const box = other.getBoundingClientRect();
      if (event.clientY < box.top || event.clientY > box.bottom) continue;
      if (event.clientY < box.top + box.height / 2) other.before(rowDrag.row);
      else other.after(rowDrag.row);
      break;
    }
  };
  const endRow = (event) => {
    if (!rowDrag) return;
    const drag = rowDrag;
    rowDrag = null;
    if (!drag.moved) return;
    swallowClick = true;
    setTimeout(() => { swallowClick = false; }, 0);
    const box = parts.list.getBoundingClientRect();
    const outside = event.clientX < box.left - TEAR_OFF || event.clientX > box.right + TEAR_OFF ||
      event.clientY < box.top - TEAR_OFF || event.clientY > box.bottom + TEAR_OFF;
    if (outside) {
      tabAction('tab_move', { tabId: drag.tabId, newWindow: true });
      return;
    }
    const to = rowsOf().indexOf(drag.row);
    if (to >= 0 && to !== drag.from) tabAction('tab_move', { tabId: drag.tabId, index: to });
    else render();
  };

  // ---- showing and hiding ----
  let lastY = null;
  const hideUnlessPointed = () => {
    if (lastY === null || lastY > bandBottom() + SHOW_MARGIN) hide();
  };
  document.addEventListener('mousemove', (event) => {
    lastY = event.clientY;
    if (event.clientY <= bandBottom() + SHOW_MARGIN) show();
    else hide();
  }, true);
  document.addEventListener('mouseleave', () => {
    lastY = null;
    hide();
  });
  window.addEventListener('blur', () => {
    lastY = null;
    hide();
  });

  // ---- window keys ----
  window.addEventListener('keydown', (event) => {
    if (!ipc()) return;
    const all = tabs();
    const primary = (event.metaKey || event.ctrlKey) && !event.altKey;
    let taken = false;
    if (event.key === 'Escape' && question) {
      cancelQuestion();
      taken = true;
    } else if (event.ctrlKey && !event.altKey && !event.metaKey && event.key === 'Tab') {
      if (all.length >= 2) {
        tabAction('tab_activate', { step: event.shiftKey ? -1 : 1 });
        taken = true;
      }
    } else if (primary && !event.shiftKey && (event.key === 't' || event.key === 'T')) {
      if (state && state.canNewTab) {
        tabAction('tab_new', {});
        taken = true;
      }
    } else if (primary && all.length >= 2 && (event.key === 'w' || event.key === 'W')) {
      closeTab(all[activeIndex()]);
      if (question) {
        listOpen = true;
        show();
        render();
      }
      taken = true;
    } else if (primary && all.length >= 2 && /^[1-9]$/.test(event.key)) {
      tabAction('tab_activate', { index: Number(event.key) - 1 });
      taken = true;
    }
    if (taken) {
      event.preventDefault();
      event.stopImmediatePropagation();
    }
  }, true);

  // ---- dragging the window ----
  let press = null;  // { x, y, trusted }
  let follow = null;  // { origin, startX, startY, latest, sending }
  const onChrome = (event) => host !== null && event.composedPath().includes(host);
  const endDrag = () => {
    press = null;
    follow = null;
    if (dragging) {
      dragging = false;
      hideUnlessPointed();
    }
  };
  const sendMove = () => {
    if (!follow || !follow.origin || !follow.latest || follow.sending) return;
    const target = {
      x: follow.origin.x + (follow.latest.x - follow.startX),
      y: Math.max(0, follow.origin.y + (follow.latest.y - follow.startY)),
    };
    follow.latest = null;
    follow.sending = true;
    const current = follow;
    quietly(invoke('window_move', { windowId, x: target.x, y: target.y }).finally(() => {
      current.sending = false;
      sendMove();
    }));
  };
  const followItself = (startX, startY, latest) => {
    follow = { origin: null, startX, startY, latest, sending: false };
    const current = follow;
    quietly(invoke('window_chrome', { windowId }).then((answer) => {
      if (follow !== current) return;
      const x = answer && typeof answer.x === 'number' ? answer.x : 0;
      const y = answer && typeof answer.y === 'number' ? answer.y : 0;
      current.origin = { x, y };
      sendMove();
    }));
  };
  const startDrag = (event) => {
    dragging = true;
    const selection = window.getSelection();
    if (selection) selection.removeAllRanges();
    quietly(invoke('focus_window', { windowId }));
    const start = press;
    const latest = { x: event.screenX, y: event.screenY };
    if (start.trusted && event.isTrusted) {
      invoke('window_drag', { windowId }).catch(() => {
        if (dragging) followItself(start.x, start.y, follow ? follow.latest : latest);
      });
    } else {
      followItself(start.x, start.y, latest);
    }
  };
  window.addEventListener('pointerdown', (event) => {
    if (event.button !== 0 || onChrome(event)) return;
    if (event.clientY > bandBottom()) return;
    press = { x: event.screenX, y: event.screenY, trusted: event.isTrusted };
  }, true);
  const onMove = (event) => {
    if (rowDrag) moveRow(event);
    if (!press) return;
    if ((event.buttons & 1) === 0) {
      endDrag();
      return;
    }
    if (!dragging) {
      const distance = Math.abs(event.screenX - press.x) + Math.abs(event.screenY - press.y);
      if (distance < DRAG_START) return;
      startDrag(event);
    } else if (follow) {
      follow.latest = { x: event.screenX, y: event.screenY };
      sendMove();
    }
    event.stopImmediatePropagation();
  };
  window.addEventListener('pointermove', onMove, true);
  window.addEventListener('mousemove', (event) => {
    if (dragging) event.stopImmediatePropagation();
  }, true);
  window.addEventListener('pointerup', (event) => {
    endRow(event);
    endDrag();
  }, true);

  // ---- installation ----
  const recheckHeader = () => {
    const has = header() !== null;
    if (has === ownHeader || !host) return;
    ownHeader = has;
    if (has) host.setAttribute('data-own-header', '');
    else host.removeAttribute('data-own-header');
  };
  let recheckQueued = false;
  const queueRecheck = () => {
    if (recheckQueued) return;
    recheckQueued = true;
    requestAnimationFrame(() => {
      recheckQueued = false;
      recheckHeader();
    });
  };
  const install = () => {
    if (host) return;
    host = document.createElement('wm-window-chrome');
    root = host.attachShadow({ mode: 'open' });
    const style = make('style');
    style.textContent = STYLE;
    const layer = make('div', 'layer');
    parts = {
      fade: make('div', 'fade'),
      tag: make('div', 'tag'),
      list: make('div', 'list'),
      controls: make('div', 'controls'),
      ask: make('div', 'ask'),
    };
    parts.list.hidden = true;
    parts.ask.hidden = true;
    layer.append(parts.fade, parts.tag, parts.list, parts.controls, parts.ask);
    root.append(style, layer);
    document.documentElement.appendChild(host);
    recheckHeader();
    new MutationObserver(queueRecheck).observe(document.documentElement, { childList: true, subtree: true });
    render();
    refresh();
  };
  window.__wmChromeRefresh = () => refresh();
  window.__wmConfirmClose = () => {
    question = { kind: 'window', back: document.activeElement };
    show();
    render();
  };
  if (document.body) install();
  else document.addEventListener('DOMContentLoaded', install, { once: true });
})();
