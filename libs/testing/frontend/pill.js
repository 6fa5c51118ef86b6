// The test frontend's pill page (mode=pill) as far as a call's audio goes. `window.pillCall()`
// asks the program for the call's audio address over the page bridge, opens the audio channel,
// streams a 200 Hz tone from a Float32Array every 20 ms and counts the speaker frames that come
// back (and those with sound in them); it also asks for the microphone with getUserMedia. What
// happened is kept in `window.pill` for the test to read.
(function () {
  if (!/(^|[?&#])mode=pill(&|#|$)/.test(location.search + location.hash)) return;
  const pill = (window.pill = {
    url: null, opened: false, closed: false, sent: 0, frames: 0, sounding: 0, microphone: "not asked", error: null,
  });
  const call = (cmd, args) =>
    window.__orvexIpc.invoke("wm_call", { cmd, args: args || {} })
      .then((answer) => (typeof answer === "string" ? JSON.parse(answer) : answer));

  const tone = new Float32Array(960);
  for (let i = 0; i < tone.length; i++) tone[i] = 0.4 * Math.sin((2 * Math.PI * 200 * i) / 48000);

  const microphone = () => {
    if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
      pill.microphone = "no getUserMedia";
      return;
    }
    pill.microphone = "asked";
    navigator.mediaDevices.getUserMedia({ audio: true, video: false }).then(
      (stream) => {
        pill.microphone = "granted " + stream.getAudioTracks().length;
        stream.getTracks().forEach((t) => t.stop());
      },
      (e) => { pill.microphone = e && e.name ? e.name : String(e); });
  };

  window.pillCall = () => {
    microphone();
    call("voice.audioEndpoint").then((endpoint) => {
      pill.url = endpoint && endpoint.url;
      if (!pill.url) {
        pill.error = "no audio address";
        return;
      }
      const socket = new WebSocket(pill.url);
      socket.binaryType = "arraybuffer";
      let pacer = null;
      socket.onopen = () => {
        pill.opened = true;
        pacer = setInterval(() => {
          socket.send(tone.buffer);
          pill.sent++;
        }, 20);
      };
      socket.onmessage = (message) => {
        if (!(message.data instanceof ArrayBuffer)) return;
        pill.frames++;
        const samples = new Float32Array(message.data);
        if (samples.some((s) => Math.abs(s) > 0.01)) pill.sounding++;
      };
      socket.onclose = () => {
        pill.closed = true;
        if (pacer !== null) clearInterval(pacer);
      };
    }, (e) => { pill.error = String(e); });
    return true;
  };
})();
