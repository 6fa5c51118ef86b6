// The agent page object, window.__wmAgent: what agents ask of a page by meaning rather than by
// pixels. It lists the elements an agent can act on (roles, accessible names, bounds), hands out
// references to them, finds targets by reference, selector, role and name or text, tells whether
// one can be acted on now, counts the page's requests in flight for idle waits, highlights and
// fills. Every member answers small JSON at once and never throws into the page; the host does
// all the waiting. Installed once per document, before the page's own scripts.
(function () {
  'use strict';
  try {
    if (window.__wmAgent) return;

    var INTERACTIVE_ROLES = [
      'link', 'button', 'checkbox', 'radio', 'textbox', 'searchbox', 'combobox', 'slider', 'menuitem',
      'menuitemcheckbox', 'menuitemradio', 'tab', 'switch', 'option', 'spinbutton', 'listbox', 'treeitem'
    ];
    var CANDIDATE_SELECTOR = [
      'a[href]', 'button', 'input', 'select', 'textarea', 'summary', '[role]', '[tabindex]', '[onclick]',
      '[contenteditable]'
    ].join(',');
    var NAME_LIMIT = 160;
    var VALUE_LIMIT = 120;

    var state = {
      refs: new Map(),
      rseq: 0,
      net: { inflight: 0, idleSince: Date.now() }
    };

    function clean(text) {
      if (text === undefined || text === null) return '';
      return String(text).replace(/\s+/g, ' ').trim();
    }

    function cut(text, limit) {
      return text.length > limit ? text.slice(0, limit) : text;
    }

    function textOf(el) {
      var text = el.innerText;
      if (text === undefined || text === null) text = el.textContent;
      return clean(text);
    }

    function inputType(el) {
      var type = el.getAttribute('type');
      return type === null ? 'text' : String(type).toLowerCase();
    }

    function roleOf(el) {
      var explicit = el.getAttribute('role');
      if (explicit !== null) {
        var first = explicit.trim().split(/\s+/)[0];
        if (first) return first;
      }
      var tag = el.tagName.toLowerCase();
      if (tag === 'a') return el.hasAttribute('href') ? 'link' : null;
      if (tag === 'button' || tag === 'summary') return 'button';
      if (tag === 'select') return 'combobox';
      if (tag === 'textarea') return 'textbox';
      if (tag === 'nav') return 'navigation';
      if (tag === 'input') {
        var type = inputType(el);
        if (type === 'button' || type === 'submit' || type === 'reset' || type === 'image') return 'button';
        if (type === 'checkbox') return 'checkbox';
        if (type === 'radio') return 'radio';
        if (type === 'range') return 'slider';
        if (type === 'search') return 'searchbox';
        return 'textbox';
      }
      if (el.isContentEditable) return 'textbox';
      return null;
    }

    function accessibleName(el, role) {
      try {
        var labelledBy = el.getAttribute('aria-labelledby');
        if (labelledBy) {
          var parts = [];
          labelledBy.trim().split(/\s+/).forEach(function (id) {
            var other = document.getElementById(id);
            if (other) parts.push(textOf(other));
          });
          var joined = clean(parts.join(' '));
          if (joined) return cut(joined, NAME_LIMIT);
        }
        var label = clean(el.getAttribute('aria-label'));
        if (label) return cut(label, NAME_LIMIT);
        var tag = el.tagName.toLowerCase();
        if (tag === 'img' || (tag === 'input' && inputType(el) === 'image')) {
          var alt = clean(el.getAttribute('alt'));
          if (alt) return cut(alt, NAME_LIMIT);
        }
        if (tag === 'input' || tag === 'textarea' || tag === 'select') {
          if (el.labels && el.labels.length) {
            var texts = [];
            for (var i = 0; i < el.labels.length; i++) texts.push(textOf(el.labels[i]));
            var labels = clean(texts.join(' '));
            if (labels) return cut(labels, NAME_LIMIT);
          }
          var placeholder = clean(el.getAttribute('placeholder'));
          if (placeholder) return cut(placeholder, NAME_LIMIT);
          if (tag !== 'select') {
            var value = clean(el.value);
            if (value) return cut(value, NAME_LIMIT);
          }
        }
        if (role && role !== 'textbox' && role !== 'searchbox' && role !== 'combobox') {
          var inner = textOf(el);
          if (inner) return cut(inner, NAME_LIMIT);
        }
        var title = clean(el.getAttribute('title'));
        if (title) return cut(title, NAME_LIMIT);
        return '';
      } catch (e) {
        return '';
      }
    }

    function rectOf(el) {
      var r = el.getBoundingClientRect();
      return {
        raw: r,
        bounds: { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) }
      };
    }

    function isVisible(el, rect) {
      var style = window.getComputedStyle(el);
      if (!style) return false;
      if (style.visibility === 'hidden' || style.display === 'none') return false;
      return rect.bounds.w > 0 && rect.bounds.h > 0;
    }

    function onScreen(rect) {
      var r = rect.raw;
      return r.bottom > 0 && r.right > 0 && r.top < window.innerHeight && r.left < window.innerWidth;
    }

    function isTopmost(el, rect) {
      var r = rect.raw;
      var hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (!hit) return false;
      return hit === el || el.contains(hit) || hit.contains(el);
    }

    function isEnabled(el) {
      return !el.disabled && el.getAttribute('aria-disabled') !== 'true';
    }

    function isInteractive(el, role) {
      if (role && INTERACTIVE_ROLES.indexOf(role) >= 0) return true;
      if (el.hasAttribute('onclick')) return true;
      if (el.getAttribute('tabindex') === '0') return true;
      if (el.isContentEditable) return true;
      var style = window.getComputedStyle(el);
      return !!style && style.cursor === 'pointer';
    }

    function clamp(v, low, high) {
      return Math.min(Math.max(v, low), high);
    }

    function pointOf(rect) {
      var r = rect.raw;
      return {
        x: Math.round(clamp(r.left + r.width / 2, 1, window.innerWidth - 1)),
        y: Math.round(clamp(r.top + r.height / 2, 1, window.innerHeight - 1))
      };
    }

    function nextRef(el) {
      state.rseq += 1;
      var ref = 'r' + state.rseq;
      state.refs.set(ref, el);
      return ref;
    }

    // The element fields of a descriptor or a check answer, with a fresh reference.
    function fieldsOf(el, rect) {
      var role = roleOf(el);
      return {
        ref: nextRef(el),
        role: role || 'generic',
        name: accessibleName(el, role),
        bounds: rect.bounds,
        point: pointOf(rect)
      };
    }

    function candidates() {
      return document.querySelectorAll(CANDIDATE_SELECTOR);
    }

    // The first interactive, visible candidate that matches, preferring one on screen.
    function best(matches) {
      var offScreen = null;
      var all = candidates();
      for (var i = 0; i < all.length; i++) {
        var el = all[i];
        try {
          var role = roleOf(el);
          if (!isInteractive(el, role) || !matches(el, role)) continue;
          var rect = rectOf(el);
          if (!isVisible(el, rect)) continue;
          if (onScreen(rect)) return el;
          if (!offScreen) offScreen = el;
        } catch (e) {
          // An element whose tests throw is passed over.
        }
      }
      return offScreen;
    }

    function findEl(target) {
      if (!target || typeof target !== 'object') return null;
      if (target.ref !== undefined && target.ref !== null) {
        var kept = state.refs.get(String(target.ref));
        return kept && kept.isConnected ? kept : null;
      }
      if (target.selector !== undefined && target.selector !== null) {
        return document.querySelector(String(target.selector));
      }
      if ((target.role !== undefined && target.role !== null) || target.name !== undefined) {
        var wantRole = target.role !== undefined && target.role !== null ? String(target.role) : null;
        var wantName = target.name !== undefined && target.name !== null ? String(target.name).toLowerCase() : '';
        return best(function (el, role) {
          if (wantRole !== null && role !== wantRole) return false;
          return wantName === '' || accessibleName(el, role).toLowerCase().indexOf(wantName) >= 0;
        });
      }
      if (target.text !== undefined && target.text !== null) {
        var wantText = String(target.text).toLowerCase();
        return best(function (el, role) {
          return accessibleName(el, role).toLowerCase().indexOf(wantText) >= 0;
        });
      }
      return null;
    }

    function scrollToCentre(el) {
      try {
        el.scrollIntoView({ block: 'center', inline: 'center' });
      } catch (e) {
        // Scrolling is a courtesy; the tests below judge where the element ends up.
      }
    }

    function snapshot(options) {
      var max = options && options.max ? Number(options.max) : 200;
      if (!(max > 0)) max = 200;
      state.refs = new Map();
      var elements = [];
      var all = candidates();
      for (var i = 0; i < all.length && elements.length < max; i++) {
        var el = all[i];
        try {
          var role = roleOf(el);
          if (!isInteractive(el, role)) continue;
          var rect = rectOf(el);
          if (!isVisible(el, rect) || !onScreen(rect) || !isTopmost(el, rect)) continue;
          var ref = 'e' + (elements.length + 1);
          var entry = {
            ref: ref,
            role: role || 'generic',
            name: accessibleName(el, role),
            bounds: rect.bounds,
            enabled: isEnabled(el)
          };
          var tag = el.tagName.toLowerCase();
          if (tag === 'input' || tag === 'textarea' || tag === 'select') {
            entry.value = cut(clean(el.value), VALUE_LIMIT);
          }
          state.refs.set(ref, el);
          elements.push(entry);
        } catch (e) {
          // An element whose tests throw is left out.
        }
      }
      return { url: location.href, elements: elements };
    }

    function resolve(target) {
      try {
        var el = findEl(target);
        if (!el) return null;
        scrollToCentre(el);
        var rect = rectOf(el);
        var answer = fieldsOf(el, rect);
        answer.occluded = !isTopmost(el, rect);
        return answer;
      } catch (e) {
        return null;
      }
    }

    function check(target) {
      try {
        var el = findEl(target);
        if (!el || !el.isConnected) return { ok: false, reason: 'not_found' };
        scrollToCentre(el);
        var rect = rectOf(el);
        var fields = fieldsOf(el, rect);
        var reason = null;
        if (!isVisible(el, rect)) reason = 'not_visible';
        else if (!onScreen(rect)) reason = 'off_screen';
        else if (!isTopmost(el, rect)) reason = 'occluded';
        else if (!isEnabled(el)) reason = 'disabled';
        var answer = reason === null ? { ok: true } : { ok: false, reason: reason };
        answer.ref = fields.ref;
        answer.role = fields.role;
        answer.name = fields.name;
        answer.bounds = fields.bounds;
        answer.point = fields.point;
        return answer;
      } catch (e) {
        return { ok: false, reason: 'error' };
      }
    }

    function present(cond) {
      try {
        if (!cond || typeof cond !== 'object') return false;
        if (cond.selector !== undefined && cond.selector !== null) {
          return document.querySelector(String(cond.selector)) !== null;
        }
        if (cond.gone !== undefined && cond.gone !== null) {
          return document.querySelector(String(cond.gone)) === null;
        }
        if (cond.networkIdle !== undefined && cond.networkIdle !== null) {
          return state.net.inflight === 0 && Date.now() - state.net.idleSince >= Number(cond.networkIdle);
        }
        return findEl(cond) !== null;
      } catch (e) {
        return false;
      }
    }

    function highlightRef(ref) {
      try {
        var el = state.refs.get(String(ref));
        if (el) {
          var r = el.getBoundingClientRect();
          var box = document.createElement('div');
          box.setAttribute('data-wm-agent', 'highlight');
          box.style.cssText =
            'position:fixed;left:' + r.left + 'px;top:' + r.top + 'px;width:' + r.width + 'px;height:' +
            r.height + 'px;border:2px solid #6ea8fe;border-radius:4px;background:rgba(110,168,254,0.15);' +
            'box-shadow:0 0 8px rgba(110,168,254,.6);z-index:2147483647;pointer-events:none;opacity:1;' +
            'transition:opacity .5s;';
          document.documentElement.appendChild(box);
          setTimeout(function () { box.style.opacity = '0'; }, 400);
          setTimeout(function () { box.remove(); }, 950);
        }
      } catch (e) {
        // A highlight is only a hint to the person watching.
      }
      return true;
    }

    function fill(ref, text) {
      try {
        var el = state.refs.get(String(ref));
        if (!el || !el.isConnected) return { ok: false, reason: 'not_found' };
        try {
          el.focus();
        } catch (e) {
          // Focus is best effort; the selection below still applies.
        }
        var tag = el.tagName.toLowerCase();
        if (tag === 'select') {
          var want = String(text === undefined || text === null ? '' : text).trim().toLowerCase();
          var options = Array.prototype.slice.call(el.options);
          var label = function (o) { return String(o.label || o.text || '').trim(); };
          var chosen = null;
          for (var i = 0; i < options.length && !chosen; i++) {
            if (label(options[i]).toLowerCase() === want || String(options[i].value).toLowerCase() === want) {
              chosen = options[i];
            }
          }
          for (var j = 0; j < options.length && !chosen; j++) {
            if (label(options[j]).toLowerCase().indexOf(want) >= 0) chosen = options[j];
          }
          if (!chosen) return { ok: false, reason: 'no_option', options: options.slice(0, 20).map(label) };
          el.value = chosen.value;
          el.dispatchEvent(new Event('input', { bubbles: true }));
          el.dispatchEvent(new Event('change', { bubbles: true }));
          return { ok: true, chosen: label(chosen) };
        }
        if (tag === 'input' || tag === 'textarea') {
          el.select();
          return { ok: true, selected: String(el.value).length };
        }
        if (el.isContentEditable) {
          var range = document.createRange();
          range.selectNodeContents(el);
          var selection = window.getSelection();
          selection.removeAllRanges();
          selection.addRange(range);
          return { ok: true, selected: (el.textContent || '').length };
        }
        return { ok: true, selected: 0 };
      } catch (e) {
        return { ok: false, reason: 'error' };
      }
    }

    // Request counting: one up when a request starts, one down when it settles.
    function started() {
      state.net.inflight += 1;
    }
    function settled() {
      state.net.inflight = Math.max(0, state.net.inflight - 1);
      if (state.net.inflight === 0) state.net.idleSince = Date.now();
    }
    try {
      var pageFetch = window.fetch;
      if (typeof pageFetch === 'function') {
        window.fetch = function () {
          started();
          var pending;
          try {
            pending = pageFetch.apply(this, arguments);
          } catch (e) {
            settled();
            throw e;
          }
          Promise.resolve(pending).then(settled, settled);
          return pending;
        };
      }
    } catch (e) {
      // The page keeps its own fetch.
    }
    try {
      var proto = window.XMLHttpRequest && window.XMLHttpRequest.prototype;
      var pageSend = proto && proto.send;
      if (typeof pageSend === 'function') {
        proto.send = function () {
          started();
          var counted = true;
          var done = function () {
            if (!counted) return;
            counted = false;
            settled();
          };
          try {
            this.addEventListener('loadend', done);
            return pageSend.apply(this, arguments);
          } catch (e) {
            done();
            throw e;
          }
        };
      }
    } catch (e) {
      // The page keeps its own send.
    }

    window.__wmAgent = {
      version: 1,
      snapshot: function (options) {
        try {
          return snapshot(options);
        } catch (e) {
          return null;
        }
      },
      resolve: resolve,
      check: check,
      present: present,
      highlightRef: highlightRef,
      fill: fill,
      _state: state,
      _roleOf: function (el) {
        try {
          return roleOf(el);
        } catch (e) {
          return null;
        }
      },
      _name: accessibleName,
      _interactive: function (el, role) {
        try {
          return isInteractive(el, role);
        } catch (e) {
          return false;
        }
      }
    };
  } catch (e) {
    // The page never sees this script's own failures.
  }
})();
