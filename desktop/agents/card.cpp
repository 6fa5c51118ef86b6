#include "desktop/agents/card.h"

#include <chrono>
#include <limits>
#include <utility>

#include "desktop/agents/awaiting.h"
#include "desktop/agents/env.h"
#include "desktop/agents/health.h"
#include "desktop/agents/lib.h"
#include "desktop/host/app.h"
#include "desktop/host/events.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/event.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_agents::card {

namespace {

namespace agent_status = orvex_desktop_model::agent_status;
namespace code = orvex_wm_types::error::code;
using agent_status::ReportedState;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;

constexpr std::string_view kTarget = "orvex_agents::card";

// How many agents a status follows along whom it waits on.
constexpr int kDepth = 3;

// Limits of a report's texts, in characters.
constexpr std::size_t kTaskChars = 120;
constexpr std::size_t kNoteChars = 200;
constexpr std::size_t kTicketChars = 40;
constexpr std::size_t kWaitingOnChars = 120;

// The agent state a terminal's state word stands for; none for "stuck", "unknown" and the rest.
std::optional<AgentState> state_of_word(std::string_view word) {
  if (word == "working") return AgentState::Working;
  if (word == "idle" || word == "stopped" || word == "receiving") return AgentState::Idle;
  if (word == "waitingOnPermission") return AgentState::Waiting;
  if (word == "failed" || word == "exited") return AgentState::Error;
  return std::nullopt;
}

std::optional<std::string> filled(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

// A report's time as RFC 3339 in UTC; none outside what the clock's time can hold.
std::optional<std::string> rfc3339_of_ms(std::int64_t ms) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000;
  if (ms > kLimit || ms < -kLimit) return std::nullopt;
  const orvex_clock::WallTime at{std::chrono::duration_cast<orvex_clock::WallTime::duration>(milliseconds(ms))};
  return orvex_clock::utc_fraction_text(at, "+00:00");
}

// The public mode in force, read once per card.
orvex_desktop_text::privacy::PublicMode public_mode(env::AgentsHost& host) {
  return host.settings().get()->privacy.mode();
}

}  // namespace

// ---- the store ----

std::optional<PackageCard> Cards::window(std::string_view window_id) const {
  std::lock_guard lock(windows_mu_);
  auto found = windows_.find(window_id);
  if (found == windows_.end()) return std::nullopt;
  return found->second;
}

void Cards::set_window(std::string_view window_id, PackageCard card) {
  std::lock_guard lock(windows_mu_);
  windows_.insert_or_assign(std::string(window_id), std::move(card));
}

std::size_t Cards::working() const {
  std::lock_guard lock(windows_mu_);
  std::size_t count = 0;
  for (const auto& [id, card] : windows_) {
    if (card.state == AgentState::Working) ++count;
  }
  return count;
}

std::optional<SelfStatus> Cards::report(std::string_view address) const {
  std::lock_guard lock(reports_mu_);
  auto found = reports_.find(address);
  if (found == reports_.end()) return std::nullopt;
  return found->second;
}

void Cards::store_report(std::string_view address, std::optional<SelfStatus> report) {
  std::lock_guard lock(reports_mu_);
  if (report) {
    reports_.insert_or_assign(std::string(address), std::move(*report));
  } else if (auto found = reports_.find(address); found != reports_.end()) {
    reports_.erase(found);
  }
}

void Cards::readdress(std::string_view from, std::string_view to) {
  std::lock_guard lock(reports_mu_);
  auto found = reports_.find(from);
  if (found == reports_.end()) return;
  SelfStatus moved = std::move(found->second);
  reports_.erase(found);
  reports_.insert_or_assign(std::string(to), std::move(moved));
}

std::optional<WindowCard> Cards::published(std::string_view window_id) const {
  std::lock_guard lock(published_mu_);
  auto found = published_.find(window_id);
  if (found == published_.end()) return std::nullopt;
  return found->second;
}

void Cards::record_published(std::string_view window_id, WindowCard card) {
  std::lock_guard lock(published_mu_);
  published_.insert_or_assign(std::string(window_id), std::move(card));
}

