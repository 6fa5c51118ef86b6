// The session log of every voice call and the voice health of the last calls.
//
// A `SessionLog` is what one call is doing now, its counters (turns, clips, reconnects, wake
// decisions...) and a bounded ring of timestamped events, each with the stage it belongs to, and
// when and why the call ended. `VoiceHealth` keeps the logs of the last five calls and renders
// them, with the call watchdog's limits, as the voice health that `voice.health` answers.
// `categorise` sorts a failure into one of a few categories for the failure events.
//
// Times are wall-clock milliseconds since the Unix epoch (`now_ms`); a difference that would be
// negative is 0.
//
// Locking: each log has one mutex over its changing fields; the last microphone, transcript and
// reply audio times are atomics read and written without it. A counter change and its event are
// two acquisitions, so a snapshot between them may show the counter without the event.
// `VoiceHealth`'s snapshot takes each log's mutex while holding its own (`VoiceHealth` first,
// then a log); apart from that a log's mutex is innermost: nothing else is taken while it is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/speech/wake_word.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"

namespace orvex_speech::health {

// Wall-clock milliseconds since the Unix epoch by `clock`; 0 when it reads before the epoch.
std::uint64_t now_ms(const orvex_clock::Clock& clock);
// The same by the system's clock.
std::uint64_t now_ms();

// The stage of the call an event belongs to.
enum class Stage : std::uint8_t { microphone, transcription, transport, model, playback, session };
std::string_view word(Stage stage) noexcept;

// What the call is doing now.
enum class Doing : std::uint8_t { idle, listening, hearing, transcribing, thinking };
// The idle word is the empty text.
std::string_view word(Doing doing) noexcept;

enum class ErrorCategory : std::uint8_t { auth, timeout, overloaded, network, rejected, cancelled, internal };
std::string_view word(ErrorCategory category) noexcept;

// The category of a failure, from an error's code and message.
ErrorCategory categorise(std::string_view code, std::string_view message);

// Why the system ended a call (a call the person ends has none).
struct EndReason {
  enum class Kind : std::uint8_t { mic_lost_for_minutes, mic_lost_after_attempts, turns_stuck, mic_stopped, listener_crashed };
  Kind kind = Kind::mic_stopped;
  // The minutes, attempts or turns of the first three kinds.
  std::uint64_t count = 0;

  static EndReason mic_lost_for_minutes(std::uint64_t minutes) { return {Kind::mic_lost_for_minutes, minutes}; }
  static EndReason mic_lost_after_attempts(std::uint32_t attempts) { return {Kind::mic_lost_after_attempts, attempts}; }
  static EndReason turns_stuck(std::uint32_t turns) { return {Kind::turns_stuck, turns}; }
  static EndReason mic_stopped() { return {Kind::mic_stopped, 0}; }
  static EndReason listener_crashed() { return {Kind::listener_crashed, 0}; }

  // The sentence shown to the person.
  std::string sentence() const;
  friend bool operator==(const EndReason&, const EndReason&) = default;
};

namespace detail {

struct Started {};
struct State {
  Doing from;
  Doing to;
  std::uint64_t held_ms;
};
struct TurnStarted {};
struct Transcribed {
  std::uint64_t chars;
  std::uint64_t took_ms;
};
struct TurnFailed {
  ErrorCategory category;
};
struct TurnAbandoned {
  std::uint64_t waited_ms;
};
struct Wake {
  wake_word::Why::Code verdict;
  bool passed;
  bool barge_in;
  std::uint64_t clipped_ms;
};
struct Interrupted {};
struct SpeechFailed {
  ErrorCategory category;
};
struct QueueSkipped {
  std::uint64_t from;
  std::uint64_t to;
  std::uint64_t stalled_ms;
};
struct Reconnecting {
  std::uint32_t attempt;
  std::uint64_t quiet_ms;
};
struct Recovered {
  std::uint64_t after_ms;
};
struct Ended {
  std::optional<EndReason> because;
  std::uint64_t duration_ms;
};

// What an event says; the kind is the alternative's index.
struct Detail {
  std::variant<Started, State, TurnStarted, Transcribed, TurnFailed, TurnAbandoned, Wake, Interrupted, SpeechFailed,
               QueueSkipped, Reconnecting, Recovered, Ended>
      what;

  std::uint8_t kind() const noexcept { return static_cast<std::uint8_t>(what.index()); }
  // "started", "state", "turn started", ...
  std::string_view word() const noexcept;
  // The kind's fields in their order; {} for a kind without fields.
  orvex_json::Value to_json() const;
};

}  // namespace detail

using detail::Detail;

struct SessionEvent {
  Detail detail;
  std::uint64_t at = 0;
  std::uint64_t since_start_ms = 0;
  Stage stage = Stage::session;
};

class VoiceHealth;

// The log of one call, shared by every holder. Every operation that records takes the event's
// time `at` last.
class SessionLog {
  struct Key {};

