// The menu bar on the real GTK layer under the test's X server: hidden over the stage until F10,
// opened and closed with real keys (xdotool), F10 and the menu's own keys never reaching the page,
// the program's own item told once, the edit items run on the page holding the keyboard (read back
// from the X clipboard) without taking its keys, and the window items with a window manager.
#include "desktop/native-views/gtk/menu_gtk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/native-views/gtk/clipboard_gtk.h"
#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "libs/testing/programs.h"
#include "libs/testing/window_manager.h"

// X11 last: its macros clash with the names above.
#include <gdk/gdkx.h>

namespace orvex_native_views::gtk {
namespace {

using Role = menu::Item::Role;
using ::testing::ElementsAre;

menu::Menu program_menu() {
  menu::Menu model;
  model.submenus = {
      {"orvex-desktop",
       {{Role::About, "About orvex-desktop", ""},
        {Role::Separator, "", ""},
        {Role::Hide, "", ""},
        {Role::Separator, "", ""},
        {Role::Own, "Quit orvex-desktop", "wm-quit"}}},
      {"Edit",
       {{Role::Undo, "", ""},
        {Role::Redo, "", ""},
        {Role::Separator, "", ""},
        {Role::Cut, "", ""},
        {Role::Copy, "", ""},
        {Role::Paste, "", ""},
        {Role::SelectAll, "", ""}}},
      {"Window", {{Role::Minimize, "", ""}}},
  };
  model.about_name = "orvex-desktop";
  model.about_version = "1.2.3";
  return model;
}

// A page of text that lists every key that reached it in its title: "<name> keys a ctrl+c".
std::string text_page(const std::string& name, const std::string& text) {
  return "<!doctype html><html><head><title>" + name + " ready</title></head><body><p>" + text +
         "</p><script>\n"
         "const keys = [];\n"
         "document.addEventListener('keydown', (e) => {\n"
         "  keys.push((e.ctrlKey ? 'ctrl+' : '') + e.key);\n"
         "  document.title = '" +
         name +
         " keys ' + keys.join(' ');\n"
         "});\n"
         "</script></body></html>";
}

class MenuBarTest : public testing_support::StageTest {
 protected:
  void SetUp() override {
    StageTest::SetUp();
    if (HasFatalFailure()) return;
    add_text("left", "words on the left page", Rect{0, 0, 400, 600});
    add_text("right", "words on the right page", Rect{400, 0, 400, 600});
    views_->focus("left");
    ASSERT_TRUE(until([&] { return views_->focused_view() == views_->view_for("left"); }));
    ASSERT_TRUE(install_menu_bar(*views_, program_menu(), [&](std::string_view id) { chosen_.emplace_back(id); })
                    .has_value());
    ASSERT_NE(bar(), nullptr);
  }

  void add_text(const std::string& label, const std::string& text, Rect frame) {
    write_page(label + ".html", text_page(label, text));
    ASSERT_TRUE(views_->add_child(spec(label, "wm://ui/" + label + ".html", frame)).has_value());
    ASSERT_TRUE(until([&] { return title(label) == label + " ready"; })) << label << ": " << title(label);
  }

  GtkWidget* overlay() const { return gtk_bin_get_child(GTK_BIN(views_->main_window())); }
  GtkWidget* stage() const { return gtk_bin_get_child(GTK_BIN(overlay())); }

  static std::vector<GtkWidget*> children_of(GtkWidget* container) {
    std::vector<GtkWidget*> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* c = children; c != nullptr; c = c->next) out.push_back(GTK_WIDGET(c->data));
    g_list_free(children);
    return out;
  }

  std::vector<GtkWidget*> bars() const {
    std::vector<GtkWidget*> out;
    for (GtkWidget* child : children_of(overlay())) {
      if (GTK_IS_MENU_BAR(child)) out.push_back(child);
    }
    return out;
  }

  GtkWidget* bar() const {
    std::vector<GtkWidget*> found = bars();
    return found.empty() ? nullptr : found.front();
  }

  static std::string label_of(GtkWidget* item) {
    const char* text = GTK_IS_SEPARATOR_MENU_ITEM(item) ? nullptr : gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    return text != nullptr ? text : "";
  }

  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (GtkWidget* top : children_of(bar())) out.push_back(label_of(top));
    return out;
  }

