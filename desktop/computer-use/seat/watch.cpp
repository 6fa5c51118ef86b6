#include "desktop/computer-use/seat/watch.h"

#include <chrono>
#include <map>
#include <mutex>
#include <span>
#include <unordered_map>
#include <utility>

#include "desktop/computer-use/seat/api.h"
#include "desktop/computer-use/seat/cursor.h"
#include "desktop/computer-use/seat/handover.h"
#include "desktop/computer-use/seat/open.h"
#include "desktop/computer-use/seat/record.h"
#include "desktop/computer-use/seat/world.h"
#include "desktop/host/audit.h"
#include "desktop/host/events.h"
#include "desktop/shared/model/event.h"
#include "desktop/windows/api.h"
#include "desktop/windows/driven.h"
#include "desktop/windows/owned_nav.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/log/log.h"

namespace orvex_computer_use::seat::watch {

namespace {

namespace trace = orvex_telemetry::trace;
using lease::EndReason;
using lease::Grant;
using lease::Lease;
using lease::LeaseState;
using lease::PauseReason;
using orvex_desktop_permissions::PermissionRequest;

constexpr std::chrono::seconds kTickEvery{1};
constexpr std::uint64_t kRewatchEvery = 5;
constexpr std::string_view kContentPrefix = "wm-content-";
// Hand-over lines are logged under the hand-over part's target.
constexpr std::string_view kHandoverTarget = "orvex_computer_use::seat::handover";

std::string str(std::string_view text) { return std::string(text); }

// One started lease: the trace current when it became active, the title it was given, and when.
struct Held {
  std::optional<trace::TraceCtx> trace;
  std::string title;
  trace::Instant since;
};

struct HeldMap {
  std::mutex mu;
  std::unordered_map<std::string, Held> by_lease;
};

HeldMap& HELD() {
  static HeldMap shared;
  return shared;
}

// Top-level window id → (the URL last seen there, the page epoch).
struct EpochMap {
  std::mutex mu;
  std::map<std::string, std::pair<std::string, std::uint64_t>, std::less<>> by_window;
};

EpochMap& EPOCHS() {
  static EpochMap shared;
  return shared;
}

std::vector<Lease> active_on(std::string_view window) {
  std::vector<Lease> out;
  auto book = lease::book();
  for (const Lease& l : book->leases()) {
    if (l.state == LeaseState::active && l.window_id == window) out.push_back(l);
  }
  return out;
}

bool any_active_on(std::string_view window) {
  auto book = lease::book();
  for (const Lease& l : book->leases()) {
    if (l.state == LeaseState::active && l.window_id == window) return true;
  }
  return false;
}

std::vector<Lease> end_where(lease::Where where, std::string_view window, EndReason reason) {
  auto book = lease::book();
  return book->end_where(where, window, reason, book->now_ms());
}

std::string id_list(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + ids[i] + "\"";
  }
  return out + "]";
}

orvex_engine::Task<void> tick_loop(std::weak_ptr<Host> weak, std::shared_ptr<const orvex_clock::Clock> clock) {
  std::uint64_t ticks = 0;
  for (;;) {
    co_await orvex_engine::sleep_until(*clock, clock->steady_now() + kTickEvery);
    std::shared_ptr<Host> host = weak.lock();
    if (host == nullptr) co_return;
    sweep(*host);
    cursor::refresh(*host);
    ++ticks;
    if (ticks % kRewatchEvery != 0) continue;
    // Tabs and pages built since the lease started are watched too.
    std::vector<std::string> windows;
    {
      auto book = lease::book();
      for (const Lease& l : book->leases()) {
        if (l.state == LeaseState::active) windows.push_back(l.window_id);
      }
    }
    if (windows.empty()) continue;
    for (const std::string& window : windows) watch_webviews(*host, window);
    publish_markers(*host);
  }
}

orvex_engine::Task<void> bus_loop(std::weak_ptr<Host> weak, orvex_host::events::EventBus::Receiver rx) {
  namespace events = orvex_desktop_model::events;
  for (;;) {
    auto got = co_await rx.recv();
    if (!got) {
      if (got.error().kind == orvex_engine::BroadcastError::Kind::lagged) continue;
      co_return;
    }
    std::shared_ptr<Host> host = weak.lock();
    if (host == nullptr) co_return;
    if (const auto* exited = std::get_if<events::TerminalExited>(&got->event)) {
      (void)holder_gone(*host, exited->window_id);
    } else if (const auto* health = std::get_if<events::AgentHealth>(&got->event)) {
      if (health->badge.health == "unreachable") (void)holder_gone(*host, health->window_id);
    }
  }
}

// Prepares the page in the seat world so that the first seat call finds it ready.
orvex_engine::Task<void> prepare_at_start(std::shared_ptr<Host> host, Lease lease) {
  const std::string window = lease.window_id;
  orvex_wm_types::error::Result<world::Page> page = co_await world::page(*host, std::move(lease), std::nullopt);
  if (!page) {
    ORVEX_LOG_INFO(kLogTarget, "seat: window {} not prepared at lease start: {}", window, page.error().message);
  }
}

std::uint64_t bump(std::string_view window, std::string_view url, bool always) {
  std::lock_guard lock(EPOCHS().mu);
  auto [it, made] = EPOCHS().by_window.try_emplace(str(window), str(url), always ? 0 : 1);
  if (made && !always) return it->second.second;
  if (always || it->second.first != url) {
    it->second.first = str(url);
    ++it->second.second;
  }
  return it->second.second;
}

std::string json_text(const orvex_json::Value& value) { return orvex_json::to_string(value); }

}  // namespace

