// Numbers read out of locators and settings.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "libs/platform/json/value.h"

namespace sb_domain {

// The number with its fraction dropped, saturating at the ends of the 64-bit range; NaN gives 0.
inline std::int64_t truncate_to_i64(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// The number under `key` of an object, or none when it is missing or not a number.
inline std::optional<double> number_at(const orvex_json::Object& object, std::string_view key) {
  const orvex_json::Value* value = object.find(key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->to_f64();
}

}  // namespace sb_domain
