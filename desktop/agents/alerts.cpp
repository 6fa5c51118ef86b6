#include "desktop/agents/alerts.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "desktop/agents/env.h"
#include "desktop/wm-types/error.h"
#include "desktop/wm-types/post.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/log/log.h"

namespace orvex_agents::alerts {

namespace {

using orvex_desktop_model::agent_status::AgentState;
using orvex_desktop_model::agent_status::Status;
using orvex_desktop_model::agent_status::WaitingOn;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

constexpr std::string_view kTarget = "orvex_agents::alerts";
constexpr std::string_view kKeyPrefix = "agent-status:";
constexpr std::string_view kConsole = "console";
constexpr std::string_view kSystem = "system";

constexpr std::string_view kSuperseded = "a newer alert for the same agent is open";
constexpr std::string_view kRecovered = "recovered: the agent is no longer blocked";
constexpr std::string_view kClosed = "the agent's window closed";

// Whether an adopted episode is still within its grace at `now_ms`. The difference is taken without
// overflowing: the start comes from a key someone else wrote.
bool in_grace(const Episode& episode, std::int64_t now_ms) {
  if (!episode.adopted) return false;
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now_ms, episode.adopted_at_ms, &age)) return now_ms < episode.adopted_at_ms;
  return age < kAdoptedGraceMs;
}

// Whether the episode begun at `since_ms` has lasted long enough to be raised by `now_ms`.
bool due(std::int64_t since_ms, std::int64_t now_ms) {
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now_ms, since_ms, &age)) return now_ms > since_ms;
  return age >= kRaiseAfterMs;
}

// A decimal integer with an optional leading sign, the whole text.
std::optional<std::int64_t> signed_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > max + 1) return std::nullopt;
    return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > max) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// Milliseconds since the Unix epoch as RFC 3339 text in UTC, or none beyond the clock's range.
std::optional<std::string> utc_text(std::int64_t ms) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  using Duration = orvex_clock::WallTime::duration;
  constexpr std::int64_t lowest = duration_cast<milliseconds>(Duration::min()).count() + 1;
  constexpr std::int64_t highest = duration_cast<milliseconds>(Duration::max()).count() - 1;
  if (ms < lowest || ms > highest) return std::nullopt;
  return orvex_clock::utc_fraction_text(orvex_clock::WallTime(duration_cast<Duration>(milliseconds(ms))), "Z");
}

Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

std::optional<std::string> text_at(const Value& value, std::string_view key) {
  if (const std::string* text = value.string_at(key)) return *text;
  return std::nullopt;
}