  std::vector<GtkWidget*> items(const std::string& submenu) const {
    for (GtkWidget* top : children_of(bar())) {
      if (label_of(top) == submenu) return children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(top)));
    }
    return {};
  }

  // The item of that label in the submenu of that title.
  GtkMenuItem* item(const std::string& submenu, const std::string& label) const {
    for (GtkWidget* it : items(submenu)) {
      if (label_of(it) == label) return GTK_MENU_ITEM(it);
    }
    ADD_FAILURE() << "no item " << label << " in " << submenu;
    return nullptr;
  }

  bool first_menu_open() const {
    std::vector<GtkWidget*> tops = children_of(bar());
    if (tops.empty()) return false;
    GtkWidget* first = gtk_menu_item_get_submenu(GTK_MENU_ITEM(tops.front()));
    return gtk_widget_get_visible(bar()) && first != nullptr && gtk_widget_get_mapped(first);
  }

  bool bar_hidden() const { return !gtk_widget_get_visible(bar()) && !gtk_widget_get_mapped(bar()); }

  bool stage_fills_window() const {
    return gtk_widget_get_allocated_width(stage()) == gtk_widget_get_allocated_width(views_->main_window()) &&
           gtk_widget_get_allocated_height(stage()) == gtk_widget_get_allocated_height(views_->main_window());
  }

  // A key typed while the menu holds the keyboard: no focus change first.
  void press(const std::string& names) {
    const std::string command = "xdotool key " + names;
    ASSERT_TRUE(orvex_testing::run_capture(command).has_value()) << command;
  }

  std::optional<std::string> clipboard_text() {
    std::shared_ptr<clipboard::Board> board = clipboard_board(views_);
    std::optional<std::optional<std::string>> read;
    board->read_text([&](clipboard::Outcome<std::optional<std::string>> outcome) {
      read.emplace(outcome ? *outcome : std::nullopt);
    });
    EXPECT_TRUE(until([&] { return read.has_value(); }));
    return read ? *read : std::nullopt;
  }

  std::vector<std::string> chosen_;
};

TEST_F(MenuBarTest, HiddenUntilF10ThenTheThreeMenusOverTheStage) {
  EXPECT_TRUE(bar_hidden());
  ASSERT_TRUE(until([&] { return gtk_widget_get_allocated_width(views_->main_window()) == 800; }));
  EXPECT_TRUE(stage_fills_window()) << "the hidden bar takes no room from the stage";

  key("F10");
  ASSERT_TRUE(until([&] { return first_menu_open(); })) << "F10 opens the first menu";
  EXPECT_THAT(titles(), ElementsAre("orvex-desktop", "Edit", "Window"));
  std::vector<GtkWidget*> first = items("orvex-desktop");
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(label_of(first.back()), "Quit orvex-desktop");
  EXPECT_TRUE(stage_fills_window()) << "the shown bar lies over the stage";

  press("Escape");
  ASSERT_TRUE(until([&] { return bar_hidden(); }));
  key("a");
  ASSERT_TRUE(until([&] { return title("left") == "left keys a"; }))
      << "neither F10 nor the menu's Escape reached the page: " << title("left");
}

// Every way the open menu closes hides the bar again, and the keyboard goes back to the page.
TEST_F(MenuBarTest, TheBarHidesWheneverTheMenuCloses) {
  struct Case {
    const char* name;
    std::function<void()> close;
  };
  const std::vector<Case> cases = {
      {"Escape", [&] { press("Escape"); }},
      // F10 handed to GTK as the X server hands it over: a real F10 sent while the menu holds the
      // grab is now and then lost on its way (no deactivation follows, the grab still held),
      // which Escape and the arrow keys below never are.
      {"F10 again",
       [&] {
         GdkDisplay* display = gdk_display_get_default();
         GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
         event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(views_->main_window())));
         event->key.send_event = TRUE;
         event->key.time = GDK_CURRENT_TIME;
         event->key.keyval = GDK_KEY_F10;
         GdkKeymapKey* keys = nullptr;
         gint count = 0;
         if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_F10, &keys, &count) && count > 0) {
           event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
         }
         g_free(keys);
         gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
         gtk_main_do_event(event);
         gdk_event_free(event);
       }},
      {"the window lost the keyboard",
       [&] {
         GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
         event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(views_->main_window())));
         event->focus_change.send_event = TRUE;
         event->focus_change.in = FALSE;
         gtk_main_do_event(event);
         gdk_event_free(event);
       }},
      // Up from the first item wraps round to the last, the quit item.
      {"an item chosen", [&] { press("Up Return"); }},
  };
  std::string typed;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    key("F10");
    ASSERT_TRUE(until([&] { return first_menu_open(); }));
    // The open menu takes the keyboard with a grab: keys sent before it holds one go elsewhere.
    ASSERT_TRUE(until([&] { return gtk_grab_get_current() != nullptr; }));
    c.close();
    ASSERT_TRUE(until([&] { return bar_hidden(); }));
    key("x");
    typed += typed.empty() ? "x" : " x";
    ASSERT_TRUE(until([&] { return title("left") == "left keys " + typed; })) << title("left");
  }
  EXPECT_THAT(chosen_, ElementsAre("wm-quit")) << "the quit item is told once, by its id";
}

