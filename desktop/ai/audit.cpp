#include "desktop/ai/audit.h"

#include <limits>
#include <string>

#include "desktop/host/audit.h"
#include "libs/platform/log/log.h"

namespace orvex_ai::audit {

std::uint64_t duration_ms(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() <= 0) return 0;
  const auto seconds = static_cast<std::uint64_t>(elapsed.count() / 1'000'000'000);
  const auto nanos = static_cast<std::uint64_t>(elapsed.count() % 1'000'000'000);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (seconds > (kMax - nanos / 1'000'000) / 1000) return kMax;
  return seconds * 1000 + nanos / 1'000'000;
}

void record(orvex_host::host::Host& host, std::string_view caller, task::Task kind, std::optional<task::Tier> tier,
            std::chrono::nanoseconds elapsed, std::string_view outcome) {
  orvex_host::audit::Record entry;
  entry.kind = "ai";
  entry.action = std::string(kind.name());
  entry.recorder = std::string(caller);
  entry.outcome = std::string(outcome);
  if (tier) entry.tier = std::string(tier->name());
  entry.duration_ms = duration_ms(elapsed);
  auto appended = orvex_host::audit::append(host, std::move(entry));
  if (!appended) ORVEX_LOG_WARN(kLogTarget, "[orvex-ai] audit: {}", appended.error().debug_string());
}

}  // namespace orvex_ai::audit
