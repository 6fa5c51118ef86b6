// Calls "ui_ready" through the page bridge when the page loads, then runs `system.ping` through the
// page call "wm_call". The background tells the window test how far it got: rgb(0, 128, 96) once
// the ping answered, rgb(160, 96, 0) when the page call failed, rgb(160, 0, 0) when "ui_ready" was
// refused, rgb(96, 0, 128) when the page has no bridge at all; white before any of them.
(function () {
  const paint = (colour) => { document.body.style.background = colour; };
  const ipc = window.__orvexIpc;
  if (!ipc || typeof ipc.invoke !== "function") {
    paint("rgb(96, 0, 128)");
    return;
  }
  ipc.invoke("ui_ready", {}).then(
    () => ipc.invoke("wm_call", { cmd: "system.ping", args: {} }).then(
      (answer) => {
        const value = typeof answer === "string" ? JSON.parse(answer) : answer;
        paint(value && value.pong === true ? "rgb(0, 128, 96)" : "rgb(160, 96, 0)");
      },
      () => paint("rgb(160, 96, 0)")),
    () => paint("rgb(160, 0, 0)"));
})();
