#include "desktop/native-views/gtk/seat_pages.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop/native-views/gtk/eval.h"
#include "desktop/native-views/gtk/gtk_views.h"

namespace orvex_native_views::gtk {

namespace sp = seat_page;

struct GtkSeatPages::State {
  std::weak_ptr<GtkNativeViews> views;
  std::shared_ptr<const orvex_clock::Clock> clock;
  sp::PersonInput person;
  // The views whose signals reach the book, until they are finalised.
  std::set<sp::View> hooked;
  // The dialog shown to the person for a view, until it is answered or the view goes.
  std::map<sp::View, GtkWidget*> shown;
};

namespace {

const std::string kWorld(sp::kSeatWorld);
const std::string kHandler(sp::kSeatHandler);

// What a signal of one view carries back to the service, which may be gone by then.
struct Cell {
  std::weak_ptr<GtkSeatPages> seat;
  WebKitWebView* view = nullptr;
};

void free_cell(gpointer data, GClosure*) { delete static_cast<Cell*>(data); }

std::string text_of(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// The dialog whose signal is being emitted. WebKit closes that one itself once the signal returns
// (closing it inside the signal makes WebKit let go of it twice), so an answer given there only
// sets what the close will send.
WebKitScriptDialog* in_signal = nullptr;

// The way back to a page blocked in one dialog: WebKit's dialog, kept until it is answered.
class DialogResponder final : public sp::Responder {
 public:
  DialogResponder(WebKitScriptDialog* dialog, sp::DialogKind kind)
      : dialog_(webkit_script_dialog_ref(dialog)), kind_(kind) {}
  ~DialogResponder() override {
    if (!answered_) respond(sp::default_reply(kind_));
    webkit_script_dialog_unref(dialog_);
  }
  void respond(const sp::Reply& reply) override {
    if (answered_) return;
    answered_ = true;
    switch (reply.kind) {
      case sp::Reply::Kind::Flag:
        webkit_script_dialog_confirm_set_confirmed(dialog_, reply.flag ? TRUE : FALSE);
        break;
      case sp::Reply::Kind::Text: {
        // WebKit takes the text as a C string: a NUL byte inside it becomes a space, never its end.
        std::string text = reply.text;
        std::replace(text.begin(), text.end(), '\0', ' ');
        webkit_script_dialog_prompt_set_text(dialog_, text.c_str());
        break;
      }
      case sp::Reply::Kind::NoText:
        webkit_script_dialog_prompt_set_text(dialog_, nullptr);
        break;
      case sp::Reply::Kind::Done:
      case sp::Reply::Kind::Parked:
        break;
    }
    if (dialog_ != in_signal) webkit_script_dialog_close(dialog_);
  }

 private:
  WebKitScriptDialog* dialog_;
  sp::DialogKind kind_;
  bool answered_ = false;
};

std::optional<sp::DialogKind> kind_of(WebKitScriptDialog* dialog) {
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      return sp::DialogKind::Alert;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      return sp::DialogKind::Confirm;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      return sp::DialogKind::Prompt;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      return sp::DialogKind::BeforeUnload;
  }
  return std::nullopt;
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
  std::shared_ptr<GtkSeatPages> seat = static_cast<Cell*>(data)->seat.lock();
  const std::optional<sp::DialogKind> kind = kind_of(dialog);
  if (seat == nullptr || !kind) return FALSE;
  sp::Dialog page_dialog;
  page_dialog.kind = *kind;
  page_dialog.message = text_of(webkit_script_dialog_get_message(dialog));
  if (*kind == sp::DialogKind::Prompt) {
    if (const char* given = webkit_script_dialog_prompt_get_default_text(dialog)) page_dialog.default_text = given;
  }
  // Parked, the responder keeps WebKit's dialog (and the page's script blocked) until it is
  // answered; otherwise it has answered already.
  in_signal = dialog;
  seat->pages().dialog(GtkSeatPages::key(view), page_dialog, std::make_unique<DialogResponder>(dialog, *kind));
  in_signal = nullptr;
  return TRUE;
}

gboolean on_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer data) {
  std::shared_ptr<GtkSeatPages> seat = static_cast<Cell*>(data)->seat.lock();
  if (seat == nullptr) return FALSE;
  const bool multiple = webkit_file_chooser_request_get_select_multiple(request) != FALSE;
  sp::PickerDecision decision = seat->pages().picker(GtkSeatPages::key(view), multiple);
  switch (decision.kind) {
    case sp::PickerDecision::Kind::Files: {
      std::vector<const char*> files;
      files.reserve(decision.files.size() + 1);
      for (const std::string& file : decision.files) files.push_back(file.c_str());
      files.push_back(nullptr);
      webkit_file_chooser_request_select_files(request, files.data());
      return TRUE;
    }
    case sp::PickerDecision::Kind::Refused:
      webkit_file_chooser_request_cancel(request);
      return TRUE;
    case sp::PickerDecision::Kind::NoOffer:
      break;
  }
  // WebKit's own chooser opens for the person.
  return FALSE;
}

void on_seat_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* cell = static_cast<Cell*>(data);
  std::shared_ptr<GtkSeatPages> seat = cell->seat.lock();
  if (seat == nullptr || result == nullptr) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  std::optional<std::string> body;
  if (value != nullptr && jsc_value_is_string(value)) {
    g_autofree char* text = jsc_value_to_string(value);
    body = text_of(text);
  }
  seat->pages().watch_received(GtkSeatPages::key(cell->view), body);
}

