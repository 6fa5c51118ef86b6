#include "desktop/host/time.h"

#include <chrono>

#include <fmt/format.h>

namespace orvex_host::time {

namespace {

// Floor division: the quotient rounded towards minus infinity.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::string now_rfc3339(const orvex_clock::Clock& clock) {
  const orvex_clock::WallTime now = clock.now();
  return orvex_clock::utc_seconds_text(std::max(now, orvex_clock::WallTime{}));
}

std::string now_rfc3339() {
  static const orvex_clock::SystemClock clock;
  return now_rfc3339(clock);
}

std::string rfc3339_at(std::int64_t seconds) {
  // Within the range of the clock's time points the clock's own text serves.
  using Wall = orvex_clock::WallTime;
  constexpr std::int64_t reach = std::chrono::duration_cast<std::chrono::seconds>(Wall::duration::max()).count() - 1;
  if (seconds > -reach && seconds < reach) {
    return orvex_clock::utc_seconds_text(Wall(std::chrono::duration_cast<Wall::duration>(std::chrono::seconds(seconds))));
  }
  // Beyond it (hundreds of years away), the civil date from the day count, in 64-bit arithmetic.
  const std::int64_t days = floor_div(seconds, 86400);
  const std::int64_t of_day = seconds % 86400 < 0 ? seconds % 86400 + 86400 : seconds % 86400;
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, of_day / 3600, of_day % 3600 / 60,
                     of_day % 60);
}

}  // namespace orvex_host::time