 public:
  static constexpr std::size_t kEvents = 400;

  SessionLog(Key, std::uint64_t session, std::uint64_t started);
  SessionLog(const SessionLog&) = delete;
  SessionLog& operator=(const SessionLog&) = delete;

  std::uint64_t session() const noexcept { return session_; }
  std::uint64_t started() const noexcept { return started_; }

  // Appends an event, dropping the oldest when the ring is full.
  void record(Stage stage, std::uint64_t at, Detail detail);
  // A change of activity; the current one again changes nothing.
  void state(Doing doing, std::uint64_t at);
  void heard_mic(std::uint64_t samples, std::uint64_t at);
  // The last `heard_mic` time; 0 = never. Without the lock.
  std::uint64_t last_mic_ms() const noexcept { return last_mic_.load(std::memory_order_relaxed); }
  // The samples in the play queue and in the audio transport, kept as running maxima.
  void queues(std::uint64_t pending, std::uint64_t queued);
  void turn_started(std::uint64_t at);
  void turn_transcribed(std::uint64_t chars, std::uint64_t took_ms, std::uint64_t at);
  void turn_failed(Stage stage, ErrorCategory category, std::uint64_t at);
  void turn_abandoned(std::uint64_t waited_ms, std::uint64_t at);
  void wake(wake_word::Why::Code why, bool passed, bool barge_in, std::uint64_t clipped_ms, std::uint64_t at);
  void interrupted(std::uint64_t at);
  void spoke(std::uint64_t samples, std::uint64_t at);
  void speech_failed(ErrorCategory category, std::uint64_t at);
  void queue_skipped(std::uint64_t from, std::uint64_t to, std::uint64_t stalled_ms, std::uint64_t at);
  void reconnecting(std::uint32_t attempt, std::uint64_t quiet_ms, std::uint64_t at);
  void recovered(std::uint64_t after_ms, std::uint64_t at);
  // Ends the log once; a second call changes nothing. No reason: the person ended the call.
  void ended(std::optional<EndReason> reason, std::uint64_t at);

  // The session as JSON, with "durationMs" counted to `now` while the call goes on.
  orvex_json::Value snapshot(std::uint64_t now) const;

 private:
  friend class VoiceHealth;

  struct Counts {
    std::uint64_t mic_blocks = 0, mic_samples = 0;
    std::uint64_t turns_started = 0, turns_completed = 0, turns_failed = 0, turns_abandoned = 0, turns_empty = 0;
    std::uint64_t interruptions = 0;
    std::uint64_t clips_spoken = 0, spoken_samples = 0, clips_failed = 0, queue_skips = 0;
    std::uint64_t reconnects = 0, recoveries = 0;
    std::uint64_t peak_pending_samples = 0, peak_queued_samples = 0;
    std::uint64_t wake_passed = 0, wake_held = 0;
  };
  struct Inner {
    std::optional<std::uint64_t> ended_at;
    std::deque<SessionEvent> events;
    std::optional<EndReason> end_reason;
    Counts counts;
    std::uint64_t activity_since = 0;
    Doing activity = Doing::idle;
  };

  // Changes the counters under the lock.
  template <typename F>
  void count(F&& change) {
    std::lock_guard lock(mu_);
    change(inner_.counts);
  }

  mutable std::mutex mu_;
  Inner inner_;  // guarded by mu_
  const std::uint64_t session_;
  const std::uint64_t started_;
  std::atomic<std::uint64_t> last_mic_{0};
  std::atomic<std::uint64_t> last_transcript_{0};
  std::atomic<std::uint64_t> last_reply_audio_{0};
};

// The call watchdog's thresholds, shown beside the sessions.
inline constexpr std::uint64_t kMicStallMs = 6'000;
inline constexpr std::uint64_t kMicStartupMs = 30'000;
inline constexpr std::uint64_t kTurnStallMs = 150'000;
inline constexpr std::uint64_t kReconnectBackoffMs[] = {2'000, 5'000, 10'000};
inline constexpr std::uint64_t kMaxTurnStalls = 3;

// The logs of the last calls, oldest first. One for the life of the program.
class VoiceHealth {
 public:
  static constexpr std::size_t kKept = 5;

  // A new log for a call starting `now`, with its "started" event; the oldest of five held logs
  // leaves (its holders keep it).
  std::shared_ptr<SessionLog> begin(std::uint64_t session, std::uint64_t now);
  // The newest log, or none when no call was ever started.
  std::shared_ptr<SessionLog> latest() const;
  // {"sessions", "kept", "limits"}, every session rendered at `now`.
  orvex_json::Value snapshot(std::uint64_t now) const;

 private:
  mutable std::mutex mu_;
  std::deque<std::shared_ptr<SessionLog>> logs_;  // guarded by mu_
};

}  // namespace orvex_speech::health
