// A JSON value from its text, for test tables; text that does not read as JSON fails the test.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"

namespace orvex_testing {

inline orvex_json::Value json(std::string_view text) {
  auto read = orvex_json::read(text);
  if (!read) throw std::invalid_argument("not JSON: " + std::string(text));
  return std::move(*read);
}

}  // namespace orvex_testing
