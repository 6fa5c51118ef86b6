#include "desktop/native-views/gtk/clipboard_gtk.h"

#include <gtk/gtk.h>

#include <string>
#include <utility>

#include "desktop/native-views/gtk/gtk_views.h"

namespace orvex_native_views::gtk {
namespace {

using clipboard::Failure;
using clipboard::Outcome;

template <class T>
Outcome<T> not_reached(std::string text) {
  return std::unexpected(Failure{Failure::Stage::reach, std::move(text)});
}

// Main thread: the CLIPBOARD selection of the default display, or null without a display.
GtkClipboard* system_clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
}

using TextDone = std::function<void(Outcome<std::optional<std::string>>)>;

void on_text(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<TextDone> done(static_cast<TextDone*>(data));
  // GTK answers no text for a clipboard without a text form, and also when the owner did not
  // answer: both read as a clipboard that holds no text.
  if (text == nullptr) {
    (*done)(std::optional<std::string>());
    return;
  }
  (*done)(std::optional<std::string>(std::string(text)));
}

// The text the program put on the clipboard, handed to whoever asks while the program owns it.
void give_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const auto* text = static_cast<const std::string*>(data);
  gtk_selection_data_set_text(selection, text->data(), static_cast<gint>(text->size()));
}

void drop_text(GtkClipboard*, gpointer data) { delete static_cast<std::string*>(data); }

void give_nothing(GtkClipboard*, GtkSelectionData*, guint, gpointer) {}
void drop_nothing(GtkClipboard*, gpointer) {}

class GtkBoard final : public clipboard::Board {
 public:
  explicit GtkBoard(eval::Post post) : post_(std::move(post)) {}

  void read_text(std::function<void(Outcome<std::optional<std::string>>)> done) override {
    run(std::move(done), [](TextDone done) {
      GtkClipboard* board = system_clipboard();
      if (board == nullptr) return done(not_reached<std::optional<std::string>>("there is no display"));
      gtk_clipboard_request_text(board, on_text, new TextDone(std::move(done)));
    });
  }

  void write_text(std::string text, std::function<void(Outcome<void>)> done) override {
    run(std::move(done), [text = std::move(text)](std::function<void(Outcome<void>)> done) mutable {
      GtkClipboard* board = system_clipboard();
      if (board == nullptr) return done(not_reached<void>("there is no display"));
      // The text is offered in every text form GTK knows (UTF8_STRING, STRING, TEXT, ...).
      GtkTargetList* list = gtk_target_list_new(nullptr, 0);
      gtk_target_list_add_text_targets(list, 0);
      gint count = 0;
      GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
      gtk_target_list_unref(list);
      auto* kept = new std::string(std::move(text));
      const gboolean taken = gtk_clipboard_set_with_data(board, targets, static_cast<guint>(count), give_text,
                                                         drop_text, kept);
      gtk_target_table_free(targets, count);
      if (taken == FALSE) {
        delete kept;
        return done(std::unexpected(Failure{Failure::Stage::act, "GTK could not take the clipboard"}));
      }
      done(Outcome<void>{});
    });
  }

  void clear(std::function<void(Outcome<void>)> done) override {
    run(std::move(done), [](std::function<void(Outcome<void>)> done) {
      GtkClipboard* board = system_clipboard();
      if (board == nullptr) return done(not_reached<void>("there is no display"));
      // Clearing only drops what the program itself offered; taking the clipboard with no forms at
      // all empties it whoever held it.
      static GtkTargetEntry none{const_cast<gchar*>("orvex-none"), 0, 0};
      if (gtk_clipboard_set_with_data(board, &none, 0, give_nothing, drop_nothing, nullptr) == FALSE) {
        return done(std::unexpected(Failure{Failure::Stage::act, "GTK could not take the clipboard"}));
      }
      done(Outcome<void>{});
    });
  }

 private:
  // Posts `step` with `done`; a failed post answers at once.
  template <class Done, class Step>
  void run(Done done, Step step) {
    auto cell = std::make_shared<Done>(std::move(done));
    const bool posted = post_([cell, step = std::move(step)]() mutable {
      Done taken = std::move(*cell);
      step(std::move(taken));
    });
    if (!posted && *cell) (*cell)(std::unexpected(Failure{Failure::Stage::reach, "the main loop is not running"}));
  }

  eval::Post post_;
};

}  // namespace

std::shared_ptr<clipboard::Board> clipboard_board(eval::Post post) { return std::make_shared<GtkBoard>(std::move(post)); }

std::shared_ptr<clipboard::Board> clipboard_board(const std::shared_ptr<GtkNativeViews>& views) {
  std::weak_ptr<GtkNativeViews> weak = views;
  eval::Post post = [weak](std::function<void()> step) {
    std::shared_ptr<GtkNativeViews> layer = weak.lock();
    return layer != nullptr && layer->post(std::move(step));
  };
  return clipboard_board(std::move(post));
}

}  // namespace orvex_native_views::gtk
