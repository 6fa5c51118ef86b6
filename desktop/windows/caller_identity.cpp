#include "desktop/windows/caller_identity.h"

#include <utility>

#include "desktop/windows/windows.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_windows::caller_identity {
namespace {

using orvex_json::quoted;

// The chrome buttons a content page draws for its own window.
constexpr std::string_view kChromeCommands[] = {"window.maximize", "window.sticky", "window.gadget"};

bool is_chrome_command(std::string_view command) {
  for (std::string_view c : kChromeCommands) {
    if (c == command) return true;
  }
  return false;
}

// The arguments' "windowId" when it is text; the empty text otherwise.
std::string_view claimed_window(const orvex_json::Value& args) {
  const std::string* id = args.string_at("windowId");
  return id != nullptr ? std::string_view(*id) : std::string_view();
}

// An http or https address with something after the scheme's "//".
bool is_web_link(std::string_view url) {
  const std::string lowered = orvex_text::ascii_lower(orvex_text::trim(url));
  constexpr std::string_view kHttp = "http://";
  constexpr std::string_view kHttps = "https://";
  return (lowered.starts_with(kHttp) && lowered.size() > kHttp.size()) ||
         (lowered.starts_with(kHttps) && lowered.size() > kHttps.size());
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string Refusal::text() const {
  return std::visit(
      Overloaded{
          [](const NotContent& r) { return "webview " + quoted(r.label) + " is not a window's content page"; },
          [](const NoApp& r) { return "window " + quoted(r.window_id) + " shows no app"; },
          [](const WrongWindow& r) {
            return "page claimed window " + quoted(r.claimed) + " but its webview belongs to " + quoted(r.own);
          },
          [](const WrongApp& r) {
            return "page in window " + quoted(r.window_id) + " claimed app " + quoted(r.claimed) +
                   " but the window shows " + quoted(r.shown);
          },
          [](const NotChrome& r) {
            return "webview " + quoted(r.label) + " may not run " + quoted(r.command) +
                   ": a page may only use its window's chrome buttons";
          },
      },
      kind);
}

std::optional<std::string> content_window_id(std::string_view label) {
  if (label.size() <= windows::kContentPrefix.size() || !label.starts_with(windows::kContentPrefix)) {
    return std::nullopt;
  }
  return std::string(label.substr(windows::kContentPrefix.size()));
}

std::optional<Refusal> may_call_wm(std::string_view label, std::string_view command, const orvex_json::Value& args) {
  // Other pages are held to the shell's own allow-lists, not here.
  std::optional<std::string> own = content_window_id(label);
  if (!own) return std::nullopt;
  if (is_chrome_command(command)) {
    const std::string_view claimed = claimed_window(args);
    if (claimed == *own) return std::nullopt;
    return Refusal{WrongWindow{std::string(claimed), std::move(*own)}};
  }
  if (command == "tabs.open" && is_link_open(args)) return std::nullopt;
  return Refusal{NotChrome{std::string(label), std::string(command)}};
}

std::optional<Refusal> may_address_window(std::string_view label, std::string_view target) {
  std::optional<std::string> own = content_window_id(label);
  if (!own || target == *own) return std::nullopt;
  return Refusal{WrongWindow{std::string(target), std::move(*own)}};
}

bool is_link_open(const orvex_json::Value& args) {
  const orvex_json::Object* object = args.if_object();
  if (object == nullptr) return false;
  for (const auto& [key, value] : *object) {
    if (key != "activate" && key != "params" && key != "kind") return false;
  }
  const std::string* kind = args.string_at("kind");
  if (kind == nullptr || *kind != "browser") return false;
  const orvex_json::Value* params = object->find("params");
  if (params == nullptr || !params->is_object() || params->as_object().size() != 1) return false;
  const std::string* url = params->string_at("url");
  return url != nullptr && is_web_link(*url);
}

std::expected<CallerWindow, Refusal> caller_window(std::string_view label, std::optional<std::string_view> window_id,
                                                   std::optional<std::string_view> app_id,
                                                   orvex_host::host::Host& host) {
  std::optional<std::string> own = content_window_id(label);
  if (!own) return std::unexpected(Refusal{NotContent{std::string(label)}});
  if (window_id && *window_id != *own) return std::unexpected(Refusal{WrongWindow{std::string(*window_id), *own}});
  // A missing registry, a closed window and a window without a package all mean: no app here.
  auto window = windows::find_window(host, *own);
  if (!window || !window->app_id || window->app_id->empty()) return std::unexpected(Refusal{NoApp{*own}});
  if (app_id && *app_id != *window->app_id) {
    return std::unexpected(Refusal{WrongApp{*own, std::string(*app_id), *window->app_id}});
  }
  return CallerWindow{std::move(*own), std::move(*window->app_id)};
}

}  // namespace orvex_windows::caller_identity
