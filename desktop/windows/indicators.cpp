#include "desktop/windows/indicators.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "desktop/host/events.h"
#include "desktop/host/host.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/event.h"
#include "desktop/telemetry/messages.h"
#include "desktop/telemetry/timed.h"
#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/pill.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/task_count.h"
#include "desktop/windows/windows.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_windows::indicators {

namespace {

using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::EffectEndpoint;
using orvex_desktop_model::InboxEffect;
using orvex_desktop_model::WindowInfo;
using orvex_host::host::Host;
using orvex_settings::settings::IndicatorSettings;
using windows::TaskCount;
namespace messages = orvex_telemetry::perf::messages;

constexpr std::string_view kNoWindowReason = "the recipient has no window and the message names no workspace";
// The stub a departure ends in when the workspace's sidebar row is not known: at the content's left
// edge, centred on the sender's height.
constexpr double kStubWidth = 6;
constexpr double kStubHeight = 28;

// One arrival waiting for its workspace to be switched to.
struct Pending {
  std::string event_id;
  std::string recipient;  // as the message named it
  std::string color;
  bool simulated = false;
};

// Workspace id → its row in the workspaces sidebar, as the UI last sent them.
std::mutex SIDEBAR_ROWS_MU;
std::map<std::string, WindowRect, std::less<>> SIDEBAR_ROWS;  // guarded by SIDEBAR_ROWS_MU

// Workspace id → its arrivals, oldest first, at most kMaxPendingArrivals.
std::mutex PENDING_ARRIVALS_MU;
std::map<std::string, std::vector<Pending>, std::less<>> PENDING_ARRIVALS;  // guarded by PENDING_ARRIVALS_MU

std::atomic<std::size_t> ARRIVAL_TASKS{0};

IndicatorSettings settings_of(Host& host) {
  return host.settings().read([](const orvex_settings::settings::Settings& s) { return s.indicators; });
}

// A party's window and where it is displayed.
struct Located {
  std::string id;
  std::optional<WindowRect> rect;
};

std::optional<Located> locate(Host& host, std::string_view name) {
  if (std::optional<std::string> agent = seams::leaves_arc(host)->agent_window(host, name)) {
    std::optional<WindowRect> rect = windows::displayed_rect(host, *agent);
    return Located{std::move(*agent), rect};
  }
  if (std::optional<WindowRect> rect = windows::displayed_rect(host, name)) return Located{std::string(name), rect};
  return std::nullopt;
}

bool is_present(Presence p) noexcept { return p == Presence::System || p == Presence::Here; }

// Publishes one indicator: the occluders of the recipient's window first, then a fresh id.
void emit(Host& host, InboxEffect effect) {
  if (effect.to.window_id) {
    const std::string& target = *effect.to.window_id;
    effect.occluders = messages::timed("msg.send.indicator.occluders", [&] { return occluders(host, target); });
  }
  effect.id = InboxEffect::next_id();
  const auto started = std::chrono::steady_clock::now();
  host.bus().emit(orvex_desktop_model::WmEvent(orvex_desktop_model::events::InboxIndicator{std::move(effect)}));
  messages::stage("msg.send.indicator.emit", std::chrono::steady_clock::now() - started);
}

InboxEffect effect_of(EffectEndpoint from, EffectEndpoint to, std::string color, bool simulated,
                      std::optional<std::string> event_id, bool global) {
  InboxEffect effect;
  effect.from = std::move(from);
  effect.to = std::move(to);
  effect.color = std::move(color);
  effect.simulated = simulated;
  effect.event_id = std::move(event_id);
  effect.global = global;
  return effect;
}

std::optional<double> number_at(const orvex_json::Value* object, std::string_view key) {
  if (object == nullptr) return std::nullopt;
  const orvex_json::Value* member = object->find(key);
  if (member == nullptr || !member->is_number()) return std::nullopt;
  return member->to_f64();
}

// Where a departure toward the workspace ends: its sidebar row while the sidebar shows and the UI
// sent one, else the stub at the content's left edge level with the sender.
WindowRect departure_end(Host& host, std::string_view workspace, const WindowRect& sender) {
  const orvex_json::Value view = windows::viewport(host);
  const std::optional<double> sidebar = number_at(view.find("insets"), "sidebar");
  if (sidebar && *sidebar > 0) {
    std::lock_guard lock(SIDEBAR_ROWS_MU);
    if (auto row = SIDEBAR_ROWS.find(workspace); row != SIDEBAR_ROWS.end()) return row->second;
  }
  const double x = number_at(&view, "x").value_or(0);
  return WindowRect{x, sender.y + sender.height / 2 - kStubHeight / 2, kStubWidth, kStubHeight};
}

// A recipient in another workspace: a departure from the sender toward that workspace, and an
// arrival stored for when the person switches there.
void away(Host& host, std::string_view id, std::string_view from, std::string_view to, bool sender_present,
          const std::string& color, bool simulated) {
  const std::optional<std::string> recipient = window_of(host, to);
  if (!recipient) return;
  const std::optional<std::string> workspace = windows::workspace_of_window(host, *recipient);
  if (!workspace) return;
  if (sender_present) {
    if (std::optional<EffectEndpoint> sender = endpoint(host, from)) {
      EffectEndpoint end{std::nullopt, departure_end(host, *workspace, sender->rect)};
      std::string event_id = std::string(id) + "#departure";
      emit(host, effect_of(std::move(*sender), std::move(end), color, simulated, std::move(event_id), false));
    }
  }
  std::lock_guard lock(PENDING_ARRIVALS_MU);
  std::vector<Pending>& list = PENDING_ARRIVALS[*workspace];
  list.push_back(Pending{std::string(id), std::string(to), color, simulated});
  if (list.size() > kMaxPendingArrivals) list.erase(list.begin(), list.end() - kMaxPendingArrivals);
}

// The arrivals of a workspace the person stayed in: the newest per recipient, newest first.
void draw_arrivals(Host& host, const std::string& workspace, const std::vector<Pending>& arrivals) {
  if (seams::workspaces::active_id(host) != workspace) return;  // the person moved on
  const bool enabled = settings_of(host).enabled;
  std::vector<std::string_view> drawn;
  for (auto it = arrivals.rbegin(); it != arrivals.rend(); ++it) {
    if (std::find(drawn.begin(), drawn.end(), it->recipient) != drawn.end()) continue;
    if (!it->simulated && !enabled) continue;
    std::optional<EffectEndpoint> at = endpoint(host, it->recipient);
    if (!at) continue;
    drawn.push_back(it->recipient);
    EffectEndpoint from = *at;
    emit(host, effect_of(std::move(from), std::move(*at), it->color, it->simulated, it->event_id + "#arrival", false));
  }
}

orvex_engine::Task<void> arrivals_after(TaskCount count, std::shared_ptr<Host> host, std::string workspace,
                                        std::vector<Pending> arrivals,
                                        std::shared_ptr<const orvex_clock::Clock> clock, orvex_clock::SteadyTime at) {
  (void)count;  // held for the task's life
  co_await orvex_engine::sleep_until(*clock, at);
  draw_arrivals(*host, workspace, arrivals);
}

}  // namespace

