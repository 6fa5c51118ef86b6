#include "desktop/native-views/gtk/popups.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <utility>

namespace orvex_native_views::gtk {

// The size a pop-up window takes where its page asked for none.
constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 600;
// The smallest side WebKit gives a window.
constexpr int kSmallestSide = 100;

struct Popups::Popup {
  Popups* owner = nullptr;
  std::uint64_t id = 0;
  WebKitWebView* view = nullptr;  // a full reference of ours
  GtkWidget* window = nullptr;    // the pop-up's own window, once shown
  std::string opener;
  std::string url;
  bool decided = false;
  bool refused = false;  // decided against: goes at the next turn of the loop
  bool built = false;  // built by the program (a `PopupSpec`), not the toolkit's own
  std::string label;
  std::function<bool(std::string_view)> navigation;
  std::function<bool(std::string_view)> download;
};

// The signal handlers, friends of `Popups` so that they reach its private steps.
struct PopupSignals {
  static void on_ready(WebKitWebView*, gpointer data) {
    auto& popup = *static_cast<Popups::Popup*>(data);
    popup.owner->ready(popup);
  }
  static void on_close(WebKitWebView*, gpointer data) {
    auto& popup = *static_cast<Popups::Popup*>(data);
    popup.owner->drop_later(popup.id);
  }
  static void on_window_destroyed(GtkWidget*, gpointer data) {
    auto& popup = *static_cast<Popups::Popup*>(data);
    popup.window = nullptr;  // going already
    popup.owner->drop(popup.id);
  }
  // Navigations of a built pop-up pass its own decision; those of the toolkit's own pop-up pass
  // the opening view's rules; a refused one's go nowhere.
  static gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer data) {
    auto& popup = *static_cast<Popups::Popup*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    // A window opened without its opener ("noopener") is never shown by WebKit before it loads:
    // it is decided at its first navigation, when its features are known as well.
    if (!popup.decided) popup.owner->ready(popup);
    if (popup.refused) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string_view url = uri != nullptr ? uri : "";
    bool allowed = true;
    if (popup.built) {
      allowed = !popup.navigation || popup.navigation(url);
    } else if (popup.owner->shell_navigation_) {
      allowed = popup.owner->shell_navigation_(popup.opener, url).value_or(true);
    }
    if (allowed) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
};

namespace {

// Builds the pop-up of the request at hand, once.
class Site final : public PopupSite {
 public:
  explicit Site(Popups::Popup& popup) : popup_(popup) {}
  std::expected<void, std::string> build(const PopupSpec& spec) override {
    if (popup_.built) return std::unexpected(std::string("the pop-up is built already"));
    if (spec.label.empty()) return std::unexpected(std::string("a pop-up needs a label"));
    popup_.built = true;
    popup_.label = spec.label;
    popup_.navigation = spec.navigation;
    popup_.download = spec.download;
    title_ = spec.title;
    if (!spec.user_agent.empty()) {
      // A related view shares its opener's settings; the pop-up presents the agent it is given.
      WebKitSettings* settings = webkit_web_view_get_settings(popup_.view);
      const char* current = webkit_settings_get_user_agent(settings);
      if (current == nullptr || spec.user_agent != current) {
        webkit_settings_set_user_agent(settings, spec.user_agent.c_str());
      }
    }
    return {};
  }
  const std::string& title() const { return title_; }

 private:
  Popups::Popup& popup_;
  std::string title_;
};

// Shows the pop-up's view in a window of its own, placed and sized as its page asked.
void show(Popups::Popup& popup, const WindowFeatures& features, const std::string& title) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(features.width.value_or(kDefaultWidth)),
                              static_cast<int>(features.height.value_or(kDefaultHeight)));
  if (features.x || features.y) {
    gtk_window_move(GTK_WINDOW(window), static_cast<int>(features.x.value_or(0)),
                    static_cast<int>(features.y.value_or(0)));
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(popup.view));
  popup.window = window;
  g_signal_connect(window, "destroy", G_CALLBACK(PopupSignals::on_window_destroyed), &popup);
  gtk_widget_show_all(window);
}

struct DropLater {
  std::weak_ptr<Popups> popups;
  std::uint64_t id;
};

}  // namespace

