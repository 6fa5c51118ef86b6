// Acting as a page in the core's tests: one IPC invocation through the fake native views and its
// one answer, and the warning lines a target logged since the last look.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "desktop/native-views/testing/fake_native_views.h"

namespace orvex_desktop::api::testing {

using PageReply = std::expected<std::string, std::string>;

inline PageReply invoke_as_page(orvex_testing::FakeNativeViews& views, std::string label, std::string command,
                                std::string args_json) {
  auto invoked = views.invoke(std::move(label), std::move(command), std::move(args_json));
  EXPECT_TRUE(invoked.handled);
  EXPECT_TRUE(orvex_testing::eventually(
      [&] { return invoked.answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  return invoked.answer.get();
}

inline std::vector<std::string> warnings_of(std::string_view target) {
  std::vector<std::string> out;
  for (auto& line : orvex_testing::captured_log().take()) {
    if (line.level == orvex_log::Level::warn && line.target == target) out.push_back(std::move(line.text));
  }
  return out;
}

}  // namespace orvex_desktop::api::testing
