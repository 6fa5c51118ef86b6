#include "libs/platform/http/suspend_clock.h"

#include <time.h>

#include <utility>

namespace orvexcode_util::suspend_clock {

namespace {

using std::chrono::nanoseconds;

std::optional<nanoseconds> read(clockid_t clock) noexcept {
  timespec ts{};
  if (::clock_gettime(clock, &ts) != 0 || ts.tv_sec < 0 || ts.tv_nsec < 0) return std::nullopt;
  return std::chrono::seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec);
}

class SystemSource final : public Source {
 public:
  // CLOCK_MONOTONIC does not fail on Linux; a failure would read as the origin.
  nanoseconds awake_now() const override { return read(CLOCK_MONOTONIC).value_or(nanoseconds{0}); }
  std::optional<nanoseconds> continuous_now() const override { return read(CLOCK_BOOTTIME); }
};

}  // namespace

std::shared_ptr<const Source> system_source() {
  static const std::shared_ptr<const Source> source = std::make_shared<const SystemSource>();
  return source;
}

bool Sample::resumed_since(const Sample& later, const Sample& earlier) noexcept {
  const nanoseconds awake = later.awake - earlier.awake;
  const nanoseconds continuous = later.continuous - earlier.continuous;
  // A clock that went backwards, or a sleep-including clock behind the other, says nothing.
  if (awake < nanoseconds{0} || continuous < awake) return false;
  return continuous - awake > std::chrono::milliseconds(100);
}

Sampler::Sampler() : Sampler(system_source()) {}

Sampler::Sampler(std::shared_ptr<const Source> source)
    : source_(source != nullptr ? std::move(source) : system_source()), origin_(source_->awake_now()) {}

std::optional<Sample> Sampler::sample() const {
  const std::optional<nanoseconds> continuous = source_->continuous_now();
  if (!continuous) return std::nullopt;
  return Sample{.awake = source_->awake_now() - origin_, .continuous = *continuous};
}

}  // namespace orvexcode_util::suspend_clock