// ---- the steps ----

std::optional<std::string> window_of(Host& host, std::string_view name) {
  std::optional<Located> located = locate(host, name);
  if (!located) return std::nullopt;
  return std::move(located->id);
}

Presence presence(Host& host, std::string_view name, const std::optional<std::string>& active) {
  if (name == kSystem) return Presence::System;
  const std::optional<Located> located = locate(host, name);
  if (!located || !located->rect) return Presence::Absent;
  std::optional<std::string> workspace;
  bool sticky = false;
  {
    auto state = api::win_state(host);
    if (!state) return Presence::Absent;
    const WindowInfo* record = state->find(located->id);
    if (record != nullptr && record->host_id) record = state->find(*record->host_id);
    if (record == nullptr) return Presence::Absent;
    workspace = record->workspace_id;
    sticky = record->sticky;
  }
  // A sticky window shows in every workspace, so it is here whichever workspace it belongs to.
  if (!workspace || sticky) return Presence::Here;
  return active && *workspace == *active ? Presence::Here : Presence::Elsewhere;
}

std::optional<EffectEndpoint> endpoint(Host& host, std::string_view name) {
  if (name == kSystem) {
    std::optional<WindowRect> anchor = windows::pill_anchor_rect(host);
    if (!anchor) return std::nullopt;
    return EffectEndpoint{std::nullopt, *anchor};
  }
  std::optional<Located> located = locate(host, name);
  if (!located || !located->rect) return std::nullopt;
  return EffectEndpoint{std::move(located->id), *located->rect};
}

