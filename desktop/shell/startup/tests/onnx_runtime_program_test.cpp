// ONNX Runtime is no part of the program's build: the program links no copy of it, and starts and
// answers without one (the runtime is opened only when the embedding model is first used).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "libs/testing/programs.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

TEST(OnnxRuntimeProgramTest, TheProgramLinksNoRuntimeAndStartsWithoutOne) {
  const std::optional<std::string> linked =
      orvex_testing::run_capture("ldd " + orvex_testing::shell_quoted(ORVEX_DESKTOP_BINARY));
  ASSERT_TRUE(linked) << "ldd did not run";
  EXPECT_TRUE(linked->contains("libc.so")) << *linked;
  EXPECT_FALSE(linked->contains("onnxruntime")) << *linked;

  // A named runtime is the only place looked in, so the checkout's copy is out of reach.
  orvex_testing::TempDir dir{"orvex-onnx-program"};
  orvex_testing::LaunchOptions options;
  options.env.emplace_back("ORVEX_ONNXRUNTIME", (dir.path() / "missing" / "libonnxruntime.so.1").string());
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home", std::move(options));
  const std::optional<int> port = launch.port();
  ASSERT_TRUE(port.has_value()) << launch.err();
  const orvex_json::Value ping =
      orvex_testing::command(static_cast<std::uint16_t>(*port), "system.ping", "{}");
  const orvex_json::Value* ok = ping.find("ok");
  ASSERT_NE(ok, nullptr) << orvex_json::to_string(ping);
  EXPECT_TRUE(ok->as_bool()) << orvex_json::to_string(ping);
  EXPECT_TRUE(launch.stop()) << launch.err();
}

}  // namespace
