// The expected texts of the task agents' tests, kept beside them in tests/golden.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "libs/testing/files.h"

namespace orvex_chat_lanes::testing {

inline std::string golden(std::string_view name) {
  return orvex_testing::read_file(std::filesystem::path(ORVEX_SOURCE_DIR) / "desktop/chat-lanes/tests/golden" /
                                  std::string(name));
}

}  // namespace orvex_chat_lanes::testing
