// Which window a page belongs to and what it may do, from the calling web view's label alone.
// Each answer is allowed, or a `Refusal` whose text says why.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::caller_identity {

struct NotContent {
  std::string label;
};
struct NoApp {
  std::string window_id;
};
struct WrongWindow {
  std::string claimed;
  std::string own;
};
struct WrongApp {
  std::string window_id;
  std::string claimed;
  std::string shown;
};
struct NotChrome {
  std::string label;
  std::string command;
};

struct Refusal {
  std::variant<NotContent, NoApp, WrongWindow, WrongApp, NotChrome> kind;
  // What the shell logs and reports, every inserted value quoted.
  std::string text() const;
};

// The window id of a content label ("wm-content-" and at least one character), or none.
std::optional<std::string> content_window_id(std::string_view label);
// None: allowed.
std::optional<Refusal> may_call_wm(std::string_view label, std::string_view command, const orvex_json::Value& args);
std::optional<Refusal> may_address_window(std::string_view label, std::string_view target);
// Whether a `tabs.open` call only opens a web link.
bool is_link_open(const orvex_json::Value& args);

struct CallerWindow {
  std::string window_id;
  std::string app_id;
};
std::expected<CallerWindow, Refusal> caller_window(std::string_view label, std::optional<std::string_view> window_id,
                                                   std::optional<std::string_view> app_id,
                                                   orvex_host::host::Host& host);

}  // namespace orvex_windows::caller_identity
