#include "desktop/computer-use/computer/menu.h"

#include <array>
#include <string>
#include <utility>

#include "desktop/computer-use/seams/leaves.h"
#include "desktop/shared/text/privacy.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/windows.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/white_space.h"

namespace orvex_computer_use::computer::menu {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_json::Object;
using orvex_json::Value;

constexpr std::string_view kNoSuchItem = "no_such_menu_item";

Value object(std::initializer_list<std::pair<std::string_view, Value>> members) {
  Object o;
  for (const auto& [key, value] : members) o.push_back(std::string(key), value);
  return Value(std::move(o));
}

Item command_item(std::string title, std::string command, Value args) {
  return Item{.title = std::move(title), .children = {}, .action = CommandAction{std::move(command), std::move(args)}};
}

Item menu_of(std::string title, std::vector<Item> children) {
  return Item{.title = std::move(title), .children = std::move(children), .action = std::nullopt};
}

// Whether `c` is an upper-case letter: ASCII A to Z, or a character that has a lower-case form of
// its own and is its own upper-case form (title-case letters such as "ǅ" are neither).
bool upper_case(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  std::string self;
  orvex_json::append_utf8(self, c);
  std::string lower;
  orvex_text::append_lower(lower, c);
  if (lower == self) return false;
  std::string upper;
  orvex_text::append_upper(upper, c);
  return upper == self;
}

// Whether a command of a package can be called with no arguments at all: its declared arguments
// are no object of named fields, or every field's type text ends in "?" (optional).
bool callable_bare(const orvex_wm_types::manifest::CommandSpec& spec) {
  if (!spec.args || !spec.args->is_object()) return true;
  for (const auto& [name, type] : spec.args->as_object()) {
    if (!type.is_string()) return false;
    const std::string_view text = orvex_text::trim_end(type.as_string());
    if (text.empty() || !text.ends_with('?')) return false;
  }
  return true;
}

std::optional<Package> package_of(orvex_host::host::Host& host, std::string_view package_id) {
  for (const auto& manifest : seams::leaves(host)->installed_manifests(host)) {
    if (manifest.id != package_id) continue;
    Package package{.id = manifest.id, .display_name = manifest.name.value_or(manifest.id), .commands = {}};
    for (const auto& [name, spec] : manifest.commands) {  // the map keeps them in ascending order
      if (callable_bare(spec)) package.commands.push_back(name);
    }
    return package;
  }
  return std::nullopt;
}

std::vector<std::string> titles_of(std::span<const Item> items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const Item& item : items) out.push_back(item.title);
  return out;
}

// The items below the titles, walked from the top-level menus; `missing` at the first title not
// found.
Result<std::span<const Item>> walk(std::span<const Item> menus, std::span<const std::string> titles,
                                   const Item** last) {
  std::span<const Item> current = menus;
  for (const std::string& title : titles) {
    const Item* item = find(current, title);
    if (!item) return std::unexpected(missing(title, current));
    if (last) *last = item;
    current = item->children;
  }
  return current;
}

}  // namespace

std::vector<Item> bar(std::string_view level_id, const WindowInfo& window,
                      std::span<const std::pair<std::string, std::string>> tabs,
                      const std::optional<Package>& package) {
  const std::string level(level_id);
  std::vector<Item> out;
  out.push_back(menu_of(
      "Window", {command_item("Close Window", "window.close", object({{"windowId", Value(level)}})),
                 command_item("Maximise", "window.maximize", object({{"windowId", Value(level)}})),
                 command_item("Fold into a Gadget", "window.gadget",
                              object({{"windowId", Value(level)}, {"on", Value(true)}})),
                 command_item("Bring to Front", "window.focus", object({{"windowId", Value(level)}}))}));
  out.push_back(menu_of("Edit", {Item{.title = "Undo", .children = {}, .action = EditAction{"undo"}},
                                 Item{.title = "Redo", .children = {}, .action = EditAction{"redo"}},
                                 Item{.title = "Cut", .children = {}, .action = ClipboardAction{"cut"}},
                                 Item{.title = "Copy", .children = {}, .action = ClipboardAction{"copy"}},
                                 Item{.title = "Paste", .children = {}, .action = ClipboardAction{"paste"}},
                                 Item{.title = "Select All", .children = {}, .action = KeyAction{"cmd+a"}}}));
  if (window.kind == WindowKind::Browser) {
    const Value own(window.id);
    out.push_back(menu_of(
        "View", {command_item("Back", "browser.history", object({{"windowId", own}, {"dir", Value("back")}})),
                 command_item("Forward", "browser.history", object({{"windowId", own}, {"dir", Value("forward")}})),
                 command_item("Reload", "browser.reload", object({{"windowId", own}}))}));
  }
  if (!tabs.empty()) {
    std::vector<Item> items;
    for (const auto& [id, title] : tabs) {
      items.push_back(command_item(safe(title), "tabs.activate", object({{"tabId", Value(id)}})));
    }
    items.push_back(command_item("New Tab", "tabs.open", object({{"hostId", Value(level)}})));
    out.push_back(menu_of("Tabs", std::move(items)));
  }
  if (package && !package->commands.empty()) {
    std::vector<Item> items;
    for (const std::string& name : package->commands) {
      items.push_back(command_item(safe(humanise(name)), "app." + package->id + "." + name, Value(Object{})));
    }
    out.push_back(menu_of(safe(package->display_name), std::move(items)));
  }
  return out;
}

