#include "desktop/computer-use/seat/rules.h"

#include <algorithm>
#include <array>
#include <utility>

#include "desktop/computer-use/seams/leaves.h"
#include "desktop/computer-use/seat/watch.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_computer_use::seat {

namespace {

using orvex_json::Object;
using orvex_json::Value;

// The scheme of a link that is not a web link: its lower-cased trimmed text up to the first ":".
std::string scheme_of(std::string_view link) {
  const std::string lowered = orvex_text::ascii_lower(orvex_text::trim(link));
  return lowered.substr(0, lowered.find(':'));
}

std::string read_only_tail() {
  return ": this lease is read-only (navigate, scroll, read and link clicks only), so nothing ran. Doing more needs a "
         "new lease the person allows on a card: release this one, then browser_lease { windowId, mode: \"full\" }";
}

ApiError read_only(std::string message) { return ApiError("read_only_lease", std::move(message) + read_only_tail()); }

bool reading_key(const actions::Key& key) {
  static constexpr std::array<std::string_view, 12> kKeys = {"up",        "down",      "left",      "right",
                                                             "home",      "end",       "pageup",    "pagedown",
                                                             "arrowup",   "arrowdown", "arrowleft", "arrowright"};
  return key.mods.empty() && std::ranges::find(kKeys, orvex_text::ascii_lower(key.key)) != kKeys.end();
}

// Whether a read lease may run the action.
struct Readable {
  bool operator()(const actions::Click& c) const { return c.button == actions::Button::left && c.count == 1; }
  bool operator()(const actions::CmdClick&) const { return true; }
  bool operator()(const actions::Scroll&) const { return true; }
  bool operator()(const actions::Key& k) const { return reading_key(k); }
  bool operator()(const actions::Dialog& d) const { return !d.accept && !d.text; }
  bool operator()(const actions::Navigate&) const { return true; }
  bool operator()(const actions::Back&) const { return true; }
  bool operator()(const actions::Forward&) const { return true; }
  bool operator()(const actions::Reload&) const { return true; }
  bool operator()(const auto&) const { return false; }
};

bool readable(const actions::Action& action) { return std::visit(Readable{}, action.kind); }

}  // namespace

namespace link_tab {

bool is_web_link(std::string_view link) {
  const std::string lowered = orvex_text::ascii_lower(orvex_text::trim(link));
  return lowered.starts_with("http://") || lowered.starts_with("https://");
}

Result<std::string> web_link(std::string_view window_id, bool terminal, const std::optional<std::string>& link) {
  if (terminal) {
    return std::unexpected(ApiError("unsupported_target",
                                    "a ⌘-click opens a link in another tab of a browser window; " +
                                        std::string(window_id) + " is not one, so nothing was clicked"));
  }
  if (!link || orvex_text::trim(*link).empty()) {
    return std::unexpected(ApiError("not_a_link",
                                    "a ⌘-click opens a link in another tab, and there is no link there, so nothing was "
                                    "clicked; aim at the link's ref from browser_read, or click without mods"));
  }
  if (is_web_link(*link)) return std::string(orvex_text::trim(*link));
  return std::unexpected(ApiError("not_a_link", "the link there goes to a " + scheme_of(*link) +
                                                    ": address, not a web page, so no tab was opened and nothing was "
                                                    "clicked"));
}

Result<Value> open_behind(orvex_host::host::Host& host, std::string_view address, std::string_view window_id,
                          std::string_view url) {
  auto opened = seams::leaves(host)->tab_open_behind(host, window_id, url);
  const std::string_view outcome = opened ? std::string_view("ok") : std::string_view(opened.error().code);
  watch::audit(host, address, "open_tab", window_id, outcome, url);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const std::string* tab = opened->string_at("tabId");
  Object out;
  out.push_back("tabId", tab != nullptr ? Value(*tab) : Value());
  out.push_back("windowId", Value(std::string(window_id)));
  out.push_back("url", Value(std::string(url)));
  out.push_back("background", Value(true));
  return Value(std::move(out));
}

Value result(std::string_view action, const act::Spot& spot, Value opened) {
  Object at;
  at.push_back("x", Value(spot.x));
  at.push_back("y", Value(spot.y));
  Object out;
  out.push_back("action", Value(std::string(action)));
  out.push_back("at", Value(std::move(at)));
  out.push_back("on", spot.on ? *spot.on : Value());
  out.push_back("openedTab", std::move(opened));
  out.push_back("next", Value("the page here is unchanged; act in the new tab with its tabId"));
  return Value(std::move(out));
}

}  // namespace link_tab

namespace nav {

std::optional<ApiError> allowed(bool terminal, bool own_window, std::string_view window_id) {
  if (terminal) {
    return ApiError("unsupported_target", "navigate, back, forward and reload work in browser windows; " +
                                              std::string(window_id) + " is not one");
  }
  if (own_window) return std::nullopt;
  return ApiError("navigate_needs_owner", "window " + std::string(window_id) +
                                              " is the person's, and a seat never takes it to another page; open a "
                                              "window of your own with browser_open { url, reason } and navigate there");
}

std::optional<ApiError> no_history(const actions::Action& action, bool moved) {
  if (moved) return std::nullopt;
  const bool back = std::holds_alternative<actions::Back>(action.kind);
  if (!back && !std::holds_alternative<actions::Forward>(action.kind)) return std::nullopt;
  return ApiError("no_history", std::string("there is no page to go ") + (back ? "back" : "forward") +
                                    " to in this window's history");
}

}  // namespace nav

namespace readonly {

std::optional<ApiError> batch_refusal(std::span<const actions::Action> list) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (readable(list[i])) continue;
    return read_only("action " + std::to_string(i) + " (" + std::string(list[i].name()) + ")");
  }
  return std::nullopt;
}

std::optional<ApiError> link_refusal(const std::optional<std::string>& link) {
  if (link && link_tab::is_web_link(*link)) return std::nullopt;
  if (!link || orvex_text::trim(*link).empty()) {
    return read_only("the click does not land on a link (only a link can be clicked in a read lease)");
  }
  return read_only("the link there goes to a " + scheme_of(*link) + ": address, not a web page");
}

}  // namespace readonly

}  // namespace orvex_computer_use::seat
