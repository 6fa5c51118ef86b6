#include "desktop/shared/model/agent_status.h"

#include <string_view>

#include "libs/platform/text/white_space.h"

namespace orvex_desktop_model::agent_status {

namespace {

constexpr std::string_view kWaitingOnAgent = "Waiting on agent";
constexpr std::string_view kRestartStep = "open its window to read the error, then restart it";

// A report of working counts as current for 15 minutes.
constexpr std::int64_t kFreshMs = 900'000;

// Whether a report made at `at_ms` is past its freshness at `now_ms`. Both come from outside (a
// report's time is whatever was read), so the difference is taken without overflowing.
bool stale_at(std::int64_t now_ms, std::int64_t at_ms) {
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now_ms, at_ms, &age)) return now_ms > at_ms;
  return age > kFreshMs;
}

// The text without white space at either end, or none when nothing is left.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = orvex_text::trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

bool health_is(const StatusSignals& in, std::string_view word) { return in.health && *in.health == word; }

struct Verdict {
  AgentState state;
  std::string_view label;
  std::optional<std::string> reason;
};

// The first rule that matches decides state, label and reason.
Verdict judge(const StatusSignals& in) {
  using enum AgentState;
  if (health_is(in, "unreachable") || health_is(in, "wedged")) return {Error, "Error", in.health_reason};
  if (in.activity == Error) return {Error, "Error", std::nullopt};
  if (in.activity == Waiting || in.needs_person) return {Waiting, "Needs you", std::nullopt};
  if (health_is(in, "rate_limited")) return {Waiting, "Rate limited", in.health_reason.value_or("provider rate limit")};
  if (health_is(in, "stalled")) return {Waiting, "Stalled", in.health_reason};
  if (in.activity == Working) return {Working, "Working", std::nullopt};
  if (in.upstream) {
    return {Waiting, kWaitingOnAgent, "Waiting on " + in.upstream->agent + ": " + in.upstream->status.label};
  }
  // Nothing the workbench sees decides it: the agent's own report does.
  if (const auto& report = in.self_report) {
    switch (report->state) {
      case ReportedState::Blocked:
        if (trimmed(report->note)) return {Waiting, "Blocked", report->note};
        break;
      case ReportedState::Working:
        if (!in.activity && !stale_at(in.now_ms, report->at_ms)) return {Working, "Working", std::nullopt};
        break;
      case ReportedState::Done: break;
    }
  }
  return {Idle, "Idle", std::nullopt};
}

std::optional<std::string> next_step(const StatusSignals& in, const Status& s) {
  if (in.upstream && s.label == kWaitingOnAgent) {
    const std::string& name = in.upstream->agent;
    const Status& up = in.upstream->status;
    switch (up.state) {
      case AgentState::Working: return "none yet: " + name + " is working on it";
      case AgentState::Idle: return "ask " + name + " for its result; it is idle";
      case AgentState::Waiting:
      case AgentState::Error: return up.next ? "unblock " + name + ": " + *up.next : "unblock " + name;
    }
  }
  if (s.state == AgentState::Error) {
    if (auto advice = trimmed(in.advice)) return advice;
    return std::string(kRestartStep);
  }
  if (s.state == AgentState::Waiting) {
    if (s.label == "Blocked") return "give it what it asks for, then tell it to go on";
    if (s.label == "Needs you") return "answer the permission card or question in its window";
    if (auto advice = trimmed(in.advice)) return advice;
    if (s.label == "Rate limited") return "wait or switch model";
    return "interrupt it (Esc); if it still does not move, restart it";
  }
  return std::nullopt;
}

}  // namespace

std::optional<AgentState> parse_agent_state(std::string_view word) { return orvex_json::from_word<AgentState>(word); }

bool Status::needs_attention() const {
  return (state == AgentState::Waiting || state == AgentState::Error) && label != kWaitingOnAgent;
}

bool Status::waits_on_agent() const {
  if (label == kWaitingOnAgent) return true;
  return label == "Stalled" && waiting_on && waiting_on->blocked;
}

Status consolidate(const StatusSignals& in) {
  Verdict v = judge(in);
  Status s;
  s.state = v.state;
  s.label = std::string(v.label);
  s.reason = std::move(v.reason);
  if (s.state != AgentState::Working && in.upstream) {
    s.waiting_on = WaitingOn{in.upstream->agent, in.upstream->status.label, in.upstream->status.needs_attention()};
  }
  const auto& report = in.self_report;
  s.task_stale = report && report->state == ReportedState::Working && s.state != AgentState::Working &&
                 stale_at(in.now_ms, report->at_ms);
  s.next = next_step(in, s);
  return s;
}

std::optional<std::string> blocker(const Status& status) {
  if (!status.needs_attention()) return std::nullopt;
  if (auto reason = trimmed(status.reason)) return reason;
  if (status.label == "Needs you") return "a permission card or question is waiting for you";
  if (status.label == "Stalled") return "no progress in a running turn";
  return "its process reported an error";
}

std::optional<std::string> headline(const Status& status) {
  if (status.label == kWaitingOnAgent) {
    std::string text = status.reason.value_or(std::string(kWaitingOnAgent));
    if (status.next) text += ". Next: " + *status.next;
    return text;
  }
  auto why = blocker(status);
  if (!why) return std::nullopt;
  return status.label + ": " + *why + ". Next: " + status.next.value_or(std::string(kRestartStep));
}

}  // namespace orvex_desktop_model::agent_status
