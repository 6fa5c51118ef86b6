#include "desktop/speech/speech_health.h"

#include <algorithm>
#include <cmath>

namespace orvex_speech::speech_health {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

namespace {

std::uint64_t whole_ms(orvex_clock::SteadyTime from, orvex_clock::SteadyTime to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

Value rounded_or_null(std::optional<double> x) { return x ? Value(round3(*x)) : Value(nullptr); }

}  // namespace

double round3(double x) { return std::round(x * 1000.0) / 1000.0; }

std::uint64_t percentile(std::vector<std::uint64_t> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(std::round(static_cast<double>(values.size() - 1) * p));
  return values[std::min(index, values.size() - 1)];
}

void Queued::start() {
  if (owner) started = owner->clock_now();
}

void Queued::done(bool ok) && {
  if (owner) owner->done(std::move(*this), ok);
}

orvex_clock::SteadyTime SpeechHealth::clock_now() const { return clock_.steady_now(); }

std::uint64_t SpeechHealth::wall_ms() const {
  const auto since = clock_.now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void SpeechHealth::mark(const char* outcome, std::uint64_t covered, std::uint64_t need) {
  std::lock_guard lock(mu_);
  if (turns_.size() >= kTurnMarks) turns_.pop_front();
  turns_.push_back(TurnMark{outcome, wall_ms(), covered, need});
}

void SpeechHealth::turn_hit(std::uint64_t samples) { mark("hit", samples, samples); }
void SpeechHealth::turn_missed(std::uint64_t covered, std::uint64_t need) { mark("miss", covered, need); }

Queued SpeechHealth::queued(std::string kind) {
  const auto instant = clock_.steady_now();
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mu_);
    Lane& l = lane(kind);
    id = ++l.last_id;
    l.pending.push_back(Pending{id, instant});
  }
  return Queued{std::move(kind), id, instant, std::nullopt, this};
}

void SpeechHealth::done(Queued ticket, bool ok) {
  const auto now = clock_.steady_now();
  const auto start = ticket.started.value_or(now);
  const Completed record{0, whole_ms(ticket.queued, start), whole_ms(start, now), ok};
  std::lock_guard lock(mu_);
  Lane& l = lane(ticket.kind);
  std::erase_if(l.pending, [&](const Pending& p) { return p.id == ticket.id; });
  if (l.done.size() >= kCompletedPerLane) l.done.pop_front();
  l.done.push_back(record);
  l.done.back().at = wall_ms();
}

double SpeechHealth::share(const TurnMark& m) {
  if (m.need == 0) return 1.0;
  return std::min(static_cast<double>(m.covered) / static_cast<double>(m.need), 1.0);
}

std::uint64_t SpeechHealth::oldest_waiting_ms(const Lane& lane, orvex_clock::SteadyTime now) {
  std::uint64_t oldest = 0;
  for (const Pending& p : lane.pending) oldest = std::max(oldest, whole_ms(p.queued, now));
  return oldest;
}

Value SpeechHealth::queue_json(const Lane& lane, orvex_clock::SteadyTime now) const {
  std::vector<std::uint64_t> waits, services;
  waits.reserve(lane.done.size());
  services.reserve(lane.done.size());
  std::uint64_t failed = 0;
  for (const Completed& c : lane.done) {
    waits.push_back(c.wait_ms);
    services.push_back(c.service_ms);
    failed += c.ok ? 0 : 1;
  }
  const std::uint64_t wait_max = waits.empty() ? 0 : *std::max_element(waits.begin(), waits.end());
  Value last = nullptr;
  if (!lane.done.empty()) {
    const Completed& c = lane.done.back();
    last = Object{{"at", c.at}, {"waitMs", c.wait_ms}, {"serviceMs", c.service_ms}, {"ok", c.ok}};
  }
  return Object{{"depthNow", lane.pending.size()},
                {"oldestWaitingMs", oldest_waiting_ms(lane, now)},
                {"requests", lane.done.size()},
                {"failed", failed},
                {"waitP50Ms", percentile(waits, 0.5)},
                {"waitP95Ms", percentile(waits, 0.95)},
                {"waitMaxMs", wait_max},
                {"serviceP50Ms", percentile(services, 0.5)},
                {"serviceP95Ms", percentile(std::move(services), 0.95)},
                {"last", std::move(last)}};
}

Value SpeechHealth::summary() const {
  const auto now = clock_.steady_now();
  std::lock_guard lock(mu_);
  std::uint64_t covered = 0, missed = 0;
  double shares = 0;
  for (const TurnMark& m : turns_) {
    const double s = share(m);
    shares += s;
    covered += s >= 0.95 ? 1 : 0;
    missed += (m.covered == 0 && m.need > 0) ? 1 : 0;
  }
  const auto n = static_cast<double>(turns_.size());
  Array latest;
  for (auto it = turns_.rbegin(); it != turns_.rend() && latest.size() < 10; ++it) {
    latest.emplace_back(Object{{"at", it->at},
                               {"covered", it->covered},
                               {"need", it->need},
                               {"share", round3(share(*it))},
                               {"outcome", it->outcome}});
  }
  Object live{{"turns", turns_.size()},
              {"coveredTurns", covered},
              {"coveredShare", rounded_or_null(turns_.empty() ? std::nullopt : std::optional(covered / n))},
              {"missedEntirely", missed},
              {"meanCoverage", rounded_or_null(turns_.empty() ? std::nullopt : std::optional(shares / n))},
              {"bar", "95% of samples on 95% of turns, none missed entirely"},
              {"latest", std::move(latest)}};
  return Object{{"liveTranscript", std::move(live)},
                {"sidecarQueue", Object{{"stt", queue_json(stt_, now)}, {"tts", queue_json(tts_, now)}}}};
}

Value SpeechHealth::stall_tag() const {
  const auto now = clock_.steady_now();
  std::lock_guard lock(mu_);
  std::uint64_t missed = 0;
  for (const TurnMark& m : turns_) missed += (m.covered == 0 && m.need > 0) ? 1 : 0;
  Value coverage = nullptr, outcome = nullptr;
  if (!turns_.empty()) {
    coverage = round3(share(turns_.back()));
    outcome = turns_.back().outcome;
  }
  return Object{{"lastTurnCoverage", std::move(coverage)},
                {"lastTurnOutcome", std::move(outcome)},
                {"missedEntirely", missed},
                {"sttQueueDepth", stt_.pending.size()},
                {"sttOldestWaitingMs", oldest_waiting_ms(stt_, now)}};
}

bool SpeechHealth::healthy(const Value& summary) {
  const Value* live = summary.is_object() ? summary.as_object().find("liveTranscript") : nullptr;
  if (!live || !live->is_object()) return true;
  const Value* turns = live->as_object().find("turns");
  const auto n = turns && turns->is_number() ? turns->to_u64() : std::nullopt;
  if (!n || *n == 0) return true;
  const Value* missed = live->as_object().find("missedEntirely");
  const auto m = missed && missed->is_number() ? missed->to_u64() : std::nullopt;
  if (!m || *m != 0) return false;
  const Value* share = live->as_object().find("coveredShare");
  const auto s = share && share->is_number() ? share->to_f64() : std::nullopt;
  return s && *s >= 0.95;
}

SpeechHealth& global() {
  static const orvex_clock::SystemClock clock;
  static SpeechHealth health(clock);
  return health;
}

void turn_hit(std::uint64_t samples) { global().turn_hit(samples); }
void turn_missed(std::uint64_t covered, std::uint64_t need) { global().turn_missed(covered, need); }
Queued queued(std::string kind) { return global().queued(std::move(kind)); }
Value summary() { return global().summary(); }
Value stall_tag() { return global().stall_tag(); }

}  // namespace orvex_speech::speech_health