WindowFeatures features_of(WebKitWebView* view) {
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
  // WebKit gives every new window a geometry: one the page asked for none of sits at the origin
  // with the smallest size a window may have. So does a page that asked for exactly that, which
  // is no pop-up worth a window of its own.
  if (geometry.x == 0 && geometry.y == 0 && geometry.width <= kSmallestSide && geometry.height <= kSmallestSide) {
    return {};
  }
  WindowFeatures features;
  if (geometry.x != 0) features.x = geometry.x;
  if (geometry.y != 0) features.y = geometry.y;
  if (geometry.width > 0) features.width = geometry.width;
  if (geometry.height > 0) features.height = geometry.height;
  return features;
}

std::shared_ptr<Popups> Popups::create(Answer answer, ShellNavigation shell_navigation) {
  return std::shared_ptr<Popups>(new Popups(std::move(answer), std::move(shell_navigation)));
}

Popups::Popups(Answer answer, ShellNavigation shell_navigation)
    : answer_(std::move(answer)), shell_navigation_(std::move(shell_navigation)) {}

Popups::~Popups() { close_all(); }

GtkWidget* Popups::request(WebKitWebView* view, std::string opener, std::string url) {
  auto popup = std::make_unique<Popup>();
  popup->owner = this;
  popup->id = next_id_++;
  popup->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(view));
  g_object_ref_sink(popup->view);
  popup->opener = std::move(opener);
  popup->url = std::move(url);
  Popup* raw = popup.get();
  g_signal_connect(raw->view, "ready-to-show", G_CALLBACK(PopupSignals::on_ready), raw);
  g_signal_connect(raw->view, "close", G_CALLBACK(PopupSignals::on_close), raw);
  g_signal_connect(raw->view, "decide-policy", G_CALLBACK(PopupSignals::on_decide), raw);
  popups_.push_back(std::move(popup));
  return GTK_WIDGET(raw->view);
}

void Popups::ready(Popup& popup) {
  if (popup.decided) return;
  popup.decided = true;
  const WindowFeatures features = features_of(popup.view);
  const NewWindowRequest request{popup.url, features};
  Site site(popup);
  const std::optional<NewWindow> answer = answer_ ? answer_(popup.opener, request, site) : std::nullopt;
  const bool shows = answer && (*answer == NewWindow::Allow || (*answer == NewWindow::Built && popup.built));
  if (!shows) {
    popup.refused = true;
    drop_later(popup.id);
    return;
  }
  if (*answer == NewWindow::Allow) popup.built = false;
  show(popup, features, popup.built ? site.title() : popup.url);
}

void Popups::drop(std::uint64_t id) {
  auto it = std::find_if(popups_.begin(), popups_.end(), [id](const auto& popup) { return popup->id == id; });
  if (it == popups_.end()) return;
  std::unique_ptr<Popup> popup = std::move(*it);
  popups_.erase(it);
  g_signal_handlers_disconnect_by_data(popup->view, popup.get());
  if (popup->window != nullptr) {
    g_signal_handlers_disconnect_by_data(popup->window, popup.get());
    gtk_widget_destroy(popup->window);
  } else {
    gtk_widget_destroy(GTK_WIDGET(popup->view));
  }
  g_object_unref(popup->view);
}

void Popups::drop_later(std::uint64_t id) {
  auto* later = new DropLater{weak_from_this(), id};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        const auto& step = *static_cast<DropLater*>(data);
        if (const std::shared_ptr<Popups> popups = step.popups.lock()) popups->drop(step.id);
        return G_SOURCE_REMOVE;
      },
      later, [](gpointer data) { delete static_cast<DropLater*>(data); });
}

void Popups::close_of(std::string_view opener) {
  std::vector<std::uint64_t> ids;
  for (const auto& popup : popups_) {
    if (popup->opener == opener) ids.push_back(popup->id);
  }
  for (const std::uint64_t id : ids) drop(id);
}

void Popups::close_all() {
  while (!popups_.empty()) drop(popups_.back()->id);
}

const std::function<bool(std::string_view)>* Popups::download_of(WebKitWebView* view) const {
  for (const auto& popup : popups_) {
    if (popup->view == view && popup->built && popup->download) return &popup->download;
  }
  return nullptr;
}

std::pair<WebKitWebView*, GtkWidget*> Popups::find_shown(std::string_view label) const {
  for (const auto& popup : popups_) {
    if (popup->window != nullptr && popup->label == label) return {popup->view, popup->window};
  }
  return {nullptr, nullptr};
}

std::vector<std::string> Popups::shown() const {
  std::vector<std::string> labels;
  for (const auto& popup : popups_) {
    if (popup->window != nullptr) labels.push_back(popup->label);
  }
  return labels;
}

}  // namespace orvex_native_views::gtk
