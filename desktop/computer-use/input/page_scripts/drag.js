  // Follows with `const P=[[x,y],...], S=[[x,y],...], B=<button>, N=<steps>; ` and `deepAt`.
  const L = P.length - 1;
  const held = B === 1 ? 4 : B === 2 ? 2 : 1;
  const [fx, fy] = P[0];
  const [tx, ty] = P[L];
  const start = deepAt(fx, fy) || document.body;
  const source = start.closest ? start.closest('[draggable=true],a[href],img') : null;
  const html5 = !!source && source.getAttribute('draggable') === 'true';
  const at = (el, type, x, y, sx, sy, buttons) => {
    const init = { bubbles: true, cancelable: true, composed: true, clientX: x, clientY: y, screenX: sx,
      screenY: sy, button: B, buttons, view: window };
    try {
      el.dispatchEvent(new PointerEvent(type.replace('mouse', 'pointer'),
        Object.assign({ pointerId: 1, pointerType: 'mouse', isPrimary: true }, init)));
    } catch (e) {}
    return el.dispatchEvent(new MouseEvent(type, init));
  };
  const dnd = (el, type, x, y, dataTransfer) => {
    let ev;
    try {
      ev = new DragEvent(type, { bubbles: true, cancelable: true, composed: true, clientX: x, clientY: y,
        dataTransfer });
    } catch (e) {
      ev = new Event(type, { bubbles: true, cancelable: true, composed: true });
      Object.defineProperty(ev, 'dataTransfer', { value: dataTransfer });
    }
    return el.dispatchEvent(ev);
  };
  try { start.setPointerCapture(1); } catch (e) {}
  at(start, 'mousedown', fx, fy, S[0][0], S[0][1], held);
  let dt = null;
  if (html5) {
    try { dt = new DataTransfer(); } catch (e) {}
    if (!dt) {
      dt = { data: {}, types: [],
        setData(k, v) { this.data[k] = String(v); },
        getData(k) { return Object.prototype.hasOwnProperty.call(this.data, k) ? this.data[k] : ''; } };
    }
    if (!dnd(source, 'dragstart', fx, fy, dt)) {
      at(start, 'mouseup', fx, fy, S[0][0], S[0][1], 0);
      return { html5: true, cancelled: true };
    }
  }
  let over = null;
  let accepted = false;
  for (let k = 1; k <= L; k++) {
    const [ax, ay] = P[k - 1];
    const [bx, by] = P[k];
    const [sax, say] = S[k - 1];
    const [sbx, sby] = S[k];
    for (let i = 1; i <= N; i++) {
      const t = i / N;
      const x = ax + (bx - ax) * t;
      const y = ay + (by - ay) * t;
      const el = deepAt(x, y) || start;
      if (html5) {
        if (el !== over) {
          if (over) dnd(over, 'dragleave', x, y, dt);
          dnd(el, 'dragenter', x, y, dt);
          over = el;
        }
        accepted = !dnd(el, 'dragover', x, y, dt);
        dnd(source, 'drag', x, y, dt);
      } else {
        at(el, 'mousemove', x, y, sax + (sbx - sax) * t, say + (sby - say) * t, held);
      }
    }
  }
  const end = deepAt(tx, ty) || start;
  let dropped = false;
  if (html5) {
    if (accepted) {
      dnd(end, 'drop', tx, ty, dt);
      dropped = true;
    }
    dnd(source, 'dragend', tx, ty, dt);
  }
  at(end, 'mouseup', tx, ty, S[L][0], S[L][1], 0);
  return { html5, dropped, points: P.length };
})()