// The addresses of the agents whose status waits on `address`, in order.
std::vector<std::string> holding(const std::vector<std::pair<Agent, Status>>& statuses, std::string_view address) {
  std::vector<std::string> out;
  for (const auto& [agent, status] : statuses) {
    if (status.waiting_on && status.waiting_on->agent == address) out.push_back(agent.address);
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

// The alert of one episode, as the inbox's post arguments would read it.
Value alert_event(const Agent& agent, const Status& status, const std::string& headline,
                  const std::vector<std::string>& waiting, std::int64_t since_ms) {
  const std::string waiting_text = waiting.empty() ? std::string() : " Waiting on it: " + joined(waiting) + ".";
  std::string body = fmt::format(
      "{} ({}) has needed you for at least {}s. {}{}\n\n"
      "This is the one alert for this episode: it is settled when the agent moves again or its window closes, "
      "and a later stall raises a new one.",
      agent.name, agent.address, kRaiseAfterMs / 1000, headline, waiting_text);

  Array held;
  held.reserve(waiting.size());
  for (const std::string& address : waiting) held.emplace_back(address);
  Object agent_status;
  agent_status.push_back("windowId", Value(agent.window_id));
  agent_status.push_back("address", Value(agent.address));
  agent_status.push_back("state", Value(std::string(orvex_json::word_of(status.state))));
  agent_status.push_back("label", Value(status.label));
  agent_status.push_back("blocker", text_or_null(orvex_desktop_model::agent_status::blocker(status)));
  agent_status.push_back("next", text_or_null(status.next));
  agent_status.push_back("holding", Value(std::move(held)));
  agent_status.push_back("since", text_or_null(utc_text(since_ms)));
  Object payload;
  payload.push_back("agentStatus", Value(std::move(agent_status)));

  Object event;
  event.push_back("kind", Value("alert"));
  event.push_back("to", Value(kConsole));
  event.push_back("subject", Value(agent.name + " — " + headline));
  event.push_back("body", Value(std::move(body)));
  event.push_back("payload", Value(std::move(payload)));
  event.push_back("wake", Value(false));
  event.push_back("hops", Value(std::int64_t{8}));
  event.push_back("dedupeKey", Value(fmt::format("{}{}:{}", kKeyPrefix, agent.window_id, since_ms)));
  event.push_back("workspaceId", text_or_null(agent.workspace_id));
  return Value(std::move(event));
}

// Posts the alert of the episode begun at `since_ms`: its id, or none when nothing was posted.
std::optional<std::string> raise(env::AgentsHost& host, const Agent& agent, const Status& status,
                                 const std::vector<std::string>& waiting, std::int64_t since_ms) {
  const std::optional<std::string> headline = orvex_desktop_model::agent_status::headline(status);
  if (!headline) return std::nullopt;  // raised again next round, once there is something to say
  auto args = orvex_wm_types::error::parse<orvex_wm_types::post::PostArgs>(
      alert_event(agent, status, *headline, waiting, since_ms));
  if (!args) return std::nullopt;
  auto posted = host.inbox_post(kSystem, *args, std::nullopt);
  if (!posted) {
    ORVEX_LOG_WARN(kTarget, "agent alert for {} not posted: {}", agent.name, posted.error().debug_string());
    return std::nullopt;
  }
  return text_at(*posted, "id");
}

// Adopts the alerts the previous run left open in the console's mailbox, once per run.
void adopt_open(env::AgentsHost& host, Alerts& alerts, std::int64_t now_ms) {
  if (!alerts.begin_adoption()) return;
  auto pending = host.inbox_pending_for_delivery(kConsole);
  if (!pending) {
    ORVEX_LOG_WARN(kTarget, "agent alerts: the inbox could not be read to adopt: {}", pending.error().debug_string());
    alerts.retry_adoption();
    return;
  }
  std::vector<OpenAlert> open;
  for (const Value& event : *pending) {
    if (std::optional<OpenAlert> found = open_alert(event)) open.push_back(std::move(*found));
  }
  if (!open.empty()) ORVEX_LOG_INFO(kTarget, "agent alerts: adopted {} left open by the last run", open.size());
  for (const std::string& id : alerts.adopt(open, now_ms)) settle(host, id, kSuperseded);
}

}  // namespace

Step Alerts::step(std::string_view window_id, bool blocked, std::int64_t now_ms) {
  std::lock_guard lock(mu_);
  auto found = episodes_.find(window_id);
  if (blocked) {
    if (found == episodes_.end()) {
      found = episodes_.emplace(std::string(window_id), Episode{.since_ms = now_ms}).first;
    }
    Episode& episode = found->second;
    episode.adopted = false;
    if (!episode.alert_id && due(episode.since_ms, now_ms)) {
      return Step{.kind = Step::Kind::Raise, .since_ms = episode.since_ms};
    }
    return Step{};
  }
  if (found == episodes_.end() || in_grace(found->second, now_ms)) return Step{};
  std::optional<std::string> alert = std::move(found->second.alert_id);
  episodes_.erase(found);
  if (!alert) return Step{};
  return Step{.kind = Step::Kind::Settle, .alert_id = std::move(*alert)};
}

void Alerts::raised(std::string_view window_id, std::string_view alert_id) {
  std::lock_guard lock(mu_);
  if (auto found = episodes_.find(window_id); found != episodes_.end()) found->second.alert_id = std::string(alert_id);
}

std::vector<std::string> Alerts::adopt(const std::vector<OpenAlert>& open, std::int64_t now_ms) {
  std::vector<std::string> superseded;
  std::lock_guard lock(mu_);
  for (const OpenAlert& alert : open) {
    auto found = episodes_.find(alert.window_id);
    if (found == episodes_.end()) {
      episodes_.emplace(alert.window_id, Episode{.adopted = true,
                                                 .adopted_at_ms = now_ms,
                                                 .alert_id = alert.id,
                                                 .since_ms = alert.since_ms});
      continue;
    }
    Episode& episode = found->second;
    // After a failed first read, this run's own alert is in the mailbox too: it is no duplicate.
    if (episode.alert_id == alert.id) continue;
    if (episode.since_ms < alert.since_ms) {
      std::optional<std::string> replaced = std::exchange(episode.alert_id, alert.id);
      episode.since_ms = alert.since_ms;
      if (replaced) superseded.push_back(std::move(*replaced));
    } else {
      superseded.push_back(alert.id);
    }
  }
  return superseded;
}

std::vector<std::string> Alerts::close_missing(const std::set<std::string, std::less<>>& window_ids,
                                               std::int64_t now_ms) {
  std::vector<std::string> closed;
  std::lock_guard lock(mu_);
  for (auto it = episodes_.begin(); it != episodes_.end();) {
    if (window_ids.contains(it->first) || in_grace(it->second, now_ms)) {
      ++it;
      continue;
    }
    if (it->second.alert_id) closed.push_back(std::move(*it->second.alert_id));
    it = episodes_.erase(it);
  }
  return closed;
}

std::optional<Episode> Alerts::episode(std::string_view window_id) const {
  std::lock_guard lock(mu_);
  auto found = episodes_.find(window_id);
  if (found == episodes_.end()) return std::nullopt;
  return found->second;
}

std::optional<OpenAlert> open_alert(const Value& event) {
  const std::string* kind = event.string_at("kind");
  const std::string* sender = event.string_at("sender");
  const std::string* key = event.string_at("dedupeKey");
  const std::string* id = event.string_at("id");
  if (kind == nullptr || *kind != "alert" || sender == nullptr || *sender != kSystem || key == nullptr ||
      id == nullptr || !key->starts_with(kKeyPrefix)) {
    return std::nullopt;
  }
  const std::string_view rest = std::string_view(*key).substr(kKeyPrefix.size());
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::optional<std::int64_t> since = signed_integer(rest.substr(colon + 1));
  if (!since) return std::nullopt;
  return OpenAlert{.window_id = std::string(rest.substr(0, colon)), .id = *id, .since_ms = *since};
}

Status status_from(const Value& status) {
  Status out;
  if (const std::string* state = status.string_at("state")) {
    if (auto parsed = orvex_desktop_model::agent_status::parse_agent_state(*state)) out.state = *parsed;
  }
  if (const std::string* label = status.string_at("label")) out.label = *label;
  out.reason = text_at(status, "reason");
  out.next = text_at(status, "next");
  if (const Value* stale = status.find("taskStale"); stale != nullptr && stale->is_bool()) {
    out.task_stale = stale->as_bool();
  }
  if (const Value* waiting = status.find("waitingOn"); waiting != nullptr && waiting->is_object()) {
    if (const std::string* agent = waiting->string_at("agent")) {
      const Value* blocked = waiting->find("blocked");
      out.waiting_on = WaitingOn{.agent = *agent,
                                 .label = text_at(*waiting, "label").value_or(std::string()),
                                 .blocked = blocked != nullptr && blocked->is_bool() && blocked->as_bool()};
    }
  }
  return out;
}

std::vector<Agent> agents(env::AgentsHost& host) {
  std::vector<Agent> out;
  host.with_windows([&](const env::Windows& windows) {
    for (const orvex_desktop_model::WindowInfo& window : windows) {
      if (!window.agent || window.agent->empty()) continue;
      const bool titled = window.title && !window.title->empty();
      out.push_back(Agent{.window_id = window.id,
                          .address = *window.agent,
                          .name = titled ? *window.title : *window.agent,
                          .workspace_id = window.workspace_id});
    }
  });
  return out;
}

void settle(env::AgentsHost& host, std::string_view alert_id, std::string_view note) {
  auto settled = host.inbox_settle(alert_id, "done", std::string(note), std::nullopt);
  if (!settled) ORVEX_LOG_WARN(kTarget, "agent alert {} not settled: {}", alert_id, settled.error().debug_string());
}

std::vector<std::string> round(env::AgentsHost& host, std::int64_t now_ms) {
  Alerts& alerts = host.agent_state().alerts.get();
  adopt_open(host, alerts, now_ms);

  std::vector<std::pair<Agent, Status>> statuses;
  for (Agent& agent : agents(host)) {
    const auto at_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms, 0));
    const Value card = host.card_status(agent.address, agent.window_id, "unknown", at_ms);
    statuses.emplace_back(std::move(agent), status_from(card));
  }

  std::vector<std::string> posted;
  std::set<std::string, std::less<>> seen;
  for (const auto& [agent, status] : statuses) {
    seen.insert(agent.window_id);
    const bool blocked = status.needs_attention() && !status.waits_on_agent();
    const Step step = alerts.step(agent.window_id, blocked, now_ms);
    switch (step.kind) {
      case Step::Kind::Nothing: break;
      case Step::Kind::Raise:
        if (std::optional<std::string> id =
                raise(host, agent, status, holding(statuses, agent.address), step.since_ms)) {
          alerts.raised(agent.window_id, *id);
          posted.push_back(std::move(*id));
        }
        break;
      case Step::Kind::Settle: settle(host, step.alert_id, kRecovered); break;
    }
  }
  for (const std::string& id : alerts.close_missing(seen, now_ms)) settle(host, id, kClosed);
  return posted;
}

}  // namespace orvex_agents::alerts
