// The synthetic menu bar of a window: the menus a person would reach through a window's menus,
// as a small tree of titled entries that `computer.appMenu` lists and presses in background mode
// (where a click that would open a real menu is refused).
//
// Every window has "Window" and "Edit"; a browser window has "View"; a window whose top-level
// window has tabs has "Tabs"; a package window whose package has commands callable without
// arguments has a menu of them. An item carries a key combination, an edit verb the page performs
// (undo, redo), a clipboard verb (refused in background mode) or a command with its arguments that
// the caller carries out. Titles match without regard to case, surrounding blanks or a trailing
// ellipsis; tab and package titles that hold a secret read "(title withheld)".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/host/host.h"
#include "desktop/shared/model/window.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_computer_use::computer::menu {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

inline constexpr std::string_view kWithheld = "(title withheld)";

struct KeyAction {
  std::string combo;  // "cmd+a"
  friend bool operator==(const KeyAction&, const KeyAction&) = default;
};
struct EditAction {
  std::string verb;  // "undo" or "redo"
  friend bool operator==(const EditAction&, const EditAction&) = default;
};
struct ClipboardAction {
  std::string verb;  // "cut", "copy" or "paste"
  friend bool operator==(const ClipboardAction&, const ClipboardAction&) = default;
};
struct CommandAction {
  std::string command;
  orvex_json::Value args;  // an object
  friend bool operator==(const CommandAction&, const CommandAction&) = default;
};
using Action = std::variant<KeyAction, EditAction, ClipboardAction, CommandAction>;

struct Item {
  std::string title;
  std::vector<Item> children;   // a menu's entries; empty for an item
  std::optional<Action> action;  // none for a menu
  friend bool operator==(const Item&, const Item&) = default;
};

// What the package menu needs of an installed package.
struct Package {
  std::string id;
  std::string display_name;           // the manifest's name, else its id
  std::vector<std::string> commands;  // callable without arguments, ascending
};

// The menu bar of the window: the registry's errors for it or its top-level window.
Result<std::vector<Item>> bar_for(orvex_host::host::Host& host, std::string_view window_id);
// The menu bar from what `bar_for` gathers: the window-level id (the top-level window's), the
// window, its top-level window's existing tabs as (id, title) pairs, and its package.
std::vector<Item> bar(std::string_view level_id, const orvex_desktop_model::WindowInfo& window,
                      std::span<const std::pair<std::string, std::string>> tabs, const std::optional<Package>& package);

// "openFile" → "Open File", "zoom-in" → "Zoom in", "export_csv" → "Export csv".
std::string humanise(std::string_view identifier);
// The title, or "(title withheld)" when it holds a secret.
std::string safe(std::string_view title);
// Trimmed, trailing "…" and "..." removed, trimmed again, lower-cased.
std::string normalised(std::string_view title);
// The first item whose normalised title equals the title's.
const Item* find(std::span<const Item> items, std::string_view title);
// A title, or a list of titles.
Result<std::vector<std::string>> path_of(const orvex_json::Value& value);
// The titles at the level the argument names (none or null: the top level).
Result<std::vector<std::string>> list(std::span<const Item> menus, const orvex_json::Value* argument);
// The item the path names: a menu and an item at least, ending on an item.
Result<Item> resolve(std::span<const Item> menus, const orvex_json::Value& path);
// "no_such_menu_item" "no menu item \"x\" here; the titles are [\"A\", \"B\"]. Append a listed title
// verbatim".
ApiError missing(std::string_view title, std::span<const Item> items);

}  // namespace orvex_computer_use::computer::menu
