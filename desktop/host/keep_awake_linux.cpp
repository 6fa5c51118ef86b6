// The system activities on Linux. No desktop service here slows down a program in the background
// (there is no counterpart of App Nap to hold off), so an activity is granted and changes nothing,
// and the process facts the reports show are not known.
#include <atomic>

#include "desktop/host/keep_awake.h"

namespace orvex_host::keep_awake {
namespace {

class LinuxActivities final : public ActivitySystem {
 public:
  std::optional<std::uint64_t> begin_activity(std::string_view) override {
    return next_.fetch_add(1, std::memory_order_relaxed);
  }
  void end_activity(std::uint64_t) override {}
  std::optional<std::int64_t> task_priority() override { return std::nullopt; }
  std::optional<bool> frontmost() override { return std::nullopt; }

 private:
  std::atomic<std::uint64_t> next_{1};
};

}  // namespace

std::shared_ptr<ActivitySystem> system_activities() {
  static const std::shared_ptr<ActivitySystem> system = std::make_shared<LinuxActivities>();
  return system;
}

}  // namespace orvex_host::keep_awake
