// What the start card reads of how the program was launched.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "libs/platform/priority/priority.h"

namespace orvex_desktop::starting_card {

// A cell set once: the main thread's class as the program entry found it, before raising it.
class LaunchThreadClass {
 public:
  // Keeps `cls` unless a class was kept already; answers whether this call kept it.
  bool set(orvex_native_views::priority::QosClass cls) noexcept {
    std::uint8_t unset = kUnset;
    return value_.compare_exchange_strong(unset, static_cast<std::uint8_t>(cls), std::memory_order_release,
                                          std::memory_order_relaxed);
  }
  // The kept class; none before `set`.
  std::optional<orvex_native_views::priority::QosClass> get() const noexcept {
    const std::uint8_t value = value_.load(std::memory_order_acquire);
    if (value == kUnset) return std::nullopt;
    return static_cast<orvex_native_views::priority::QosClass>(value);
  }

 private:
  static constexpr std::uint8_t kUnset = 0xff;
  std::atomic<std::uint8_t> value_{kUnset};
};

// Set by the program entry before the setup hook runs, only read afterwards.
extern LaunchThreadClass LAUNCH_THREAD_WAS;

}  // namespace orvex_desktop::starting_card
