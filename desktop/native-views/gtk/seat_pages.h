// Seated pages on WebKitGTK: every web view the layer makes from now on has its script dialogs,
// file inputs and seat-world messages go through `seat_page::Pages` (`desktop/native-views/
// seat_page.h`). A dialog is parked by keeping WebKit's `WebKitScriptDialog` (answered and let go
// later); a file input takes the offered files, is cancelled, or, with no offer, left to WebKit's
// own chooser for the person; a dialog handed to the person is a message dialog over the main
// window that answers the page when the person does.
//
// Main thread only, like the layer itself. The web views are the keys of the book
// (`key(view)`); the layer's `view_for(label)` finds them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/native-views/seat_page.h"

typedef struct _WebKitWebView WebKitWebView;

typedef struct _GtkWidget GtkWidget;

namespace orvex_native_views::gtk {

class GtkNativeViews;

class GtkSeatPages final : public seat_page::Platform, public std::enable_shared_from_this<GtkSeatPages> {
 public:
  // Hooks every web view `views` makes from now on (views made before are left alone). The book's
  // clock is the layer's.
  static std::shared_ptr<GtkSeatPages> install(GtkNativeViews& views, seat_page::PersonInput person);
  ~GtkSeatPages() override;

  seat_page::Pages& pages() { return *pages_; }
  static seat_page::View key(WebKitWebView* view) { return view; }
  // The view is being finalised: its seat is forgotten, a parked dialog gets the default reply and
  // a dialog shown to the person for it goes.
  void forget_view(seat_page::View view);
  // A dialog shown to the person for `view` was destroyed.
  void dialog_gone(seat_page::View view, GtkWidget* dialog);

  // seat_page::Platform
  bool hooked(seat_page::View view) override;
  bool add_watch(seat_page::View view) override;
  void remove_watch(seat_page::View view) override;
  bool show_to_person(seat_page::View view, const seat_page::PersonDialog& dialog,
                      std::function<void(bool ok, std::optional<std::string> field)> done) override;

  struct State;

 private:
  explicit GtkSeatPages(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  std::unique_ptr<seat_page::Pages> pages_;
};

}  // namespace orvex_native_views::gtk
