#include "desktop/app-host/media_surface/bridge.h"

#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"

namespace orvex_app_host::media_surface::bridge {
namespace {

constexpr std::string_view kScript = R"js((() => {
  if ("orvex" in window) return true;
  const OUTBOX_MAX = 500;
  const MESSAGE_MAX = 65536;
  const ERROR_MAX = 300;
  const outbox = [];
  const listeners = [];
  const activators = [];
  const closers = [];
  const pending = new Map();
  let nextTokenId = 1;

  const add = (entry) => {
    outbox.push(entry);
    if (outbox.length > OUTBOX_MAX) outbox.splice(0, outbox.length - OUTBOX_MAX);
  };
  // The thrown value's message (or the value itself) as text, cut to 300 code units; a cut that
  // would split a surrogate pair keeps the pair out, so that the drained text stays readable.
  const errorText = (thrown) => {
    let text = "";
    try {
      text = thrown !== null && typeof thrown === "object" && "message" in thrown
        ? String(thrown.message) : String(thrown);
    } catch (_) {}
    if (text.length <= ERROR_MAX) return text;
    const last = text.charCodeAt(ERROR_MAX - 1);
    return text.slice(0, last >= 0xd800 && last <= 0xdbff ? ERROR_MAX - 1 : ERROR_MAX);
  };
  const run = (handlers, args) => {
    for (const handler of handlers) {
      try {
        handler(...args);
      } catch (thrown) {
        add({ type: "error", message: errorText(thrown) });
      }
    }
    return handlers.length;
  };
  const settle = (id) => {
    const waiting = pending.get(id);
    if (waiting !== undefined) pending.delete(id);
    return waiting;
  };
  const frozen = (name, members) => {
    Object.defineProperty(window, name, {
      value: Object.freeze(members), writable: false, enumerable: false, configurable: false,
    });
  };

  frozen("orvex", {
    post(value) {
      let text;
      try {
        text = JSON.stringify(value);
      } catch (_) {
        text = undefined;
      }
      if (typeof text !== "string") throw new TypeError("orvex.post takes a JSON value");
      if (text.length > MESSAGE_MAX) throw new RangeError("orvex.post: a message is at most 64 KB");
      add({ type: "message", data: text });
    },
    onMessage(handler) { listeners.push(handler); },
    onActivate(handler) { activators.push(handler); },
    onClose(handler) { closers.push(handler); },
    token(name) {
      return new Promise((resolve, reject) => {
        const id = nextTokenId++;
        pending.set(id, { resolve, reject });
        add({ type: "token", id, name: String(name) });
      });
    },
  });

  frozen("__orvexSurface", {
    drain() { return JSON.stringify(outbox.splice(0, outbox.length)); },
    deliver(text) { return run(listeners, [JSON.parse(text)]); },
    activate() { return run(activators, []); },
    close() { return run(closers, []); },
    token(id, value) {
      const waiting = settle(id);
      if (waiting === undefined) return false;
      waiting.resolve(value);
      return true;
    },
    tokenFailed(id, code, message) {
      const waiting = settle(id);
      if (waiting === undefined) return false;
      const error = new Error(message);
      error.code = code;
      waiting.reject(error);
      return true;
    },
  });
  return true;
})();)js";

std::string literal(std::string_view text) { return orvex_json::to_script_text(orvex_json::Value(std::string(text))); }

}  // namespace

std::string_view script() { return kScript; }

std::string deliver(std::string_view message_text) {
  return "window.__orvexSurface.deliver(" + literal(message_text) + ")";
}

std::string token(std::uint64_t id, std::string_view access_token) {
  return "window.__orvexSurface.token(" + std::to_string(id) + ", " + literal(access_token) + ")";
}

std::string token_failed(std::uint64_t id, std::string_view code, std::string_view message) {
  return "window.__orvexSurface.tokenFailed(" + std::to_string(id) + ", " + literal(code) + ", " + literal(message) +
         ")";
}

}  // namespace orvex_app_host::media_surface::bridge
