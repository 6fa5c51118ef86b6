// The system's text time stamps: UTC to the whole second, "YYYY-MM-DDTHH:MM:SSZ" (the year
// zero-padded to at least four digits).
#pragma once

#include <cstdint>
#include <string>

#include "libs/platform/clock/clock.h"

namespace orvex_host::time {

// The stamp of the current system time, truncated to whole seconds; a time before the Unix epoch
// gives the epoch, "1970-01-01T00:00:00Z".
std::string now_rfc3339();
// The same on the given clock's wall time.
std::string now_rfc3339(const orvex_clock::Clock& clock);

// The stamp of an instant given as seconds since the Unix epoch, in the proleptic Gregorian
// calendar; negative inputs give the earlier dates (-1 is "1969-12-31T23:59:59Z").
std::string rfc3339_at(std::int64_t seconds);

}  // namespace orvex_host::time