// The view is being finalised: its seat goes, and a parked dialog gets the default reply.
void on_view_gone(gpointer data, GObject* view) {
  auto* cell = static_cast<Cell*>(data);
  if (std::shared_ptr<GtkSeatPages> seat = cell->seat.lock()) seat->forget_view(view);
  delete cell;
}

struct Shown {
  std::function<void(bool, std::optional<std::string>)> done;
  GtkWidget* entry = nullptr;
};

void on_person_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* shown = static_cast<Shown*>(data);
  if (shown->done) {
    std::optional<std::string> field;
    if (shown->entry != nullptr) field = text_of(gtk_entry_get_text(GTK_ENTRY(shown->entry)));
    auto done = std::move(shown->done);
    shown->done = nullptr;
    done(response == GTK_RESPONSE_OK, std::move(field));
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void free_shown(gpointer data, GClosure*) { delete static_cast<Shown*>(data); }

}  // namespace

GtkSeatPages::GtkSeatPages(std::unique_ptr<State> state) : state_(std::move(state)) {
  pages_ = std::make_unique<sp::Pages>(state_->clock, *this, state_->person);
}

GtkSeatPages::~GtkSeatPages() = default;

std::shared_ptr<GtkSeatPages> GtkSeatPages::install(GtkNativeViews& views, sp::PersonInput person) {
  auto state = std::make_unique<State>();
  state->views = views.weak_from_this();
  state->clock = views.shared_clock();
  state->person = std::move(person);
  std::shared_ptr<GtkSeatPages> seat(new GtkSeatPages(std::move(state)));
  std::weak_ptr<GtkSeatPages> weak = seat;
  views.on_view_added([weak](std::string_view, WebKitWebView* view) {
    std::shared_ptr<GtkSeatPages> self = weak.lock();
    if (self == nullptr || view == nullptr) return;
    self->state_->hooked.insert(key(view));
    g_signal_connect_data(view, "script-dialog", G_CALLBACK(on_script_dialog), new Cell{weak, view}, free_cell,
                          GConnectFlags(0));
    g_signal_connect_data(view, "run-file-chooser", G_CALLBACK(on_file_chooser), new Cell{weak, view}, free_cell,
                          GConnectFlags(0));
    // Connected before any handler is registered, so that no message is missed; it stays silent
    // until `add_watch` registers the handler.
    const std::string signal = "script-message-received::" + kHandler;
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    if (content != nullptr) {
      g_signal_connect_data(content, signal.c_str(), G_CALLBACK(on_seat_message), new Cell{weak, view}, free_cell,
                            GConnectFlags(0));
    }
    g_object_weak_ref(G_OBJECT(view), on_view_gone, new Cell{weak, view});
  });
  return seat;
}

