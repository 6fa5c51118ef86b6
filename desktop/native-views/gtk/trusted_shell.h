// Content rules, rule reports and trusted views on WebKitGTK.
//
// A rule list is compiled by a `WebKitUserContentFilterStore` kept in "content-rules" of the
// profile's web data folder (~/.orvex-desktop/webkit/) and added to the view's user content
// manager. WebKitGTK tells nothing about what a filter did, so the same rules also go to the
// program's web-process extension, which matches the page's requests against them, refuses the ones
// they block (the compiled filter stays as a second fence) and, once the view is watched, reports
// blocked and notified requests back ("orvex.rule-report"), which end in `rule_reports::report`.
// A load the compiled filter itself blocks never reaches the extension's request hook: the
// extension reports it from the line WebKit writes to the page's console for it.
//
// A trusted view's navigations are decided in "decide-policy", its pop-ups refused in "create" and
// new-window decisions; its media is held by muting the view, denying autoplay to its pages and
// pausing every media element that starts playing (a script in an isolated world).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "desktop/native-views/gtk/gtk_views.h"
#include "desktop/native-views/trusted_view.h"

typedef struct _GVariant GVariant;

namespace orvex_native_views::gtk {

inline constexpr const char* kRulesMessage = "orvex.rules";
inline constexpr const char* kWatchMessage = "orvex.watch";
inline constexpr const char* kReportMessage = "orvex.rule-report";
// The isolated world of the media hold.
inline constexpr const char* kMediaWorld = "orvex-media-hold";

class GtkTrustedShell final : public trusted_view::Shell {
 public:
  // Main thread: hooks every view `views` makes from now on (the fences apply to those made after
  // `fence`).
  static std::shared_ptr<GtkTrustedShell> create(std::shared_ptr<GtkNativeViews> views);
  ~GtkTrustedShell() override;

  NativeViews& views() override;
  void fence(std::string label, trusted_view::NavigationCheck check, bool safari_agent) override;
  bool suspend_media(std::string label, bool suspended, std::function<void(bool)> done) override;
  bool watch(std::string label, std::function<void(bool)> done) override;
  bool compile_and_add(std::string label, std::string identifier, std::string text, Answer answer) override;

  struct State;

 private:
  explicit GtkTrustedShell(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Main thread: hands a report message's parameters, (identifier, URL, blocked, names), to
// `rule_reports::report`, reading at most `rule_reports::kMaxNotifications` names; other shapes are
// dropped.
void deliver_report(GVariant* parameters);

}  // namespace orvex_native_views::gtk
