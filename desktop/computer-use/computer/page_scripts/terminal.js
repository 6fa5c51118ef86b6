// The terminal function, applied by the C++ side to the line limit: the terminal box (the first
// focusable "cursor-text" block) and its last non-blank "whitespace-pre" lines, in the capture's
// answer shape. The box and the line nodes go into `window.__wmCU`, the box at slot 0.
//
// Line texts are cut in UTF-16 code units, but never between the two halves of a surrogate pair.
(limit) => {
  const W = window.innerWidth;
  const H = window.innerHeight;
  const cut = (text, n) => {
    let s = String(text).slice(0, n);
    const last = s.charCodeAt(s.length - 1);
    if (last >= 0xd800 && last <= 0xdbff) s = s.slice(0, -1);
    return s;
  };
  const answer = (els, nodes) => {
    window.__wmCU = nodes;
    return { els, total: els.length, vw: W, vh: H, title: document.title || "" };
  };

  const box = document.querySelector("div.cursor-text[tabindex]");
  if (!box) return answer([], []);

  const lines = [];
  for (const line of box.querySelectorAll("div.whitespace-pre")) {
    const text = line.innerText.trimEnd();
    if (text.trim() !== "") lines.push([line, text]);
  }
  const shown = lines.slice(Math.max(0, lines.length - limit));

  const outer = box.getBoundingClientRect();
  const els = [{
    r: "AXTextArea",
    x: outer.left + outer.width / 2,
    y: outer.top + outer.height / 2,
    w: outer.width,
    h: outer.height,
    t: "terminal",
    v: null,
    e: 1,
    p: 0,
    m: 0,
    f: box === document.activeElement ? 1 : 0,
    s: 0,
  }];
  const nodes = [box];
  const lineX = outer.left + Math.min(outer.width, W) / 2;
  for (const [line, text] of shown) {
    const r = line.getBoundingClientRect();
    els.push({
      r: "AXStaticText",
      x: lineX,
      y: r.top + r.height / 2,
      w: r.width,
      h: r.height,
      t: cut(text, 120),
      v: null,
      e: 0,
      p: 0,
      m: 0,
      f: 0,
      s: nodes.length,
    });
    nodes.push(line);
  }
  return answer(els, nodes);
}