// ---- hooks ----

std::shared_ptr<Hooks> Hooks::make(const std::shared_ptr<Host>& host) { return std::make_shared<Hooks>(host); }

bool Hooks::allows_navigation(std::string_view window_id, std::string_view url, bool in_popup) {
  std::shared_ptr<Host> host = host_.lock();
  if (host == nullptr) return true;
  return in_popup ? orvex_windows::owned_nav::allow_in_popup(*host, window_id, url)
                  : orvex_windows::owned_nav::allow(*host, window_id, url);
}

void Hooks::opened(std::string_view window_id) {
  if (std::shared_ptr<Host> host = host_.lock()) page_built(*host, window_id);
}

void Hooks::closed(std::string_view window_id) {
  if (std::shared_ptr<Host> host = host_.lock()) (void)window_closed(*host, window_id);
}

void Hooks::navigated(std::string_view window_id, std::string_view url) {
  std::shared_ptr<Host> host = host_.lock();
  const std::string top = host != nullptr ? orvex_windows::windows::tabs::top_level_id(*host, window_id) : str(window_id);
  std::lock_guard lock(EPOCHS().mu);
  if (auto it = EPOCHS().by_window.find(top); it != EPOCHS().by_window.end()) {
    it->second.first = str(url);
    ++it->second.second;
  }
}

// ---- start ----

void start(orvex_engine::Engine& engine, const std::shared_ptr<Host>& host,
           std::shared_ptr<const orvex_clock::Clock> clock) {
  lease::shared_book().use_clock(clock);
  const std::weak_ptr<Host> weak = host;
  if (auto provenance = orvex_windows::api::input_provenance(*host)) {
    // Set once for the process's provenance; a second sink is dropped.
    (void)provenance->set_sink([weak](std::string_view window, Touch touch) {
      if (std::shared_ptr<Host> alive = weak.lock()) (void)person_touched(*alive, window, touch);
    });
  }
  (void)orvex_engine::spawn(engine, tick_loop(weak, lease::shared_book().clock()));
  (void)orvex_engine::spawn(engine, bus_loop(weak, host->bus().subscribe()));
}

// ---- a lease's life ----

void started(Host& host, const Lease& lease, std::string_view title) {
  {
    std::lock_guard lock(HELD().mu);
    HELD().by_lease.insert_or_assign(lease.id, Held{trace::current(), str(title), std::chrono::steady_clock::now()});
  }
  ORVEX_LOG_INFO(kLogTarget, "seat: {} holds window {} (lease {}, {})", lease.seat.address, lease.window_id, lease.id,
                 lease::word(lease.grant));
  watch_webviews(host, lease.window_id);
  publish_markers(host);
  // On the engine of the command that started the lease; a lease started outside any (a test's
  // thread) is prepared by its first seat call instead.
  if (host.app() != nullptr) {
    if (orvex_engine::Engine* engine = orvex_engine::Engine::current()) {
      (void)orvex_engine::spawn(*engine, prepare_at_start(host.arc(), lease));
    }
  }
}

void paused(Host& host, const Lease& lease, bool handover) {
  const std::string_view word = handover ? "handover" : "paused_by_person";
  audit(host, lease.seat.address, "pause", lease.window_id, word, "");
  ORVEX_LOG_INFO(kLogTarget, "seat: lease {} of {} on window {} paused: {}", lease.id, lease.seat.address,
                 lease.window_id, word);
  world::let_go(host, lease.window_id, EndReason::preempted_by_person);
  cursor::gone(host, lease);
  publish_markers(host);
}

void sweep(Host& host) {
  std::vector<Lease> ended;
  {
    auto book = lease::book();
    ended = book->sweep(book->now_ms());
  }
  if (!ended.empty()) finish(host, std::move(ended));
}

