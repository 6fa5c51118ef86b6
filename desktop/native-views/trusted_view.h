// Trusted views: the hidden web view of a package's media surface, which shows an outside site's
// page. It sits alive but out of sight, stays silent until the person activates the surface, may
// navigate only to the hosts the surface lists (refused navigations are reported as blocked loads
// of the surface's rule list), never opens windows, and is fenced by the surface's content rules.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/native-views/api.h"
#include "desktop/native-views/content_rules.h"
#include "desktop/native-views/rule_reports.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/url/url.h"

namespace orvex_native_views::trusted_view {

inline constexpr std::string_view kLabelPrefix = "wm-media-surface-";
inline constexpr std::chrono::seconds kMediaLimit{5};

// What this layer needs of a media surface's settings.
struct Spec {
  std::string id;
  // Present the Safari-like user agent rather than the engine's own.
  bool safari_agent = false;
  // Lower-case host texts from the surface's manifest.
  std::vector<std::string> hosts;
  // The rule-list identifier refused navigations are reported under.
  std::string rule_list;
  // Attach the learning list (report every load, block none) rather than the allow-list.
  bool learning = false;
};

// "wm-media-surface-" + id.
std::string label(std::string_view id);

// True when the host, ASCII letters lower-cased, equals an entry or ends with "." + an entry.
bool host_allowed(std::string_view host, const std::vector<std::string>& hosts);

// True for "about:blank", "about:srcdoc" and https URLs with an allowed host.
bool may_navigate(const orvex_url::Url& url, const std::vector<std::string>& hosts);

// Answers whether a navigation of the surface to `url` may go ahead (text that does not parse
// may not); a refused one is first reported as a blocked load under the surface's rule list.
// Runs on the main thread: plain computation, no blocking.
using NavigationCheck = std::function<bool(std::string_view url)>;
NavigationCheck navigation_check(const Spec& spec);

// The toolkit's part of a trusted view, reached from any thread.
class Shell : public content_rules::RuleStore, public rule_reports::Watcher {
 public:
  virtual NativeViews& views() = 0;
  // Before the view of `label` is added: every navigation of its pages asks `check` on the main
  // thread (false refuses it), every request of its pages for a new window is refused, and it
  // presents the Safari-like user agent with `safari_agent`, the engine's own otherwise.
  virtual void fence(std::string label, NavigationCheck check, bool safari_agent) = 0;
  // Queues to the main thread: holds the view's media silent (`suspended`) or lets it play, then
  // `done(true)`; `done(false)` when the view is gone or cannot be held. False when the main loop
  // cannot be reached; `done` dropped uncalled counts as false.
  virtual bool suspend_media(std::string label, bool suspended, std::function<void(bool)> done) = 0;
};

// The label of the surface's view when it exists.
std::optional<std::string> find(Shell& shell, std::string_view id);
// Closes the surface's view when it exists.
void close(Shell& shell, std::string_view id);

// `shell` and `clock` must outlive each of these tasks.
orvex_engine::Task<orvex_wm_types::error::Result<void>> suspend_media(Shell& shell, const orvex_clock::Clock& clock,
                                                                      std::string label, bool suspended);
// Lets the found view's media play; "the media surface is gone" without one.
orvex_engine::Task<orvex_wm_types::error::Result<void>> allow_media(Shell& shell, const orvex_clock::Clock& clock,
                                                                    std::optional<std::string> found);
// Makes the surface's view, fenced, out of sight and silent, and answers its label. A view that
// cannot be held silent or fenced is closed again.
orvex_engine::Task<orvex_wm_types::error::Result<std::string>> open(Shell& shell, const orvex_clock::Clock& clock,
                                                                    Spec spec);

}  // namespace orvex_native_views::trusted_view
