// The seat's half of the page, window.__orvexSeat, loaded once per document in the seat's own script
// world after the agent and browser page scripts (whose element refs it uses). It hears the
// person's own input for the seat machinery, keeps the page's bookkeeping (a nonce per document,
// whether the document is being left, a count of DOM changes) and each seat's focused element, and
// answers the seat's calls. Every function answers a plain object and never throws into the page;
// a refusal is { refused: code, why: sentence }.
(function () {
  'use strict';
  try {
    if (window.__orvexSeat) return;

    var LEAVING_MS = 10000;
    var POST_GAP_MS = 100;
    var LABEL_MAX = 40;

    function refusal(code, why) {
      return { refused: code, why: why };
    }

    function errorText(e) {
      return String(e && e.message ? e.message : e);
    }

    function weakly(el) {
      return typeof WeakRef === 'function' ? new WeakRef(el) : { deref: function () { return el; } };
    }

    // ---- the person's input ----

    var lastPost = 0;
    function heard(kind) {
      return function (event) {
        try {
          if (!event || event.isTrusted !== true) return;
          var now = Date.now();
          if (now - lastPost < POST_GAP_MS) return;
          var handlers = window.webkit && window.webkit.messageHandlers;
          var handler = handlers && handlers.orvexSeat;
          if (!handler || typeof handler.postMessage !== 'function') return;
          lastPost = now;
          handler.postMessage(kind);
        } catch (e) {
          // The page never sees this.
        }
      };
    }
    var listening = { capture: true, passive: true };
    ['pointerdown', 'mousedown', 'touchstart'].forEach(function (name) {
      window.addEventListener(name, heard('press'), listening);
    });
    window.addEventListener('keydown', heard('key'), listening);
    window.addEventListener('wheel', heard('scroll'), listening);

    // ---- page bookkeeping ----

    var loadedAt = Date.now();
    var nonce = Math.random().toString(36).slice(2, 10) + '-' + loadedAt.toString(36);
    var leftAt = null;
    var mutations = 0;
    window.addEventListener('beforeunload', function () { leftAt = Date.now(); }, { capture: true });
    window.addEventListener('pageshow', function () { leftAt = null; }, { capture: true });
    try {
      new MutationObserver(function (records) { mutations += records.length; })
        .observe(document, { childList: true, subtree: true, attributes: true, characterData: true });
    } catch (e) {
      // No count then.
    }

    function state() {
      var activation = false;
      try {
        activation = !!(navigator.userActivation && navigator.userActivation.isActive);
      } catch (e) {
        activation = false;
      }
      return {
        nonce: nonce,
        url: String(location.href),
        origin: String(location.origin),
        title: document.title ? String(document.title) : '',
        w: window.innerWidth,
        h: window.innerHeight,
        dpr: window.devicePixelRatio || 1,
        activation: activation,
        ready: String(document.readyState),
        leaving: leftAt !== null && Date.now() - leftAt < LEAVING_MS,
        mutations: mutations
      };
    }

    // ---- elements ----

    function tagOf(el) {
      return el && el.tagName ? String(el.tagName).toLowerCase() : '';
    }

    function collapse(text) {
      return String(text || '').replace(/\s+/g, ' ').trim();
    }

    function describe(el) {
      if (!el || el.nodeType !== 1) return null;
      var out = { tag: tagOf(el) };
      if (out.tag === 'input') out.type = String(el.getAttribute('type') || 'text').toLowerCase() || 'text';
      var label = el.getAttribute('aria-label');
      if (!label) label = el.getAttribute('title');
      if (!label) label = el.textContent;
      out.label = collapse(label).slice(0, LABEL_MAX);
      return out;
    }

    function inputType(el) {
      return tagOf(el) === 'input' ? String(el.type || 'text').toLowerCase() : '';
    }

    var DATE_TYPES = { date: true, 'datetime-local': true, month: true, week: true, time: true };

    function nativeOf(el) {
      var tag = tagOf(el);
      if (tag === 'select' || (tag === 'option' && el.closest && el.closest('select'))) return 'a menu';
      var type = inputType(el);
      if (type === 'color') return 'a colour picker';
      if (DATE_TYPES[type]) return 'a date or time picker';
      return null;
    }

    function linkOf(el) {
      var link = el && el.closest ? el.closest('a[href],area[href]') : null;
      if (!link) return null;
      var href = link.href ? String(link.href) : String(link.getAttribute('href'));
      return { href: href, download: link.hasAttribute('download') };
    }

    function isFrame(el) {
      var tag = tagOf(el);
      return tag === 'iframe' || tag === 'frame' || tag === 'object' || tag === 'embed';
    }

    // Whether the frame's document is of this page's site: one that cannot be reached is not.
    function sameSiteFrame(el) {
      try {
        var doc = el.contentDocument || (el.getSVGDocument && el.getSVGDocument());
        if (doc) return true;
      } catch (e) {
        return false;
      }
      var src = el.src || el.data || el.getAttribute('src') || el.getAttribute('data') || '';
      if (!src) return true;
      try {
        return new URL(src, document.baseURI).origin === location.origin;
      } catch (e) {
        return false;
      }
    }

    // The element drawn at a point, through open shadow roots.
    function deepAt(x, y) {
      var el = document.elementFromPoint(x, y);
      while (el && el.shadowRoot) {
        var inner = el.shadowRoot.elementFromPoint(x, y);
        if (!inner || inner === el) break;
        el = inner;
      }
      return el;
    }

    function deepActive() {
      var el = document.activeElement;
      while (el && el.shadowRoot && el.shadowRoot.activeElement) el = el.shadowRoot.activeElement;
      return el;
    }

    function byRef(ref) {
      var parity = window.__wmParity;
      if (!parity || typeof parity.elementOf !== 'function') return null;
      return parity.elementOf(ref);
    }

    function clamp(v, lo, hi) {
      return Math.max(lo, Math.min(hi, v));
    }

    function frameRefusal(el) {
      if (!isFrame(el)) return null;
      if (sameSiteFrame(el)) {
        return refusal('unsupported_target',
          'the target is inside a frame of this site; seats drive the top document only');
      }
      return refusal('cross_origin_frame', 'the target is inside a frame from another site, which a seat cannot reach');
    }

    // The element and press point of a target ({ref} or {x, y}), or a refusal.
    function locate(target) {
      var w = window.innerWidth;
      var h = window.innerHeight;
      if (target && typeof target.ref === 'string') {
        var ref = target.ref;
        var el = byRef(ref);
        if (!el) {
          var stale = ' names no element on this page; read the page again with browser_read';
          return { no: refusal('stale_ref', ref + stale) };
        }
        var framed = frameRefusal(el);
        if (framed) return { no: framed };
        var r = el.getBoundingClientRect();
        if (!(r.width > 0) || !(r.height > 0)) {
          return { no: refusal('unsupported_target', ref + ' is not drawn (it has no size)') };
        }
        var cx = r.left + r.width / 2;
        var cy = r.top + r.height / 2;
        if (cx < 0 || cy < 0 || cx > w || cy > h) {
          try {
            el.scrollIntoView({ block: 'center', inline: 'center' });
          } catch (e) {
            // The point below is where it is now.
          }
          r = el.getBoundingClientRect();
          cx = r.left + r.width / 2;
          cy = r.top + r.height / 2;
        }
        return { el: el, x: clamp(cx, 0, Math.max(0, w - 1)), y: clamp(cy, 0, Math.max(0, h - 1)), ref: ref };
      }
      var x = target ? Number(target.x) : NaN;
      var y = target ? Number(target.y) : NaN;
      if (!isFinite(x) || !isFinite(y) || x < 0 || y < 0 || x >= w || y >= h) {
        return { no: refusal('point_out_of_page', '(' + (target ? target.x : x) + ', ' + (target ? target.y : y) +
          ') is outside the page\'s ' + w + 'x' + h + ' CSS px viewport; points are page CSS px from its top-left') };
      }
      var at = deepAt(x, y);
      if (!at) return { no: refusal('unsupported_target', 'nothing is drawn at (' + x + ', ' + y + ')') };
      var framedAt = frameRefusal(at);
      if (framedAt) return { no: framedAt };
      return { el: at, x: x, y: y, ref: null };
    }

    function resolve(target) {
      var got = locate(target);
      if (got.no) return got.no;
      return { x: got.x, y: got.y, ref: got.ref, native: nativeOf(got.el), on: describe(got.el), link: linkOf(got.el) };
    }

    // A label's control instead of the label.
    function controlOf(el) {
      if (tagOf(el) === 'label' && el.control) return el.control;
      return el;
    }

    // ---- each seat's focus ----

    var focusOf = new Map();

    function keep(seat, el) {
      focusOf.set(String(seat), weakly(el));
    }

    function held(seat) {
      var weak = focusOf.get(String(seat));
      return weak ? weak.deref() : undefined;
    }

    function noteFocus(seat) {
      var el = deepActive();
      if (!el || el === document.body || el === document.documentElement) {
        focusOf.delete(String(seat));
        return null;
      }
      keep(seat, el);
      return describe(el);
    }

    function focusOn(seat, target) {
      var got = locate(target);
      if (got.no) return got.no;
      var el = controlOf(got.el);
      try {
        el.focus({ preventScroll: true });
      } catch (e) {
        // Focus as far as the element takes it.
      }
      keep(seat, el);
      return { ok: true, on: describe(el) };
    }

    var TEXT_TYPES = {
      '': true, text: true, search: true, email: true, url: true, tel: true, password: true, number: true
    };

    function isTextual(el) {
      var tag = tagOf(el);
      if (tag === 'textarea') return true;
      if (tag === 'input') return !!TEXT_TYPES[inputType(el)];
      return !!el.isContentEditable;
    }

    function isPassword(el) {
      return inputType(el) === 'password';
    }

    // The seat's element, focused again: null when it has none, a refusal when it left the page.
    function regain(seat) {
      var el = held(seat);
      if (el === undefined) return { none: true };
      if (!el || !el.isConnected) {
        return { no: refusal('stale_ref', 'the element this seat last focused has left the page; click it again') };
      }
      if (deepActive() !== el) {
        try {
          el.focus({ preventScroll: true });
        } catch (e) {
          // As far as it goes.
        }
      }
      return { el: el };
    }

    function refocus(seat) {
      var got = regain(seat);
      if (got.no) return got.no;
      if (got.none) return { ok: true, none: true };
      return { ok: true, textual: isTextual(got.el), password: isPassword(got.el) };
    }

    var CONTROL_TAGS = {
      button: true, input: true, select: true, textarea: true, label: true, summary: true, option: true
    };

    function keySafe(seat) {
      var got = regain(seat);
      if (got.no) return got.no;
      var el = got.none ? deepActive() : got.el;
      if (el && (CONTROL_TAGS[tagOf(el)] || el.isContentEditable)) {
        return refusal('read_only_lease', 'the focus is on a form control, where that key would change a value; ' +
          'a read lease only moves the view. Scroll with { scroll } instead');
      }
      return { ok: true };
    }

    function value(seat) {
      var el = held(seat);
      if (!el || !el.isConnected) return { value: null };
      var tag = tagOf(el);
      if (tag === 'input' || tag === 'textarea') {
        var text = String(el.value || '');
        if (isPassword(el)) return { length: text.length, password: true };
        return { value: text };
      }
      if (el.isContentEditable) return { value: String(el.innerText || '') };
      return { value: null };
    }

    function selection(seat) {
      var el = held(seat);
      if (el && el.isConnected && (tagOf(el) === 'input' || tagOf(el) === 'textarea')) {
        if (isPassword(el)) return refusal('unsupported_target', 'a password field is never copied');
        var start = el.selectionStart;
        var end = el.selectionEnd;
        if (typeof start === 'number' && typeof end === 'number') {
          return { text: String(el.value || '').slice(start, end) };
        }
      }
      var sel = window.getSelection ? window.getSelection() : null;
      return { text: sel ? String(sel.toString()) : '' };
    }

    // ---- lists, colours and dates ----

    function fire(el) {
      el.dispatchEvent(new Event('input', { bubbles: true }));
      el.dispatchEvent(new Event('change', { bubbles: true }));
    }

    function choose(target, wanted) {
      var got = locate(target);
      if (got.no) return got.no;
      var el = got.el;
      if (tagOf(el) === 'option' && el.closest) el = el.closest('select') || el;
      el = controlOf(el);
      var tag = tagOf(el);
      var text = String(wanted);
      if (tag === 'select') {
        var options = Array.prototype.slice.call(el.options);
        var pick = null;
        options.forEach(function (o) { if (!pick && o.value === text) pick = o; });
        var plain = collapse(text);
        options.forEach(function (o) { if (!pick && collapse(o.label || o.text) === plain) pick = o; });
        var lower = plain.toLowerCase();
        options.forEach(function (o) { if (!pick && collapse(o.label || o.text).toLowerCase() === lower) pick = o; });
        if (!pick) {
          return refusal('unsupported_target', 'no option ' + JSON.stringify(text) + ' in that list; options: ' +
            options.slice(0, 20).map(function (o) { return JSON.stringify(collapse(o.label || o.text)); }).join(', '));
        }
        var group = pick.parentElement;
        if (el.disabled || pick.disabled || (group && tagOf(group) === 'optgroup' && group.disabled)) {
          return refusal('unsupported_target', 'that list or option is disabled');
        }
        el.value = pick.value;
        fire(el);
        return { ok: true, chose: collapse(pick.label || pick.text), on: describe(el) };
      }
      var type = inputType(el);
      if (type === 'color' || DATE_TYPES[type]) {
        if (el.disabled || el.readOnly) return refusal('unsupported_target', 'that field is disabled');
        el.value = text;
        if (el.value !== text && !(type === 'color' && el.value === text.toLowerCase())) {
          return refusal('unsupported_target', JSON.stringify(text) + ' is not a value this ' + type + ' field takes');
        }
        fire(el);
        return { ok: true, chose: el.value, on: describe(el) };
      }
      return refusal('unsupported_target', 'select sets a list, colour or date control; this is ' + (tag || 'nothing'));
    }

    // ---- file inputs ----

    var kept = null;

    function fileTarget(target) {
      var got = locate(target);
      if (got.no) return got.no;
      var el = controlOf(got.el);
      if (!(tagOf(el) === 'input' && inputType(el) === 'file')) {
        return refusal('unsupported_target',
          'the file action needs an <input type=file>; this is ' + (tagOf(el) || 'nothing'));
      }
      if (el.disabled) return refusal('unsupported_target', 'that file input is disabled');
      if (el.webkitdirectory || el.hasAttribute('webkitdirectory') || el.hasAttribute('directory')) {
        return refusal('unsupported_target', 'that input takes a folder, and a seat never uploads folders');
      }
      kept = weakly(el);
      return { multiple: !!el.multiple, accept: String(el.accept || ''), on: describe(el) };
    }

    function keptInput() {
      var el = kept ? kept.deref() : null;
      return el && el.isConnected ? el : null;
    }

    function openPicker() {
      var el = keptInput();
      if (!el) return refusal('stale_ref', 'the file input has left the page');
      try {
        if (typeof el.showPicker === 'function') el.showPicker();
        else el.click();
      } catch (e) {
        return refusal('unsupported_target', 'the page would not open its file picker: ' + errorText(e));
      }
      return { ok: true };
    }

    function files() {
      var el = keptInput();
      if (!el) return refusal('stale_ref', 'the file input has left the page');
      return { files: Array.prototype.map.call(el.files || [], function (f) { return f.name; }) };
    }

    // Every function answers; a failure inside becomes a refusal instead of a page throw.
    function guarded(fn) {
      return function () {
        try {
          return fn.apply(null, arguments);
        } catch (e) {
          return refusal('unsupported_target', 'the page script failed: ' + errorText(e));
        }
      };
    }

    var seat = {
      version: 1,
      state: guarded(state),
      resolve: guarded(resolve),
      noteFocus: guarded(noteFocus),
      focusOn: guarded(focusOn),
      refocus: guarded(refocus),
      keySafe: guarded(keySafe),
      value: guarded(value),
      selection: guarded(selection),
      choose: guarded(choose),
      fileTarget: guarded(fileTarget),
      openPicker: guarded(openPicker),
      files: guarded(files)
    };
    Object.freeze(seat);
    Object.defineProperty(window, '__orvexSeat',
      { value: seat, writable: false, configurable: false, enumerable: false });
  } catch (e) {
    // The page never sees this script's own failures.
  }
})();
