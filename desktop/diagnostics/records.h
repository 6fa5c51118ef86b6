// What the record kinds share: the stamp they carry and how a report reads its "limit".
#pragma once

#include <cstddef>
#include <string>

#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"

namespace orvex_diagnostics::records {

// The wall clock the process-wide records stamp with.
const orvex_clock::Clock& system_clock();

// The time as a record's "at": UTC, RFC 3339 with milliseconds and "Z".
std::string stamp(const orvex_clock::Clock& clock);

// The argument "limit" when it is an unsigned integer, else `fallback`; at most `cap`.
std::size_t limit_of(const orvex_json::Value& args, std::size_t fallback, std::size_t cap);

}  // namespace orvex_diagnostics::records