void Cards::retain(const std::set<std::string, std::less<>>& windows,
                   const std::set<std::string, std::less<>>& agents) {
  {
    std::lock_guard lock(windows_mu_);
    std::erase_if(windows_, [&](const auto& entry) { return !windows.contains(entry.first); });
  }
  {
    std::lock_guard lock(published_mu_);
    std::erase_if(published_, [&](const auto& entry) { return !windows.contains(entry.first); });
  }
  std::lock_guard lock(reports_mu_);
  std::erase_if(reports_, [&](const auto& entry) { return !agents.contains(entry.first); });
}

std::int64_t now_ms(env::AgentsHost& host) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(host.clock().now().time_since_epoch()).count();
}

// ---- cards ----

std::optional<std::string> address_of(env::AgentsHost& host, std::string_view window_id) {
  std::optional<std::string> agent;
  host.with_windows([&](const env::Windows& windows) {
    for (const orvex_desktop_model::WindowInfo& window : windows) {
      if (window.id == window_id) {
        agent = window.agent;
        return;
      }
    }
  });
  return agent;
}

void set_window(env::AgentsHost& host, std::string_view package_id, std::string_view window_id,
                std::vector<std::string> lines, std::optional<AgentState> state, bool started, std::int64_t start) {
  const auto window = find_window(host, window_id);
  if (!window || !window->app_id || *window->app_id != package_id) {
    ORVEX_LOG_WARN(kTarget, "{} reported a card for {}, which is not its window", package_id, window_id);
    return;
  }
  if (lines.size() > kMaxLines) lines.resize(kMaxLines);
  Cards& cards = host.agent_state().cards.get();
  cards.set_window(window_id, PackageCard{.lines = std::move(lines), .state = state});
  if (window->agent && started) {
    // A report from before the agent's current run describes a run that is over.
    const std::optional<SelfStatus> report = cards.report(*window->agent);
    if (report && report->at_ms < start) cards.store_report(*window->agent, std::nullopt);
  }
  publish(host, window_id);
}

WindowCard card_at(env::AgentsHost& host, std::string_view window_id, std::int64_t now) {
  Cards& cards = host.agent_state().cards.get();
  WindowCard card;
  const orvex_desktop_text::privacy::PublicMode mode = public_mode(host);
  if (std::optional<PackageCard> set = cards.window(window_id)) {
    card.lines.reserve(set->lines.size());
    for (const std::string& line : set->lines) card.lines.push_back(mode.redact(line));
    card.state = set->state;
  }
  const std::optional<std::string> address = address_of(host, window_id);
  if (!address) return card;

  std::optional<SelfStatus> report = cards.report(*address);
  if (report) {
    SelfStatus shown = *report;
    if (shown.task) shown.task = mode.redact(*shown.task);
    if (shown.note) shown.note = mode.redact(*shown.note);
    card.task = std::move(shown);
  }
  if (std::optional<UpstreamCard> upstream = upstream_at(host, address, report, now, kDepth)) {
    if (upstream->status.reason) upstream->status.reason = mode.redact(*upstream->status.reason);
    if (upstream->status.next) upstream->status.next = mode.redact(*upstream->status.next);
    card.upstream = std::move(*upstream);
  }
  return card;
}

void publish(env::AgentsHost& host, std::string_view window_id) {
  tell(host, window_id, card_at(host, window_id, now_ms(host)));
}

void tell(env::AgentsHost& host, std::string_view window_id, const WindowCard& card) {
  host.agent_state().cards.get().record_published(window_id, card);
  orvex_desktop_model::WmEvent event(
      orvex_desktop_model::events::AgentCard{.window_id = std::string(window_id), .card = card});
  orvex_host::app::App* app = host.app();
  std::string payload;
  if (app != nullptr) payload = event.to_json();
  host.bus().emit(std::move(event));
  // The frame view may be gone; the bus has the card either way.
  if (app != nullptr) (void)app->emit_to("wm-frame-" + std::string(window_id), "wm://event", payload);
}

