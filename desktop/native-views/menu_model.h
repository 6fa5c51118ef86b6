// The application menu as data: what the program shows, which the windowed shell turns into the
// toolkit's own menu bar.
#pragma once

#include <string>
#include <vector>

namespace orvex_native_views::menu {

// One item. A standard item does what the toolkit's own item of that role does; the program's own
// items (`Own`) carry an id that the menu's handler is told.
struct Item {
  enum class Role { Separator, About, Hide, Own, Undo, Redo, Cut, Copy, Paste, SelectAll, Minimize };
  Role role = Role::Separator;
  std::string text;  // the item's text; empty: the toolkit's own text for the role
  std::string id;    // `Own` items: what the handler is told
  friend bool operator==(const Item&, const Item&) = default;
};

struct Submenu {
  std::string title;
  std::vector<Item> items;
  friend bool operator==(const Submenu&, const Submenu&) = default;
};

// The menu bar, left to right, and what the About item shows.
struct Menu {
  std::vector<Submenu> submenus;
  std::string about_name;
  std::string about_version;
  friend bool operator==(const Menu&, const Menu&) = default;
};

}  // namespace orvex_native_views::menu
