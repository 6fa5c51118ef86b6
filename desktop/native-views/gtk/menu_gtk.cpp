#include "desktop/native-views/gtk/menu_gtk.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

#include "desktop/native-views/gtk/gtk_views.h"

namespace orvex_native_views::gtk {
namespace {

using Role = menu::Item::Role;

// The data keys: the bar's state on the bar, the bar on the window it serves.
constexpr const char* kStateKey = "orvex-menu-bar-state";
constexpr const char* kWindowKey = "orvex-menu-bar";

// What the bar needs once built; owned by the bar widget, freed with it.
struct BarState {
  std::weak_ptr<GtkNativeViews> views;
  GtkWidget* window = nullptr;
  GtkWidget* bar = nullptr;
  std::string about_name;
  std::string about_version;
  std::function<void(std::string_view id)> on_item;
  GtkWidget* about = nullptr;  // the About dialog while it shows

  ~BarState() {
    if (about != nullptr) g_object_remove_weak_pointer(G_OBJECT(about), reinterpret_cast<gpointer*>(&about));
  }
};

// What one item does; owned by the item widget.
struct ItemAction {
  BarState* state = nullptr;
  Role role = Role::Own;
  std::string id;
};

// GTK's own texts for the standard roles, with their mnemonics.
const char* standard_text(Role role) {
  switch (role) {
    case Role::About:
      return "_About";
    case Role::Hide:
      return "_Hide";
    case Role::Undo:
      return "_Undo";
    case Role::Redo:
      return "_Redo";
    case Role::Cut:
      return "Cu_t";
    case Role::Copy:
      return "_Copy";
    case Role::Paste:
      return "_Paste";
    case Role::SelectAll:
      return "Select _All";
    case Role::Minimize:
      return "_Minimize";
    case Role::Own:
    case Role::Separator:
      break;
  }
  return "";
}

// WebKit's editing command of an edit role, or null.
const char* editing_command(Role role) {
  switch (role) {
    case Role::Undo:
      return WEBKIT_EDITING_COMMAND_UNDO;
    case Role::Redo:
      return WEBKIT_EDITING_COMMAND_REDO;
    case Role::Cut:
      return WEBKIT_EDITING_COMMAND_CUT;
    case Role::Copy:
      return WEBKIT_EDITING_COMMAND_COPY;
    case Role::Paste:
      return WEBKIT_EDITING_COMMAND_PASTE;
    case Role::SelectAll:
      return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    default:
      return nullptr;
  }
}

// The usual shortcut of an edit role, shown beside its text only: the page keeps the key.
bool shortcut_hint(Role role, guint& key, GdkModifierType& mods) {
  mods = GDK_CONTROL_MASK;
  switch (role) {
    case Role::Undo:
      key = GDK_KEY_z;
      return true;
    case Role::Redo:
      key = GDK_KEY_z;
      mods = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
      return true;
    case Role::Cut:
      key = GDK_KEY_x;
      return true;
    case Role::Copy:
      key = GDK_KEY_c;
      return true;
    case Role::Paste:
      key = GDK_KEY_v;
      return true;
    case Role::SelectAll:
      key = GDK_KEY_a;
      return true;
    default:
      return false;
  }
}

// Closes the open menu, if any, and hides the bar.
void close_bar(GtkWidget* bar) {
  // Deactivating an active bar hides it too (its "deactivate" handler).
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(bar));
  gtk_widget_hide(bar);
}

void on_deactivate(GtkMenuShell* shell, gpointer) { gtk_widget_hide(GTK_WIDGET(shell)); }

void show_about(BarState& state) {
  if (state.about != nullptr) {
    gtk_window_present(GTK_WINDOW(state.about));
    return;
  }
  GtkWidget* dialog = gtk_about_dialog_new();
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), state.about_name.c_str());
  gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dialog), state.about_version.c_str());
  gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(state.window));
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  state.about = dialog;
  g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&state.about));
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

void on_activate(GtkMenuItem*, gpointer data) {
  const ItemAction& action = *static_cast<const ItemAction*>(data);
  BarState& state = *action.state;
  switch (action.role) {
    case Role::About:
      show_about(state);
      return;
    case Role::Hide:
      gtk_widget_hide(state.window);
      return;
    case Role::Minimize:
      gtk_window_iconify(GTK_WINDOW(state.window));
      return;
    case Role::Own:
      // Last: the handler may end the program.
      if (state.on_item) state.on_item(action.id);
      return;
    case Role::Separator:
      return;
    default:
      break;
  }
  const char* command = editing_command(action.role);
  std::shared_ptr<GtkNativeViews> views = state.views.lock();
  WebKitWebView* view = views != nullptr ? views->focused_view() : nullptr;
  if (command != nullptr && view != nullptr) webkit_web_view_execute_editing_command(view, command);
}

