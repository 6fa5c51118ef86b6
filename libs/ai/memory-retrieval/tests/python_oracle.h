// Runs a python3 script over lines of JSON the test generated and answers the lines it printed,
// parsed as JSON: the tests of this component compare with Python itself.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/json.h"
#include "libs/testing/programs.h"

namespace memory_retrieval::testing {

inline std::vector<orvex_json::Value> python_on(std::string_view script, const std::vector<orvex_json::Value>& inputs) {
  std::string input;
  for (const auto& v : inputs) {
    orvex_json::write_value(input, v);
    input += '\n';
  }
  auto lines = orvex_testing::script_lines(std::string(orvex_testing::kSystemPython) + " -c", script, input);
  EXPECT_TRUE(lines.has_value()) << "python3 failed";
  std::vector<orvex_json::Value> out;
  for (const auto& line : lines.value_or(std::vector<std::string>{})) {
    auto v = orvex_json::read(line);
    EXPECT_TRUE(v.has_value()) << line;
    out.push_back(v ? std::move(*v) : orvex_json::Value());
  }
  EXPECT_EQ(out.size(), inputs.size());
  return out;
}

}  // namespace memory_retrieval::testing