void finish(Host& host, std::vector<Lease> ended) {
  bool any = false;
  for (const Lease& lease : ended) {
    if (lease.state != LeaseState::ended) continue;
    any = true;
    const std::string reason = str(lease::word(lease.end_reason()));
    const std::shared_ptr<seams::ComputerLeaves> leaves = seams::leaves(host);
    // The hand-over card goes before the "end" record is written.
    const std::size_t handover = leaves->security_withdraw(
        host, [&](const PermissionRequest& request) { return handover::is_card_of(request, lease); }, reason);
    if (handover > 0) {
      ORVEX_LOG_INFO(kHandoverTarget, "seat: took back the hand-over card of lease {} on window {}: {}",
                     lease.id, lease.window_id, reason);
    }
    // A lease that ended before it was granted may still have its card in front of the person.
    if (lease.grant == Grant::none) {
      (void)leaves->security_withdraw(
          host, [&](const PermissionRequest& request) { return api::is_lease_card_of(request, lease); }, reason);
    }
    std::optional<Held> held;
    {
      std::lock_guard lock(HELD().mu);
      if (auto it = HELD().by_lease.find(lease.id); it != HELD().by_lease.end()) {
        held = std::move(it->second);
        HELD().by_lease.erase(it);
      }
    }
    audit(host, lease.seat.address, "end", lease.window_id, reason, "");
    ORVEX_LOG_INFO(kLogTarget, "seat: lease {} of {} on window {} ended: {}", lease.id, lease.seat.address,
                   lease.window_id, reason);
    if (held && held->trace) {
      trace::record(*held->trace, "seat.held", trace::SpanKind::Wall, held->since, std::chrono::steady_clock::now(),
                    labels(lease.window_id, lease.workspace_id, "seat.lease", reason));
    }
    // Another active lease on the window still needs the watch and the seat world.
    if (!any_active_on(lease.window_id)) {
      if (auto provenance = orvex_windows::api::input_provenance(host)) provenance->watched().unwatch(lease.window_id);
      world::let_go(host, lease.window_id, lease.end_reason());
    }
    cursor::gone(host, lease);
    std::vector<std::string> tabs;
    if (auto w = orvex_windows::windows::find_window(host, lease.window_id)) tabs = w->tabs;
    record::with(lease.seat.address,
                 [&](record::SeatRecord& r) { r.forget_window(lease.window_id, std::span<const std::string>(tabs)); });
  }
  if (any) publish_markers(host);
}

std::vector<Lease> person_touched(Host& host, std::string_view window, Touch touch) {
  const std::string_view word = orvex_native_views::person_input::name_of(touch);
  for (const Lease& copy : active_on(window)) {
    if (!open::owns(host, copy.seat.address, window)) continue;
    std::optional<Lease> taken;
    {
      auto book = lease::book();
      taken = book->pause(copy.id, PauseReason::paused_by_person, book->now_ms());
    }
    if (!taken) continue;
    ORVEX_LOG_INFO(kLogTarget, "seat: the person's {} paused {}'s lease on its own window {}", word, taken->seat.name,
                   window);
    paused(host, *taken, false);
  }
  std::vector<Lease> ended = end_where(lease::Where::active_on_window, window, EndReason::preempted_by_person);
  if (!ended.empty()) finish(host, ended);
  open::person_took(window);
  // The driven-window register forgets the window and its content views: the person drives it now.
  for (const std::string& label : world::labels_of(host, window)) {
    if (label.size() > kContentPrefix.size() && label.starts_with(kContentPrefix)) {
      orvex_windows::driven::forget(std::string_view(label).substr(kContentPrefix.size()));
    }
  }
  orvex_windows::driven::forget(window);
  for (const Lease& l : ended) {
    ORVEX_LOG_INFO(kLogTarget, "seat: the person's {} took window {} back from {}", word, window, l.seat.name);
  }
  return ended;
}

std::vector<Lease> window_closed(Host& host, std::string_view window) {
  std::vector<Lease> ended = end_where(lease::Where::window, window, EndReason::window_closed);
  if (!ended.empty()) finish(host, ended);
  std::vector<Lease> gone = holder_gone(host, window);
  ended.insert(ended.end(), gone.begin(), gone.end());
  open::forget(window);
  orvex_windows::driven::forget(window);
  {
    std::lock_guard lock(EPOCHS().mu);
    if (auto it = EPOCHS().by_window.find(window); it != EPOCHS().by_window.end()) EPOCHS().by_window.erase(it);
  }
  return ended;
}

std::vector<Lease> holder_gone(Host& host, std::string_view window) {
  std::vector<Lease> ended = end_where(lease::Where::holder_window, window, EndReason::holder_gone);
  if (!ended.empty()) finish(host, ended);
  const std::vector<std::string> closed = open::holder_gone(host, window);
  if (!closed.empty()) {
    ORVEX_LOG_INFO(kLogTarget, "seat: the agent in {} went away; closed its windows {}", window, id_list(closed));
  }
  return ended;
}

