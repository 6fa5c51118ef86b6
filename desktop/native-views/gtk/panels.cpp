#include "desktop/native-views/gtk/panels.h"

#include <gtk/gtk.h>

#include <utility>

#include "desktop/native-views/gtk/gtk_views.h"

namespace orvex_native_views::gtk {
namespace {

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

GtkWindow* parent_of(const std::weak_ptr<GtkNativeViews>& views) {
  std::shared_ptr<GtkNativeViews> held = views.lock();
  GtkWidget* window = held != nullptr ? held->main_window() : nullptr;
  return window != nullptr ? GTK_WINDOW(window) : nullptr;
}

// Runs the chooser modally and answers its file when the person accepted one.
std::optional<std::string> run_modal(GtkFileChooserNative* chooser) {
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    g_autofree char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    path = dialog::usable_path(chosen);
  }
  g_object_unref(chooser);
  return path;
}

}  // namespace

std::optional<std::string> GtkPanels::run_panel(bool folder, const std::optional<std::string>& start) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      folder ? "Choose Folder" : "Open", parent_of(views_),
      folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  if (chooser == nullptr) return std::nullopt;
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
  if (start && !start->empty() && !has_nul(*start)) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start->c_str());
  }
  return run_modal(chooser);
}

std::optional<std::string> GtkPanels::run_save_panel(std::string_view name) {
  if (has_nul(name)) return std::nullopt;
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new("Save", parent_of(views_), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  if (chooser == nullptr) return std::nullopt;
  const std::string text(name);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), text.c_str());
  // As the standard save choosers do: replacing a file that exists is asked first.
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  return run_modal(chooser);
}

dialog::Post post_to(std::weak_ptr<GtkNativeViews> views) {
  return [views = std::move(views)](std::function<void()> step) -> std::expected<void, std::string> {
    std::shared_ptr<GtkNativeViews> held = views.lock();
    if (held == nullptr || !held->post(std::move(step))) {
      return std::unexpected(std::string("the main loop is not running"));
    }
    return {};
  };
}

}  // namespace orvex_native_views::gtk
