// The PDF viewer's comment layer, `window.__wmComment`: comments pinned to points of the pages,
// kept as fractions of the page so that zoom and re-layout leave them in place. The program files
// what the layer lists into its annotation store and hands the stored set back with `restore`.
(() => {
  'use strict';
  if (window.__wmComment) return;

  let pins = [];          // { id, uid?, page, xf, yf, wf?, hf?, text, resolved, viewport? }
  let nextId = 1;
  let rev = 0;
  let key = null;
  let removedUids = [];
  let on = false;
  let composer = null;

  const pageCount = () => {
    const pdf = window.__wmPdf;
    return pdf && typeof pdf.state === 'function' ? pdf.state().pages : 0;
  };
  const pageElement = (n) => document.querySelector('.page[data-page-number="' + n + '"]');
  const finite = (v, fallback) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

  function viewport() {
    const scroller = document.getElementById('scroller');
    const pdf = window.__wmPdf;
    return {
      width: window.innerWidth,
      height: window.innerHeight,
      scrollX: scroller ? scroller.scrollLeft : window.scrollX,
      scrollY: scroller ? scroller.scrollTop : window.scrollY,
      zoom: pdf && typeof pdf.state === 'function' ? pdf.state().zoom : 1,
    };
  }

  // ---- drawing ----

  function draw() {
    document.querySelectorAll('.wm-pin').forEach((el) => el.remove());
    pins.forEach((pin, index) => {
      // A pin on a page the document lacks (or of no page) is kept, not drawn.
      const host = typeof pin.page === 'number' ? pageElement(pin.page) : null;
      if (!host) return;
      const el = document.createElement('div');
      el.className = 'wm-pin' + (pin.resolved ? ' resolved' : '');
      el.dataset.pinId = String(pin.id);
      el.style.left = pin.xf * 100 + '%';
      el.style.top = pin.yf * 100 + '%';
      el.textContent = String(index + 1);
      el.title = pin.text;
      host.appendChild(el);
    });
  }

  function closeComposer() {
    if (composer) composer.remove();
    composer = null;
  }

  function compose(page, xf, yf, x, y) {
    closeComposer();
    const box = document.createElement('div');
    box.className = 'wm-composer';
    box.style.left = x + 'px';
    box.style.top = y + 'px';
    const area = document.createElement('textarea');
    area.placeholder = 'Comment on page ' + page;
    const row = document.createElement('div');
    const cancel = document.createElement('button');
    cancel.textContent = 'Cancel';
    const save = document.createElement('button');
    save.textContent = 'Comment';
    row.append(cancel, save);
    box.append(area, row);
    cancel.addEventListener('click', closeComposer);
    save.addEventListener('click', () => {
      const text = area.value.trim();
      if (text) layer.add(page + '@' + xf + ',' + yf, text);
      closeComposer();
    });
    document.body.appendChild(box);
    composer = box;
    area.focus();
  }

  document.addEventListener('click', (event) => {
    if (!on || (composer && composer.contains(event.target))) return;
    const page = event.target && event.target.closest ? event.target.closest('.page') : null;
    if (!page || event.target.closest('.wm-pin')) return;
    const box = page.getBoundingClientRect();
    const xf = Math.min(1, Math.max(0, (event.clientX - box.left) / box.width));
    const yf = Math.min(1, Math.max(0, (event.clientY - box.top) / box.height));
    compose(Number(page.dataset.pageNumber), Math.round(xf * 1e4) / 1e4, Math.round(yf * 1e4) / 1e4,
      event.clientX, event.clientY);
  }, true);

  // ---- the protocol ----

  const SPEC = /^\s*(\d+)\s*@\s*([0-9]*\.?[0-9]+)\s*,\s*([0-9]*\.?[0-9]+)\s*$/;

  const layer = {
    enable() {
      on = true;
      document.body.classList.add('wm-commenting');
      return true;
    },
    disable() {
      on = false;
      document.body.classList.remove('wm-commenting');
      closeComposer();
      return true;
    },
    enabled() {
      return on;
    },
    // "<page>@<x fraction>,<y fraction>"; anything else is page 1 at (0.5, 0.15).
    add(spec, text) {
      const m = SPEC.exec(String(spec == null ? '' : spec));
      const page = m ? Number(m[1]) : 1;
      const xf = m ? Math.min(1, Number(m[2])) : 0.5;
      const yf = m ? Math.min(1, Number(m[3])) : 0.15;
      if (!(page >= 1 && page <= pageCount())) return { ok: false, error: 'no page ' + page };
      const pin = { id: nextId++, page, xf, yf, text: String(text == null ? '' : text), resolved: false,
        viewport: viewport() };
      pins.push(pin);
      rev += 1;
      draw();
      return { ok: true, id: pin.id };
    },
    resolve(id) {
      const pin = pins.find((p) => p.id === Number(id));
      if (!pin) return { ok: false, error: 'no comment ' + id };
      if (!pin.resolved) {
        pin.resolved = true;
        rev += 1;
        draw();
      }
      return { ok: true, id: pin.id };
    },
    clear() {
      for (const pin of pins) {
        if (pin.uid && !removedUids.includes(pin.uid)) removedUids.push(pin.uid);
      }
      const count = pins.length;
      pins = [];
      rev += 1;
      draw();
      return { ok: true, removed: count };
    },
    list() {
      return pins.map((pin) => {
        const item = { id: pin.id, page: pin.page, xf: pin.xf, yf: pin.yf, text: pin.text, resolved: pin.resolved,
          label: pin.page ? 'page ' + pin.page : '' };
        if (pin.uid) item.uid = pin.uid;
        if (pin.wf != null) item.wf = pin.wf;
        if (pin.hf != null) item.hf = pin.hf;
        if (pin.viewport) item.viewport = pin.viewport;
        return item;
      });
    },
    removed() {
      return removedUids.slice();
    },
    status() {
      return { enabled: on, open: pins.filter((p) => !p.resolved).length, rev, key, href: location.href };
    },
    // Replaces every pin with the stored items; a pin whose page the document lacks is kept and
    // simply not drawn, so every item counts as anchored.
    restore(items, restoredKey) {
      const list = Array.isArray(items) ? items : [];
      pins = list.map((item, index) => {
        const pin = {
          id: Number.isInteger(item && item.id) ? item.id : index + 1,
          page: Number.isInteger(item && item.page) ? item.page : null,
          xf: finite(item && item.xf, 0.5),
          yf: finite(item && item.yf, 0.5),
          text: item && typeof item.text === 'string' ? item.text : '',
          resolved: !!(item && item.resolved === true),
        };
        if (item && typeof item.uid === 'string') pin.uid = item.uid;
        if (item && typeof item.wf === 'number') pin.wf = item.wf;
        if (item && typeof item.hf === 'number') pin.hf = item.hf;
        return pin;
      });
      nextId = pins.reduce((high, pin) => Math.max(high, pin.id), 0) + 1;
      key = restoredKey == null ? null : String(restoredKey);
      removedUids = [];
      rev += 1;
      draw();
      return { anchored: pins.length, missing: 0 };
    },
    // Re-places the pins after the viewer laid its pages out again.
    refresh() {
      draw();
      return true;
    },
  };

  Object.defineProperty(window, '__wmComment', { value: Object.freeze(layer), writable: false, configurable: false });
})();