// ---- services ----

void audit(Host& host, std::string_view recorder, std::string_view action, std::string_view subject,
           std::string_view outcome, std::string_view note) {
  orvex_host::audit::Record record;
  record.kind = "seat";
  record.action = str(action);
  record.recorder = str(recorder);
  record.subject = str(subject);
  record.outcome = str(outcome);
  if (!note.empty()) record.note = str(note);
  (void)orvex_host::audit::append(host, std::move(record));
}

trace::Labels labels(std::string_view window, const std::optional<std::string>& workspace, std::string_view command,
                     std::string_view status) {
  trace::Labels out;
  out.window = str(window);
  out.workspace = workspace;
  out.command = str(command);
  out.status = str(status);
  return out;
}

void span_card(const PermissionRequest& card, const std::optional<std::string>& workspace, trace::Instant started_at,
               const seams::Outcome& outcome) {
  const std::optional<trace::TraceCtx> ctx = trace::current();
  if (!ctx) return;
  const std::string_view status = outcome.granted ? "granted" : outcome.unanswered ? "no_answer" : "denied";
  // The card's subject is "window <id> ...": the span names the window alone.
  std::string_view window = card.subject;
  if (window.starts_with("window ")) window.remove_prefix(7);
  window = window.substr(0, window.find(' '));
  trace::record(*ctx, "seat.card", trace::SpanKind::Wait, started_at, std::chrono::steady_clock::now(),
                labels(window, workspace, "seat.lease", status));
}

trace::SpanGuard snapshot_span(const Lease& lease) {
  return trace::span("seat.snapshot").labels(labels(lease.window_id, lease.workspace_id, "seat.snapshot", "taken"));
}

trace::SpanGuard call_span(const Lease& lease, std::string_view name) {
  return trace::span(trace::Name(str(name))).labels(labels(lease.window_id, lease.workspace_id, name, "ok"));
}

void snapped(Host& host, const Lease& lease, const std::expected<Snapped, std::string>& result) {
  std::string outcome;
  if (result) {
    const auto number = [](const auto& value) {
      return value ? json_text(orvex_json::Value(*value)) : std::string("null");
    };
    outcome = "ok:" + number(result->css_width) + "x" + number(result->css_height) + ":epoch " +
              number(result->page_epoch);
  } else {
    outcome = result.error();
  }
  audit(host, lease.seat.address, "snapshot", lease.window_id, outcome, "");
}

std::uint64_t page_epoch(std::string_view window, std::string_view url) { return bump(window, url, false); }

std::uint64_t new_page(std::string_view window, std::string_view url) { return bump(window, url, true); }

void watch_webviews(Host& host, std::string_view window) {
  if (host.app() == nullptr) return;
  std::shared_ptr<orvex_native_views::InputProvenance> provenance = orvex_windows::api::input_provenance(host);
  if (provenance == nullptr) return;
  (void)orvex_windows::api::main_thread(host).post(
      [provenance, labels = world::labels_of(host, window), window = str(window)] {
        for (const std::string& label : labels) (void)provenance->watch_label(label, window);
      });
}

std::vector<orvex_desktop_model::seat::SeatMarker> active_markers() {
  std::vector<Lease> active;
  {
    auto book = lease::book();
    for (const Lease& l : book->leases()) {
      if (l.state == LeaseState::active) active.push_back(l);
    }
  }
  std::vector<orvex_desktop_model::seat::SeatMarker> out;
  std::lock_guard lock(HELD().mu);
  for (const Lease& l : active) {
    auto it = HELD().by_lease.find(l.id);
    out.push_back(orvex_desktop_model::seat::SeatMarker{
        l.id, l.window_id, l.workspace_id, l.seat.name, it != HELD().by_lease.end() ? it->second.title : std::string()});
  }
  return out;
}

void publish_markers(Host& host) {
  orvex_desktop_model::events::SeatLeases event;
  event.leases = active_markers();
  host.bus().emit(orvex_desktop_model::WmEvent(std::move(event)));
}

std::optional<std::string> leased_window_of(Host& host, std::string_view window) {
  std::string top = orvex_windows::windows::tabs::top_level_id(host, window);
  if (!any_active_on(top)) return std::nullopt;
  return top;
}

void page_built(Host& host, std::string_view window) {
  const std::optional<std::string> top = leased_window_of(host, window);
  if (!top) return;
  ORVEX_LOG_INFO(kLogTarget, "seat: watching new page {} of leased window {}", window, *top);
  watch_webviews(host, *top);
}

}  // namespace orvex_computer_use::seat::watch
