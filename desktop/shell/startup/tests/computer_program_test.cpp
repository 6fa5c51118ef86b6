// The computer commands on the real program over its port: the catalogue of applications, a
// grant of the browser windows and the allowlist that shows it, and the entry's refusals (a
// missing summary before anything acts, a name in the wrong letter case, a key a command does not
// take), with the seat namespace handed on whole.
#include <gtest/gtest.h>

#include <string>

#include "desktop/shell/startup/tests/window_fixture.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/json.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

using orvex_json::Value;
using orvex_startup_testing::text_at;

class ComputerProgramTest : public orvex_startup_testing::PortProgramTest {
 protected:
  ComputerProgramTest() : PortProgramTest("orvex-computer-program") { mark_test_profile(); }
};

TEST_F(ComputerProgramTest, AccessIsGrantedAndTheEntryRefusesBeforeActing) {
  ASSERT_TRUE(launch(true));

  const Value apps = ok("computer.listApps");
  const Value* listed = apps.find("apps");
  ASSERT_TRUE(listed != nullptr && listed->is_array() && !listed->as_array().empty()) << orvex_json::to_string(apps);
  EXPECT_EQ(text_at(listed->as_array().front(), "bundleId"), "orvex");
  EXPECT_EQ(text_at(apps, "result"), "success");

  const Value granted = ok("computer.requestAccess", R"({"reason": "Reads the open pages", "apps": ["browser"]})");
  EXPECT_EQ(orvex_json::to_string(*granted.find("apps")), R"(["orvex.browser"])") << orvex_json::to_string(granted);
  EXPECT_EQ(text_at(granted, "mode"), "background");
  const Value allowlist = ok("computer.listGrantedApplications");
  EXPECT_EQ(orvex_json::to_string(*allowlist.find("apps")), R"(["orvex.browser"])") << orvex_json::to_string(allowlist);
  EXPECT_EQ(text_at(allowlist, "mode"), "background");

  struct Refusal {
    const char* cmd;
    const char* args;
    std::string answer;
  };
  const Refusal refusals[] = {
      {"computer.appClick", R"({"app": "browser", "coordinate": [10, 10]})",
       "action_summary_required: actionSummary is required on acting calls: a few words stating the effect, for "
       "example \"Opens the Filters menu\" or \"Submits the search form\""},
      {"computer.AppClick", R"({"actionSummary": "Presses it"})",
       "unknown_command: unknown command computer.AppClick; wm.computer lists the tools"},
      {"computer.cursorPosition", R"({"x": 1})", "invalid_args: cursorPosition does not take \"x\"; it takes no arguments"},
      {"computer.scroll", R"({"scroll_direction": "down", "actionSummary": "Scrolls"})",
       "invalid_args: scroll does not take \"actionSummary\"; it takes coordinate, scrollDirection, scrollAmount"},
      // A command-port client is not an agent: it has no seat.
      {"seat.status", "{}",
       "no_seat: only a coding agent or Ruza has a seat; the person drives windows directly, and a package or the "
       "command port cannot lease one"},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(refusal(r.cmd, r.args), r.answer) << r.cmd;
}

}  // namespace