TEST_F(MenuBarTest, EditItemsActOnThePageHoldingTheKeyboardAndTakeNoKeys) {
  for (const std::string label : {"left", "right"}) {
    SCOPED_TRACE(label);
    views_->focus(label);
    ASSERT_TRUE(until([&] { return views_->focused_view() == views_->view_for(label); }));
    gtk_menu_item_activate(item("Edit", "Select _All"));
    gtk_menu_item_activate(item("Edit", "_Copy"));
    std::optional<std::string> copied;
    ASSERT_TRUE(until([&] {
      copied = clipboard_text();
      return copied && copied->find("words on the " + label + " page") != std::string::npos;
    })) << copied.value_or("(nothing)");
  }

  // Copy shows its usual shortcut, yet Ctrl+C stays the page's: no accelerator takes it.
  guint shown = 0;
  GdkModifierType mods = GdkModifierType(0);
  gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item("Edit", "_Copy")))), &shown, &mods);
  EXPECT_EQ(shown, static_cast<guint>(GDK_KEY_c));
  key("ctrl+c");
  ASSERT_TRUE(until([&] { return title("right") == "right keys ctrl+Control ctrl+c"; })) << title("right");
  EXPECT_TRUE(bar_hidden());
}

TEST_F(MenuBarTest, ASecondBarOrAnItemWithoutAnIdIsRefused) {
  menu::Menu no_id = program_menu();
  no_id.submenus[0].items.back().id.clear();
  struct Case {
    const char* name;
    menu::Menu model;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"own item without id", no_id, "the menu item \"Quit orvex-desktop\" of \"orvex-desktop\" has no id"},
      {"second bar", program_menu(), "the main window has a menu bar already"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::expected<void, std::string> installed = install_menu_bar(*views_, c.model, [](std::string_view) {});
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error(), c.error);
  }
  EXPECT_EQ(bars().size(), 1u);
}

// The window items under a window manager, which is what minimising asks.
TEST_F(MenuBarTest, WindowItemsActOnTheMainWindow) {
  orvex_testing::WindowManager wm;
  const unsigned long xid = gdk_x11_window_get_xid(gtk_widget_get_window(views_->main_window()));
  ASSERT_TRUE(until([&] { return wm.managed(xid) && wm.viewable(xid); }));

  // About, chosen twice: one dialog over the main window, with the name and the version.
  gtk_menu_item_activate(item("orvex-desktop", "About orvex-desktop"));
  gtk_menu_item_activate(item("orvex-desktop", "About orvex-desktop"));
  std::vector<GtkAboutDialog*> dialogs;
  ASSERT_TRUE(until([&] {
    dialogs.clear();
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
      if (GTK_IS_ABOUT_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) {
        dialogs.push_back(GTK_ABOUT_DIALOG(w->data));
      }
    }
    g_list_free(windows);
    return !dialogs.empty();
  }));
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_STREQ(gtk_about_dialog_get_program_name(dialogs[0]), "orvex-desktop");
  EXPECT_STREQ(gtk_about_dialog_get_version(dialogs[0]), "1.2.3");
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialogs[0])), GTK_WINDOW(views_->main_window()));
  gtk_widget_destroy(GTK_WIDGET(dialogs[0]));

  gtk_menu_item_activate(item("Window", "_Minimize"));
  ASSERT_TRUE(until([&] { return wm.iconified(xid) && !wm.viewable(xid); }));
  gtk_window_deiconify(GTK_WINDOW(views_->main_window()));
  ASSERT_TRUE(until([&] { return !wm.iconified(xid) && wm.viewable(xid); }));

  gtk_menu_item_activate(item("orvex-desktop", "_Hide"));
  ASSERT_TRUE(until([&] { return !wm.viewable(xid) && !gtk_widget_get_visible(views_->main_window()); }));
  EXPECT_TRUE(chosen_.empty());
}

}  // namespace
}  // namespace orvex_native_views::gtk