void refresh_all(env::AgentsHost& host) {
  const std::int64_t now = now_ms(host);
  std::vector<std::string> ids;
  host.with_windows([&](const env::Windows& windows) {
    for (const orvex_desktop_model::WindowInfo& window : windows) {
      if (window.agent) ids.push_back(window.id);
    }
  });
  Cards& cards = host.agent_state().cards.get();
  for (const std::string& id : ids) {
    WindowCard card = card_at(host, id, now);
    const std::optional<WindowCard> sent = cards.published(id);
    if (card == (sent ? *sent : WindowCard{})) continue;
    tell(host, id, card);
  }
}

void replay(env::AgentsHost& host, std::string_view window_id) {
  Cards& cards = host.agent_state().cards.get();
  if (cards.window(window_id)) {
    publish(host, window_id);
    return;
  }
  const std::optional<std::string> address = address_of(host, window_id);
  if (address && cards.report(*address)) publish(host, window_id);
}

void sweep(env::AgentsHost& host) {
  std::set<std::string, std::less<>> windows;
  std::set<std::string, std::less<>> agents;
  host.with_windows([&](const env::Windows& records) {
    for (const orvex_desktop_model::WindowInfo& window : records) {
      windows.insert(window.id);
      if (window.agent) agents.insert(*window.agent);
    }
  });
  host.agent_state().cards.get().retain(windows, agents);
}

// ---- status ----

Status status_within(env::AgentsHost& host, const std::optional<std::string>& address, std::string_view window_id,
                     std::string_view word, std::int64_t now, int depth) {
  const std::optional<health::Health> health = host.agent_state().health.get().get(window_id);
  Cards& cards = host.agent_state().cards.get();
  std::optional<SelfStatus> report;
  if (address) report = cards.report(*address);
  std::optional<UpstreamCard> upstream = upstream_at(host, address, report, now, depth);

  std::optional<AgentState> state;
  const std::optional<PackageCard> set = cards.window(window_id);
  if (set && set->state) {
    state = set->state;
  } else {
    state = state_of_word(word);
  }

  agent_status::StatusSignals signals;
  signals.health = health ? health->state : std::string("healthy");
  if (health) {
    signals.health_reason = filled(health->reason);
    signals.advice = filled(health->advice);
  }
  signals.self_report = std::move(report);
  signals.upstream = std::move(upstream);
  signals.now_ms = now;
  signals.activity = state;
  signals.needs_person = needs_person(host, address, window_id);
  return agent_status::consolidate(signals);
}

Status status_at(env::AgentsHost& host, std::string_view address, std::string_view window_id, std::string_view word,
                 std::int64_t now) {
  return status_within(host, std::string(address), window_id, word, now, kDepth);
}

Value status_of(env::AgentsHost& host, std::string_view address, std::string_view window_id, std::string_view word) {
  return status_value(host, address, status_at(host, address, window_id, word, now_ms(host)));
}

Value status_value(env::AgentsHost& host, std::string_view address, const Status& status) {
  Object out;
  out.reserve(7);
  out.push_back("state", orvex_json::to_value(status.state));
  out.push_back("label", Value(status.label));
  out.push_back("reason", text_or_null(status.reason));
  out.push_back("next", text_or_null(status.next));
  out.push_back("headline", text_or_null(agent_status::headline(status)));
  out.push_back("waitingOn", status.waiting_on ? orvex_json::to_value(*status.waiting_on) : Value());
  Value current;
  if (std::optional<SelfStatus> report = host.agent_state().cards.get().report(address)) {
    Object task;
    task.reserve(7);
    task.push_back("task", text_or_null(report->task));
    task.push_back("state", orvex_json::to_value(report->state));
    task.push_back("note", text_or_null(report->note));
    task.push_back("ticket", text_or_null(report->ticket));
    task.push_back("waitingOn", text_or_null(report->waiting_on));
    task.push_back("at", text_or_null(rfc3339_of_ms(report->at_ms)));
    task.push_back("stale", Value(status.task_stale));
    current = Value(std::move(task));
  }
  out.push_back("currentTask", std::move(current));
  return Value(std::move(out));
}

