#include "desktop/tabs/live.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "desktop/host/host.h"
#include "desktop/tabs/seams.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/windows/api.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/stacking.h"
#include "desktop/windows/task_count.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/platform/log/log.h"
#include "libs/platform/thread/thread.h"

namespace orvex_tabs::windows::tabs::live {

namespace {

namespace registry = ::orvex_windows::windows;
namespace regtabs = ::orvex_windows::windows::tabs;
namespace wapi = ::orvex_windows::api;
using orvex_desktop_model::WindowInfo;
using SteadyClock = std::chrono::steady_clock;

std::atomic<std::size_t> BUILDS{0};

// ["p1", "p2"]
std::string listed(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + ids[i] + "\"";
  }
  return out + "]";
}

// The build of one tab's content view, on its own thread; `record` carries its host's rectangle.
void build(std::shared_ptr<Host> kept, const WindowInfo& record) {
  Host& host = *kept;
  const std::string& host_id = *record.host_id;
  if (registry::WindowRegistry* owner = wapi::win(host); owner != nullptr) {
    // How long the main thread takes to come to the build's view work.
    const SteadyClock::time_point posted = SteadyClock::now();
    (void)owner->main_queue().post(
        [posted] { orvex_telemetry::perf::record(kMainQueueProbe, SteadyClock::now() - posted); });
  }
  const SteadyClock::time_point began = SteadyClock::now();
  std::shared_ptr<seams::TabLeaves> leaves = seams::leaves(host);
  leaves->build_content(kept, record);
  registry::apply_geometry(host, host_id);
  registry::restack(host);
  bool give_focus = false;
  {
    auto state = wapi::win_state(host);
    if (state) {
      give_focus = state->focused && *state->focused == host_id && regtabs::content_target(*state, host_id) == record.id;
    }
  }
  if (give_focus) leaves->focus_webview_of(host, host_id);
  orvex_telemetry::perf::record(kBuildProbe, SteadyClock::now() - began);
  hibernate(host, host_id);
}

}  // namespace

void touch(WindowState& state, std::string_view tab_id) {
  state.tab_clock += 1;
  state.tab_marks.insert_or_assign(std::string(tab_id), state.tab_clock);
}

std::uint64_t use_of(const WindowState& state, std::string_view tab_id) {
  auto found = state.tab_marks.find(tab_id);
  return found == state.tab_marks.end() ? 0 : found->second;
}

void ensure_built(Host& host, std::string_view tab_id) {
  if (host.app() == nullptr) return;
  registry::WindowRegistry* owner = wapi::win(host);
  if (owner == nullptr) return;
  WindowInfo record;
  {
    auto state = owner->lock();
    const WindowInfo* tab = state->find(tab_id);
    if (tab == nullptr || !tab->host_id || !registry::has_content_view(tab->kind)) return;
    if (!state->created.emplace(tab_id).second) return;  // built, or being built
    touch(*state, tab_id);
    record = *tab;
    if (const WindowInfo* strip = state->find(*record.host_id); strip != nullptr) record.rect = strip->rect;
  }
  std::shared_ptr<Host> kept = host.arc();
  std::string failure;
  if (kept != nullptr) {
    auto body = [running = registry::TaskCount(BUILDS), kept = std::move(kept), record]() mutable {
      build(std::move(kept), record);
    };
    try {
      orvex_thread::start("wm-tab-build", std::move(body)).detach();
      return;
    } catch (const std::system_error& e) {
      failure = e.what();
    }
  } else {
    failure = "the host is going away";
  }
  // Not built after all: out of the live set again, so that the next need tries anew.
  ORVEX_LOG_ERROR(kLogTarget, "tabs: cannot build {}: {}", record.id, failure);
  auto state = owner->lock();
  if (auto found = state->created.find(tab_id); found != state->created.end()) state->created.erase(found);
}

void hibernate(Host& host, std::string_view host_id) {
  std::vector<std::string> resting;
  {
    auto state = wapi::win_state(host);
    if (!state) return;
    const WindowInfo* strip = state->find(host_id);
    if (strip == nullptr) return;
    const std::string active = regtabs::active_tab_of(*strip);
    std::size_t live = 0;
    std::vector<std::string> clean;
    for (const std::string& member : strip->tabs) {
      if (member == strip->id || !state->created.contains(member)) continue;
      ++live;
      if (member == active) continue;
      if (auto page = state->page_titles.find(member); page != state->page_titles.end() && page->second.dirty) {
        continue;
      }
      clean.push_back(member);
    }
    if (live <= kMostLive) return;
    std::stable_sort(clean.begin(), clean.end(), [&](const std::string& a, const std::string& b) {
      return use_of(*state, a) < use_of(*state, b);
    });
    clean.resize(std::min(clean.size(), live - kMostLive));
    for (const std::string& id : clean) state->created.erase(state->created.find(id));
    resting = std::move(clean);
  }
  if (resting.empty()) return;
  ORVEX_LOG_DEBUG(kLogTarget, "tabs: hibernating {} of {}", listed(resting), host_id);
  if (host.app() == nullptr) return;
  std::shared_ptr<seams::TabLeaves> leaves = seams::leaves(host);
  std::shared_ptr<orvex_native_views::NativeViews> views = wapi::views(host);
  for (const std::string& id : resting) {
    const std::string label = registry::content_label(id);
    leaves->forget_layer(host, label);
    if (views != nullptr && views->has(label)) views->close(label);
  }
}

std::size_t builds_running() { return BUILDS.load(); }

}  // namespace orvex_tabs::windows::tabs::live