Decision decide(Host& host, std::string_view from, std::string_view to, std::string_view workspace) {
  const std::optional<std::string> active = seams::workspaces::active_id(host);
  const Presence sender = presence(host, from, active);
  const Presence recipient = presence(host, to, active);
  Decision decision;
  decision.sender_present = is_present(sender);
  switch (recipient) {
    case Presence::System:
    case Presence::Here:
      decision.kind = Decision::Kind::Draw;
      decision.recipient_is_system = recipient == Presence::System;
      break;
    case Presence::Elsewhere:
      decision.kind = Decision::Kind::Away;
      break;
    case Presence::Absent:
      if (!orvex_text::trim(workspace).empty()) {
        decision.kind = Decision::Kind::Skip;
      } else {
        decision.kind = Decision::Kind::NotDrawn;
        decision.reason = std::string(kNoWindowReason);
      }
      break;
  }
  return decision;
}

std::vector<WindowRect> occluders(Host& host, std::string_view window_id) {
  const std::optional<std::string> active = seams::workspaces::active_id(host);
  std::vector<std::string> above;
  {
    auto state = api::win_state(host);
    if (!state) return {};
    const WindowInfo* target = state->find(window_id);
    if (target != nullptr && target->host_id) target = state->find(*target->host_id);
    if (target == nullptr) return {};
    for (const WindowInfo& w : state->windows) {
      if (&w == target || w.host_id || w.z <= target->z) continue;
      if (w.sticky || !w.workspace_id || (active && *w.workspace_id == *active)) above.push_back(w.id);
    }
  }
  std::vector<WindowRect> rects;
  rects.reserve(above.size());
  for (const std::string& id : above) {
    if (std::optional<WindowRect> rect = windows::displayed_rect(host, id)) rects.push_back(*rect);
  }
  return rects;
}

// ---- the interfaces ----

void routed(Host& host, std::string_view message_id, std::string_view from, std::string_view to,
            std::string_view workspace) {
  const IndicatorSettings settings = settings_of(host);
  if (!settings.enabled) return;
  const Decision decision =
      messages::timed("msg.send.indicator.decide", [&] { return decide(host, from, to, workspace); });
  switch (decision.kind) {
    case Decision::Kind::Draw: {
      auto ends = messages::timed(
          "msg.send.indicator.endpoints", [&]() -> std::optional<std::pair<EffectEndpoint, EffectEndpoint>> {
            std::optional<EffectEndpoint> recipient = endpoint(host, to);
            if (!recipient) return std::nullopt;
            std::optional<EffectEndpoint> sender;
            if (decision.sender_present) sender = endpoint(host, from);
            // Without the sender on screen the effect plays at the recipient alone.
            EffectEndpoint start = sender ? std::move(*sender) : *recipient;
            return std::pair{std::move(start), std::move(*recipient)};
          });
      if (!ends) return;
      emit(host, effect_of(std::move(ends->first), std::move(ends->second), settings.color, false,
                           std::string(message_id), decision.recipient_is_system));
      break;
    }
    case Decision::Kind::Away:
      away(host, message_id, from, to, decision.sender_present, settings.color, false);
      break;
    case Decision::Kind::Skip:
      break;
    case Decision::Kind::NotDrawn:
      ORVEX_LOG_WARN(kLogTarget, "inbox indicator for {} ({} → {}) not drawn: {}", message_id, from, to,
                     decision.reason);
      break;
  }
}

void arrived(std::shared_ptr<Host> host, std::string workspace_id) {
  std::vector<Pending> arrivals;
  {
    std::lock_guard lock(PENDING_ARRIVALS_MU);
    auto found = PENDING_ARRIVALS.find(workspace_id);
    if (found == PENDING_ARRIVALS.end()) return;
    arrivals = std::move(found->second);
    PENDING_ARRIVALS.erase(found);
  }
  if (arrivals.empty() || !host) return;
  windows::WindowRegistry* registry = api::win(*host);  // logs the missing registry
  if (registry == nullptr) return;  // no window to draw at
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) {
    ORVEX_LOG_WARN(kLogTarget, "no engine to wait on: the {} arrivals of workspace {} are dropped", arrivals.size(),
                   workspace_id);
    return;
  }
  const orvex_clock::SteadyTime at = registry->clock().steady_now() + kArrivalDelay;
  TaskCount count(ARRIVAL_TASKS);
  // Detached: it draws once after the delay, or nothing when the person moved on.
  orvex_engine::JoinHandle<void> task =
      orvex_engine::spawn(*engine, arrivals_after(std::move(count), std::move(host), std::move(workspace_id),
                                                  std::move(arrivals), registry->clock_handle(), at));
}

