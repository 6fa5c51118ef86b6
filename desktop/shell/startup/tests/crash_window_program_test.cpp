// The two web-view test crashes on the real program: the windowed `orvex-desktop` on the test's X
// display, on the isolated test route, with a browser window on a page nginx serves. "window" asks
// the page to crash itself (the page's own `__wmCrash` runs); "page" ends the page's web process,
// answers its id, the process is gone and the page loads again. The window list gives the frame
// surfaces `system.crashSurfaces` names.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "desktop/shell/startup/tests/window_fixture.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

using orvex_json::Value;
using orvex_startup_testing::number_at;
using orvex_startup_testing::text_at;

// The page's crash function notes what it was asked, where the test reads it back.
constexpr std::string_view kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>crash ready</title></head><body>"
    "<script>window.crashedWith = '';"
    "window.__wmCrash = (why) => { window.crashedWith = why; };</script></body></html>";

class CrashWindowProgramTest : public orvex_startup_testing::PortProgramTest {
 protected:
  CrashWindowProgramTest() : PortProgramTest("orvex-crash-window") { mark_test_profile(); }

  orvex_testing::Nginx nginx_;
};

TEST_F(CrashWindowProgramTest, AWindowIsAskedToCrashItselfAndAPagesProcessIsEndedAndComesBack) {
  orvex_testing::write_file(nginx_.root() / "crash.html", std::string(kPage));
  ASSERT_TRUE(launch(true));
  const std::string id = open_page(nginx_.url("/crash.html"), "crash ready");
  ASSERT_FALSE(id.empty()) << "the page did not load";
  const std::string label = "wm-content-" + id;

  const Value surfaces = ok("system.crashSurfaces");
  bool listed = false;
  for (const Value& s : surfaces.find("surfaces")->as_array()) {
    listed = listed || (text_at(s, "label") == "wm-frame-" + id && text_at(s, "windowId") == id);
  }
  EXPECT_TRUE(listed) << orvex_json::to_string(surfaces);

  EXPECT_EQ(refusal("system.testCrash", R"({"site": "window", "label": "wm-content-none"})"),
            "not-found: no webview called wm-content-none");
  const Value window = ok("system.testCrash", R"({"site": "window", "label": )" + orvex_json::quoted(label) + "}");
  EXPECT_EQ(text_at(window, "label"), label);
  EXPECT_TRUE(orvex_testing::eventually(
      [&] {
        return in_page(id, "return window.crashedWith") == Value("deliberate crash from Settings ▸ Diagnostics");
      },
      kPageDeadline));

  const Value page = ok("system.testCrash", R"({"site": "page", "label": )" + orvex_json::quoted(label) + "}");
  const auto pid = static_cast<pid_t>(number_at(page, "pid"));
  ASSERT_GT(pid, 0) << orvex_json::to_string(page);
  EXPECT_EQ(text_at(page, "note"), label + "'s WebContent process " + std::to_string(pid) +
                                       " was ended. The page should be reloaded at once and drawn again; the log names it.");
  EXPECT_TRUE(orvex_testing::eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, kPageDeadline));
  // Reloaded: a fresh page, whose crash function was never called.
  EXPECT_TRUE(orvex_testing::eventually([&] { return in_page(id, "return window.crashedWith") == Value(""); },
                                        kPageDeadline));
}

}  // namespace
