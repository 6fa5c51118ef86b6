#include "libs/platform/log/log.h"

namespace orvex_log {

namespace {

class NoLogger final : public Logger {
 public:
  bool enabled(Level, std::string_view) const override { return false; }
  void log(const Record&) override {}
  void flush() override {}
};

NoLogger no_logger;
std::atomic<Logger*> installed{nullptr};

}  // namespace

namespace detail {

constinit std::atomic<std::uint8_t> max_level{static_cast<std::uint8_t>(Level::off)};

void dispatch(const Record& record) { logger().log(record); }

}  // namespace detail

bool set_logger(Logger& logger) {
  Logger* expected = nullptr;
  return installed.compare_exchange_strong(expected, &logger, std::memory_order_acq_rel);
}

Logger& logger() {
  Logger* l = installed.load(std::memory_order_acquire);
  return l != nullptr ? *l : no_logger;
}

void set_max_level(Level level) {
  detail::max_level.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed);
}

}  // namespace orvex_log