Result<std::vector<Item>> bar_for(orvex_host::host::Host& host, std::string_view window_id) {
  auto window = orvex_windows::windows::find_window(host, window_id);
  if (!window) return std::unexpected(std::move(window.error()));
  const std::string level_id = orvex_windows::windows::tabs::top_level_id(host, window->id);
  auto level = orvex_windows::windows::find_window(host, level_id);
  if (!level) return std::unexpected(std::move(level.error()));

  std::vector<std::pair<std::string, std::string>> tabs;
  for (const std::string& tab_id : level->tabs) {
    auto tab = orvex_windows::windows::find_window(host, tab_id);
    if (!tab) continue;  // closed meanwhile
    tabs.emplace_back(tab_id, tab->title.value_or(tab_id));
  }
  std::optional<Package> package;
  if (window->kind == WindowKind::App && window->app_id) package = package_of(host, *window->app_id);
  return bar(level_id, *window, tabs, package);
}

std::string humanise(std::string_view identifier) {
  const std::string text = orvex_json::lossy_utf8(identifier);
  std::string out;
  out.reserve(text.size() + 4);
  for (std::size_t at = 0; at < text.size();) {
    const auto [c, len] = orvex_json::decode_utf8_at(text, at);
    if (at == 0) {
      orvex_text::append_upper(out, c);
    } else if (c == '-' || c == '_') {
      out += ' ';
    } else {
      if (upper_case(c)) out += ' ';
      out.append(text, at, len);
    }
    at += len;
  }
  return out;
}

std::string safe(std::string_view title) {
  static constexpr std::array kSecrets{orvex_desktop_text::privacy::Category::Secrets};
  if (!orvex_desktop_text::privacy::redact::find(title, orvex_desktop_text::privacy::Strictness::Standard, kSecrets)
           .empty()) {
    return std::string(kWithheld);
  }
  return std::string(title);
}

std::string normalised(std::string_view title) {
  std::string_view t = orvex_text::trim(title);
  while (t.ends_with("\u2026")) t.remove_suffix(std::string_view("\u2026").size());
  while (t.ends_with("...")) t.remove_suffix(3);
  return orvex_text::lower(orvex_text::trim(t));
}

const Item* find(std::span<const Item> items, std::string_view title) {
  const std::string wanted = normalised(title);
  for (const Item& item : items) {
    if (normalised(item.title) == wanted) return &item;
  }
  return nullptr;
}

Result<std::vector<std::string>> path_of(const Value& value) {
  if (value.is_string()) return std::vector<std::string>{value.as_string()};
  if (!value.is_array()) {
    return std::unexpected(ApiError(code::invalid_args, "a menu path is a title or a list of titles"));
  }
  std::vector<std::string> out;
  for (const Value& title : value.as_array()) {
    if (!title.is_string()) return std::unexpected(ApiError(code::invalid_args, "a menu path is a list of titles"));
    out.push_back(title.as_string());
  }
  return out;
}

Result<std::vector<std::string>> list(std::span<const Item> menus, const Value* argument) {
  if (!argument || argument->is_null()) return titles_of(menus);
  auto path = path_of(*argument);
  if (!path) return std::unexpected(std::move(path.error()));
  auto level = walk(menus, *path, nullptr);
  if (!level) return std::unexpected(std::move(level.error()));
  return titles_of(*level);
}

Result<Item> resolve(std::span<const Item> menus, const Value& path) {
  auto titles = path_of(path);
  if (!titles) return std::unexpected(std::move(titles.error()));
  if (titles->size() < 2) {
    return std::unexpected(ApiError(
        code::invalid_args, R"(a menu path names a menu and an item, for example ["Window", "Close Window"])"));
  }
  const Item* last = nullptr;
  auto walked = walk(menus, *titles, &last);
  if (!walked) return std::unexpected(std::move(walked.error()));
  if (!last->action) {
    return std::unexpected(
        ApiError(code::invalid_args, "that path names a menu, not an item; list it to see its items"));
  }
  return *last;
}

ApiError missing(std::string_view title, std::span<const Item> items) {
  std::string message = "no menu item " + orvex_json::quoted(title) + " here; the titles are [";
  bool first = true;
  for (const Item& item : items) {
    if (!first) message += ", ";
    first = false;
    orvex_json::append_quoted(message, item.title);
  }
  message += "]. Append a listed title verbatim";
  return ApiError(kNoSuchItem, std::move(message));
}

}  // namespace orvex_computer_use::computer::menu
