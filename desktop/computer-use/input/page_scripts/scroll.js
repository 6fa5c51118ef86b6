  // Follows with `const x=<x>, y=<y>, dx=<dx>, dy=<dy>, U=<proportional>; ` and `deepAt`.
  const hit = deepAt(x, y) || document.body;
  const page = document.scrollingElement || document.documentElement;
  const open = (v) => v === 'auto' || v === 'scroll' || v === 'overlay';
  const canScroll = (el) => {
    if (el === document.body || el === document.documentElement) return false;
    const style = getComputedStyle(el);
    return (dy !== 0 && open(style.overflowY) && el.scrollHeight > el.clientHeight) ||
      (dx !== 0 && open(style.overflowX) && el.scrollWidth > el.clientWidth);
  };
  let box = null;
  for (let el = hit; el && !box;) {
    if (canScroll(el)) {
      box = el;
    } else if (el.parentElement) {
      el = el.parentElement;
    } else {
      const root = el.getRootNode ? el.getRootNode() : null;
      el = root && root.host ? root.host : null;
    }
  }
  if (!box) box = page;
  const rangeY = () => Math.max(0, box.scrollHeight - box.clientHeight);
  const rangeX = () => Math.max(0, box.scrollWidth - box.clientWidth);
  const DY = U ? dy * 0.05 * rangeY() : dy;
  const DX = U ? dx * 0.05 * rangeX() : dx;
  const left = box.scrollLeft;
  const top = box.scrollTop;
  hit.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, composed: true, deltaX: DX,
    deltaY: DY, clientX: x, clientY: y, view: window }));
  try {
    box.scrollBy({ left: DX, top: DY, behavior: 'instant' });
  } catch (e) {
    box.scrollLeft = left + DX;
    box.scrollTop = top + DY;
  }
  return {
    scrolled: box === page ? 'page' : (box.id || box.tagName),
    moved: [box.scrollLeft - left, box.scrollTop - top],
    at: [box.scrollTop, rangeY()],
  };
})()
