// A call's watchdog: asked once per round of the listening thread whether the call is healthy.
//
// A microphone that goes quiet (6 s after it was heard, 30 s from the start when it never was) is
// first reconnected quietly at 2, 5 and 10 s, then the person is told and it is retried every 15 s;
// 5 minutes after the loss began (or, never heard, after the quick attempts) the call is given up.
// A turn handed to the chat that has not come back in 150 s is reported stuck once; the fourth in
// a row gives the call up. The watchdog is pure: the call passes the time in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "desktop/speech/health.h"

namespace orvex_voice_call::health {

struct Config {
  std::array<std::uint64_t, 3> reconnect_backoff_ms{2'000, 5'000, 10'000};
  std::uint64_t mic_stall_ms = 6'000;
  std::uint64_t mic_startup_ms = 30'000;
  std::uint64_t turn_stall_ms = 150'000;
  std::uint32_t max_turn_stalls = 3;
  std::uint64_t slow_retry_ms = 15'000;
  std::uint64_t give_up_ms = 300'000;
};

// Why the watchdog ends a call, with the sentence the person reads: the session log's reasons.
using EndReason = orvex_speech::health::EndReason;

struct Observation {
  bool turn_in_flight = false;
  std::uint64_t turn_start_ms = 0;
  std::uint64_t now_ms = 0;
  std::uint64_t last_mic_ms = 0;  // 0: nothing heard yet
};

namespace action {
struct Reconnecting {
  std::uint32_t attempt = 0;
  std::uint64_t silent_ms = 0;
  friend bool operator==(const Reconnecting&, const Reconnecting&) = default;
};
struct Recovered {
  std::uint64_t lost_ms = 0;
  friend bool operator==(const Recovered&, const Recovered&) = default;
};
struct LostTelling {
  std::uint32_t attempt = 0;
  std::uint64_t silent_ms = 0;
  friend bool operator==(const LostTelling&, const LostTelling&) = default;
};
struct RecoveredTelling {
  std::uint64_t lost_ms = 0;
  friend bool operator==(const RecoveredTelling&, const RecoveredTelling&) = default;
};
struct TurnStuck {
  std::uint64_t age_ms = 0;
  friend bool operator==(const TurnStuck&, const TurnStuck&) = default;
};
struct GiveUp {
  EndReason reason;
  friend bool operator==(const GiveUp&, const GiveUp&) = default;
};
}  // namespace action

// A fault shown to the page as "voice.fault" {stage, recoverable, message}.
struct Fault {
  std::string stage;
  bool recoverable = false;
  std::string message;
  friend bool operator==(const Fault&, const Fault&) = default;
};

// What the call does with an action: a log line (logged after "voice: "), a line for the chat, a
// fault for the page.
struct Notice {
  std::string log;
  std::optional<std::string> chat;
  std::optional<Fault> fault;
  friend bool operator==(const Notice&, const Notice&) = default;
};

struct Action {
  std::variant<action::Reconnecting, action::Recovered, action::LostTelling, action::RecoveredTelling,
               action::TurnStuck, action::GiveUp>
      what;

  Notice notice() const;
  friend bool operator==(const Action&, const Action&) = default;
};

class Watchdog {
 public:
  explicit Watchdog(std::uint64_t started_ms, Config config = {}) : config_(config), started_(started_ms) {}

  std::optional<Action> observe(const Observation& seen);
  // A reply completed for the turn that started at `turn_start_ms`: unless that very turn was the
  // one reported stuck, the stuck count starts again; the stuck record is cleared either way.
  void turn_completed(std::uint64_t turn_start_ms);

  const Config& config() const noexcept { return config_; }

 private:
  std::optional<Action> check_turn(const Observation& seen);

  Config config_;
  bool backing_off_ = false;
  std::uint64_t next_retry_ = 0;
  bool lost_ = false;
  std::uint64_t lost_since_ = 0;
  std::optional<std::uint64_t> stuck_turn_;
  std::uint32_t attempts_ = 0;
  std::uint32_t stuck_in_a_row_ = 0;
  bool heard_ever_ = false;
  bool told_ = false;
  bool gave_up_ = false;
  std::uint64_t started_;
};

}  // namespace orvex_voice_call::health
