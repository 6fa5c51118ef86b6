// The windows pages open: each request of a page for a new window gets a pending web view related
// to the page's own (same web process, same data store), into which WebKit loads the request. Once
// WebKit says the new window is ready to show, the window features the page asked for are known
// and the opening view's answer decides: refused (the pending view goes), the toolkit's own pop-up
// (a plain window of its own), or a pop-up the program builds with a label, title and handlers of
// its own (`PopupSpec`). A pop-up is no view of the main window: it lives outside the stage and
// closes when its page closes it, when the person closes its window, or with its opening view.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/native-views/api.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWidget GtkWidget;

namespace orvex_native_views::gtk {

class Popups : public std::enable_shared_from_this<Popups> {
 public:
  // The opening view's answer to a request; none when that view is gone.
  using Answer =
      std::function<std::optional<NewWindow>(std::string_view opener, const NewWindowRequest&, PopupSite&)>;
  // Decides a navigation of a pop-up the toolkit opened itself, by the opening view's rules; none
  // when that view has none (or is gone).
  using ShellNavigation = std::function<std::optional<bool>(std::string_view opener, std::string_view url)>;

  static std::shared_ptr<Popups> create(Answer answer, ShellNavigation shell_navigation);
  ~Popups();
  Popups(const Popups&) = delete;
  Popups& operator=(const Popups&) = delete;

  // A page of the view `opener` (WebKit's `view`) asks for a new window at `url`: the pending web
  // view to load it into.
  GtkWidget* request(WebKitWebView* view, std::string opener, std::string url);
  // Closes the pop-ups the view `opener` opened, pending ones included.
  void close_of(std::string_view opener);
  void close_all();

  // The download decision of the built pop-up showing `view`; nullptr for any other view.
  const std::function<bool(std::string_view)>* download_of(WebKitWebView* view) const;
  // The labels of the pop-ups showing now, built or the toolkit's own (those have no label: "").
  std::vector<std::string> shown() const;
  // The web view and window of the shown pop-up labelled `label`; nulls when none shows.
  std::pair<WebKitWebView*, GtkWidget*> find_shown(std::string_view label) const;

  struct Popup;

 private:
  Popups(Answer answer, ShellNavigation shell_navigation);

  friend struct PopupSignals;
  void ready(Popup& popup);
  // Takes the pop-up out: its signals are disconnected and its window (or pending view) destroyed.
  void drop(std::uint64_t id);
  // `drop` from the main loop's next turn: the pop-up's own signal is still being emitted.
  void drop_later(std::uint64_t id);

  Answer answer_;
  ShellNavigation shell_navigation_;
  std::vector<std::unique_ptr<Popup>> popups_;
  std::uint64_t next_id_ = 1;
};

// The size and position a new view's page asked for, from its window geometry (zero members left
// out); none when the geometry is what WebKit gives a window without features.
WindowFeatures features_of(WebKitWebView* view);

}  // namespace orvex_native_views::gtk