void GtkSeatPages::forget_view(sp::View view) {
  state_->hooked.erase(view);
  // A dialog shown for a page that is gone would answer nothing.
  if (auto it = state_->shown.find(view); it != state_->shown.end()) {
    GtkWidget* dialog = it->second;
    state_->shown.erase(it);
    gtk_widget_destroy(dialog);
  }
  pages_->forget(view);
}

void GtkSeatPages::dialog_gone(sp::View view, GtkWidget* dialog) {
  if (auto it = state_->shown.find(view); it != state_->shown.end() && it->second == dialog) state_->shown.erase(it);
}

bool GtkSeatPages::hooked(sp::View view) { return state_->hooked.contains(view); }

bool GtkSeatPages::add_watch(sp::View key) {
  auto* view = static_cast<WebKitWebView*>(const_cast<void*>(key));
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  if (content == nullptr) return false;
  // The extension makes the seat world in the page's process before WebKit hears its name.
  eval::run_script(view, "null", kWorld, Gesture::Without, [](std::optional<std::string>) {});
  webkit_user_content_manager_unregister_script_message_handler_in_world(content, kHandler.c_str(), kWorld.c_str());
  return webkit_user_content_manager_register_script_message_handler_in_world(content, kHandler.c_str(),
                                                                              kWorld.c_str()) != FALSE;
}

void GtkSeatPages::remove_watch(sp::View key) {
  auto* view = static_cast<WebKitWebView*>(const_cast<void*>(key));
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  if (content == nullptr) return;
  webkit_user_content_manager_unregister_script_message_handler_in_world(content, kHandler.c_str(), kWorld.c_str());
}

bool GtkSeatPages::show_to_person(sp::View view, const sp::PersonDialog& dialog,
                                  std::function<void(bool ok, std::optional<std::string> field)> done) {
  std::shared_ptr<GtkNativeViews> views = state_->views.lock();
  GtkWidget* window = views != nullptr ? views->main_window() : nullptr;
  if (window == nullptr) return false;
  GtkWidget* shown = gtk_message_dialog_new(GTK_WINDOW(window),
                                            GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", dialog.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(shown), "%s", dialog.message.c_str());
  // The toolkit's order: the accepting button last, on the right.
  for (auto it = dialog.buttons.rbegin(); it != dialog.buttons.rend(); ++it) {
    gtk_dialog_add_button(GTK_DIALOG(shown), it->c_str(), *it == "OK" ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(shown), GTK_RESPONSE_OK);
  auto* cell = new Shown{std::move(done), nullptr};
  if (dialog.field) {
    cell->entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(cell->entry), dialog.field->c_str());
    gtk_entry_set_activates_default(GTK_ENTRY(cell->entry), TRUE);
    gtk_widget_set_size_request(cell->entry, 260, 24);
    gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(shown))), cell->entry, FALSE,
                     FALSE, 0);
  }
  g_signal_connect_data(shown, "response", G_CALLBACK(on_person_response), cell, free_shown, GConnectFlags(0));
  state_->shown[view] = shown;
  auto* gone = new Cell{weak_from_this(), static_cast<WebKitWebView*>(const_cast<void*>(view))};
  g_signal_connect_data(
      shown, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
        const auto* cell = static_cast<Cell*>(data);
        if (std::shared_ptr<GtkSeatPages> seat = cell->seat.lock()) seat->dialog_gone(cell->view, widget);
      }),
      gone, free_cell, GConnectFlags(0));
  gtk_widget_show_all(shown);
  return true;
}

}  // namespace orvex_native_views::gtk
