// The PDF viewer page: reads the document description the program put into the page, opens the
// document with the PDF.js renderer built into the program, lays its pages out and draws those near
// the view, and offers `window.__wmPdf` to the program's scripts.
(() => {
  'use strict';
  const $ = (id) => document.getElementById(id);
  const MIN_ZOOM = 0.1;
  const MAX_ZOOM = 6;
  const DRAW_MARGIN = 600;
  const FIT_MARGIN = 48;
  const REFIT_QUIET = 250;
  const REFIT_STEP = 8;

  let description = null;
  try {
    description = JSON.parse($('pdf-description').textContent);
  } catch (_) {
    description = null;
  }
  const known = description && typeof description === 'object' && !Array.isArray(description);
  const name = known && typeof description.name === 'string' ? description.name : '';

  const view = {
    state: 'loading',
    page: 0,
    pages: 0,
    zoom: 1,
    error: null,
  };
  let fitting = false;
  let doc = null;
  let sizes = [];        // each page's size at zoom 1, in CSS pixels
  let pageErrors = 0;
  let options = null;    // what getDocument was given, for the program's checks
  const slots = [];      // per page: { el, canvas, drawn, drawing }

  $('name').textContent = name;
  document.title = name || 'PDF';
  $('status').textContent = 'Loading ' + name + '\u2026';

  const clampZoom = (z) => Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, z));

  function fail(kind, message) {
    view.state = 'error';
    view.error = { kind: String(kind), message: String(message) };
    $('status').hidden = true;
    $('error-message').textContent = view.error.message;
    const where = known ? (description.path || description.url || '') : '';
    $('error-detail').textContent = where + '  \u00b7  ' + view.error.kind;
    $('error').hidden = false;
  }

  function showZoom() {
    $('zoom-label').textContent = Math.round(view.zoom * 100) + '%';
  }

  function showPage() {
    if (document.activeElement !== $('page-input')) $('page-input').value = String(view.page);
    $('page-count').textContent = '/ ' + view.pages;
  }

  // ---- layout and drawing ----

  let observer = null;

  function layout() {
    for (let i = 0; i < slots.length; i++) {
      const slot = slots[i];
      slot.el.style.width = Math.floor(sizes[i].width * view.zoom) + 'px';
      slot.el.style.height = Math.floor(sizes[i].height * view.zoom) + 'px';
      if (slot.canvas) {
        slot.canvas.remove();
        slot.canvas = null;
      }
      slot.drawn = false;
      slot.el.removeAttribute('data-drawn');
    }
    showZoom();
    drawNear();
    if (window.__wmComment && typeof window.__wmComment.refresh === 'function') window.__wmComment.refresh();
  }

  function near(el) {
    const box = el.getBoundingClientRect();
    const frame = $('scroller').getBoundingClientRect();
    return box.bottom >= frame.top - DRAW_MARGIN && box.top <= frame.bottom + DRAW_MARGIN;
  }

  function drawNear() {
    for (let i = 0; i < slots.length; i++) {
      if (!slots[i].drawn && !slots[i].drawing && near(slots[i].el)) draw(i);
    }
  }

  // A page drawn at a zoom, at the screen's pixel ratio, into a canvas of its own.
  async function paint(page, zoom) {
    const ratio = window.devicePixelRatio || 1;
    const viewport = page.getViewport({ scale: zoom * ratio });
    const canvas = document.createElement('canvas');
    canvas.width = Math.floor(viewport.width);
    canvas.height = Math.floor(viewport.height);
    await page.render({ canvasContext: canvas.getContext('2d'), viewport }).promise;
    return canvas;
  }

  // The first page, drawn while the other pages' sizes are still being read.
  let early = null;

  async function draw(i) {
    const slot = slots[i];
    slot.drawing = true;
    const zoom = view.zoom;
    try {
      let canvas;
      if (i === 0 && early && early.zoom === zoom) {
        canvas = await early.canvas;
      } else {
        canvas = await paint(await doc.getPage(i + 1), zoom);
      }
      if (zoom !== view.zoom) return;  // a newer layout draws it again
      if (slot.canvas) slot.canvas.remove();
      slot.canvas = canvas;
      slot.el.insertBefore(canvas, slot.el.firstChild);
      slot.drawn = true;
      slot.el.setAttribute('data-drawn', '1');
    } catch (error) {
      pageErrors += 1;
      slot.drawn = true;
      slot.el.title = 'Page ' + (i + 1) + ' could not be drawn: ' + (error && error.message ? error.message : error);
    } finally {
      if (i === 0) early = null;
      slot.drawing = false;
    }
  }

  function currentPage() {
    if (!slots.length) return 0;
    const frame = $('scroller').getBoundingClientRect();
    const line = frame.top + frame.height / 3;
    let current = 1;
    for (let i = 0; i < slots.length; i++) {
      if (slots[i].el.getBoundingClientRect().top < line) current = i + 1;
      else break;
    }
    return current;
  }

  function onScroll() {
    if (view.state !== 'ready') return;
    view.page = currentPage();
    showPage();
    drawNear();
  }

  // ---- zoom and pages ----

  function fitZoom() {
    if (!sizes.length) return view.zoom;
    return clampZoom(($('scroller').clientWidth - FIT_MARGIN) / sizes[0].width);
  }

  function setZoom(z, fit) {
    fitting = !!fit;
    const next = clampZoom(Number(z));
    if (!Number.isFinite(next)) return view.zoom;
    const changed = next !== view.zoom;
    view.zoom = next;
    if (changed && slots.length) layout();
    else showZoom();
    return view.zoom;
  }

  function goTo(n) {
    if (view.state !== 'ready' || !slots.length) return false;
    const number = Math.min(view.pages, Math.max(1, Math.round(Number(n)) || 1));
    const scroller = $('scroller');
    const top = slots[number - 1].el.getBoundingClientRect().top - scroller.getBoundingClientRect().top;
    scroller.scrollTop += top - 8;
    view.page = number;
    showPage();
    drawNear();
    return true;
  }

  let lastWidth = 0;
  let refit = null;
  window.addEventListener('resize', () => {
    if (view.state === 'ready') drawNear();
    if (!fitting) return;
    clearTimeout(refit);
    refit = setTimeout(() => {
      const width = $('scroller').clientWidth;
      if (Math.abs(width - lastWidth) >= REFIT_STEP) {
        lastWidth = width;
        setZoom(fitZoom(), true);
      }
    }, REFIT_QUIET);
  });

  $('prev').addEventListener('click', () => goTo(view.page - 1));
  $('next').addEventListener('click', () => goTo(view.page + 1));
  $('zoom-in').addEventListener('click', () => setZoom(view.zoom * 1.25, false));
  $('zoom-out').addEventListener('click', () => setZoom(view.zoom * 0.8, false));
  $('fit').addEventListener('click', () => {
    lastWidth = $('scroller').clientWidth;
    setZoom(fitZoom(), true);
  });
  $('page-input').addEventListener('change', () => goTo($('page-input').value));
  $('scroller').addEventListener('scroll', onScroll, { passive: true });

  window.addEventListener('keydown', (event) => {
    const mod = event.metaKey || event.ctrlKey;
    if (mod && (event.key === '\u00a7' || event.key === '\u00b1')) {
      const bridge = window.__orvexIpc;
      if (bridge && typeof bridge.invoke === 'function') {
        event.preventDefault();
        Promise.resolve(bridge.invoke('toggle_console', {})).catch(() => {});
      }
      return;
    }
    if (mod && !event.altKey) {
      let done = true;
      if (event.key === '=' || event.key === '+') setZoom(view.zoom * 1.25, false);
      else if (event.key === '-') setZoom(view.zoom * 0.8, false);
      else if (event.key === '0') {
        lastWidth = $('scroller').clientWidth;
        setZoom(fitZoom(), true);
      } else done = false;
      if (done) event.preventDefault();
      return;
    }
    if (event.altKey || event.metaKey || event.ctrlKey) return;
    const focus = document.activeElement;
    const own = !focus || focus === document.body || focus === $('scroller') || focus === document.documentElement;
    if (!own) return;
    if (event.key === 'n' || event.key === 'j') goTo(view.page + 1);
    else if (event.key === 'p' || event.key === 'k') goTo(view.page - 1);
  });

  // ---- the program's view of the page ----

  window.__wmPdf = Object.freeze({
    state() {
      const out = {
        state: view.state,
        name,
        path: known ? description.path ?? null : null,
        url: known ? description.url ?? null : null,
        page: view.page,
        pages: view.pages,
        zoom: Math.round(view.zoom * 100) / 100,
        error: view.error ? { kind: view.error.kind, message: view.error.message } : null,
      };
      if (pageErrors) out.pageErrors = pageErrors;
      return out;
    },
    goTo,
    zoom: (scale) => setZoom(scale, false),
    fit() {
      lastWidth = $('scroller').clientWidth;
      return setZoom(fitZoom(), true);
    },
    // What the renderer was asked to open the document with (the data itself left out).
    documentOptions() {
      if (!options) return null;
      const copy = Object.assign({}, options);
      if (copy.data) copy.data = '(' + copy.data.length + ' bytes)';
      return copy;
    },
  });

  // ---- opening ----

  function renderer() {
    return typeof window.pdfjsLib === 'object' && window.pdfjsLib && typeof window.pdfjsLib.getDocument === 'function'
      ? window.pdfjsLib
      : null;
  }

  async function useWorker(lib) {
    const src = new URL('pdfjs/build/pdf.worker.min.js', location.href).href;
    try {
      const response = await fetch(src);
      if (!response.ok) throw new Error(String(response.status));
      lib.GlobalWorkerOptions.workerSrc = URL.createObjectURL(await response.blob());
    } catch (_) {
      lib.GlobalWorkerOptions.workerSrc = src;
    }
  }

  function opened(failure, remote, url) {
    const message = failure && failure.message ? failure.message : String(failure);
    const kind = failure && failure.name;
    if (kind === 'PasswordException') {
      return ['password_protected', 'This PDF is password protected, and the viewer cannot unlock it.'];
    }
    if (kind === 'InvalidPDFException') return ['not_pdf', 'The file is damaged or is not a valid PDF.'];
    if (kind === 'MissingPDFException') return ['missing_file', 'The PDF could not be found at ' + url + '.'];
    if (kind === 'UnexpectedResponseException') {
      return ['unreadable', 'The server answered ' + failure.status + ' for ' + url + '.'];
    }
    if (remote) {
      return ['unreadable', 'The PDF at ' + url + ' could not be loaded. Remote PDFs must be served with ' +
        'permissive CORS; download it and open the local file instead. (' + message + ')'];
    }
    return ['render_failed', 'The PDF could not be opened: ' + message];
  }

  async function open() {
    if (!known) return fail('internal', 'The viewer was opened without a document.');
    if (description.error) return fail(description.error.kind, description.error.message);
    const lib = renderer();
    if (!lib) return fail('viewer_unavailable', "The PDF viewer's renderer is missing from this build.");
    // The worker and a local document's bytes are fetched at the same time.
    const workerReady = useWorker(lib);
    const base = new URL('pdfjs/', location.href).href;
    options = {
      isEvalSupported: false,
      cMapUrl: base + 'cmaps/',
      cMapPacked: true,
      standardFontDataUrl: base + 'standard_fonts/',
    };
    const remote = !description.path;
    const url = remote ? description.url : description.documentUrl;
    if (!remote) {
      let response;
      const read = fetch(url, { cache: 'no-store' });
      read.catch(() => {});
      await workerReady;
      try {
        response = await read;
      } catch (error) {
        return fail('unreadable', 'The file could not be read: ' + (error && error.message ? error.message : error));
      }
      if (!response.ok) {
        let text = '';
        try { text = await response.text(); } catch (_) { text = ''; }
        return fail('unreadable', text || 'The file could not be read (' + response.status + ').');
      }
      options.data = new Uint8Array(await response.arrayBuffer());
    } else {
      await workerReady;
      options.url = url;
    }
    try {
      doc = await lib.getDocument(Object.assign({}, options)).promise;
    } catch (failure) {
      const [kind, message] = opened(failure, remote, url);
      return fail(kind, message);
    }
    if (!doc.numPages) return fail('blank', 'The PDF opened but has no pages.');
    const first = await doc.getPage(1);
    early = { zoom: view.zoom, canvas: paint(first, view.zoom) };
    early.canvas.catch(() => {});
    const pages = [first].concat(
      await Promise.all(Array.from({ length: doc.numPages - 1 }, (_, i) => doc.getPage(i + 2))));
    sizes = pages.map((page) => {
      const viewport = page.getViewport({ scale: 1 });
      return { width: viewport.width, height: viewport.height };
    });
    const holder = $('pages');
    for (let i = 0; i < sizes.length; i++) {
      const el = document.createElement('div');
      el.className = 'page';
      el.dataset.pageNumber = String(i + 1);
      holder.appendChild(el);
      slots.push({ el, canvas: null, drawn: false, drawing: false });
    }
    view.pages = sizes.length;
    view.page = 1;
    view.state = 'ready';
    $('status').hidden = true;
    showPage();
    layout();
  }

  open().catch((error) => fail('render_failed', 'The PDF could not be opened: ' +
    (error && error.message ? error.message : error)));
})();
