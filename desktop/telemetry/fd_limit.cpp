#include "desktop/telemetry/fd_limit.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include "libs/platform/log/log.h"

namespace orvex_telemetry::fd_limit {

namespace {

constexpr std::string_view kLogTarget = "orvex_telemetry::fd_limit";

std::string error_text(int error) { return std::error_code(error, std::system_category()).message(); }

}  // namespace

void raise() {
  rlimit limits{};
  if (::getrlimit(RLIMIT_NOFILE, &limits) != 0) {
    ORVEX_LOG_WARN(kLogTarget, "fd limit: could not read RLIMIT_NOFILE: {}", error_text(errno));
    return;
  }
  const rlim_t soft = limits.rlim_cur;
  const rlim_t hard = limits.rlim_max;
  const rlim_t target = hard == RLIM_INFINITY ? kTarget : std::min(hard, kTarget);
  if (soft >= target) {
    ORVEX_LOG_INFO(kLogTarget, "fd limit: soft {}, hard {}; already at target", soft, hard);
    return;
  }
  limits.rlim_cur = target;
  if (::setrlimit(RLIMIT_NOFILE, &limits) != 0) {
    ORVEX_LOG_WARN(kLogTarget, "fd limit: could not raise soft {} to {} (hard {}): {}", soft, target, hard,
                   error_text(errno));
    return;
  }
  rlimit now{};
  if (::getrlimit(RLIMIT_NOFILE, &now) == 0) {
    ORVEX_LOG_INFO(kLogTarget, "fd limit: soft {} -> {}, hard {}", soft, now.rlim_cur, now.rlim_max);
  } else {
    ORVEX_LOG_INFO(kLogTarget, "fd limit: soft {} -> {} (readback failed: {})", soft, target, error_text(errno));
  }
}

}  // namespace orvex_telemetry::fd_limit
