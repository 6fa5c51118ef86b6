// How on-device speech is doing, for the diagnostics: how well the live transcript covered the
// person's turns, and how long requests to the speech sidecar waited for their process and took,
// for listening ("stt") and speaking ("tts") apart. One process-wide record behind one short-held
// lock; its rings are bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"

namespace orvex_speech::speech_health {

inline constexpr std::size_t kTurnMarks = 100;
inline constexpr std::size_t kCompletedPerLane = 200;

class SpeechHealth;

// The ticket a requester holds from asking for a sidecar slot until its answer.
struct Queued {
  std::string kind;
  std::uint64_t id = 0;
  orvex_clock::SteadyTime queued{};
  std::optional<orvex_clock::SteadyTime> started;
  SpeechHealth* owner = nullptr;

  // The requester holds its slot now: waiting ends and service begins.
  void start();
  // Closes the ticket (every ticket opened is closed, on failure paths too).
  void done(bool ok) &&;
};

class SpeechHealth {
 public:
  explicit SpeechHealth(const orvex_clock::Clock& clock) : clock_(clock) {}
  SpeechHealth(const SpeechHealth&) = delete;
  SpeechHealth& operator=(const SpeechHealth&) = delete;

  // The live transcript served the turn of `samples` samples.
  void turn_hit(std::uint64_t samples);
  // It did not: it covered `covered` of the turn's `need` samples.
  void turn_missed(std::uint64_t covered, std::uint64_t need);
  // Opens a ticket in the "tts" lane when `kind` is exactly "tts", else in the "stt" lane.
  Queued queued(std::string kind);
  void done(Queued ticket, bool ok);

  // {"liveTranscript": {...}, "sidecarQueue": {"stt": lane, "tts": lane}}.
  orvex_json::Value summary() const;
  // The few figures every stall report carries.
  orvex_json::Value stall_tag() const;
  // The verdict on a summary: no turns, or none missed entirely and at least 95% covered. Reads
  // only its argument.
  static bool healthy(const orvex_json::Value& summary);

 private:
  friend struct Queued;
  orvex_clock::SteadyTime clock_now() const;
  struct TurnMark {
    const char* outcome;
    std::uint64_t at, covered, need;
  };
  struct Pending {
    std::uint64_t id;
    orvex_clock::SteadyTime queued;
  };
  struct Completed {
    std::uint64_t at, wait_ms, service_ms;
    bool ok;
  };
  struct Lane {
    std::deque<Completed> done;
    std::vector<Pending> pending;
    std::uint64_t last_id = 0;
  };

  void mark(const char* outcome, std::uint64_t covered, std::uint64_t need);
  std::uint64_t wall_ms() const;
  Lane& lane(std::string_view kind) { return kind == "tts" ? tts_ : stt_; }
  orvex_json::Value queue_json(const Lane& lane, orvex_clock::SteadyTime now) const;
  static double share(const TurnMark& m);
  static std::uint64_t oldest_waiting_ms(const Lane& lane, orvex_clock::SteadyTime now);

  const orvex_clock::Clock& clock_;
  mutable std::mutex mu_;
  std::deque<TurnMark> turns_;
  Lane stt_, tts_;
};

// The process's record, on the system clocks.
SpeechHealth& global();

void turn_hit(std::uint64_t samples);
void turn_missed(std::uint64_t covered, std::uint64_t need);
Queued queued(std::string kind);
orvex_json::Value summary();
orvex_json::Value stall_tag();
inline bool healthy(const orvex_json::Value& summary) { return SpeechHealth::healthy(summary); }

// x rounded to three decimals, halves away from zero.
double round3(double x);
// The value at index round((n - 1) * p) of the sorted values, 0 when there are none.
std::uint64_t percentile(std::vector<std::uint64_t> values, double p);

}  // namespace orvex_speech::speech_health
