#include "desktop/voice-call/health.h"

#include <fmt/format.h>

#include <limits>
#include <utility>

namespace orvex_voice_call::health {
namespace {

std::uint64_t after(std::uint64_t now, std::uint64_t wait) {
  return wait > std::numeric_limits<std::uint64_t>::max() - now ? std::numeric_limits<std::uint64_t>::max()
                                                                : now + wait;
}

std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::optional<Action> Watchdog::observe(const Observation& seen) {
  if (gave_up_) return std::nullopt;
  std::uint64_t silent = 0;
  std::uint64_t limit = 0;
  if (seen.last_mic_ms != 0) {
    heard_ever_ = true;
    silent = since(seen.now_ms, seen.last_mic_ms);
    limit = config_.mic_stall_ms;
  } else {
    silent = since(seen.now_ms, started_);
    limit = config_.mic_startup_ms;
  }

  if (silent < limit) {
    if (lost_) {
      lost_ = false;
      attempts_ = 0;
      backing_off_ = false;
      const std::uint64_t lasted = since(seen.now_ms, lost_since_);
      const bool told = std::exchange(told_, false);
      if (told) return Action{action::RecoveredTelling{lasted}};
      return Action{action::Recovered{lasted}};
    }
    return check_turn(seen);
  }

  if (!lost_) {
    lost_ = true;
    lost_since_ = seen.now_ms;
  }
  if (backing_off_ && seen.now_ms < next_retry_) return check_turn(seen);
  if (attempts_ < config_.reconnect_backoff_ms.size()) {
    next_retry_ = after(seen.now_ms, config_.reconnect_backoff_ms[attempts_]);
    backing_off_ = true;
    ++attempts_;
    return Action{action::Reconnecting{attempts_, silent}};
  }
  if (heard_ever_ && since(seen.now_ms, lost_since_) < config_.give_up_ms) {
    ++attempts_;
    next_retry_ = after(seen.now_ms, config_.slow_retry_ms);
    backing_off_ = true;
    if (told_) return Action{action::Reconnecting{attempts_, silent}};
    told_ = true;
    return Action{action::LostTelling{attempts_, silent}};
  }
  gave_up_ = true;
  if (told_) return Action{action::GiveUp{EndReason::mic_lost_for_minutes(config_.give_up_ms / 60'000)}};
  return Action{action::GiveUp{EndReason::mic_lost_after_attempts(attempts_)}};
}

std::optional<Action> Watchdog::check_turn(const Observation& seen) {
  if (!seen.turn_in_flight) return std::nullopt;
  if (stuck_turn_ == seen.turn_start_ms) return std::nullopt;
  const std::uint64_t age = since(seen.now_ms, seen.turn_start_ms);
  if (age < config_.turn_stall_ms) return std::nullopt;
  stuck_turn_ = seen.turn_start_ms;
  ++stuck_in_a_row_;
  if (stuck_in_a_row_ <= config_.max_turn_stalls) return Action{action::TurnStuck{age}};
  gave_up_ = true;
  return Action{action::GiveUp{EndReason::turns_stuck(stuck_in_a_row_)}};
}

void Watchdog::turn_completed(std::uint64_t turn_start_ms) {
  if (stuck_turn_ != turn_start_ms) stuck_in_a_row_ = 0;
  stuck_turn_.reset();
}

Notice Action::notice() const {
  return std::visit(
      Overloaded{
          [](const action::Reconnecting& a) {
            return Notice{
                fmt::format("no microphone audio for {}ms — asking the page to reopen its audio session (attempt {})",
                            a.silent_ms, a.attempt),
                std::nullopt,
                Fault{"transport", true,
                      fmt::format("The microphone stopped sending audio. Reconnecting (attempt {})…", a.attempt)}};
          },
          [](const action::Recovered& a) {
            return Notice{fmt::format("the microphone came back after {}ms", a.lost_ms), std::nullopt, std::nullopt};
          },
          [](const action::LostTelling& a) {
            return Notice{fmt::format("no microphone audio for {}ms and the quick reconnects did not bring it back; "
                                      "still trying every {}s",
                                      a.silent_ms, 15),
                          "⚠️ The microphone dropped out. I'm still trying to get it back — the call stays up for a few "
                          "minutes while I do.",
                          Fault{"transport", true, "The microphone dropped out. Still trying to get it back…"}};
          },
          [](const action::RecoveredTelling& a) {
            return Notice{fmt::format("the microphone came back after {}ms", a.lost_ms), "The microphone is back.",
                          std::nullopt};
          },
          [](const action::TurnStuck& a) {
            return Notice{fmt::format("the turn in flight has not finished in {}ms; taking the microphone back so the "
                                      "call can go on",
                                      a.age_ms),
                          "⚠️ That turn stopped without answering, so I have taken the microphone back. Say it again.",
                          std::nullopt};
          },
          [](const action::GiveUp& a) {
            const std::string why = a.reason.sentence();
            return Notice{fmt::format("giving the call up — {}", why),
                          fmt::format("⚠️ The call stopped: {}. Start it again when you are ready.", why),
                          Fault{"session", false, fmt::format("The call stopped: {}.", why)}};
          },
      },
      what);
}

}  // namespace orvex_voice_call::health
