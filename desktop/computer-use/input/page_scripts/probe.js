  // Head (written by the caller): T the event the probe waits for.
  window.__wmProbe = { landed: false, trusted: false };
  document.addEventListener(T, (e) => {
    window.__wmProbe = { landed: true, trusted: e.isTrusted };
  }, { once: true, capture: true });
  return true;
})()
