// RFC 3339 date-time texts from any bytes. Reading gives an instant or nothing, never a crash or a
// sanitizer report; what reads has a fraction below one second and an offset within a day; the
// instant as WallTime is the same instant, when it reads as one; and an instant of the years 0000
// to 9999 in UTC, written as UTC text, reads back as the same instant with no offset.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "libs/platform/clock/clock.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace std::chrono;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = orvex_clock::parse_rfc3339(text);
  const auto wall = orvex_clock::read_rfc3339(text);
  if (!read) {
    check(!wall);
    return 0;
  }
  check(read->nanos < 1'000'000'000 && abs(read->offset) < hours(24));
  if (wall) {
    check(orvex_clock::instant_of(*wall) == (orvex_clock::Instant{read->utc, read->nanos}));
    check(orvex_clock::read_rfc3339(orvex_clock::utc_fraction_text(*wall, "+00:00")) == wall);
  }
  // An offset may move the instant out of the four-digit years, where UTC text cannot name it;
  // readers that keep such an instant refuse it themselves.
  const year utc_year = year_month_day(floor<days>(read->utc)).year();
  if (utc_year < year(0) || utc_year > year(9999)) return 0;
  const auto again = orvex_clock::parse_rfc3339(orvex_clock::utc_fraction_text(read->utc, read->nanos, "Z"));
  check(again.has_value() && again->utc == read->utc && again->nanos == read->nanos && again->offset == minutes(0));
  return 0;
}
