// The browser commands' routing at the dispatcher, on a real core in a temporary profile: every
// `browser.` name is served (none is answered as missing), the browser tool set's names reach the
// browser tools, and `browser.navigate` takes its window form exactly when its arguments have a
// "windowId" key.
#include "desktop/shell/core/browser_commands.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "desktop/browser/browser_parity/run.h"
#include "desktop/shell/core/tests/core_commands.h"
#include "libs/testing/json.h"

namespace orvex_desktop::api {
namespace {

class BrowserCommandsTest : public testing::CoreCommandsTest {
 protected:
  BrowserCommandsTest() : CoreCommandsTest("orvex-browser-commands") {}

  // What the browser tools answer themselves for the command, over the same core.
  std::string tools_answer(std::string name, std::string_view args) {
    return text_of(orvex_engine::block_on(
        engine_, orvex_browser::browser_parity::dispatch(*core_, orvex_wm_types::caller::Caller::Console{},
                                                         std::move(name), orvex_testing::json(args))));
  }
};

TEST(BrowserRouting, TheScriptSideNameIsNoCommand) {
  // Its wire is "browser.type".
  EXPECT_EQ(std::ranges::count(browser_commands::names(), std::string_view("browser.typeInto")), 0);
}

// A name of the tool set is the browser tools' whatever its arguments, and its answer is theirs.
TEST_F(BrowserCommandsTest, TheToolSetsNamesReachTheBrowserTools) {
  EXPECT_EQ(run("browser.shortcutsList"),
            R"({"shortcuts":[],"note":"Not applicable in Orvex: there are no saved browser shortcuts or workflows. )"
            R"(The command palette (wm.palette.list) holds code snippets, not prompts."})");
  EXPECT_EQ(run("browser.typeInto"), "unknown_command: unknown command browser.typeInto");
}

TEST_F(BrowserCommandsTest, NavigateTakesTheWindowFormOnlyWithAWindowIdKey) {
  // A tab's form belongs to the browser tools.
  const std::string by_tab = R"({"tabId": 9, "url": "https://a.test/"})";
  const std::string answered = run("browser.navigate", by_tab);
  EXPECT_EQ(answered, tools_answer("browser.navigate", by_tab));
  EXPECT_FALSE(answered.starts_with("invalid_args: missing field `windowId`")) << answered;
  // A "windowId" of any value is the window form, whose decoding refuses a null.
  const std::string by_null = run("browser.navigate", R"({"windowId": null, "url": "https://a.test/"})");
  EXPECT_TRUE(by_null.starts_with("invalid_args: ")) << by_null;
  // ... before the address is checked for a caller the URL policy holds to.
  const std::string policed = run("browser.navigate", R"({"windowId": null, "url": "https://nowhere.invalid/"})",
                                  orvex_wm_types::caller::Caller::External{});
  EXPECT_TRUE(policed.starts_with("invalid_args: ")) << policed;
  EXPECT_EQ(run("browser.navigate", R"({"windowId": "w9", "url": "https://a.test/"})"), "not_found: no window w9");
}

// The composed actions decode first, then in hard mode ask for consent to real input before the
// target is looked for; in light mode the missing window is the first refusal.
TEST_F(BrowserCommandsTest, TheComposedActionsDecodeThenAskThenResolve) {
  EXPECT_EQ(run("browser.click", R"({"target": {"ref": "e1"}})"), "invalid_args: missing field `windowId`");
  EXPECT_EQ(run("browser.type", R"({"windowId": "w9", "target": {"ref": "e1"}})"),
            "invalid_args: missing field `text`");
  for (const char* name : {"browser.click", "browser.type"}) {
    SCOPED_TRACE(name);
    const std::string light = R"({"windowId": "w9", "target": {"ref": "e1"}, "text": "a", "mode": "light"})";
    EXPECT_EQ(run(name, light), "not_found: no window w9");
    const std::string hard = R"({"windowId": "w9", "target": {"ref": "e1"}, "text": "a", "mode": "hard"})";
    const std::string refused = run(name, hard, orvex_wm_types::caller::Caller::External{});
    EXPECT_TRUE(refused.starts_with("real_input_is_zarav: ")) << refused;
  }
}

}  // namespace
}  // namespace orvex_desktop::api