bool needs_person(env::AgentsHost& host, const std::optional<std::string>& address, std::string_view window_id) {
  for (const PermissionRequest& request : host.permission_requests()) {
    if (request.window_id == window_id) return true;
    if (address && request.requester == *address) return true;
  }
  for (const Value& ask : host.pending_asks()) {
    const std::string* window = ask.string_at("windowId");
    if (window != nullptr && *window == window_id) return true;
  }
  return false;
}

std::optional<UpstreamCard> upstream_at(env::AgentsHost& host, const std::optional<std::string>& address,
                                        const std::optional<SelfStatus>& report, std::int64_t now, int depth) {
  if (depth <= 0) return std::nullopt;
  std::optional<std::string> candidate;
  if (report && report->state == ReportedState::Done) return std::nullopt;
  if (report && report->waiting_on) {
    candidate = report->waiting_on;
  } else if (report && report->state == ReportedState::Blocked) {
    return std::nullopt;
  } else if (address) {
    // Nothing named: whoever owes this agent a reply is whom it waits on.
    candidate = host.agent_state().awaiting.get().owed_to(*address);
  }
  if (!candidate) return std::nullopt;
  const std::optional<Instance> found = host.resolve(*candidate);
  if (!found || (address && found->name == *address)) return std::nullopt;
  Status status = status_within(host, found->name, found->window_id, "unknown", now, depth - 1);
  return UpstreamCard{.agent = found->name, .status = std::move(status)};
}

std::optional<std::string> tidy(const std::optional<std::string>& text, std::size_t max_chars) {
  if (!text) return std::nullopt;
  std::string joined;
  for (std::string_view word : orvex_text::words(*text)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  if (joined.empty()) return std::nullopt;
  if (orvex_json::utf8_length(joined) <= max_chars) return joined;
  const std::string_view kept = std::string_view(joined).substr(0, orvex_json::utf8_prefix_bytes(joined, max_chars));
  std::string cut(orvex_text::trim_end(kept));
  cut += "…";
  return cut;
}

std::expected<Value, ApiError> set_status(env::AgentsHost& host, const Caller& caller,
                                          const orvex_wm_types::args::agents::StatusArgs& args) {
  std::string address;
  if (const Caller::Agent* agent = caller.get_if<Caller::Agent>()) {
    if (args.address && *args.address != agent->name) {
      return std::unexpected(ApiError(code::forbidden, "an agent sets its own status; leave out the address"));
    }
    address = agent->name;
  } else {
    if (!args.address) return std::unexpected(ApiError(code::invalid_args, "name the agent whose status this is"));
    address = *args.address;
  }
  const std::optional<Instance> agent = host.resolve(address);
  if (!agent) return std::unexpected(ApiError(code::not_found, "no agent at " + address));

  std::optional<std::string> waiting_on = tidy(args.waiting_on, kWaitingOnChars);
  if (waiting_on) {
    const std::optional<Instance> upstream = host.resolve(*waiting_on);
    if (!upstream) return std::unexpected(ApiError(code::not_found, "waitingOn: no agent at " + *waiting_on));
    if (upstream->name == agent->name) {
      return std::unexpected(ApiError(code::invalid_args, "waitingOn names another agent, not this one"));
    }
    waiting_on = upstream->name;
  }
  SelfStatus report{
      .task = tidy(args.task, kTaskChars),
      .state = args.state,
      .note = tidy(args.note, kNoteChars),
      .ticket = tidy(args.ticket, kTicketChars),
      .waiting_on = std::move(waiting_on),
      .at_ms = now_ms(host),
  };
  host.agent_state().cards.get().store_report(agent->name, report);
  // The agents that wait on this one show it in their cards too.
  publish(host, agent->window_id);
  refresh_all(host);

  Object answer;
  answer.push_back("address", Value(agent->name));
  answer.push_back("windowId", Value(agent->window_id));
  answer.push_back("reported", orvex_json::to_value(report));
  answer.push_back("status", status_of(host, agent->name, agent->window_id, "unknown"));
  return Value(std::move(answer));
}

}  // namespace orvex_agents::card
