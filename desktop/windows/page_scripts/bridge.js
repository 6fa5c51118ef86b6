// The package bridge: installed into a package window's content page before the page's own code.
// It gives the package's UI the global `wm` (its line to its own package), delivers the package's
// posts, lays the workbench's base look under the page's styles, carries public mode into the
// page and forwards the workbench's keyboard shortcuts. The three quoted placeholders below are
// replaced with JSON values when the window's page is made; the icon table is filled at build time.
(() => {
  const appId = "__APP_ID__";
  const windowId = "__WINDOW_ID__";
  const initialPublicMode = "__PUBLIC_MODE__";
  const ICONS = /*@LUCIDE_ICONS@*/ {};
  const QUEUE_LIMIT = 1000;

  // ---- the page's IPC function (the web-view shell's bridge) ----
  const ipc = () => {
    const bridge = window.__orvexIpc;
    return bridge && typeof bridge.invoke === 'function' ? bridge : null;
  };
  const invoke = (cmd, args) => {
    const bridge = ipc();
    if (!bridge) return Promise.reject(new Error('app bridge unavailable'));
    return bridge.invoke(cmd, args);
  };
  const message = (kind, name, payload) => {
    const args = { appId, kind, windowId };
    if (name !== undefined) args.name = name;
    args.payload = payload;
    return invoke('app_ui_message', args);
  };

  // ---- the package's posts ----
  // Posts that came with no handler wait in the backlog; posts that come while a hand-over is
  // pending are held. Each queue keeps the newest 1000.
  const handlers = [];
  let backlog = [];
  let held = [];
  let handOverPending = false;
  const enqueue = (queue, payload) => {
    queue.push(payload);
    if (queue.length > QUEUE_LIMIT) queue.shift();
  };
  const run = (entry, payload) => {
    try {
      entry.fn(payload);
    } catch (e) {
      console.error('app onMessage handler failed', e);
    }
  };
  const deliver = (payload) => {
    if (handOverPending) enqueue(held, payload);
    else if (handlers.length === 0) enqueue(backlog, payload);
    else for (const entry of handlers.slice()) run(entry, payload);
  };
  const handOver = (subscriber) => {
    handOverPending = false;
    const waiting = backlog;
    const heldBack = held;
    backlog = [];
    held = [];
    const target = handlers.includes(subscriber) ? subscriber : handlers[0];
    if (!target) {
      for (const payload of waiting) enqueue(backlog, payload);
      for (const payload of heldBack) enqueue(backlog, payload);
      return;
    }
    for (const payload of waiting) run(target, payload);
    for (const payload of heldBack) deliver(payload);
  };
  // Never inside the subscribing call: the page finishes setting itself up first.
  const afterSetUp = (job) => {
    if (document.readyState === 'loading') {
      document.addEventListener('DOMContentLoaded', () => setTimeout(job, 0), { once: true });
    } else {
      setTimeout(job, 0);
    }
  };
  const onMessage = (handler) => {
    if (typeof handler !== 'function') return () => {};
    const entry = { fn: handler };
    const first = handlers.length === 0;
    handlers.push(entry);
    if (first && backlog.length > 0 && !handOverPending) {
      handOverPending = true;
      afterSetUp(() => handOver(entry));
    }
    return () => {
      const at = handlers.indexOf(entry);
      if (at >= 0) handlers.splice(at, 1);
    };
  };

  // ---- public mode ----
  const normalise = (state) => {
    if (state === null || typeof state !== 'object' || Array.isArray(state)) {
      return { on: false, strictness: 'standard', categories: [], revealSeconds: 10 };
    }
    const given = typeof state.revealSeconds === 'number' && Number.isFinite(state.revealSeconds)
      ? state.revealSeconds : 0;
    return {
      on: state.on === true,
      strictness: state.strictness === 'strict' ? 'strict' : 'standard',
      categories: Array.isArray(state.categories) ? state.categories.slice() : [],
      revealSeconds: given === 0 ? 10 : Math.min(120, Math.max(1, given)),
    };
  };
  let publicMode = normalise(initialPublicMode);
  const publicHandlers = [];
  const copyOfPublicMode = () => ({ ...publicMode, categories: publicMode.categories.slice() });
  const rawTexts = new WeakMap();
  const redactedTexts = new WeakMap();
  const revealed = new Set();
  let revealUntil = 0;
  let revealTimer = null;
  let banner = null;

  const markRoot = () => {
    const root = document.documentElement;
    if (!root) return;
    if (publicMode.on) root.setAttribute('data-wm-public', publicMode.strictness);
    else root.removeAttribute('data-wm-public');
  };
  const hideReveals = () => {
    for (const element of revealed) {
      element.removeAttribute('data-wm-revealed');
      if (redactedTexts.has(element)) {
        element.textContent = redactedTexts.get(element);
        redactedTexts.delete(element);
      }
    }
    revealed.clear();
    if (revealTimer !== null) clearInterval(revealTimer);
    revealTimer = null;
    if (banner) banner.remove();
    banner = null;
  };
  const refreshBanner = () => {
    const left = revealUntil - Date.now();
    if (left <= 0) {
      hideReveals();
      return;
    }
    if (!banner) {
      banner = document.createElement('wm-reveal');
      (document.body || document.documentElement).appendChild(banner);
    }
    banner.textContent = 'Revealed on purpose \u00b7 hidden again in ' + Math.ceil(left / 1000) +
      's \u00b7 Alt-click to hide now';
  };
  const reveal = (element) => {
    if (rawTexts.has(element) && !redactedTexts.has(element)) {
      redactedTexts.set(element, element.textContent);
      element.textContent = rawTexts.get(element);
    }
    element.setAttribute('data-wm-revealed', '');
    revealed.add(element);
    revealUntil = Date.now() + publicMode.revealSeconds * 1000;
    if (revealTimer === null) revealTimer = setInterval(refreshBanner, 250);
    refreshBanner();
    message('reveal', undefined, null).catch(() => {});
  };
  // An Alt-click on a hidden element reveals it; on a revealed one it hides every reveal at once.
  window.addEventListener('click', (event) => {
    if (!event.altKey || !publicMode.on) return;
    const target = event.target instanceof Element ? event.target : null;
    const element = target ? target.closest('[data-wm-sensitive],[data-wm-masked]') : null;
    if (!element) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    if (revealed.has(element)) hideReveals();
    else reveal(element);
  }, true);
  const setPublicMode = (state) => {
    publicMode = normalise(state);
    if (!publicMode.on) hideReveals();
    markRoot();
    for (const handler of publicHandlers.slice()) {
      try {
        handler(copyOfPublicMode());
      } catch (e) {
        console.error('app onPublicMode handler failed', e);
      }
    }
  };
  const onPublicMode = (handler) => {
    if (typeof handler !== 'function') return () => {};
    publicHandlers.push(handler);
    return () => {
      const at = publicHandlers.indexOf(handler);
      if (at >= 0) publicHandlers.splice(at, 1);
    };
  };
  const masked = (element, raw) => {
    if (!(element instanceof Element)) return;
    rawTexts.set(element, String(raw));
    element.setAttribute('data-wm-masked', '');
    element.title = 'Hidden in public mode \u2014 Alt-click to reveal';
  };

  // ---- toolbars ----
  const svgOf = (name) => {
    const body = Object.prototype.hasOwnProperty.call(ICONS, name) ? ICONS[name] : null;
    if (body === null) return null;
    const holder = document.createElement('span');
    holder.innerHTML = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="16" height="16" ' +
      'fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" ' +
      'aria-hidden="true">' + body + '</svg>';
    return holder.firstChild;
  };
  const setLabel = (button, text, icon) => {
    const words = String(text === undefined || text === null ? '' : text).replace(/\s+/g, ' ').trim();
    for (const old of Array.from(button.querySelectorAll(':scope > svg, :scope > .wm-tool-label'))) old.remove();
    button.textContent = '';
    const name = icon !== undefined && icon !== null ? String(icon) : '';
    const svg = name ? svgOf(name) : null;
    if (svg) button.appendChild(svg);
    if (words) {
      const label = document.createElement('span');
      label.className = 'wm-tool-label';
      label.textContent = words;
      button.appendChild(label);
    }
    button.type = 'button';
    if (words) button.title = words;
    if (!words) button.setAttribute('aria-label', button.title || name);
  };
  const upgraded = new WeakSet();
  const upgradeToolbars = (root) => {
    const scope = root && typeof root.querySelectorAll === 'function' ? root : document;
    const bars = Array.from(scope.querySelectorAll('wm-toolbar'));
    if (scope instanceof Element && scope.matches('wm-toolbar')) bars.unshift(scope);
    for (const bar of bars) {
      if (!bar.hasAttribute('role')) bar.setAttribute('role', 'toolbar');
      if (!bar.hasAttribute('aria-label')) bar.setAttribute('aria-label', 'Tools');
      for (const button of Array.from(bar.querySelectorAll('button[data-icon]'))) {
        if (upgraded.has(button)) continue;
        upgraded.add(button);
        setLabel(button, button.textContent, button.getAttribute('data-icon'));
      }
    }
  };
  let scanQueued = false;
  const queueScan = () => {
    if (scanQueued) return;
    scanQueued = true;
    setTimeout(() => {
      scanQueued = false;
      upgradeToolbars(document);
    }, 0);
  };
  const watchToolbars = () => {
    upgradeToolbars(document);
    new MutationObserver(queueScan).observe(document.documentElement, { childList: true, subtree: true });
  };
  // The arrows move the focus between a toolbar's enabled, visible buttons, wrapping around.
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
    if (event.metaKey || event.ctrlKey || event.altKey || event.shiftKey) return;
    const target = event.target instanceof Element ? event.target : null;
    const bar = target ? target.closest('wm-toolbar') : null;
    if (!bar) return;
    const buttons = Array.from(bar.querySelectorAll('button'))
      .filter((b) => !b.disabled && b.getClientRects().length > 0);
    if (buttons.length < 2) return;
    const at = buttons.indexOf(target.closest('button'));
    if (at < 0) return;
    const step = event.key === 'ArrowRight' ? 1 : -1;
    buttons[(at + step + buttons.length) % buttons.length].focus();
    event.preventDefault();
  });

  // ---- keyboard ----
  const MODIFIER_KEYS = ['Meta', 'Control', 'Alt', 'AltGraph', 'Shift', 'OS', 'Super', 'Hyper', 'CapsLock'];
  window.addEventListener('keydown', (event) => {
    const cmd = event.metaKey;
    const ctrl = event.ctrlKey;
    const alt = event.altKey;
    if (!cmd && !ctrl && !alt) return;
    if (!ipc()) return;
    const own = (cmd || ctrl) && !alt && !(cmd && ctrl);
    if (!own) {
      if (MODIFIER_KEYS.includes(event.key)) return;
      const chord = [];
      if (cmd) chord.push('Cmd');
      if (ctrl) chord.push('Ctrl');
      if (alt) chord.push('Alt');
      if (event.shiftKey) chord.push('Shift');
      chord.push(event.key.length === 1 ? event.key.toUpperCase() : event.key);
      invoke('app_shortcut', { keys: chord.join('+') }).catch(() => {});
      return;
    }
    let command = null;
    let args;
    switch (event.key) {
      case '\u00a7': case '\u00b1': command = 'toggle_console'; break;
      case 'k': case 'K': command = 'toggle_palette'; break;
      case 'j': case 'J': command = 'toggle_overview'; break;
      case 'ArrowLeft': command = 'workspace_step'; args = { delta: -1 }; break;
      case 'ArrowRight': command = 'workspace_step'; args = { delta: 1 }; break;
      default: return;
    }
    event.preventDefault();
    event.stopImmediatePropagation();
    invoke(command, args).catch(() => {});
  }, true);

  // ---- base look ----
  const BASE_STYLE = `
:root {
  --wm-accent: #0a84ff; --wm-surface: #ffffff; --wm-content: #ffffff; --wm-chrome: rgba(246,246,247,.9);
  --wm-text: #1d1d1f; --wm-text-dim: rgba(60,60,67,.6); --wm-hairline: rgba(0,0,0,.12);
  --wm-fill: rgba(0,0,0,.05); --wm-fill-strong: rgba(0,0,0,.08); --wm-primary: #1d1d1f;
  --wm-primary-text: #ffffff; --wm-signal-attention: #c98a00; --wm-signal-live: #248a3d;
  --wm-signal-danger: #d70015; --wm-radius: 8px;
}
@media (prefers-color-scheme: dark) {
  :root {
    --wm-accent: #0a84ff; --wm-surface: #24242c; --wm-content: #1c1c23; --wm-chrome: rgba(28,28,35,.9);
    --wm-text: #ececf1; --wm-text-dim: #8a8a99; --wm-hairline: rgba(255,255,255,.07);
    --wm-fill: rgba(255,255,255,.05); --wm-fill-strong: rgba(255,255,255,.08); --wm-primary: #f2f2f5;
    --wm-primary-text: #121216; --wm-signal-attention: #f5b83d; --wm-signal-live: #34c759;
    --wm-signal-danger: #ff5f57; --wm-radius: 8px;
  }
}
html, body { background: var(--wm-content); color: var(--wm-text); }
body {
  font: 13px/1.45 system-ui, -apple-system, "Segoe UI", Cantarell, Ubuntu, sans-serif;
}
code, pre, kbd, samp { font-family: ui-monospace, "SF Mono", Menlo, "DejaVu Sans Mono", monospace; }
:where(button) {
  height: 26px; padding: 0 8px; border: 0; border-radius: var(--wm-radius); background: transparent;
  color: inherit; font: inherit; cursor: default;
}
:where(button):hover { background: var(--wm-fill-strong); }
:where(button.primary) { height: 28px; background: var(--wm-primary); color: var(--wm-primary-text); }
:where(button.danger):hover { color: var(--wm-signal-danger); }
:where(input:not([type=checkbox]):not([type=radio]):not([type=range]), select, textarea) {
  height: 30px; padding: 0 8px; border: 0; border-radius: var(--wm-radius); background: var(--wm-fill);
  color: inherit; font: inherit;
}
:where(textarea) { height: auto; padding: 6px 8px; }
:where(a) { color: var(--wm-accent); }
[data-wm-drag] {
  display: flex; align-items: center; height: 44px; box-sizing: border-box; padding: 0 108px 0 16px;
}
* { scrollbar-width: thin; scrollbar-color: var(--wm-fill-strong) transparent; }
::-webkit-scrollbar { width: 8px; height: 8px; background: transparent; }
::-webkit-scrollbar-thumb { background: var(--wm-fill-strong); border-radius: 4px; }
wm-toolbar { display: flex; align-items: center; gap: 4px; margin-left: auto; }
wm-toolbar[placement=floating] { position: fixed; left: 8px; bottom: 8px; margin: 0; }
wm-toolbar button { display: inline-flex; align-items: center; gap: 6px; }
@media (max-width: 519px) { wm-toolbar .wm-tool-label { display: none; } }
wm-notice {
  position: fixed; left: 0; right: 0; bottom: 0; display: flex; align-items: center; gap: 8px; height: 26px;
  padding: 0 12px; background: var(--wm-chrome); color: var(--wm-text-dim); border-top: 1px solid var(--wm-hairline);
  white-space: nowrap; overflow: hidden; text-overflow: ellipsis;
}
wm-notice::before {
  content: ""; width: 7px; height: 7px; border-radius: 50%; flex: none; background: var(--wm-text-dim);
}
wm-notice[tone=amber]::before, wm-notice[tone=attention]::before { background: var(--wm-signal-attention); }
wm-notice[tone=green]::before, wm-notice[tone=live]::before { background: var(--wm-signal-live); }
wm-notice[tone=red]::before, wm-notice[tone=danger]::before { background: var(--wm-signal-danger); }
wm-sheet {
  position: fixed; inset: 0; display: flex; flex-direction: column; align-items: center; justify-content: center;
  gap: 12px; background: var(--wm-content); text-align: center;
}
wm-reveal {
  position: fixed; top: 8px; left: 50%; transform: translateX(-50%); z-index: 2147483645; padding: 4px 12px;
  border-radius: var(--wm-radius); background: var(--wm-signal-attention); color: #121216; white-space: nowrap;
}
:root[data-wm-public] [data-wm-sensitive]:not([data-wm-revealed]) {
  filter: blur(7px) !important; user-select: none !important; -webkit-user-select: none !important;
}
:root[data-wm-public] [data-wm-revealed] {
  outline: 2px solid var(--wm-signal-attention) !important; outline-offset: 2px !important;
}
`;
  let styled = false;
  const installStyle = () => {
    if (styled || !document.head) return;
    styled = true;
    const style = document.createElement('style');
    style.id = 'wm-base';
    style.textContent = BASE_STYLE;
    document.head.insertBefore(style, document.head.firstChild);
  };

  // ---- the globals ----
  const wm = {
    appId,
    windowId,
    call: (command, args) => message('call', String(command), args === undefined || args === null ? {} : args),
    send: (input, text) => message('send', String(input), text),
    post: (payload) => message('post', undefined, payload === undefined ? null : payload),
    onMessage,
    publicMode: copyOfPublicMode,
    onPublicMode,
    masked,
    toolLabel: (button, text, icon) => {
      if (button instanceof Element) setLabel(button, text, icon);
    },
    upgradeToolbars,
  };
  window.wm = wm;
  window.__wmDeliver = (payload) => deliver(payload);
  window.__wmDeliverBatch = (payloads) => {
    if (Array.isArray(payloads)) for (const payload of payloads) deliver(payload);
  };
  window.__wmPublicMode = (state) => setPublicMode(state);

  markRoot();
  installStyle();
  const whenLoaded = () => {
    installStyle();
    markRoot();
    watchToolbars();
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', whenLoaded, { once: true });
  else whenLoaded();

  // The ready signal, so that the package resends its state to a page that has just (re)loaded.
  let tries = 0;
  const signalReady = () => {
    if (ipc()) {
      message('post', undefined, { type: '__ui_ready' }).catch((e) => console.error('app UI could not reach its app', e));
      return;
    }
    if (tries < 50) {
      tries += 1;
      setTimeout(signalReady, 100);
    }
  };
  signalReady();
})();
