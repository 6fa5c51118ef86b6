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

// The answer a shown chooser owes; freed with the chooser.
struct Waiting {
  dialog::Panels::Done done;
};

void on_response(GtkNativeDialog* chooser, gint response, gpointer data) {
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    g_autofree char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    path = dialog::usable_path(chosen);
  }
  dialog::Panels::Done done = std::move(static_cast<Waiting*>(data)->done);
  gtk_native_dialog_destroy(chooser);
  g_object_unref(chooser);  // the reference taken when it was made; frees the waiting answer
  if (done) done(std::move(path));
}

// Shows the chooser modally and returns; `done` gets its file when the person answers. The main
// loop is not nested: work queued to the main thread goes on while the chooser is open.
void show_modal(GtkFileChooserNative* chooser, dialog::Panels::Done done) {
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  auto* waiting = new Waiting{std::move(done)};
  g_object_set_data_full(G_OBJECT(chooser), "orvex-waiting", waiting,
                         [](gpointer data) { delete static_cast<Waiting*>(data); });
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), waiting);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void GtkPanels::run_panel(bool folder, const std::optional<std::string>& start, Done done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      folder ? "Choose Folder" : "Open", parent_of(views_),
      folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  if (chooser == nullptr) {
    done(std::nullopt);
    return;
  }
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
  if (start && !start->empty() && !has_nul(*start)) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start->c_str());
  }
  show_modal(chooser, std::move(done));
}

void GtkPanels::run_save_panel(std::string_view name, Done done) {
  GtkFileChooserNative* chooser =
      has_nul(name) ? nullptr
                    : gtk_file_chooser_native_new("Save", parent_of(views_), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr,
                                                  nullptr);
  if (chooser == nullptr) {
    done(std::nullopt);
    return;
  }
  const std::string text(name);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), text.c_str());
  // As the standard save choosers do: replacing a file that exists is asked first.
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  show_modal(chooser, std::move(done));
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