std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> simulate(Host& host, std::string_view from,
                                                                           std::string_view to) {
  const std::string color = settings_of(host).simulated_color;
  const std::optional<std::string> active = seams::workspaces::active_id(host);
  if (presence(host, to, active) == Presence::Elsewhere) {
    const bool sender_present = is_present(presence(host, from, active));
    const std::string id = "simulate-" + std::to_string(InboxEffect::next_id());
    away(host, id, from, to, sender_present, color, true);
    return orvex_json::Value(orvex_json::Object{{"ok", true}, {"away", true}});
  }
  auto not_found = [](std::string_view party) {
    return orvex_wm_types::error::ApiError("not_found", "no on-screen surface for '" + std::string(party) + "'");
  };
  std::optional<EffectEndpoint> sender = endpoint(host, from);
  if (!sender) return std::unexpected(not_found(from));
  std::optional<EffectEndpoint> recipient = endpoint(host, to);
  if (!recipient) return std::unexpected(not_found(to));
  emit(host, effect_of(std::move(*sender), std::move(*recipient), color, true, std::nullopt, true));
  return orvex_json::Value(orvex_json::Object{{"ok", true}});
}

orvex_json::Value set_sidebar_rows(const orvex_json::Value& args) {
  std::map<std::string, WindowRect, std::less<>> rows;
  const orvex_json::Value* list = args.find("rows");
  if (const orvex_json::Array* items = list != nullptr ? list->if_array() : nullptr) {
    for (const orvex_json::Value& row : *items) {
      const std::optional<double> x = number_at(&row, "x");
      const std::optional<double> y = number_at(&row, "y");
      const std::optional<double> w = number_at(&row, "w");
      const std::optional<double> h = number_at(&row, "h");
      if (!x || !y || !w || !h) continue;
      const std::string* id = row.string_at("id");
      const std::string_view ids = id != nullptr ? std::string_view(*id) : std::string_view();
      // One row may stand for several workspaces: its id lists them separated by commas.
      std::size_t begin = 0;
      while (true) {
        const std::size_t comma = ids.find(',', begin);
        const std::string_view piece = ids.substr(begin, comma == std::string_view::npos ? comma : comma - begin);
        rows.insert_or_assign(std::string(piece), WindowRect{*x, *y, *w, *h});
        if (comma == std::string_view::npos) break;
        begin = comma + 1;
      }
    }
  }
  const std::size_t count = rows.size();
  {
    std::lock_guard lock(SIDEBAR_ROWS_MU);
    SIDEBAR_ROWS = std::move(rows);
  }
  return orvex_json::Value(orvex_json::Object{{"rows", static_cast<std::uint64_t>(count)}});
}

orvex_json::Value indicator_settings(Host& host) { return orvex_json::to_value(settings_of(host)); }

void set_indicator_settings(Host& host, std::optional<bool> enabled, std::optional<std::string> color,
                            std::optional<std::string> simulated_color) {
  auto saved = host.settings().update([&](orvex_settings::settings::Settings& s) {
    if (enabled) s.indicators.enabled = *enabled;
    if (color) s.indicators.color = std::move(*color);
    if (simulated_color) s.indicators.simulated_color = std::move(*simulated_color);
  });
  // The UI's setter answers nothing, so a failed save goes no further than the log.
  if (!saved) ORVEX_LOG_WARN(kLogTarget, "the indicator settings were not saved: {}", saved.error().message);
}

std::size_t arrivals_running() { return ARRIVAL_TASKS.load(); }

void reset_for_tests() {
  {
    std::lock_guard lock(SIDEBAR_ROWS_MU);
    SIDEBAR_ROWS.clear();
  }
  std::lock_guard lock(PENDING_ARRIVALS_MU);
  PENDING_ARRIVALS.clear();
}

}  // namespace orvex_windows::indicators
