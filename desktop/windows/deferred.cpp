#include "desktop/windows/deferred.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/windows/api.h"
#include "desktop/windows/building.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/tabs.h"
#include "libs/platform/log/log.h"

namespace orvex_windows::windows::deferred {

thread_local bool QUIET = false;

namespace {

using orvex_host::host::Host;

struct Built {
  std::string id;
  orvex_clock::SteadyTime at;
};
std::mutex BUILT_MU;
std::vector<Built> BUILT;  // guarded by BUILT_MU

// The builds one `build_shown` call started; the last to end records the time since the call.
struct FirstShow {
  std::atomic<std::size_t> left;
  std::chrono::steady_clock::time_point start;
  explicit FirstShow(std::size_t n) : left(n), start(std::chrono::steady_clock::now()) {}
  void count_down() {
    if (left.fetch_sub(1) == 1) {
      orvex_telemetry::perf::record("workspace.firstShow", std::chrono::steady_clock::now() - start);
    }
  }
};

// Sets `QUIET` for the life of the scope.
class QuietScope {
 public:
  QuietScope() : was_(std::exchange(QUIET, true)) {}
  QuietScope(const QuietScope&) = delete;
  QuietScope& operator=(const QuietScope&) = delete;
  ~QuietScope() { QUIET = was_; }

 private:
  bool was_;
};

void deferred_build(const std::shared_ptr<Host>& host, const WindowInfo& record) {
  const QuietScope quiet;
  build_window(host, record, "window.webview.deferred");
  built(*host, record.id);
  if (record.active_tab && *record.active_tab != record.id) {
    seams::leaves_arc(*host)->tab_ensure_built(*host, *record.active_tab);
  }
}

// Inserts the id into `created`; true when it was not there (the caller then starts the build).
bool claim(Host& host, std::string_view id) {
  auto state = api::win_state(host);
  return state && state->created.insert(std::string(id)).second;
}

// Starts the deferred build thread; `then` runs after it (also when it cannot start).
void start(Host& host, const WindowInfo& record, std::shared_ptr<FirstShow> then = nullptr) {
  std::shared_ptr<Host> held = host.arc();
  if (held) {
    const bool started = start_build([held, record, then] {
      deferred_build(held, record);
      if (then) then->count_down();
    });
    if (started) return;
  }
  ORVEX_LOG_WARN(kBuildLogTarget, "no engine to build the web views of {} on; a later request builds them", record.id);
  forget_created(host, record.id);
  if (then) then->count_down();
}

std::optional<std::string_view> view_of(const std::optional<std::string>& id) {
  return id ? std::optional<std::string_view>(*id) : std::nullopt;
}

}  // namespace

void build(Host& host, const WindowInfo& record) {
  if (!claim(host, record.id)) return;
  start(host, record);
}

std::vector<WindowInfo> set_aside(Host& host, const std::vector<WindowInfo>& records) {
  const std::optional<std::string> active = seams::workspaces::active_id(host);
  std::vector<WindowInfo> now;
  auto state = api::win_state(host);
  if (!state) return now;
  for (const WindowInfo& record : records) {
    const WindowInfo* found = state->find(record.id);
    if (found != nullptr && found->host_id) found = state->find(*found->host_id);
    if (found != nullptr && !found->shown_in(view_of(active))) {
      if (auto c = state->created.find(record.id); c != state->created.end()) state->created.erase(c);
      state->set_aside.insert(record.id);
      continue;
    }
    now.push_back(record);
  }
  return now;
}

std::size_t build_shown(Host& host) {
  if (host.app() == nullptr) return 0;
  const std::optional<std::string> active = seams::workspaces::active_id(host);
  std::vector<WindowInfo> shown;
  {
    auto state = api::win_state(host);
    if (!state || state->set_aside.empty()) return 0;
    for (const WindowInfo& record : state->windows) {
      auto aside = state->set_aside.find(record.id);
      if (aside == state->set_aside.end() || !record.shown_in(view_of(active))) continue;
      state->set_aside.erase(aside);
      shown.push_back(record);
    }
  }
  if (shown.empty()) return 0;
  auto first_show = std::make_shared<FirstShow>(shown.size());
  for (const WindowInfo& record : shown) {
    if (claim(host, record.id)) {
      start(host, record, first_show);
    } else {
      first_show->count_down();
    }
  }
  return shown.size();
}

bool build_now(Host& host, std::string_view id) {
  if (host.app() == nullptr) return false;
  const std::string top = tabs::top_level_id(host, id);
  std::optional<WindowInfo> record;
  {
    auto state = api::win_state(host);
    if (!state || state->set_aside.empty()) return false;
    auto aside = state->set_aside.find(top);
    if (aside == state->set_aside.end()) return false;
    state->set_aside.erase(aside);
    if (const WindowInfo* found = state->find(top)) record = *found;
  }
  if (!record) return false;
  if (claim(host, record->id)) start(host, *record);
  return true;
}

void built(Host& host, std::string_view id) {
  WindowRegistry* registry = api::win(host);
  if (registry == nullptr) return;
  const orvex_clock::SteadyTime now = registry->clock().steady_now();
  const std::lock_guard lock(BUILT_MU);
  std::erase_if(BUILT, [&](const Built& entry) { return now - entry.at >= kJustBuilt; });
  BUILT.push_back({std::string(id), now});
}

bool just_built(Host& host, std::string_view id) {
  WindowRegistry* registry = api::win(host);
  if (registry == nullptr) return false;
  const orvex_clock::SteadyTime now = registry->clock().steady_now();
  const std::lock_guard lock(BUILT_MU);
  for (const Built& entry : BUILT) {
    if (entry.id == id && now - entry.at < kJustBuilt) return true;
  }
  return false;
}

}  // namespace orvex_windows::windows::deferred