bool is_menu_key(const GdkEventKey* event) {
  return event->keyval == GDK_KEY_F10 && (event->state & gtk_accelerator_get_default_mod_mask()) == 0;
}

// F10 on the main window, before the window hands the key to the stage (and so to a page): a
// shown bar is closed; a hidden one is shown, and then the window's own F10 handling, which comes
// next in this same key press and takes only a bar that shows, opens its first menu. F10 never
// reaches a page either way.
gboolean on_window_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  if (!is_menu_key(event)) return FALSE;
  GtkWidget* bar = GTK_WIDGET(data);
  if (gtk_widget_get_visible(bar)) {
    close_bar(bar);
    return TRUE;
  }
  gtk_widget_show(bar);
  if (!gtk_widget_get_mapped(bar)) {
    gtk_widget_hide(bar);
    return TRUE;
  }
  return FALSE;
}

// The window lost the keyboard: the menu closes with it.
gboolean on_window_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  GtkWidget* bar = GTK_WIDGET(data);
  if (gtk_widget_get_visible(bar)) close_bar(bar);
  return FALSE;
}

GtkWidget* make_item(BarState& state, const menu::Item& item) {
  if (item.role == Role::Separator) return gtk_separator_menu_item_new();
  GtkWidget* widget = item.text.empty() ? gtk_menu_item_new_with_mnemonic(standard_text(item.role))
                                        : gtk_menu_item_new_with_label(item.text.c_str());
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
  if (shortcut_hint(item.role, key, mods) && GTK_IS_ACCEL_LABEL(label)) {
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
  }
  auto* action = new ItemAction{&state, item.role, item.id};
  g_object_set_data_full(G_OBJECT(widget), "orvex-menu-item", action,
                         [](gpointer p) { delete static_cast<ItemAction*>(p); });
  g_signal_connect(widget, "activate", G_CALLBACK(on_activate), action);
  return widget;
}

}  // namespace

std::expected<void, std::string> install_menu_bar(GtkNativeViews& views, const menu::Menu& model,
                                                  std::function<void(std::string_view id)> on_item) {
  GtkWidget* window = views.main_window();
  if (window == nullptr) return std::unexpected(std::string("the menu bar has no main window to go in"));
  for (const menu::Submenu& submenu : model.submenus) {
    for (const menu::Item& item : submenu.items) {
      if (item.role == Role::Own && item.id.empty()) {
        return std::unexpected("the menu item \"" + item.text + "\" of \"" + submenu.title + "\" has no id");
      }
    }
  }
  if (g_object_get_data(G_OBJECT(window), kWindowKey) != nullptr) {
    return std::unexpected(std::string("the main window has a menu bar already"));
  }

  auto* state = new BarState();
  state->views = views.weak_from_this();
  state->window = window;
  state->about_name = model.about_name;
  state->about_version = model.about_version;
  state->on_item = std::move(on_item);

  GtkWidget* bar = gtk_menu_bar_new();
  state->bar = bar;
  g_object_set_data_full(G_OBJECT(bar), kStateKey, state, [](gpointer p) { delete static_cast<BarState*>(p); });
  for (const menu::Submenu& submenu : model.submenus) {
    GtkWidget* top = gtk_menu_item_new_with_label(submenu.title.c_str());
    GtkWidget* items = gtk_menu_new();
    for (const menu::Item& item : submenu.items) {
      GtkWidget* widget = make_item(*state, item);
      gtk_widget_show(widget);
      gtk_menu_shell_append(GTK_MENU_SHELL(items), widget);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
    gtk_widget_show(top);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  // Along the top edge, over the stage, and hidden until asked for: a later "show all" of the
  // window leaves it as it is.
  gtk_widget_set_valign(bar, GTK_ALIGN_START);
  gtk_widget_set_halign(bar, GTK_ALIGN_FILL);
  gtk_widget_set_no_show_all(bar, TRUE);
  g_signal_connect(bar, "deactivate", G_CALLBACK(on_deactivate), nullptr);

  // Connected before the bar joins the window, so that F10 is seen here first; both handlers go
  // with the bar.
  g_signal_connect_object(window, "key-press-event", G_CALLBACK(on_window_key), bar, GConnectFlags(0));
  g_signal_connect_object(window, "focus-out-event", G_CALLBACK(on_window_focus_out), bar, GConnectFlags(0));
  g_object_set_data(G_OBJECT(window), kWindowKey, bar);
  views.add_overlay(bar, false);
  return {};
}

}  // namespace orvex_native_views::gtk
