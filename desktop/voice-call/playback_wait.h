// A wait for a notification that gives up after an interval of an injected clock.
#pragma once

#include <chrono>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/notify.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/engine/task.h"

namespace orvex_voice_call::playback {

// True when `notified` came within `interval` of `clock`, false when the interval passed first.
inline orvex_engine::Task<bool> woken_within(orvex_engine::Notify::Notified notified, const orvex_clock::Clock& clock,
                                             std::chrono::milliseconds interval) {
  if (notified.ready()) co_return true;
  orvex_engine::Race<bool> race(clock);
  race.add(orvex_engine::woken(std::move(notified)));
  const auto deadline = clock.steady_now() + interval;
  const auto first = co_await race.next(deadline);
  co_return first.has_value();
}

}  // namespace orvex_voice_call::playback
