// The capture function, applied by the C++ side to the scan budget and the keep limit: the visible
// interactive elements of the page with a role word, a title, a value and a box, walked depth first
// from the body through open shadow roots. Every walked element counts against the budget; hidden
// subtrees (inert, display none, opacity 0, judged through slots and shadow hosts) are skipped.
// The kept nodes go into `window.__wmCU`, where an element's slot is its node's index.
//
// Texts are cut in UTF-16 code units, as the page slices strings, but never between the two halves
// of a surrogate pair: a lone half has no JSON the program can read, and it would cost the whole
// answer.
(budget, keep) => {
  const SELECTOR =
    "a[href],button,input,select,textarea,summary,canvas,[role=button],[role=link],[role=checkbox]," +
    "[role=radio],[role=tab],[role=menuitem],[role=switch],[role=combobox],[role=textbox],[role=option]," +
    "[role=slider],[contenteditable=''],[contenteditable=true],[tabindex]";
  const FIELD_TYPES = new Set(["text", "search", "url", "tel", "email", "password", "number", "date",
    "datetime-local", "month", "time", "week", ""]);
  const FOCUSABLE_TAGS = new Set(["A", "BUTTON", "INPUT", "SELECT", "TEXTAREA"]);
  const W = window.innerWidth;
  const H = window.innerHeight;

  const cut = (text, n) => {
    let s = String(text).slice(0, n);
    const last = s.charCodeAt(s.length - 1);
    if (last >= 0xd800 && last <= 0xdbff) s = s.slice(0, -1);
    return s;
  };

  // Hidden: the node or an ancestor is inert, or has display none or opacity 0. Each node on a
  // looked-up path is judged once and remembered.
  const judged = new Map();
  const up = (n) => {
    if (n.assignedSlot) return n.assignedSlot;
    if (n.parentElement) return n.parentElement;
    const parent = n.parentNode;
    return parent instanceof ShadowRoot ? parent.host : null;
  };
  const selfHidden = (n) => {
    if (n.inert || (n.hasAttribute && n.hasAttribute("inert"))) return true;
    const style = getComputedStyle(n);
    return style.display === "none" || style.opacity === "0";
  };
  const hidden = (n) => {
    const path = [];
    let verdict = false;
    for (let at = n; at; at = up(at)) {
      const known = judged.get(at);
      if (known !== undefined) {
        verdict = known;
        break;
      }
      path.push(at);
    }
    for (let i = path.length - 1; i >= 0; i--) {
      verdict = verdict || selfHidden(path[i]);
      judged.set(path[i], verdict);
    }
    return verdict;
  };

  let active = document.activeElement;
  while (active && active.shadowRoot && active.shadowRoot.activeElement) active = active.shadowRoot.activeElement;

  const titleOf = (n, tag, type) => {
    const sources = [
      () => n.getAttribute("aria-label"),
      () => (n.labels && n.labels.length ? n.labels[0].innerText : ""),
      () => n.getAttribute("placeholder"),
      () => n.getAttribute("title"),
      () => n.getAttribute("alt"),
      () => (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" ? "" : (n.innerText ?? n.textContent)),
      () => n.getAttribute("name"),
      () => (tag === "INPUT" && (type === "submit" || type === "button") ? n.value : ""),
    ];
    for (const source of sources) {
      const text = source();
      if (text) return cut(String(text).replace(/\s+/g, " ").trim(), 80);
    }
    return "";
  };

  const roleOf = (tag, type, role, password, field, editableContent) => {
    if (password) return "AXSecureTextField";
    if (tag === "TEXTAREA" || editableContent) return "AXTextArea";
    if (field) return "AXTextField";
    if (tag === "SELECT") return "AXPopUpButton";
    if (role === "combobox") return "AXComboBox";
    if (type === "checkbox" || role === "checkbox" || role === "switch") return "AXCheckBox";
    if (type === "radio" || role === "radio") return "AXRadioButton";
    if (type === "range" || role === "slider") return "AXSlider";
    if (role === "tab") return "AXTab";
    if (role === "menuitem" || role === "option") return "AXMenuItem";
    if (tag === "CANVAS") return "AXCanvas";
    if (tag === "A" || role === "link") return "AXLink";
    return "AXButton";
  };

  const els = [];
  const kept = [];
  let total = 0;
  const start = document.body || document.documentElement;
  const stack = start ? [start] : [];
  let walked = 0;
  while (stack.length > 0 && walked < budget) {
    const n = stack.pop();
    walked++;
    if (n.nextElementSibling) stack.push(n.nextElementSibling);
    if (hidden(n)) continue;
    if (n.firstElementChild) stack.push(n.firstElementChild);
    const shadow = n.shadowRoot;
    if (shadow && shadow.firstElementChild) stack.push(shadow.firstElementChild);

    if (!n.matches(SELECTOR)) continue;
    const tag = n.tagName;
    const type = (n.getAttribute("type") || "").toLowerCase();
    const role = n.getAttribute("role") || "";
    if (n.matches(":disabled")) continue;
    if (tag === "INPUT" && type === "hidden") continue;
    if (n.getAttribute("tabindex") === "-1" && !n.hasAttribute("role") && !FOCUSABLE_TAGS.has(tag)) continue;
    const box = n.getBoundingClientRect();
    if (box.width < 2 || box.height < 2) continue;
    if (box.bottom <= 0 || box.right <= 0 || box.top >= H || box.left >= W) continue;
    const style = getComputedStyle(n);
    if (style.visibility === "hidden" || style.display === "none" || style.opacity === "0") continue;

    total++;
    if (kept.length >= keep) continue;

    const password = tag === "INPUT" && type === "password";
    const editableContent = n.isContentEditable === true;
    const field = tag === "TEXTAREA" || (tag === "INPUT" && FIELD_TYPES.has(type)) || editableContent || role === "textbox";
    let value = null;
    if ((tag === "INPUT" || tag === "TEXTAREA") && field && !password) {
      value = cut(n.value, 40);
    } else if (tag === "SELECT" && n.selectedIndex >= 0) {
      value = cut(n.options[n.selectedIndex].text, 40);
    }
    const left = Math.max(box.left, 0);
    const top = Math.max(box.top, 0);
    const right = Math.min(box.right, W);
    const bottom = Math.min(box.bottom, H);
    els.push({
      r: roleOf(tag, type, role, password, field, editableContent),
      x: (left + right) / 2,
      y: (top + bottom) / 2,
      w: box.width,
      h: box.height,
      t: titleOf(n, tag, type),
      v: value,
      e: field ? 1 : 0,
      p: password ? 1 : 0,
      m: tag === "SELECT" || role === "combobox" ? 1 : 0,
      f: n === active ? 1 : 0,
      s: kept.length,
    });
    kept.push(n);
  }
  window.__wmCU = kept;
  return { els, total, vw: W, vh: H, title: document.title || "" };
}
