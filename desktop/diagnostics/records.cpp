#include "desktop/diagnostics/records.h"

#include <algorithm>

namespace orvex_diagnostics::records {

const orvex_clock::Clock& system_clock() {
  static const orvex_clock::SystemClock the;
  return the;
}

std::string stamp(const orvex_clock::Clock& clock) { return orvex_clock::utc_millis_text(clock.now()); }

std::size_t limit_of(const orvex_json::Value& args, std::size_t fallback, std::size_t cap) {
  std::size_t limit = fallback;
  if (const orvex_json::Value* given = args.find("limit")) {
    if (auto n = given->to_u64()) limit = *n > cap ? cap : static_cast<std::size_t>(*n);
  }
  return std::min(limit, cap);
}

}  // namespace orvex_diagnostics::records
