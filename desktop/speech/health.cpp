#include "desktop/speech/health.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <span>

#include <fmt/format.h>

#include "libs/platform/text/lower_case.h"

namespace orvex_speech::health {
namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

std::uint64_t minus(std::uint64_t a, std::uint64_t b) noexcept { return a > b ? a - b : 0; }

Value time_or_null(std::uint64_t ms) { return ms == 0 ? Value(nullptr) : Value(ms); }

Value sentence_or_null(const std::optional<EndReason>& reason) {
  return reason ? Value(reason->sentence()) : Value(nullptr);
}

struct Listed {
  ErrorCategory category;
  std::span<const std::string_view> entries;
};

constexpr std::string_view kAuth[] = {"unauthorized", "unauthorised", "authentication", "sign in", "log in",
                                      "login",        "api key",      "expired",        "403",     "401"};
constexpr std::string_view kTimeout[] = {"timeout", "timed out", "deadline", "took too long"};
constexpr std::string_view kOverloaded[] = {"overloaded", "rate limit", "rate_limit", "too many requests",
                                            "429",        "503",        "capacity"};
constexpr std::string_view kNetwork[] = {"connection", "connect", "network",       "dns",
                                         "socket",     "unreachable", "reset by peer", "broken pipe"};
constexpr std::string_view kRejected[] = {"400", "404", "422", "invalid", "unsupported", "refused"};
constexpr std::string_view kCancelled[] = {"cancelled", "canceled", "interrupted", "aborted"};

// In the order they are tried: the first list with an entry anywhere in the text wins.
constexpr std::array<Listed, 6> kLists = {{
    {ErrorCategory::auth, kAuth},
    {ErrorCategory::timeout, kTimeout},
    {ErrorCategory::overloaded, kOverloaded},
    {ErrorCategory::network, kNetwork},
    {ErrorCategory::rejected, kRejected},
    {ErrorCategory::cancelled, kCancelled},
}};

bool contains_any(std::string_view text, std::span<const std::string_view> entries) {
  return std::any_of(entries.begin(), entries.end(),
                     [&](std::string_view e) { return text.find(e) != std::string_view::npos; });
}

}  // namespace

