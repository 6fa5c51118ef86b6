#include "desktop/app-host/media_surface/watch.h"

#include <fmt/format.h>

#include <utility>

#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"

namespace orvex_app_host::media_surface::watch {
namespace {

// One expression; the same text is the user script, so that the native side's check for a user
// script already installed (same source) finds it.
constexpr std::string_view kScript = R"js((() => {
  if ("__orvexClicks" in window) return true;
  const record = { since: Date.now(), trusted: 0, synthetic: 0, used: 0 };
  const note = (event) => {
    if (event.isTrusted) record.trusted = Date.now();
    else record.synthetic = Date.now();
  };
  for (const type of ["pointerdown", "mousedown", "touchstart", "keydown", "click"]) {
    window.addEventListener(type, note, true);
  }
  Object.defineProperty(window, "__orvexClicks", {
    value: record, writable: false, enumerable: false, configurable: false,
  });
  return false;
})())js";

}  // namespace

std::string_view script() { return kScript; }

std::string presses_script(bool take) {
  // The test and the update happen in this one evaluation, so one press is never taken twice.
  return fmt::format(R"js((() => {{
  const take = {};
  const record = window.__orvexClicks;
  if (!record) {{
    if (take) {};
    return {{ watching: false }};
  }}
  const now = Date.now();
  const fresh = record.trusted > record.used && now - record.trusted < {};
  const taken = take && fresh;
  const answer = {{
    watching: true, now, since: record.since, trusted: record.trusted,
    synthetic: record.synthetic, used: record.used, taken,
  }};
  if (taken) record.used = record.trusted;
  return answer;
}})())js",
                     take ? "true" : "false", kScript, kFresh.count());
}

std::optional<Presses> decode(orvex_json::Value answer) {
  std::expected<Presses, orvex_json::Error> decoded = orvex_json::from_value<Presses>(std::move(answer));
  if (!decoded) return std::nullopt;
  return *decoded;
}

std::string_view Refusal::name() const noexcept {
  switch (reason) {
    case Reason::not_watching: return "not_watching";
    case Reason::no_click: return "no_click";
    case Reason::synthetic: return "synthetic";
    case Reason::wrong_window: return "wrong_window";
    case Reason::expired: return "expired";
    case Reason::already_used: return "already_used";
  }
  return "no_click";
}

std::string Refusal::detail(std::string_view owner) const {
  const std::string window = orvex_json::quoted(owner);
  switch (reason) {
    case Reason::not_watching:
      return "Orvex was not yet watching window " + window + " for clicks, and is now; click again";
    case Reason::no_click:
      return "no click by a person has been seen in the surface's window " + window;
    case Reason::synthetic:
      return "the last press in the surface's window " + window + " was made by a script, not by a person";
    case Reason::wrong_window:
      return "the click was in window " + orvex_json::quoted(clicked) + ", not in the surface's window " + window;
    case Reason::expired:
      return fmt::format("the last click in the surface's window {} was {:.1f} s ago; activation must follow a click "
                         "within {} s",
                         window, static_cast<double>(age_ms) / 1000.0,
                         std::chrono::duration_cast<std::chrono::seconds>(kFresh).count());
    case Reason::already_used:
      return "the last click in the surface's window " + window +
             " already activated a surface; each click activates once";
  }
  return {};
}

std::string Refusal::message(std::string_view owner) const { return std::string(name()) + ": " + detail(owner); }

}  // namespace orvex_app_host::media_surface::watch
