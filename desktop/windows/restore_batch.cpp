#include "desktop/windows/restore_batch.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "desktop/telemetry/perf_recorder.h"
#include "desktop/windows/api.h"
#include "desktop/windows/building.h"
#include "desktop/windows/deferred.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/stacking.h"
#include "desktop/windows/state_push.h"
#include "libs/platform/log/log.h"

namespace orvex_windows::windows::restore_batch {

namespace {

using orvex_host::host::Host;

// What the frame builds of one `build_frames` call hand back.
struct Collected {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::optional<WindowInfo>> arrived;  // guarded by mu; none: no frame was made
  bool expired = false;                             // guarded by mu

  void add(std::optional<WindowInfo> record) {
    {
      const std::lock_guard lock(mu);
      arrived.push_back(std::move(record));
    }
    changed.notify_all();
  }
  void expire() {
    {
      const std::lock_guard lock(mu);
      expired = true;
    }
    changed.notify_all();
  }
};

void build_one_frame(Host& host, const WindowInfo& record, Collected& collected) {
  const bool made = build_frame(host, record);
  if (made && !in_active_workspace(host, record.id)) {
    if (std::shared_ptr<orvex_native_views::NativeViews> views = api::views(host)) {
      views->set_hidden(frame_label(record.id), true);
    }
  }
  apply_geometry(host, record.id);
  collected.add(made ? std::optional<WindowInfo>(record) : std::nullopt);
}

}  // namespace

Hold::~Hold() {
  if (released_ || !host_) return;
  Host& host = *host_;
  for (const WindowInfo& record : take(host)) {
    forget_created(host, record.id);
    create_window_webviews(host, record);
  }
  // The session is marked changed, the halo synced and the UI pushed unless another batch holds.
  push_state(host);
}

std::vector<WindowInfo> Hold::release() {
  released_ = true;
  if (!host_) return {};
  return take(*host_);
}

Hold hold(Host& host) {
  auto* registry = orvex_host::host::state<std::shared_ptr<WindowRegistry>>(host);
  if (registry != nullptr && *registry) (*registry)->lock()->restore_hold.emplace();
  return Hold(host.arc());
}

bool holding(Host& host) {
  auto* registry = orvex_host::host::state<std::shared_ptr<WindowRegistry>>(host);
  if (registry == nullptr || !*registry) return false;
  return (*registry)->lock()->restore_hold.has_value();
}

std::vector<WindowInfo> take(Host& host) {
  std::vector<WindowInfo> records;
  auto state = api::win_state(host);
  if (!state) return records;
  std::optional<std::vector<std::string>> held = std::exchange(state->restore_hold, std::nullopt);
  if (!held) return records;
  for (const std::string& id : *held) {
    if (const WindowInfo* record = state->find(id)) {
      records.push_back(*record);
    } else if (auto c = state->created.find(id); c != state->created.end()) {
      state->created.erase(c);  // closed while held back
    }
  }
  return records;
}

std::vector<WindowInfo> build_frames(Host& host, const std::vector<WindowInfo>& records) {
  auto collected = std::make_shared<Collected>();
  std::shared_ptr<Host> held = host.arc();
  std::size_t started = 0;
  for (const WindowInfo& record : records) {
    if (held && start_build([held, record, collected] { build_one_frame(*held, record, *collected); })) {
      ++started;
    } else {
      ORVEX_LOG_WARN(kLogTarget, "no engine to build the frame of {} on", record.id);
    }
  }

  // The limit runs on the registry's clock where that clock serves timers, else on the system's.
  WindowRegistry* registry = api::win(host);
  bool on_registry_clock = false;
  if (registry != nullptr) {
    const orvex_clock::SteadyTime deadline = registry->clock().steady_now() + kFramesLimit;
    on_registry_clock = registry->clock().call_at(deadline, [collected] { collected->expire(); });
  }
  std::vector<WindowInfo> built;
  std::size_t answered = 0;
  {
    std::unique_lock lock(collected->mu);
    auto done = [&] { return collected->arrived.size() == started || collected->expired; };
    if (on_registry_clock) {
      collected->changed.wait(lock, done);
    } else {
      (void)collected->changed.wait_for(lock, kFramesLimit, done);
    }
    answered = collected->arrived.size();
    for (std::optional<WindowInfo>& record : collected->arrived) {
      if (record) built.push_back(std::move(*record));
    }
  }
  if (answered < started) {
    ORVEX_LOG_WARN(kLogTarget, "session: {} of {} restored frame(s) were built within {}s; carrying on", answered,
                   started, kFramesLimit.count());
  }
  return built;
}

void build_contents(Host& host, std::vector<WindowInfo> records) {
  std::shared_ptr<Host> held = host.arc();
  if (!held) return;
  const bool started = start_build([held, records = std::move(records)] {
    for (const WindowInfo& record : records) {
      if (!has_content_view(record.kind)) continue;
      const std::expected<WindowInfo, ApiError> current = find_window(*held, record.id);
      if (!current) continue;  // closed meanwhile
      (void)build_content(*held, *current);
      deferred::built(*held, record.id);
      apply_geometry(*held, record.id);
      restack(*held);
    }
    focus_fallback(*held);
    orvex_telemetry::perf::startup("sessionContentLoaded");
  });
  if (!started) ORVEX_LOG_WARN(kLogTarget, "no engine to build the restored pages on");
}

}  // namespace orvex_windows::windows::restore_batch
