#include "desktop/chat/carry_on.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "desktop/chat/chat.h"
#include "desktop/chat/turn.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "desktop/telemetry/latency.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/log/log.h"

namespace orvex_chat::chat::turn {
namespace {

constexpr std::string_view kTarget = "orvex_chat::chat::turn";
// The shortest sleep between two looks at the call.
constexpr std::uint64_t kMinPauseMs = 100;
// Attempts after which a carry-on is the final one.
constexpr std::uint64_t kAttempts = 2;

// `pause` milliseconds after now on the clock, or its far end when that lies beyond it.
orvex_clock::SteadyTime after(const orvex_clock::Clock& clock, std::uint64_t pause) {
  const orvex_clock::SteadyTime now = clock.steady_now();
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(orvex_clock::SteadyTime::max() - now);
  if (pause >= static_cast<std::uint64_t>(room.count())) return orvex_clock::SteadyTime::max();
  return now + std::chrono::milliseconds(pause);
}

}  // namespace

std::uint64_t carry_on_window(double wait_seconds) {
  const double seconds = std::isnan(wait_seconds) ? 0.0 : std::max(wait_seconds, 0.0);
  const double ms = std::trunc(seconds * 1000.0);
  // 2^64: the first value the type cannot hold.
  constexpr double kBeyond = 18446744073709551616.0;
  if (ms >= kBeyond) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

void schedule_carry_on(std::shared_ptr<core::ChatCore> core) {
  const std::uint64_t window = carry_on_window(core->settings().get()->voice.wait_seconds);
  const std::uint64_t length = core->chat().len();
  orvex_engine::Engine* engine = orvex_engine::Engine::current();
  if (engine == nullptr) engine = orvex_engine::Engine::global();
  if (engine == nullptr) {
    ORVEX_LOG_WARN(kTarget, "voice: carry-on failed: no engine is running");
    return;
  }
  orvex_engine::spawn(*engine, carry_on(std::move(core), length, window));  // detached
}

orvex_engine::Task<void> carry_on(std::shared_ptr<core::ChatCore> core, std::uint64_t length, std::uint64_t window) {
  std::uint64_t silence = 0;
  for (;;) {
    if (core->chat().len() != length) {
      ORVEX_LOG_INFO(kTarget, "voice: carry-on cancelled — a new turn arrived (reset)");
      co_return;
    }
    const std::optional<std::uint64_t> silent = core->voice_silent_ms();
    if (!silent) co_return;
    silence = *silent;
    if (silence >= window) break;
    const orvex_clock::Clock& clock = core->chat().clock();
    co_await orvex_engine::sleep_until(clock, after(clock, std::max(window - silence, kMinPauseMs)));
  }

  const std::optional<std::uint64_t> fired = core->voice_carry_fired();
  if (!fired) co_return;
  const std::uint64_t attempt = *fired + 1;
  const bool final = attempt > kAttempts;
  ORVEX_LOG_INFO(kTarget, "voice: carry-on — {}ms silent (window {}ms), attempt {} of 3{}", silence, window, attempt,
                 final ? " (final)" : "");

  const std::string_view marker = final ? kUserDoneFinal : kUserDone;
  TurnResult outcome = co_await send_with(core, std::string(marker), stamp::Entry::Person, true,
                                          orvex_telemetry::latency::Timeline::start(true));
  if (!outcome) ORVEX_LOG_WARN(kTarget, "voice: carry-on failed: {}", outcome.error().message);
}

}  // namespace orvex_chat::chat::turn
