// The quiet input commands on the real program over its port: the windowed `orvex-desktop` on the
// test's X display (whose server offers XTEST), on the isolated test route so that the port's
// client may change the person's input setting. Real input is available; the default mode is
// stored in settings.json and read back; the agent cursor's switch holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "desktop/shell/startup/tests/window_fixture.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

using orvex_json::Value;
using orvex_startup_testing::text_at;

class InputProgramTest : public orvex_startup_testing::PortProgramTest {
 protected:
  InputProgramTest() : PortProgramTest("orvex-input-program") { mark_test_profile(); }

  std::string settings_file() const { return orvex_testing::read_file(home() / ".orvex-desktop" / "settings.json"); }
  // The whole answer of a command that must fail, as "code: message".
  std::string refusal(std::string_view cmd, std::string_view args) const {
    const Value answer = call(cmd, args);
    const Value* error = answer.find("error");
    if (error == nullptr) return "no error in " + orvex_json::to_string(answer);
    return text_at(*error, "code") + ": " + text_at(*error, "message");
  }
};

// The program posts real input through the test display's XTEST.
TEST_F(InputProgramTest, RealInputIsAvailableOnTheDisplay) {
  ASSERT_TRUE(launch(true));
  EXPECT_EQ(orvex_json::to_string(ok("input.status")),
            R"({"ok":true,"permission":"granted","detail":"OS-level input injection is permitted"})");
}

TEST_F(InputProgramTest, TheQuietCommandsReadAndChangeTheInputSettings) {
  ASSERT_TRUE(launch(true));
  EXPECT_EQ(orvex_json::to_string(ok("input.mode")), R"({"default":"light"})");
  EXPECT_EQ(orvex_json::to_string(ok("input.setMode", R"({"mode": " HARD "})")), R"({"mode":"hard"})");
  EXPECT_NE(settings_file().find(R"("inputMode": "hard")"), std::string::npos) << settings_file();
  EXPECT_EQ(orvex_json::to_string(ok("input.mode")), R"({"default":"hard"})");
  EXPECT_EQ(refusal("input.setMode", R"({"mode": "seat"})"), R"(invalid_args: mode is "light" or "hard")");
  EXPECT_EQ(orvex_json::to_string(ok("input.mode")), R"({"default":"hard"})");

  EXPECT_EQ(orvex_json::to_string(ok("input.cursor")), R"({"visible":true})");
  EXPECT_EQ(orvex_json::to_string(ok("input.setCursor", R"({"visible": false})")), R"({"visible":false})");
  EXPECT_EQ(orvex_json::to_string(ok("input.cursor")), R"({"visible":false})");
  EXPECT_EQ(refusal("input.setCursor", R"({"visible": "no"})"), "invalid_args: visible is true or false");
}

}  // namespace
