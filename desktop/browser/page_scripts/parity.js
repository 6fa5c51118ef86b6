// The page half of the browser tools, window.__wmParity: what must live in the page (console and
// network rings, element refs, the guards against the native file picker and JavaScript dialogs)
// and the reads and actions the host asks for in one round trip each: the accessibility tree,
// find, the page text and Markdown, form fields and uploads, pointer events and page scripts.
// Installed once per document after the agent page script, whose role, name and interactivity
// rules it reuses so that both read a page alike. It never throws into the page and replaces no
// page global but the ones it wraps: console methods, fetch, XMLHttpRequest's open and send, the
// three dialogs and the file input's click and showPicker.
(function () {
  'use strict';
  try {
    if (window.__wmParity) return;

    var CONSOLE_CAP = 500;
    var NETWORK_CAP = 500;
    var TEXT_LIMIT = 2000;
    var NODE_CAP = 20000;
    var REF_PRUNE_AT = 5000;
    var CARRY_KEY = '__wmParity.v1';
    var BULLETS = '\u2022\u2022\u2022';
    var inSeatWorld = !!window.__orvexSeatWorld;

    var INTERACTIVE_SELECTOR =
      'a[href],button,input,select,textarea,[role=button],[role=link],[contenteditable=true]';
    var FIND_SELECTOR =
      'a[href],button,input,select,textarea,summary,[role],[tabindex],[contenteditable=true],' +
      'h1,h2,h3,h4,h5,h6,img,label,[aria-label]';
    var STRUCTURE = {
      h1: 'heading', h2: 'heading', h3: 'heading', h4: 'heading', h5: 'heading', h6: 'heading',
      main: 'main', header: 'banner', footer: 'contentinfo', aside: 'complementary', form: 'form',
      article: 'article', ul: 'list', ol: 'list', li: 'listitem', table: 'table', tr: 'row', td: 'cell',
      th: 'columnheader', p: 'paragraph', dialog: 'dialog', iframe: 'iframe', hr: 'separator',
      blockquote: 'blockquote', pre: 'code', label: 'label', option: 'option', fieldset: 'group',
      legend: 'legend', figure: 'figure', figcaption: 'caption'
    };
    var LEAF_ROLES = toSet([
      'heading', 'link', 'button', 'paragraph', 'cell', 'columnheader', 'option', 'label', 'legend', 'caption',
      'code', 'blockquote', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'img', 'textbox', 'searchbox',
      'combobox', 'slider', 'spinbutton', 'separator'
    ]);
    var SKIPPED_TAGS = toSet(['script', 'style', 'noscript', 'template', 'head', 'meta', 'link', 'svg', 'path', 'br']);
    var PASS_THROUGH_ROLES = toSet(['generic', 'presentation', 'none']);
    var STOP_WORDS = toSet([
      'the', 'a', 'an', 'of', 'to', 'for', 'in', 'on', 'with', 'and', 'that', 'this', 'is', 'at', 'page'
    ]);
    var SYNONYMS = {
      textbox: 'field input box text textbox entry',
      searchbox: 'search field input box searchbox bar',
      combobox: 'dropdown select menu combobox list picker',
      listbox: 'dropdown list listbox select',
      button: 'button btn',
      link: 'link anchor',
      checkbox: 'checkbox check box tick toggle',
      radio: 'radio option choice',
      'switch': 'switch toggle',
      heading: 'heading title header',
      img: 'image picture img icon logo photo',
      slider: 'slider range',
      tab: 'tab',
      menuitem: 'menu item option'
    };
    var TRUE_TEXTS = toSet(['true', 'on', 'checked', 'yes', '1']);

    function toSet(list) {
      var set = Object.create(null);
      for (var i = 0; i < list.length; i++) set[list[i]] = true;
      return set;
    }

    function now() {
      return Date.now();
    }

    function clean(text) {
      if (text === undefined || text === null) return '';
      return String(text).replace(/\s+/g, ' ').trim();
    }

    function cut(text, limit) {
      return text.length > limit ? text.slice(0, limit) : text;
    }

    function quote(text) {
      return '"' + String(text).replace(/"/g, '\\"') + '"';
    }

    // The whole part of a positive number, else the fallback.
    function positiveWhole(value, fallback) {
      var n = Number(value);
      if (!(n > 0) || !isFinite(n)) return fallback;
      var whole = Math.floor(n);
      return whole > 0 ? whole : fallback;
    }

    function tagOf(el) {
      return el && el.tagName ? String(el.tagName).toLowerCase() : '';
    }

    function isElement(node) {
      return !!node && node.nodeType === 1;
    }

    function failure(e) {
      return { error: 'internal', message: 'the page half failed: ' + errorText(e) };
    }

    function errorText(e) {
      try {
        if (e && typeof e === 'object' && 'message' in e) return String(e.message);
        return String(e);
      } catch (ignored) {
        return 'error';
      }
    }

    // ---- rings ----

    function Ring(cap) {
      this.cap = cap;
      this.clear();
    }
    Ring.prototype.push = function (value) {
      if (this.size < this.cap) {
        this.slots[(this.start + this.size) % this.cap] = value;
        this.size += 1;
      } else {
        this.slots[this.start] = value;
        this.start = (this.start + 1) % this.cap;
        this.dropped += 1;
      }
    };
    Ring.prototype.items = function () {
      var out = [];
      for (var i = 0; i < this.size; i++) out.push(this.slots[(this.start + i) % this.cap]);
      return out;
    };
    Ring.prototype.clear = function () {
      this.slots = new Array(this.cap);
      this.start = 0;
      this.size = 0;
      this.dropped = 0;
    };

    var consoleRing = new Ring(CONSOLE_CAP);
    var networkRing = new Ring(NETWORK_CAP);
    var networkClearedAt = 0;

    // ---- describing values ----

    function describe(value) {
      try {
        if (value === null) return 'null';
        var kind = typeof value;
        if (kind === 'string') return value;
        if (kind === 'number' || kind === 'boolean' || kind === 'bigint' || kind === 'undefined') return String(value);
        if (kind === 'function') return '[function ' + (value.name || 'anonymous') + ']';
        if (kind === 'symbol') return value.toString();
        if (value instanceof Error) {
          var text = value.name + ': ' + value.message;
          if (value.stack) text += '\n' + value.stack;
          return text;
        }
        if (isElement(value)) return describeElement(value);
        try {
          var json = JSON.stringify(value);
          if (json !== undefined) return json;
        } catch (e) {
          // Cyclic or otherwise unwritable: its object tag below.
        }
        return Object.prototype.toString.call(value);
      } catch (e) {
        return '[unreadable]';
      }
    }

    function describeElement(el) {
      return '<' + tagOf(el) + (el.id ? '#' + el.id : '') + '>';
    }

    function entryText(entry) {
      var text;
      if (typeof entry.text === 'string') {
        text = entry.text;
      } else {
        var parts = [];
        var args = entry.args || [];
        for (var i = 0; i < args.length; i++) parts.push(describe(args[i]));
        text = parts.join(' ');
      }
      return text.length > TEXT_LIMIT ? text.slice(0, TEXT_LIMIT) + '\u2026' : text;
    }

    // ---- console capture ----

    ['log', 'info', 'warn', 'error', 'debug'].forEach(function (level) {
      try {
        var original = console[level];
        if (typeof original !== 'function') return;
        console[level] = function () {
          try {
            consoleRing.push({ t: now(), level: level, args: Array.prototype.slice.call(arguments) });
          } catch (e) {
            // The page's own call still goes through.
          }
          return original.apply(this, arguments);
        };
      } catch (e) {
        // The page keeps this console method as it was.
      }
    });

    try {
      // Failed resource loads do not bubble to the window; what reaches it here are script errors.
      window.addEventListener('error', function (event) {
        try {
          var text = event && event.message ? String(event.message) : 'error';
          if (event && event.filename) text += ' (' + event.filename + ':' + event.lineno + ':' + event.colno + ')';
          consoleRing.push({ t: now(), level: 'exception', text: text });
        } catch (e) {
          // Nothing is recorded.
        }
      });
      window.addEventListener('unhandledrejection', function (event) {
        try {
          consoleRing.push({ t: now(), level: 'exception', text: 'Unhandled rejection: ' + describe(event.reason) });
        } catch (e) {
          // Nothing is recorded.
        }
      });
    } catch (e) {
      // No exception capture.
    }

    // ---- network capture ----

    function absolute(url) {
      try {
        return new URL(String(url), document.baseURI || location.href).href;
      } catch (e) {
        return String(url);
      }
    }

    function networkRecord(type, method, url) {
      var record = { t: now(), type: type, method: String(method || 'GET').toUpperCase(), url: absolute(url),
                     status: null, ms: null, error: null };
      networkRing.push(record);
      return record;
    }

    try {
      var pageFetch = window.fetch;
      if (typeof pageFetch === 'function') {
        window.fetch = function (input, init) {
          var record = null;
          try {
            var isRequest = typeof Request === 'function' && input instanceof Request;
            var method = init && init.method ? init.method : isRequest ? input.method : 'GET';
            record = networkRecord('fetch', method, isRequest ? input.url : input);
          } catch (e) {
            record = null;
          }
          var pending;
          try {
            pending = pageFetch.apply(this, arguments);
          } catch (e) {
            if (record) {
              record.error = errorText(e);
              record.ms = now() - record.t;
            }
            throw e;
          }
          if (record) {
            try {
              Promise.resolve(pending).then(function (response) {
                try {
                  record.status = response && typeof response.status === 'number' ? response.status : null;
                  record.ms = now() - record.t;
                } catch (e) {
                  // The record keeps what it has.
                }
              }, function (reason) {
                try {
                  record.error = errorText(reason);
                  record.ms = now() - record.t;
                } catch (e) {
                  // The record keeps what it has.
                }
              });
            } catch (e) {
              // The record keeps what it has.
            }
          }
          return pending;
        };
      }
    } catch (e) {
      // The page keeps its own fetch.
    }

    try {
      var xhrProto = window.XMLHttpRequest && window.XMLHttpRequest.prototype;
      var xhrOpened = new WeakMap();
      var pageOpen = xhrProto && xhrProto.open;
      var pageSend = xhrProto && xhrProto.send;
      if (typeof pageOpen === 'function' && typeof pageSend === 'function') {
        xhrProto.open = function (method, url) {
          try {
            xhrOpened.set(this, { method: method, url: url });
          } catch (e) {
            // This request goes unrecorded.
          }
          return pageOpen.apply(this, arguments);
        };
        xhrProto.send = function () {
          try {
            var opened = xhrOpened.get(this);
            if (opened) {
              var record = networkRecord('xhr', opened.method, opened.url);
              var xhr = this;
              xhr.addEventListener('loadend', function () {
                try {
                  var status = xhr.status;
                  record.status = status === 0 ? null : status;
                  record.ms = now() - record.t;
                  if (status === 0) record.error = 'network error';
                } catch (e) {
                  // The record keeps what it has.
                }
              });
            }
          } catch (e) {
            // This request goes unrecorded.
          }
          return pageSend.apply(this, arguments);
        };
      }
    } catch (e) {
      // The page keeps its own XMLHttpRequest.
    }

    try {
      if (window.performance && typeof performance.setResourceTimingBufferSize === 'function') {
        performance.setResourceTimingBufferSize(NETWORK_CAP);
      }
    } catch (e) {
      // The engine's default buffer stays.
    }

    function timingRecords() {
      var out = [];
      try {
        if (!window.performance || typeof performance.getEntriesByType !== 'function') return out;
        var origin = performance.timeOrigin || 0;
        var statusOf = function (entry) {
          return typeof entry.responseStatus === 'number' && entry.responseStatus > 0 ? entry.responseStatus : null;
        };
        performance.getEntriesByType('navigation').forEach(function (entry) {
          out.push({ t: Math.round(origin + entry.startTime), type: 'document', method: 'GET', url: entry.name,
                     status: statusOf(entry), ms: entry.duration > 0 ? Math.round(entry.duration) : null, error: null });
        });
        performance.getEntriesByType('resource').forEach(function (entry) {
          var type = entry.initiatorType;
          if (type === 'fetch' || type === 'xmlhttprequest') return;
          out.push({ t: Math.round(origin + entry.startTime), type: type || 'other', method: 'GET', url: entry.name,
                     status: statusOf(entry), ms: Math.round(entry.duration), error: null });
        });
      } catch (e) {
        // Only the ring's records.
      }
      return out;
    }

    // ---- carry-over across same-origin navigations ----

    function carryOut() {
      try {
        var consoleEntries = consoleRing.items().map(function (entry) {
          return { t: entry.t, level: entry.level, text: entryText(entry) };
        });
        var records = networkRing.items().filter(function (record) {
          return record.t >= networkClearedAt;
        }).slice(-NETWORK_CAP);
        window.sessionStorage.setItem(CARRY_KEY, JSON.stringify({ console: consoleEntries, network: records }));
      } catch (e) {
        // Nothing is carried.
      }
    }

    function carryIn() {
      try {
        var stored = window.sessionStorage.getItem(CARRY_KEY);
        if (stored === null) return;
        window.sessionStorage.removeItem(CARRY_KEY);
        var carried = JSON.parse(stored);
        if (carried && Array.isArray(carried.console)) {
          carried.console.forEach(function (entry) {
            if (entry && typeof entry.text === 'string') {
              consoleRing.push({ t: Number(entry.t) || 0, level: String(entry.level), text: entry.text });
            }
          });
        }
        if (carried && Array.isArray(carried.network)) {
          carried.network.forEach(function (record) {
            if (record && typeof record.url === 'string') {
              networkRing.push({ t: Number(record.t) || 0, type: String(record.type), method: String(record.method),
                                 url: record.url, status: typeof record.status === 'number' ? record.status : null,
                                 ms: typeof record.ms === 'number' ? record.ms : null,
                                 error: typeof record.error === 'string' ? record.error : null });
            }
          });
        }
      } catch (e) {
        // Nothing is carried in.
      }
    }

    if (!inSeatWorld) {
      carryIn();
      try {
        window.addEventListener('pagehide', carryOut);
      } catch (e) {
        // Nothing is carried out.
      }
    }

    function readConsole(options) {
      options = options || {};
      var since = Math.max(0, Number(options.since) || 0);
      var pattern = null;
      if (options.pattern !== undefined && options.pattern !== null && options.pattern !== '') {
        try {
          pattern = new RegExp(String(options.pattern), 'i');
        } catch (e) {
          return { error: 'invalid_args', message: 'pattern is not a regular expression: ' + errorText(e) };
        }
      }
      var limit = positiveWhole(options.limit, 100);
      var matches = [];
      consoleRing.items().forEach(function (entry) {
        if (entry.t < since) return;
        if (options.onlyErrors && entry.level !== 'error' && entry.level !== 'exception') return;
        var text = entryText(entry);
        if (pattern && !pattern.test(text) && !pattern.test(entry.level)) return;
        matches.push({ level: entry.level, text: text, at: entry.t });
      });
      var dropped = consoleRing.dropped;
      if (options.clear) consoleRing.clear();
      return { origin: location.origin, url: location.href, total: matches.length,
               messages: matches.slice(Math.max(0, matches.length - limit)), dropped: dropped };
    }

    function readNetwork(options) {
      options = options || {};
      var since = Math.max(networkClearedAt, Number(options.since) || 0);
      var pattern = options.urlPattern !== undefined && options.urlPattern !== null ? String(options.urlPattern) : '';
      var limit = positiveWhole(options.limit, 100);
      var records = networkRing.items().concat(timingRecords());
      var order = records.map(function (record, i) { return { record: record, i: i }; });
      order.sort(function (a, b) { return a.record.t - b.record.t || a.i - b.i; });
      var matches = [];
      order.forEach(function (item) {
        var record = item.record;
        if (record.t < since) return;
        if (pattern && String(record.url).indexOf(pattern) < 0) return;
        matches.push({ t: record.t, type: record.type, method: record.method, url: record.url,
                       status: record.status, ms: record.ms === null ? null : Math.round(record.ms),
                       error: record.error });
      });
      var dropped = networkRing.dropped;
      if (options.clear) {
        networkRing.clear();
        networkClearedAt = now();
      }
      return { origin: location.origin, url: location.href, total: matches.length,
               requests: matches.slice(Math.max(0, matches.length - limit)), dropped: dropped };
    }

    // ---- refs ----

    var refBase = (1 + Math.floor(Math.random() * 998)) * 1000;
    var refNext = refBase;
    var refOfElement = new WeakMap();
    var elementOfRef = new Map();
    var pruneAt = REF_PRUNE_AT;

    function refOf(el) {
      var ref = refOfElement.get(el);
      if (ref !== undefined && elementOfRef.has(ref)) return ref;
      ref = 'ref_' + refNext;
      refNext += 1;
      refOfElement.set(el, ref);
      elementOfRef.set(ref, typeof WeakRef === 'function' ? new WeakRef(el) : { deref: function () { return el; } });
      if (elementOfRef.size > pruneAt) prune();
      return ref;
    }

    // Past 5000 refs the ones whose element is gone or out of the document are dropped. When most
    // are still in use the next pass waits for the map to double, so a large read is not slowed
    // by a pass per new ref.
    function prune() {
      elementOfRef.forEach(function (weak, ref) {
        var el = weak.deref();
        if (!el || !el.isConnected) elementOfRef.delete(ref);
      });
      pruneAt = Math.max(REF_PRUNE_AT, elementOfRef.size * 2);
    }

    function elementOf(ref) {
      if (ref === undefined || ref === null) return null;
      var weak = elementOfRef.get(String(ref));
      if (!weak) return null;
      var el = weak.deref();
      return el && el.isConnected ? el : null;
    }

    // ---- roles, names, interactivity, visibility ----

    function agent() {
      var a = window.__wmAgent;
      return a && typeof a === 'object' ? a : null;
    }

    function roleOf(el) {
      var a = agent();
      if (a && typeof a._roleOf === 'function') {
        var given = a._roleOf(el);
        if (given) return String(given);
      }
      var tag = tagOf(el);
      if (tag === 'img') {
        var alt = el.getAttribute('alt');
        return alt !== null && alt.trim() === '' ? null : 'img';
      }
      if (tag === 'section' && clean(el.getAttribute('aria-label'))) return 'region';
      return Object.prototype.hasOwnProperty.call(STRUCTURE, tag) ? STRUCTURE[tag] : null;
    }

    function innerTextOf(el) {
      var text = el.innerText;
      if (text === undefined || text === null) text = el.textContent;
      return text;
    }

    function nameOf(el, role) {
      var name = '';
      try {
        if (role === 'img') {
          name = clean(el.getAttribute('alt')) || clean(el.getAttribute('aria-label')) || clean(el.getAttribute('title'));
        } else if (!LEAF_ROLES[role]) {
          name = clean(el.getAttribute('aria-label')) || clean(el.getAttribute('title'));
        } else {
          var a = agent();
          if (a && typeof a._name === 'function') name = clean(a._name(el, role));
          else name = clean(el.getAttribute('aria-label')) || clean(innerTextOf(el));
          // The agent names an unlabelled field by its value; a password's value is never shown.
          if (name && isPassword(el) && name === cut(clean(el.value), 160)) name = clean(el.getAttribute('title'));
        }
      } catch (e) {
        name = '';
      }
      return cut(name, 160);
    }

    function isInteractive(el, role) {
      var a = agent();
      if (a && typeof a._interactive === 'function') return !!a._interactive(el, role);
      try {
        return el.matches(INTERACTIVE_SELECTOR);
      } catch (e) {
        return false;
      }
    }

    function isVisible(el) {
      try {
        if (typeof el.checkVisibility === 'function') {
          return el.checkVisibility({ checkVisibilityCSS: true, visibilityProperty: true });
        }
      } catch (e) {
        // The size test below.
      }
      return el.offsetWidth > 0 || el.offsetHeight > 0 || el.getClientRects().length > 0;
    }

    function boundsOf(el) {
      var r = el.getBoundingClientRect();
      return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };
    }

    // ---- the tree ----

    function optionLabel(option) {
      return clean(option.label || option.text);
    }

    function lineOf(el, role) {
      var line = role;
      var name = nameOf(el, role);
      if (name) line += ' ' + quote(name);
      line += ' [' + refOf(el) + ']';
      var tag = tagOf(el);
      if (role === 'heading' && /^h[1-6]$/.test(tag)) line += ' level=' + tag.charAt(1);
      if (role === 'link') {
        var href = typeof el.href === 'string' && el.href ? el.href : el.getAttribute('href');
        if (href) line += ' href=' + quote(cut(String(href), 160));
      }
      if (tag === 'input') {
        var type = String(el.type || 'text').toLowerCase();
        if (type !== 'text') line += ' type=' + type;
        if (type === 'checkbox' || type === 'radio') {
          line += el.checked ? ' checked' : ' unchecked';
        } else if (type === 'password' && el.value) {
          line += ' value=' + quote(BULLETS);
        } else if (type !== 'file') {
          line += ' value=' + quote(cut(String(el.value), 120));
        }
      } else if (tag === 'textarea') {
        line += ' ' + quote(cut(String(el.value), 120));
      } else if (tag === 'select') {
        var labels = [];
        for (var i = 0; i < el.options.length; i++) {
          if (el.options[i].selected) labels.push(optionLabel(el.options[i]));
        }
        line += ' ' + quote(labels.join(', '));
      }
      var placeholder = el.getAttribute('placeholder');
      if (placeholder) line += ' placeholder=' + quote(cut(placeholder, 80));
      if (el.disabled === true || el.getAttribute('aria-disabled') === 'true') line += ' disabled';
      if (el.required === true || el.getAttribute('aria-required') === 'true') line += ' required';
      var expanded = el.getAttribute('aria-expanded');
      if (expanded !== null) line += ' expanded=' + expanded;
      return line;
    }

    function readPage(options) {
      options = options || {};
      var onlyInteractive = options.filter === 'interactive';
      var depthLimit = positiveWhole(options.depth, 15);
      var charLimit = positiveWhole(options.maxChars, 50000);
      var root;
      if (options.refId !== undefined && options.refId !== null && options.refId !== '') {
        root = elementOf(options.refId);
        if (!root) return { error: 'stale_ref', ref: String(options.refId) };
      } else {
        root = document.body || document.documentElement;
      }
      var lines = [];
      var chars = 0;
      var nodes = 0;
      var truncated = false;

      function emit(line) {
        if (chars + line.length + 1 > charLimit) {
          truncated = true;
          return false;
        }
        lines.push(line);
        chars += line.length + 1;
        return true;
      }

      function indent(depth) {
        return new Array(depth + 1).join('  ') + '- ';
      }

      function childrenOf(node) {
        var list = [];
        if (node.shadowRoot) {
          for (var s = node.shadowRoot.firstChild; s; s = s.nextSibling) list.push(s);
        }
        for (var c = node.firstChild; c; c = c.nextSibling) list.push(c);
        return list;
      }

      function walk(node, depth) {
        var children = childrenOf(node);
        for (var i = 0; i < children.length && !truncated; i++) {
          var child = children[i];
          nodes += 1;
          if (nodes > NODE_CAP) {
            truncated = true;
            return;
          }
          if (child.nodeType === 3) {
            if (onlyInteractive || depth >= depthLimit) continue;
            var text = clean(child.nodeValue);
            if (text) emit(indent(depth) + 'text ' + quote(cut(text, 300)));
            continue;
          }
          if (!isElement(child)) continue;
          if (SKIPPED_TAGS[tagOf(child)] || child.getAttribute('aria-hidden') === 'true') continue;
          var role = null;
          try {
            role = roleOf(child);
          } catch (e) {
            role = null;
          }
          if (onlyInteractive) {
            if (role && isInteractive(child, role) && isVisible(child)) {
              if (!emit('- ' + lineOf(child, role))) return;
            }
            walk(child, depth);
            continue;
          }
          if (!role || PASS_THROUGH_ROLES[role]) {
            walk(child, depth);
            continue;
          }
          if (depth >= depthLimit) continue;
          if (!emit(indent(depth) + lineOf(child, role))) return;
          if (!LEAF_ROLES[role] || child.querySelector(INTERACTIVE_SELECTOR)) walk(child, depth + 1);
        }
      }

      if (root) walk(root, 0);
      var tree = lines.join('\n');
      if (truncated) {
        tree += (tree ? '\n' : '') + '[Truncated at ' + chars + ' characters (maxChars ' + charLimit + ', ' + nodes +
          ' nodes visited). Read one part with refId, lower depth, or use filter: "interactive".]';
      }
      return { url: location.href, title: document.title, tree: tree, truncated: truncated, chars: chars,
               nodes: nodes };
    }

    // ---- find ----

    function find(options) {
      var query = clean(options && options.query).toLowerCase();
      var words = query.split(/[^a-z0-9@._-]+/).filter(function (word) {
        return word !== '' && !STOP_WORDS[word];
      });
      if (words.length === 0) {
        return { error: 'invalid_args', message: 'find needs a query, such as "search bar"' };
      }
      var need = Math.max(1, Math.ceil(0.6 * words.length));
      var all = document.querySelectorAll(FIND_SELECTOR);
      var found = [];
      for (var i = 0; i < all.length && i < NODE_CAP; i++) {
        var el = all[i];
        try {
          var role = roleOf(el);
          if (!role || !isVisible(el)) continue;
          var name = nameOf(el, role);
          var tag = tagOf(el);
          var type = el.getAttribute('type') || '';
          var parts = [role, SYNONYMS[role] || '', tag, type];
          if (tag === 'input' && String(el.type).toLowerCase() === 'file') parts.push('file upload attach');
          parts.push(name, el.getAttribute('placeholder') || '', el.getAttribute('aria-label') || '',
                     el.getAttribute('title') || '', el.getAttribute('name') || '', el.id || '');
          if (!LEAF_ROLES[role]) parts.push(clean(innerTextOf(el)).slice(0, 200));
          var haystack = parts.join(' ').toLowerCase();
          var hits = 0;
          for (var w = 0; w < words.length; w++) {
            if (haystack.indexOf(words[w]) >= 0) hits += 1;
          }
          if (hits < need) continue;
          var score = hits + (name.toLowerCase().indexOf(query) >= 0 ? 1 : 0);
          found.push({ el: el, role: role, name: name, hits: hits, score: score, order: i });
        } catch (e) {
          // An element whose tests throw is passed over.
        }
      }
      var complete = found.filter(function (c) { return c.hits === words.length; });
      if (complete.length > 0) found = complete;
      found.sort(function (a, b) { return b.score - a.score || a.order - b.order; });
      var matches = found.slice(0, 21).map(function (c) {
        return { ref: refOf(c.el), role: c.role, name: c.name, bounds: boundsOf(c.el) };
      });
      return { total: found.length, matches: matches };
    }

    // ---- page text and Markdown ----

    // The element whose text the page text is, with that text: the main, role=main or article
    // element with the longest text, else the body. The engine's text of a large page is costly,
    // so each candidate's is taken once and the chosen one's is kept.
    function textRoot() {
      var best = null;
      var bestText = '';
      var all = document.querySelectorAll('main,[role=main],article');
      for (var i = 0; i < all.length; i++) {
        var text = String(innerTextOf(all[i]) || '');
        if (best === null || text.length > bestText.length) {
          best = all[i];
          bestText = text;
        }
      }
      if (best && bestText.trim().length >= 50) return { root: best, text: bestText };
      var body = document.body || document.documentElement;
      return { root: body, text: null };
    }

    function plainText(root, known) {
      var text = known !== null && known !== undefined ? known : String(innerTextOf(root) || '');
      return text.replace(/[ \t]+\n/g, '\n').replace(/\n{3,}/g, '\n\n').trim();
    }

    function slice(text, offsetGiven, max) {
      var offset = Math.floor(Number(offsetGiven));
      if (!(offset > 0)) offset = 0;
      if (offset > text.length) offset = text.length;
      var piece = text.slice(offset, offset + max);
      if (offset + piece.length < text.length) {
        var lineBreak = piece.lastIndexOf('\n');
        var space = piece.lastIndexOf(' ');
        if (lineBreak >= 0 && lineBreak >= 0.7 * max) piece = piece.slice(0, lineBreak + 1);
        else if (space >= 0 && space >= 0.7 * max) piece = piece.slice(0, space + 1);
      }
      var end = offset + piece.length;
      var more = end < text.length;
      return { text: piece, offset: offset, nextOffset: more ? end : null, truncated: more, chars: text.length };
    }

    function withSlice(answer, sliced) {
      answer.text = sliced.text;
      answer.offset = sliced.offset;
      answer.nextOffset = sliced.nextOffset;
      answer.truncated = sliced.truncated;
      answer.chars = sliced.chars;
      return answer;
    }

    function pageText(options) {
      options = options || {};
      var chosen = textRoot();
      var answer = { url: location.href, title: document.title, source: tagOf(chosen.root) };
      return withSlice(answer, slice(plainText(chosen.root, chosen.text), options.offset,
                                     positiveWhole(options.maxChars, 100000)));
    }

    function markdownOf(root) {
      function inline(node) {
        var out = '';
        for (var c = node.firstChild; c; c = c.nextSibling) out += render(c, 0);
        return out.replace(/[ \t]*\n[ \t]*/g, ' ').replace(/\s+/g, ' ').trim();
      }
      function block(text) {
        return text ? '\n\n' + text + '\n\n' : '';
      }
      function list(el, level) {
        var out = '';
        var number = 1;
        var ordered = tagOf(el) === 'ol';
        for (var c = el.firstElementChild; c; c = c.nextElementSibling) {
          if (tagOf(c) !== 'li') continue;
          var own = '';
          var nested = '';
          for (var n = c.firstChild; n; n = n.nextSibling) {
            var t = isElement(n) ? tagOf(n) : '';
            if (t === 'ul' || t === 'ol') nested += list(n, level + 1);
            else own += render(n, level);
          }
          own = own.replace(/\s+/g, ' ').trim();
          out += new Array(level + 1).join('  ') + (ordered ? number + '. ' : '- ') + own + '\n' + nested;
          number += 1;
        }
        return out;
      }
      function table(el) {
        var rows = [];
        var all = el.querySelectorAll('tr');
        for (var r = 0; r < all.length; r++) {
          var cells = [];
          for (var c = all[r].firstElementChild; c; c = c.nextElementSibling) {
            var t = tagOf(c);
            if (t === 'td' || t === 'th') cells.push(inline(c).replace(/\|/g, '\\|'));
          }
          if (cells.length === 0) continue;
          rows.push('| ' + cells.join(' | ') + ' |');
          if (rows.length === 1) rows.push('|' + cells.map(function () { return ' --- '; }).join('|') + '|');
        }
        return rows.join('\n');
      }
      function render(node, level) {
        if (node.nodeType === 3) return String(node.nodeValue).replace(/\s+/g, ' ');
        if (!isElement(node)) return '';
        var tag = tagOf(node);
        if (tag === 'br') return '\n';
        if (SKIPPED_TAGS[tag] || node.getAttribute('aria-hidden') === 'true') return '';
        if (node.hidden) return '';
        var m = /^h([1-6])$/.exec(tag);
        if (m) {
          var heading = inline(node);
          return heading ? block(new Array(Number(m[1]) + 1).join('#') + ' ' + heading) : '';
        }
        switch (tag) {
          case 'p':
            return block(inline(node));
          case 'ul':
          case 'ol':
            return block(list(node, 0).replace(/\n+$/, ''));
          case 'table':
            return block(table(node));
          case 'pre':
            return block('```\n' + String(node.textContent).replace(/\n+$/, '') + '\n```');
          case 'hr':
            return '\n\n---\n\n';
          case 'blockquote': {
            var inner = children(node).trim();
            return inner ? block(inner.split('\n').map(function (l) { return '> ' + l; }).join('\n')) : '';
          }
          case 'strong':
          case 'b': {
            var bold = inline(node);
            return bold ? '**' + bold + '**' : '';
          }
          case 'em':
          case 'i': {
            var italic = inline(node);
            return italic ? '*' + italic + '*' : '';
          }
          case 'code':
            return '`' + String(node.textContent) + '`';
          case 'a': {
            var label = inline(node);
            if (!node.hasAttribute('href')) return label;
            return label ? '[' + label + '](' + refOf(node) + ')' : '';
          }
          case 'img':
            return '';
          default: {
            var body = children(node);
            var display = '';
            try {
              display = window.getComputedStyle(node).display || '';
            } catch (e) {
              display = '';
            }
            if (display === 'none') return '';
            return display.indexOf('inline') === 0 ? body : '\n' + body + '\n';
          }
        }
      }
      function children(node) {
        var out = '';
        for (var c = node.firstChild; c; c = c.nextSibling) out += render(c, 0);
        return out.replace(/\n[ \t]+\n/g, '\n\n').replace(/\n{3,}/g, '\n\n');
      }
      return children(root)
        .replace(/[ \t]+\n/g, '\n')
        .replace(/^ (?! )/gm, '')
        .replace(/\n{3,}/g, '\n\n')
        .trim();
    }

    function pageMarkdown(options) {
      options = options || {};
      var chosen = textRoot();
      var root = chosen.root;
      var plain = plainText(root, chosen.text);
      var markdown = '';
      try {
        markdown = markdownOf(root);
      } catch (e) {
        markdown = '';
      }
      var answer = { url: location.href, title: document.title, source: tagOf(root) };
      var max = positiveWhole(options.maxChars, 100000);
      if (!markdown || (plain.length > 200 && markdown.length < plain.length / 2)) {
        withSlice(answer, slice(plain, options.offset, max));
        answer.fallback = 'text';
        return answer;
      }
      return withSlice(answer, slice(markdown, options.offset, max));
    }

    // ---- acting ----

    function clamp(v, low, high) {
      return Math.min(Math.max(v, low), high);
    }

    function isFileInput(el) {
      return isElement(el) && tagOf(el) === 'input' && String(el.type).toLowerCase() === 'file';
    }

    function isFileTarget(el) {
      if (!isElement(el)) return false;
      if (isFileInput(el)) return true;
      var label = tagOf(el) === 'label' ? el : el.closest ? el.closest('label') : null;
      return !!label && isFileInput(label.control);
    }

    function point(ref) {
      var el = elementOf(ref);
      if (!el) return { error: 'stale_ref', ref: String(ref) };
      var r = el.getBoundingClientRect();
      if (r.top < 0 || r.left < 0 || r.bottom > window.innerHeight || r.right > window.innerWidth) {
        try {
          el.scrollIntoView({ block: 'center', inline: 'center' });
        } catch (e) {
          // The point below is where the element is now.
        }
        r = el.getBoundingClientRect();
      }
      return {
        x: Math.round(clamp(r.left + r.width / 2, 1, window.innerWidth - 1)),
        y: Math.round(clamp(r.top + r.height / 2, 1, window.innerHeight - 1)),
        bounds: boundsOf(el),
        file: isFileTarget(el),
        tag: tagOf(el)
      };
    }

    function elementAt(x, y) {
      var el = document.elementFromPoint(Number(x), Number(y));
      return isElement(el) ? el : null;
    }

    function pickerAt(x, y) {
      var el = elementAt(x, y);
      return { file: isFileTarget(el), tag: el ? tagOf(el) : null };
    }

    function scrollTo(ref) {
      var el = elementOf(ref);
      if (!el) return { error: 'stale_ref', ref: String(ref) };
      try {
        el.scrollIntoView({ block: 'center', inline: 'nearest' });
      } catch (e) {
        // The bounds say where it is.
      }
      return { ref: String(ref), bounds: boundsOf(el) };
    }

    // ---- picker guard and dialogs ----

    var picker = { armedUntil: 0, refused: 0 };
    var dialogs = { seq: 0, last: null };
    var runningScripts = 0;

    function armed() {
      return now() < picker.armedUntil;
    }

    try {
      var inputProto = window.HTMLInputElement && HTMLInputElement.prototype;
      ['click', 'showPicker'].forEach(function (method) {
        var original = inputProto && inputProto[method];
        if (typeof original !== 'function') return;
        inputProto[method] = function () {
          try {
            if (armed() && isFileInput(this)) {
              picker.refused += 1;
              return undefined;
            }
          } catch (e) {
            // The call goes through.
          }
          return original.apply(this, arguments);
        };
      });
      window.addEventListener('click', function (event) {
        try {
          if (armed() && isFileTarget(event.target)) {
            event.preventDefault();
            picker.refused += 1;
          }
        } catch (e) {
          // The click goes through.
        }
      }, true);
    } catch (e) {
      // No picker guard.
    }

    function state() {
      return { dialogs: dialogs.seq, lastDialog: dialogs.last, pickers: picker.refused, url: location.href };
    }

    function arm(ms) {
      var n = Number(ms);
      if (isNaN(n) || n === 0) n = 1500;
      picker.armedUntil = now() + clamp(n, 0, 5000);
      return state();
    }

    ['alert', 'confirm', 'prompt'].forEach(function (kind) {
      try {
        var original = window[kind];
        if (typeof original !== 'function') return;
        window[kind] = function (message) {
          try {
            dialogs.seq += 1;
            dialogs.last = { type: kind, message: cut(clean(message === undefined ? '' : message), 300), at: now() };
          } catch (e) {
            // The dialog still counts for the page.
          }
          if (runningScripts > 0) throw new Error('wm: ' + kind + '() is refused while an agent script runs');
          return original.apply(window, arguments);
        };
      } catch (e) {
        // The page keeps this dialog as it was.
      }
    });

    // ---- scripts ----

    var jobs = new Map();
    var jobSeq = 0;

    function plain(value) {
      try {
        if (value === undefined) return null;
        if (typeof value === 'function') return '[function ' + (value.name || 'anonymous') + ']';
        if (typeof value === 'bigint') return value.toString();
        if (isElement(value)) return describeElement(value);
        var json;
        try {
          json = JSON.stringify(value);
        } catch (e) {
          return String(value);
        }
        if (json === undefined) return String(value);
        if (json.length > 200000) return json.slice(0, 200000) + '\u2026';
        return JSON.parse(json);
      } catch (e) {
        return '[unreadable]';
      }
    }

    function scriptError(e) {
      if (e instanceof Error) return e.name + ': ' + e.message;
      return describe(e);
    }

    function start(fn) {
      jobSeq += 1;
      var id = jobSeq;
      if (typeof fn !== 'function') return { id: id, done: true, ok: false, error: 'the script is not a function' };
      runningScripts += 1;
      var value;
      try {
        value = fn.call(window);
      } catch (e) {
        runningScripts -= 1;
        return { id: id, done: true, ok: false, error: scriptError(e) };
      }
      var thenable = false;
      try {
        thenable = value !== null && (typeof value === 'object' || typeof value === 'function') &&
          typeof value.then === 'function';
      } catch (e) {
        thenable = false;
      }
      if (!thenable) {
        runningScripts -= 1;
        return { id: id, done: true, ok: true, value: plain(value) };
      }
      var job = { id: id, done: false, ok: null, value: null, error: null };
      jobs.set(id, job);
      var settled = false;
      var settle = function (ok, result) {
        if (settled) return;
        settled = true;
        runningScripts -= 1;
        job.done = true;
        job.ok = ok;
        if (ok) job.value = plain(result);
        else job.error = scriptError(result);
      };
      try {
        Promise.resolve(value).then(function (v) { settle(true, v); }, function (e) { settle(false, e); });
      } catch (e) {
        settle(false, e);
      }
      return { id: id, done: false };
    }

    function poll(id) {
      var job = jobs.get(Number(id));
      if (!job) return { id: id, done: true, ok: false, error: 'that script is no longer known to the page' };
      if (!job.done) return { id: job.id, done: false };
      jobs.delete(job.id);
      return job.ok ? { id: job.id, done: true, ok: true, value: job.value }
                    : { id: job.id, done: true, ok: false, error: job.error };
    }

    // ---- typing and fields ----

    function focusedElement() {
      var el = document.activeElement;
      while (el && el.shadowRoot && el.shadowRoot.activeElement) el = el.shadowRoot.activeElement;
      return el;
    }

    function isPassword(el) {
      return tagOf(el) === 'input' && String(el.type).toLowerCase() === 'password';
    }

    function nativeValueSetter(el) {
      var proto = tagOf(el) === 'textarea' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      var descriptor = Object.getOwnPropertyDescriptor(proto, 'value');
      return descriptor && descriptor.set;
    }

    function setValue(el, value) {
      var setter = nativeValueSetter(el);
      if (setter) setter.call(el, value);
      else el.value = value;
    }

    function fire(el, type) {
      el.dispatchEvent(new Event(type, { bubbles: true }));
    }

    function typeText(text, allowPassword) {
      text = text === undefined || text === null ? '' : String(text);
      var el = focusedElement();
      if (!el || el === document.body || el === document.documentElement) return { ok: false, reason: 'no_focus' };
      var tag = tagOf(el);
      if (tag === 'input' || tag === 'textarea') {
        if (isPassword(el) && !allowPassword) return { ok: false, reason: 'password' };
        var value = String(el.value);
        var from = value.length;
        var to = value.length;
        try {
          if (typeof el.selectionStart === 'number' && typeof el.selectionEnd === 'number') {
            from = el.selectionStart;
            to = el.selectionEnd;
          }
        } catch (e) {
          // Inputs without a selection take the text at the end.
        }
        setValue(el, value.slice(0, from) + text + value.slice(to));
        try {
          el.setSelectionRange(from + text.length, from + text.length);
        } catch (e) {
          // Inputs without a caret.
        }
        el.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: text }));
        return { ok: true, into: tag };
      }
      if (el.isContentEditable) {
        document.execCommand('insertText', false, text);
        return { ok: true, into: 'contenteditable' };
      }
      return { ok: false, reason: 'not_editable', tag: tag };
    }

    function truth(value) {
      if (value === true || value === 1) return true;
      return typeof value === 'string' && TRUE_TEXTS[value.toLowerCase()] === true;
    }

    function chooseOptions(el, value) {
      var wanted = Array.isArray(value) ? value : [value];
      var options = Array.prototype.slice.call(el.options);
      var hits = [];
      for (var w = 0; w < wanted.length; w++) {
        var want = wanted[w] === undefined || wanted[w] === null ? '' : String(wanted[w]);
        var lower = want.toLowerCase();
        var hit = null;
        var tests = [
          function (o) { return o.value === want; },
          function (o) { return optionLabel(o) === want; },
          function (o) { return optionLabel(o).toLowerCase() === lower; },
          function (o) { return optionLabel(o).toLowerCase().indexOf(lower) >= 0; }
        ];
        for (var t = 0; t < tests.length && !hit; t++) {
          for (var i = 0; i < options.length && !hit; i++) {
            if (tests[t](options[i])) hit = options[i];
          }
        }
        if (!hit) return { ok: false, reason: 'no_option', options: options.slice(0, 30).map(optionLabel) };
        hits.push(hit);
      }
      if (el.multiple) {
        options.forEach(function (o) { o.selected = hits.indexOf(o) >= 0; });
      } else if (hits.length > 0) {
        hits[0].selected = true;
      }
      fire(el, 'input');
      fire(el, 'change');
      var selected = options.filter(function (o) { return o.selected; }).map(optionLabel);
      return { ok: true, selected: selected };
    }

    function setField(ref, value, allowPassword) {
      var el = elementOf(ref);
      if (!el) return { ok: false, reason: 'stale_ref' };
      if (tagOf(el) === 'label' && el.control) el = el.control;
      try {
        el.focus({ preventScroll: true });
      } catch (e) {
        // Focus is a courtesy to the page's own listeners.
      }
      var tag = tagOf(el);
      if (tag === 'input') {
        var type = String(el.type).toLowerCase();
        if (type === 'file') return { ok: false, reason: 'file_input' };
        if (type === 'password' && !allowPassword) return { ok: false, reason: 'password' };
        if (type === 'submit' || type === 'button' || type === 'reset' || type === 'image') {
          return { ok: false, reason: 'not_a_field', tag: tag, type: type };
        }
        if (type === 'checkbox' || type === 'radio') {
          var want = truth(value);
          if (el.checked !== want) {
            el.checked = want;
            fire(el, 'input');
            fire(el, 'change');
          }
          return { ok: true, type: type, checked: el.checked };
        }
      }
      if (tag === 'input' || tag === 'textarea') {
        setValue(el, value === undefined || value === null ? '' : String(value));
        fire(el, 'input');
        fire(el, 'change');
        var shown = isPassword(el) ? BULLETS : tag === 'textarea' ? String(el.value).slice(0, 200) : String(el.value);
        return { ok: true, value: shown };
      }
      if (tag === 'select') return chooseOptions(el, value);
      if (el.isContentEditable) {
        el.textContent = value === undefined || value === null ? '' : String(value);
        el.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText' }));
        return { ok: true, value: String(el.textContent).slice(0, 200) };
      }
      var role = null;
      try {
        role = roleOf(el);
      } catch (e) {
        role = null;
      }
      return { ok: false, reason: 'not_a_field', tag: tag, role: role };
    }

    // ---- uploads ----

    var staged = new Map();

    function stage(id, piece) {
      var key = String(id);
      staged.set(key, (staged.get(key) || '') + String(piece === undefined || piece === null ? '' : piece));
      return true;
    }

    function filesOf(list) {
      var files = [];
      for (var i = 0; i < list.length; i++) {
        var spec = list[i] || {};
        var key = String(spec.stage);
        if (!staged.has(key)) return { missing: key };
        var text = staged.get(key);
        staged.delete(key);
        var binary = atob(text);
        var bytes = new Uint8Array(binary.length);
        for (var b = 0; b < binary.length; b++) bytes[b] = binary.charCodeAt(b);
        files.push(new File([bytes], String(spec.name === undefined ? 'file' : spec.name),
                            { type: spec.type ? String(spec.type) : 'application/octet-stream' }));
      }
      return { files: files };
    }

    function setFiles(options) {
      options = options || {};
      var made = filesOf(Array.isArray(options.files) ? options.files : []);
      if (made.missing !== undefined) return { ok: false, reason: 'missing_stage', stage: made.missing };
      var transfer = new DataTransfer();
      made.files.forEach(function (file) { transfer.items.add(file); });
      var names = made.files.map(function (file) { return file.name; });
      if (options.ref !== undefined && options.ref !== null) {
        var el = elementOf(options.ref);
        if (!el) return { ok: false, reason: 'stale_ref' };
        if (!isFileInput(el)) {
          var label = tagOf(el) === 'label' ? el : el.closest('label');
          if (label && isFileInput(label.control)) el = label.control;
        }
        if (!isFileInput(el)) return { ok: false, reason: 'not_file_input', tag: tagOf(el) };
        el.files = transfer.files;
        fire(el, 'input');
        fire(el, 'change');
        return { ok: true, files: names, into: 'input' };
      }
      var target = elementAt(options.x, options.y);
      if (!target) return { ok: false, reason: 'nothing_at_point' };
      ['dragenter', 'dragover', 'drop'].forEach(function (type) {
        var init = { bubbles: true, cancelable: true, clientX: Number(options.x), clientY: Number(options.y) };
        var event;
        try {
          init.dataTransfer = transfer;
          event = new DragEvent(type, init);
        } catch (e) {
          event = new Event(type, init);
        }
        if (event.dataTransfer !== transfer) {
          try {
            Object.defineProperty(event, 'dataTransfer', { value: transfer });
          } catch (e) {
            // The page reads what the engine gave.
          }
        }
        target.dispatchEvent(event);
      });
      return { ok: true, files: names, into: tagOf(target) };
    }

    // ---- pointer and links ----

    function pointer(options) {
      options = options || {};
      var x = Number(options.x);
      var y = Number(options.y);
      var el = elementAt(x, y);
      if (!el) return { ok: false, reason: 'nothing_at_point' };
      var count = clamp(Math.floor(Number(options.count)) || 1, 1, 3);
      var names = { left: 0, middle: 1, right: 2 };
      var button = typeof options.button === 'number' ? clamp(Math.floor(options.button), 0, 2)
        : Object.prototype.hasOwnProperty.call(names, options.button) ? names[options.button] : 0;
      var held = button === 0 ? 1 : button === 1 ? 4 : 2;
      var mods = options.mods;
      var modText = Array.isArray(mods) ? mods.join(' ').toLowerCase() : String(mods || '').toLowerCase();
      var has = function (name) { return new RegExp('(^|[^a-z])' + name + '([^a-z]|$)').test(modText); };
      var flags = { ctrlKey: has('ctrl'), shiftKey: has('shift'), altKey: has('alt'), metaKey: has('meta') };
      var init = function (detail, buttons) {
        var out = { bubbles: true, cancelable: true, composed: true, view: window, clientX: x, clientY: y,
                    screenX: x + (window.screenX || 0), screenY: y + (window.screenY || 0), button: button,
                    buttons: buttons, detail: detail, pointerId: 1, pointerType: 'mouse', isPrimary: true };
        for (var key in flags) out[key] = flags[key];
        return out;
      };
      var pointerEvent = function (type, detail, buttons) {
        try {
          return new PointerEvent(type, init(detail, buttons));
        } catch (e) {
          return new MouseEvent(type, init(detail, buttons));
        }
      };
      for (var round = 1; round <= count; round++) {
        el.dispatchEvent(pointerEvent('pointerdown', round, held));
        el.dispatchEvent(new MouseEvent('mousedown', init(round, held)));
        if (round === 1) {
          try {
            var focusable = el.closest('a[href],button,input,select,textarea,summary,[tabindex],[contenteditable]');
            if (focusable && typeof focusable.focus === 'function') focusable.focus({ preventScroll: true });
          } catch (e) {
            // Focus is a courtesy.
          }
        }
        el.dispatchEvent(pointerEvent('pointerup', round, 0));
        el.dispatchEvent(new MouseEvent('mouseup', init(round, 0)));
        el.dispatchEvent(new MouseEvent(button === 2 ? 'contextmenu' : 'click', init(round, 0)));
        if (round === 2 && button === 0) el.dispatchEvent(new MouseEvent('dblclick', init(2, 0)));
      }
      return { ok: true, hit: describeElement(el) };
    }

    function linkAt(x, y) {
      var el = elementAt(x, y);
      var link = el ? el.closest('a[href],area[href]') : null;
      if (!link || link.hasAttribute('download')) return {};
      var url;
      try {
        url = new URL(link.getAttribute('href'), document.baseURI || location.href);
      } catch (e) {
        return {};
      }
      return url.protocol === 'http:' || url.protocol === 'https:' ? { url: url.href } : {};
    }

    function viewport() {
      return { width: window.innerWidth, height: window.innerHeight, dpr: window.devicePixelRatio || 1,
               url: location.href, title: document.title };
    }

    // Every function answers; a failure inside becomes an error answer instead of a page throw.
    function guarded(fn) {
      return function () {
        try {
          return fn.apply(null, arguments);
        } catch (e) {
          return failure(e);
        }
      };
    }

    var parity = {
      version: 1,
      readPage: guarded(readPage),
      find: guarded(find),
      pageText: guarded(pageText),
      pageMarkdown: guarded(pageMarkdown),
      readConsole: guarded(readConsole),
      readNetwork: guarded(readNetwork),
      point: guarded(point),
      pickerAt: guarded(pickerAt),
      scrollTo: guarded(scrollTo),
      arm: guarded(arm),
      state: guarded(state),
      start: guarded(start),
      poll: guarded(poll),
      typeText: guarded(typeText),
      setField: guarded(setField),
      stage: guarded(stage),
      setFiles: guarded(setFiles),
      pointer: guarded(pointer),
      linkAt: guarded(linkAt),
      viewport: guarded(viewport)
    };
    // In the seat's world the seat page script finds the elements of refs through the same table.
    if (inSeatWorld) parity.elementOf = elementOf;
    window.__wmParity = parity;
  } catch (e) {
    // The page never sees this script's own failures.
  }
})();
