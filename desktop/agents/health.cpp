#include "desktop/agents/health.h"

#include <algorithm>
#include <array>
#include <utility>

#include "desktop/agents/env.h"
#include "desktop/host/app.h"
#include "desktop/host/events.h"
#include "desktop/host/host.h"
#include "desktop/shared/model/event.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/text/white_space.h"

namespace orvex_agents::health {

namespace {

using orvex_json::Value;

// State words.
constexpr std::string_view kHealthy = "healthy";
constexpr std::string_view kUnknown = "unknown";
constexpr std::string_view kUnreachable = "unreachable";
constexpr std::string_view kWedged = "wedged";
constexpr std::string_view kStalled = "stalled";
constexpr std::string_view kRateLimited = "rate_limited";

// Next-step words.
constexpr std::string_view kNone = "none";
constexpr std::string_view kRestart = "restart";
constexpr std::string_view kFix = "fix";
constexpr std::string_view kInterrupt = "interrupt";
constexpr std::string_view kWait = "wait";

// Advice.
constexpr std::string_view kRestartAdvice =
    "restart the window: undelivered mail is offered again, and nothing already typed is typed twice";
constexpr std::string_view kInterruptAdvice = "interrupt it (Esc); if it still does not move, restart it";
constexpr std::string_view kFixAdvice =
    "its CLI cannot be found, so a restart fails the same way; install it or set the package's command";
constexpr std::string_view kWaitAdvice = "wait or switch model";

constexpr std::uint64_t kWedgedAfterMs = 15'000;
constexpr std::int64_t kDeliveryStallMs = 30'000;
constexpr std::int64_t kTurnStallMs = 60'000;

bool is_true(const Value* v) { return v != nullptr && v->is_bool() && v->as_bool(); }

bool text_is(const Value* v, std::string_view word) {
  const std::string* text = v != nullptr ? v->if_string() : nullptr;
  return text != nullptr && *text == word;
}

const Value* at(const Value* v, std::string_view key) { return v != nullptr ? v->find(key) : nullptr; }

// The delivery state of a prompt: "/delivery/state" of the health object, else "deliveryState".
bool delivering(const Value& session, const Value* report) {
  const Value* state = at(at(report, "delivery"), "state");
  if (state == nullptr || !state->is_string()) state = session.find("deliveryState");
  return text_is(state, "retrying") || text_is(state, "awaiting-receipt") || text_is(state, "submitting");
}

// A place of the session report that names a rate limit.
bool names_rate_limit(const Value* place) {
  if (place == nullptr || !place->is_object()) return false;
  if (text_is(place->find("kind"), "rate_limit")) return true;
  const std::string* note = place->string_at("note");
  return note != nullptr && reads_as_rate_limit(*note);
}

Verdict verdict(std::string reason, std::string_view state, std::string_view next, std::string_view advice) {
  return Verdict{.reason = std::move(reason), .state = state, .next = next, .advice = advice};
}

Verdict healthy() { return verdict({}, kHealthy, kNone, {}); }

constexpr bool ascii_alnum(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

Value optional_text(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

}  // namespace

Verdict assess(const Signals& s) {
  if (!s.served || s.detail == "stopped") {
    return verdict("no isolate serves this window: its package has stopped", kUnreachable, kRestart, kRestartAdvice);
  }
  if (s.detail == "unreachable") {
    return verdict("its package did not answer when asked how the window is", kUnreachable, kRestart,
                   kRestartAdvice);
  }
  if (!s.session || s.session->is_null()) {
    if (s.detail == "live") {
      return verdict("the window is open and its package runs no agent behind it", kUnreachable, kRestart,
                     kRestartAdvice);
    }
    return verdict("its package does not report how its windows are", kUnknown, kNone, {});
  }
  const Value& session = *s.session;
  const Value* report = session.find("health");
  if (is_true(session.find("cliMissing")) || text_is(at(report, "cli"), "missing")) {
    return verdict("its CLI is not installed", kUnreachable, kFix, kFixAdvice);
  }
  if (is_true(session.find("exited")) || text_is(at(report, "pty"), "exited")) {
    return verdict("its CLI has exited", kUnreachable, kRestart, kRestartAdvice);
  }
  if (s.input_waiting_ms && *s.input_waiting_ms >= kWedgedAfterMs) {
    return verdict("its terminal has not read what was typed into it for " +
                       std::to_string(*s.input_waiting_ms / 1000) + "s",
                   kWedged, kInterrupt, kInterruptAdvice);
  }
  if (const std::string* waiting = session.string_at("waitingForYou");
      waiting != nullptr && !orvex_text::trim(*waiting).empty()) {
    return healthy();
  }
  const bool working = is_true(session.find("working"));
  if (!working && rate_limited(session)) return verdict("provider rate limit", kRateLimited, kWait, kWaitAdvice);
  // A last activity ahead of this clock (another clock wrote it) counts as activity now.
  const std::int64_t quiet = std::max<std::int64_t>(s.quiet_ms.value_or(0), 0);
  if (text_is(at(report, "pty"), "stalled") || (delivering(session, report) && quiet >= kDeliveryStallMs)) {
    return verdict("it has drawn nothing for " + std::to_string(quiet / 1000) +
                       "s while a prompt was being handed to it",
                   kStalled, kInterrupt, kInterruptAdvice);
  }
  if (working && quiet >= kTurnStallMs) {
    return verdict("it has drawn nothing for " + std::to_string(quiet / 1000) + "s in a running turn", kStalled,
                   kInterrupt, kInterruptAdvice);
  }
  return healthy();
}

bool rate_limited(const Value& session) {
  return names_rate_limit(at(session.find("health"), "fault")) || names_rate_limit(session.find("trouble"));
}

bool reads_as_rate_limit(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), ascii_lower);
  // "429" counts only as a whole run of ASCII letters and digits.
  for (std::size_t i = 0; i < lower.size();) {
    if (!ascii_alnum(lower[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < lower.size() && ascii_alnum(lower[end])) ++end;
    if (std::string_view(lower).substr(i, end - i) == "429") return true;
    i = end;
  }
  static constexpr std::array<std::string_view, 5> kPhrases{"rate limit", "rate_limit", "rate-limit",
                                                            "too many requests", "usage limit"};
  return std::ranges::any_of(kPhrases, [&](std::string_view phrase) { return lower.contains(phrase); });
}

Value to_json(const Continuity& continuity) {
  orvex_json::Object object;
  object.reserve(3);
  object.push_back("session", optional_text(continuity.session));
  object.push_back("reason", optional_text(continuity.reason));
  object.push_back("notice", continuity.notice ? orvex_json::to_value(*continuity.notice) : Value());
  return Value(std::move(object));
}

Value to_json(const Health& health) {
  orvex_json::Object object;
  object.reserve(6);
  object.push_back("state", Value(health.state));
  object.push_back("reason", Value(health.reason));
  object.push_back("next", Value(health.next));
  object.push_back("advice", Value(health.advice));
  object.push_back("since", Value(health.since));
  object.push_back("continuity", to_json(health.continuity));
  return Value(std::move(object));
}

orvex_desktop_model::AgentBadge badge(const Health& health) {
  return orvex_desktop_model::AgentBadge{
      .health = health.state,
      .reason = health.reason.empty() ? std::nullopt : std::optional<std::string>(health.reason),
      .advice = health.advice.empty() ? std::nullopt : std::optional<std::string>(health.advice),
      .session = health.continuity.session,
      .session_reason = health.continuity.reason,
      .notice = health.continuity.notice,
  };
}

// ---- Watch ----

std::optional<Health> Watch::observe(std::string_view window_id, const Verdict& verdict, std::string_view now) {
  std::lock_guard lock(current_mu_);
  auto found = current_.find(window_id);
  if (found != current_.end() && found->second.state == verdict.state && found->second.next == verdict.next) {
    found->second.reason = verdict.reason;
    return std::nullopt;
  }
  Health fresh{
      .state = std::string(verdict.state),
      .reason = verdict.reason,
      .next = std::string(verdict.next),
      .advice = std::string(verdict.advice),
      .since = std::string(now),
      .continuity = found != current_.end() ? std::move(found->second.continuity) : Continuity{},
  };
  if (found != current_.end()) {
    found->second = std::move(fresh);
    return found->second;
  }
  return current_.emplace(std::string(window_id), std::move(fresh)).first->second;
}

std::optional<Health> Watch::annotate(std::string_view window_id, const Continuity& continuity) {
  std::lock_guard lock(current_mu_);
  auto found = current_.find(window_id);
  if (found == current_.end() || found->second.continuity == continuity) return std::nullopt;
  found->second.continuity = continuity;
  return found->second;
}

std::optional<Health> Watch::get(std::string_view window_id) const {
  std::lock_guard lock(current_mu_);
  auto found = current_.find(window_id);
  if (found == current_.end()) return std::nullopt;
  return found->second;
}

void Watch::retain(const std::set<std::string, std::less<>>& window_ids) {
  const auto gone = [&](const auto& entry) { return !window_ids.contains(entry.first); };
  {
    std::lock_guard lock(current_mu_);
    std::erase_if(current_, gone);
  }
  std::lock_guard lock(restored_mu_);
  std::erase_if(restored_, gone);
}

void Watch::restored_with(std::string_view window_id, Restored restored) {
  std::lock_guard lock(restored_mu_);
  restored_.insert_or_assign(std::string(window_id), std::move(restored));
}

std::optional<Restored> Watch::restored(std::string_view window_id) const {
  std::lock_guard lock(restored_mu_);
  auto found = restored_.find(window_id);
  if (found == restored_.end()) return std::nullopt;
  return found->second;
}

void Watch::resent(std::string_view event_id) {
  std::lock_guard lock(restored_mu_);
  for (auto& [window, record] : restored_) {
    if (record.resend && *record.resend == event_id) record.resend.reset();
  }
}

// ---- leaving the module ----

Value of(const Watch& watch, std::string_view window_id) {
  const std::optional<Health> health = watch.get(window_id);
  return health ? to_json(*health) : Value();
}

Value of(env::AgentsHost& host, std::string_view window_id) {
  return of(host.agent_state().health.get(), window_id);
}

void publish(orvex_host::host::Host& host, std::string_view window_id, const Health& health) {
  orvex_desktop_model::WmEvent event(
      orvex_desktop_model::events::AgentHealth{.window_id = std::string(window_id), .badge = badge(health)});
  orvex_host::app::App* app = host.app();
  std::string payload;
  if (app != nullptr) payload = event.to_json();
  host.bus().emit(std::move(event));
  // The frame view may be gone; the bus has the event either way.
  if (app != nullptr) (void)app->emit_to("wm-frame-" + std::string(window_id), "wm://event", payload);
}

void replay(orvex_host::host::Host& host, const Watch& watch, std::string_view window_id) {
  if (std::optional<Health> health = watch.get(window_id)) publish(host, window_id, *health);
}

void replay(env::AgentsHost& host, std::string_view window_id) {
  replay(host, host.agent_state().health.get(), window_id);
}

}  // namespace orvex_agents::health