std::uint64_t now_ms(const orvex_clock::Clock& clock) {
  const auto since = clock.now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint64_t now_ms() { return now_ms(orvex_clock::SystemClock()); }

std::string_view word(Stage stage) noexcept {
  switch (stage) {
    case Stage::microphone: return "microphone";
    case Stage::transcription: return "transcription";
    case Stage::transport: return "transport";
    case Stage::model: return "model";
    case Stage::playback: return "playback";
    case Stage::session: return "session";
  }
  return "session";
}

std::string_view word(Doing doing) noexcept {
  switch (doing) {
    case Doing::idle: return "";
    case Doing::listening: return "listening";
    case Doing::hearing: return "hearing";
    case Doing::transcribing: return "transcribing";
    case Doing::thinking: return "thinking";
  }
  return "";
}

std::string_view word(ErrorCategory category) noexcept {
  switch (category) {
    case ErrorCategory::auth: return "auth";
    case ErrorCategory::timeout: return "timeout";
    case ErrorCategory::overloaded: return "overloaded";
    case ErrorCategory::network: return "network";
    case ErrorCategory::rejected: return "rejected";
    case ErrorCategory::cancelled: return "cancelled";
    case ErrorCategory::internal: return "internal";
  }
  return "internal";
}

ErrorCategory categorise(std::string_view code, std::string_view message) {
  const std::string lower_code = orvex_text::lower(code);
  if (contains_any(lower_code, std::to_array<std::string_view>({"cancel", "interrupt", "abort"}))) {
    return ErrorCategory::cancelled;
  }
  const std::string text = lower_code + " " + orvex_text::lower(message);
  for (const Listed& list : kLists) {
    if (contains_any(text, list.entries)) return list.category;
  }
  return ErrorCategory::internal;
}

std::string EndReason::sentence() const {
  switch (kind) {
    case Kind::mic_lost_for_minutes:
      return fmt::format("the microphone stopped sending audio and did not come back in {} minute(s) of trying", count);
    case Kind::mic_lost_after_attempts:
      return fmt::format("the microphone stopped sending audio and did not come back after {} attempt(s) to reopen it",
                         count);
    case Kind::turns_stuck:
      return fmt::format("{} turns in a row stopped without answering, so the call is not going to recover on its own",
                         count);
    case Kind::mic_stopped: return "the microphone stopped sending audio";
    case Kind::listener_crashed:
      return "the part of Orvex that listens to the call crashed; it is written down under Settings ▸ Diagnostics";
  }
  return "the microphone stopped sending audio";
}

namespace detail {

std::string_view Detail::word() const noexcept {
  static constexpr std::string_view kWords[] = {"started",     "state",         "turn started", "transcribed",
                                                "turn failed", "turn abandoned", "wake",         "interrupted",
                                                "speech failed", "queue skipped", "reconnecting", "recovered",
                                                "ended"};
  static_assert(std::size(kWords) == std::variant_size_v<decltype(what)>);
  return kWords[what.index()];
}

Value Detail::to_json() const {
  struct Fields {
    Object operator()(const Started&) const { return {}; }
    Object operator()(const State& s) const {
      return {{"from", health::word(s.from)}, {"to", health::word(s.to)}, {"heldMs", s.held_ms}};
    }
    Object operator()(const TurnStarted&) const { return {}; }
    Object operator()(const Transcribed& t) const { return {{"chars", t.chars}, {"tookMs", t.took_ms}}; }
    Object operator()(const TurnFailed& f) const { return {{"category", health::word(f.category)}}; }
    Object operator()(const TurnAbandoned& a) const { return {{"waitedMs", a.waited_ms}}; }
    Object operator()(const Wake& w) const {
      const wake_word::Why why{.code = w.verdict, .name = {}};
      return {{"verdict", why.code_word()}, {"passed", w.passed}, {"bargeIn", w.barge_in}, {"clippedMs", w.clipped_ms}};
    }
    Object operator()(const Interrupted&) const { return {}; }
    Object operator()(const SpeechFailed& f) const { return {{"category", health::word(f.category)}}; }
    Object operator()(const QueueSkipped& q) const {
      return {{"from", q.from}, {"to", q.to}, {"stalledMs", q.stalled_ms}};
    }
    Object operator()(const Reconnecting& r) const { return {{"attempt", r.attempt}, {"quietMs", r.quiet_ms}}; }
    Object operator()(const Recovered& r) const { return {{"afterMs", r.after_ms}}; }
    Object operator()(const Ended& e) const {
      return {{"because", sentence_or_null(e.because)}, {"durationMs", e.duration_ms}};
    }
  };
  return Value(std::visit(Fields{}, what));
}

}  // namespace detail

SessionLog::SessionLog(Key, std::uint64_t session, std::uint64_t started) : session_(session), started_(started) {
  inner_.activity_since = started;
}

void SessionLog::record(Stage stage, std::uint64_t at, Detail detail) {
  std::lock_guard lock(mu_);
  if (inner_.events.size() >= kEvents) inner_.events.pop_front();
  inner_.events.push_back(SessionEvent{std::move(detail), at, minus(at, started_), stage});
}

void SessionLog::state(Doing doing, std::uint64_t at) {
  Doing from;
  std::uint64_t held;
  {
    std::lock_guard lock(mu_);
    if (doing == inner_.activity) return;
    from = inner_.activity;
    held = minus(at, inner_.activity_since);
    inner_.activity = doing;
    inner_.activity_since = at;
  }
  record(Stage::session, at, {detail::State{from, doing, held}});
}

void SessionLog::heard_mic(std::uint64_t samples, std::uint64_t at) {
  last_mic_.store(at, std::memory_order_relaxed);
  count([&](Counts& c) {
    c.mic_blocks += 1;
    c.mic_samples += samples;
  });
}

void SessionLog::queues(std::uint64_t pending, std::uint64_t queued) {
  count([&](Counts& c) {
    c.peak_pending_samples = std::max(c.peak_pending_samples, pending);
    c.peak_queued_samples = std::max(c.peak_queued_samples, queued);
  });
}

void SessionLog::turn_started(std::uint64_t at) {
  count([](Counts& c) { c.turns_started += 1; });
  record(Stage::session, at, {detail::TurnStarted{}});
}

void SessionLog::turn_transcribed(std::uint64_t chars, std::uint64_t took_ms, std::uint64_t at) {
  last_transcript_.store(at, std::memory_order_relaxed);
  count([&](Counts& c) { (chars > 0 ? c.turns_completed : c.turns_empty) += 1; });
  record(Stage::transcription, at, {detail::Transcribed{chars, took_ms}});
}

void SessionLog::turn_failed(Stage stage, ErrorCategory category, std::uint64_t at) {
  count([](Counts& c) { c.turns_failed += 1; });
  record(stage, at, {detail::TurnFailed{category}});
}

void SessionLog::turn_abandoned(std::uint64_t waited_ms, std::uint64_t at) {
  count([](Counts& c) { c.turns_abandoned += 1; });
  record(Stage::session, at, {detail::TurnAbandoned{waited_ms}});
}

void SessionLog::wake(wake_word::Why::Code why, bool passed, bool barge_in, std::uint64_t clipped_ms,
                      std::uint64_t at) {
  count([&](Counts& c) { (passed ? c.wake_passed : c.wake_held) += 1; });
  record(Stage::session, at, {detail::Wake{why, passed, barge_in, clipped_ms}});
}

void SessionLog::interrupted(std::uint64_t at) {
  count([](Counts& c) { c.interruptions += 1; });
  record(Stage::playback, at, {detail::Interrupted{}});
}

void SessionLog::spoke(std::uint64_t samples, std::uint64_t at) {
  last_reply_audio_.store(at, std::memory_order_relaxed);
  count([&](Counts& c) {
    c.clips_spoken += 1;
    c.spoken_samples += samples;
  });
}

void SessionLog::speech_failed(ErrorCategory category, std::uint64_t at) {
  count([](Counts& c) { c.clips_failed += 1; });
  record(Stage::playback, at, {detail::SpeechFailed{category}});
}

void SessionLog::queue_skipped(std::uint64_t from, std::uint64_t to, std::uint64_t stalled_ms, std::uint64_t at) {
  count([](Counts& c) { c.queue_skips += 1; });
  record(Stage::playback, at, {detail::QueueSkipped{from, to, stalled_ms}});
}

void SessionLog::reconnecting(std::uint32_t attempt, std::uint64_t quiet_ms, std::uint64_t at) {
  count([](Counts& c) { c.reconnects += 1; });
  record(Stage::transport, at, {detail::Reconnecting{attempt, quiet_ms}});
}

void SessionLog::recovered(std::uint64_t after_ms, std::uint64_t at) {
  count([](Counts& c) { c.recoveries += 1; });
  record(Stage::transport, at, {detail::Recovered{after_ms}});
}

void SessionLog::ended(std::optional<EndReason> reason, std::uint64_t at) {
  {
    std::lock_guard lock(mu_);
    if (inner_.ended_at) return;
    inner_.ended_at = at;
    inner_.end_reason = reason;
  }
  record(Stage::session, at, {detail::Ended{std::move(reason), minus(at, started_)}});
}

Value SessionLog::snapshot(std::uint64_t now) const {
  std::lock_guard lock(mu_);
  const Counts& c = inner_.counts;
  Object counts{
      {"micBlocks", c.mic_blocks},
      {"micSamples", c.mic_samples},
      {"turnsStarted", c.turns_started},
      {"turnsCompleted", c.turns_completed},
      {"turnsEmpty", c.turns_empty},
      {"turnsFailed", c.turns_failed},
      {"turnsAbandoned", c.turns_abandoned},
      {"interruptions", c.interruptions},
      {"clipsSpoken", c.clips_spoken},
      {"spokenSamples", c.spoken_samples},
      {"clipsFailed", c.clips_failed},
      {"queueSkips", c.queue_skips},
      {"reconnects", c.reconnects},
      {"recoveries", c.recoveries},
      {"peakPendingSamples", c.peak_pending_samples},
      {"peakQueuedSamples", c.peak_queued_samples},
      {"wakePassed", c.wake_passed},
      {"wakeHeld", c.wake_held},
  };
  Array events;
  events.reserve(inner_.events.size());
  for (const SessionEvent& e : inner_.events) {
    events.emplace_back(Object{{"at", e.at},
                               {"sinceStartMs", e.since_start_ms},
                               {"stage", word(e.stage)},
                               {"event", e.detail.word()},
                               {"detail", e.detail.to_json()}});
  }
  return Value(Object{
      {"session", session_},
      {"startedAt", started_},
      {"endedAt", inner_.ended_at ? Value(*inner_.ended_at) : Value(nullptr)},
      {"endedBecause", sentence_or_null(inner_.end_reason)},
      {"durationMs", minus(inner_.ended_at.value_or(now), started_)},
      {"state", word(inner_.activity)},
      {"lastMicAt", time_or_null(last_mic_.load(std::memory_order_relaxed))},
      {"lastTranscriptAt", time_or_null(last_transcript_.load(std::memory_order_relaxed))},
      {"lastReplyAudioAt", time_or_null(last_reply_audio_.load(std::memory_order_relaxed))},
      {"counts", std::move(counts)},
      {"events", std::move(events)},
  });
}

std::shared_ptr<SessionLog> VoiceHealth::begin(std::uint64_t session, std::uint64_t now) {
  auto log = std::make_shared<SessionLog>(SessionLog::Key{}, session, now);
  log->record(Stage::session, now, {detail::Started{}});
  std::lock_guard lock(mu_);
  if (logs_.size() >= kKept) logs_.pop_front();
  logs_.push_back(log);
  return log;
}

std::shared_ptr<SessionLog> VoiceHealth::latest() const {
  std::lock_guard lock(mu_);
  return logs_.empty() ? nullptr : logs_.back();
}

Value VoiceHealth::snapshot(std::uint64_t now) const {
  Array sessions;
  {
    std::lock_guard lock(mu_);
    sessions.reserve(logs_.size());
    for (const auto& log : logs_) sessions.push_back(log->snapshot(now));
  }
  Array backoff;
  for (std::uint64_t ms : kReconnectBackoffMs) backoff.emplace_back(ms);
  return Value(Object{
      {"sessions", std::move(sessions)},
      {"kept", kKept},
      {"limits", Object{{"micStallMs", kMicStallMs},
                        {"micStartupMs", kMicStartupMs},
                        {"turnStallMs", kTurnStallMs},
                        {"reconnectBackoffMs", std::move(backoff)},
                        {"maxTurnStalls", kMaxTurnStalls}}},
  });
}

}  // namespace orvex_speech::health
