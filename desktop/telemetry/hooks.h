// Slots through which other components lend telemetry what it cannot compute itself: two reports
// of the host for the performance report, the list of command names, a notice when a message
// reached its package, and the sink for main-thread stalls.
//
// The desktop wiring fills the slots once at start-up. Until then, and whenever a slot is empty,
// the readers below give a neutral answer. A reader takes the slot's read lock only to copy the
// shared pointer and calls the implementation after releasing it, so implementations may run
// concurrently and may call back into telemetry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/platform/json/value.h"

namespace orvex_telemetry::perf::frames {
class StallSink;
}  // namespace orvex_telemetry::perf::frames

namespace orvex_telemetry::hooks {

// One slot: an optional shared implementation of T behind a readers-writer lock.
template <class T>
class Hook {
 public:
  constexpr Hook() = default;
  Hook(const Hook&) = delete;
  Hook& operator=(const Hook&) = delete;

  // Installs the implementation, replacing the one held so far. Callers that already copied the
  // previous one finish with it; it is released once the last of them lets go.
  void set(std::shared_ptr<T> implementation) {
    std::shared_ptr<T> previous;
    {
      std::unique_lock lock(mu_);
      previous = std::exchange(held_, std::move(implementation));
    }
    // `previous` is released here, outside the lock.
  }

  // The installed implementation, or null.
  std::shared_ptr<T> get() const {
    std::shared_lock lock(mu_);
    return held_;
  }

 private:
  mutable std::shared_mutex mu_;
  std::shared_ptr<T> held_;
};

// A report of the host asked for by its key in the performance report.
using Report = std::function<orvex_json::Value(std::string_view key)>;
// The names of the commands the program dispatches.
using CommandNames = std::function<std::vector<std::string>()>;

// One message that reached its package: its identifying texts, the four legs of its way in
// milliseconds (absent when an instant was missing) and how many times it was handed over (at
// least 1). The texts are valid only during the call.
struct Delivery {
  std::string_view message_id;
  std::string_view sender;
  std::string_view recipient;
  std::optional<double> send_recorded_ms;
  std::optional<double> recorded_handed_ms;
  std::optional<double> handed_dequeued_ms;
  std::optional<double> send_dequeued_ms;
  std::uint64_t deliveries = 1;
};
using MailDelivered = std::function<void(const Delivery&)>;

// The five slots.
extern constinit Hook<Report> APP_DELIVERY_REPORT;
extern constinit Hook<Report> APP_NAP_REPORT;
extern constinit Hook<CommandNames> COMMAND_NAMES;
extern constinit Hook<MailDelivered> MAIL_DELIVERED;
extern constinit Hook<perf::frames::StallSink> STALL_SINK;

// The deliveries report for the key (the performance report asks for "ui.app.deliver.batch");
// JSON null without an installed callback.
orvex_json::Value app_delivery_report(std::string_view key);
// The App Nap report for the key (the performance report asks for "appNap"); JSON null without
// an installed callback.
orvex_json::Value app_nap_report(std::string_view key);
// The command names; empty without an installed callback.
std::vector<std::string> command_names();
// Hands one delivered message to the installed callback; nothing without one.
void mail_delivered(const Delivery& delivery);

}  // namespace orvex_telemetry::hooks
