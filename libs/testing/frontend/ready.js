// Calls "ui_ready" through the page bridge when the page loads. The background tells the window
// test how far the call got: rgb(0, 128, 96) once the program answered, rgb(160, 0, 0) when the
// call was refused, rgb(96, 0, 128) when the page has no bridge at all; white before any of them.
(function () {
  const paint = (colour) => { document.body.style.background = colour; };
  const ipc = window.__orvexIpc;
  if (!ipc || typeof ipc.invoke !== "function") {
    paint("rgb(96, 0, 128)");
    return;
  }
  ipc.invoke("ui_ready", {}).then(
    () => paint("rgb(0, 128, 96)"),
    () => paint("rgb(160, 0, 0)"));
})();
