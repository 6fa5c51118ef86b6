// The browser tools' tab group on the real program over its port: the windowed `orvex-desktop` on
// the test's X display, its command-port client an outside caller with a group of its own. New
// tabs fill the group's window up to eight and then open a new window; the group lists in strip
// order, forgets a tab closed elsewhere and refuses a tab that is not its own; a batch runs its
// actions in order; a batch of more than 100 actions is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/shell/startup/tests/window_fixture.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

using orvex_json::Value;
using orvex_startup_testing::text_at;

class BrowserToolsProgramTest : public orvex_startup_testing::PortProgramTest {
 protected:
  BrowserToolsProgramTest() : PortProgramTest("orvex-browser-tools-program") { mark_test_profile(); }

  // The group's tabs as "<tabId>@<hostId>", in the order listed.
  std::vector<std::string> group() const {
    std::vector<std::string> out;
    const Value context = ok("browser.tabsContext");
    const Value* tabs = context.find("tabs");
    for (const Value& t : tabs != nullptr && tabs->is_array() ? tabs->as_array() : orvex_json::Array{}) {
      out.push_back(text_at(t, "tabId") + "@" + text_at(t, "hostId"));
    }
    return out;
  }
};

TEST_F(BrowserToolsProgramTest, TheTabGroupFillsItsWindowThenOpensAnother) {
  ASSERT_TRUE(launch(true));
  EXPECT_EQ(orvex_json::to_string(ok("browser.tabsContext")),
            R"({"tabs":[],"message":"No tab group exists for this session. Use createIfEmpty: true to create one."})");

  std::vector<std::string> created;
  std::string first_host;
  for (int i = 0; i < 9; ++i) {
    const Value opened = ok("browser.tabsCreate");
    EXPECT_EQ(text_at(opened, "url"), "about:blank");
    if (i == 0) first_host = text_at(opened, "hostId");
    created.push_back(text_at(opened, "tabId") + "@" + text_at(opened, "hostId"));
  }
  ASSERT_FALSE(first_host.empty());
  // Eight in the first window (its own first tab among them), the ninth in a new one.
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(created[i].ends_with("@" + first_host)) << created[i];
  EXPECT_FALSE(created[8].ends_with("@" + first_host)) << created[8];
  EXPECT_EQ(group(), created);

  // A tab closed elsewhere leaves the group.
  const std::string gone = created[3].substr(0, created[3].find('@'));
  (void)ok("tabs.close", R"({"tabId": )" + orvex_json::quoted(gone) + "}");
  std::vector<std::string> left = created;
  left.erase(left.begin() + 3);
  EXPECT_EQ(group(), left);

  // A browser window the client opened itself is not the group's.
  const std::string stranger = text_at(ok("window.open", R"({"kind": "browser", "url": "about:blank"})"), "windowId");
  ASSERT_FALSE(stranger.empty());
  EXPECT_EQ(refusal("browser.tabsClose", R"({"tabId": )" + orvex_json::quoted(stranger) + "}"),
            "invalid_tab: " + stranger +
                " is not a tab in this session's tab group. Call wm.browser.tabsContext() again and use a tab id from it.");

  const Value browsers = ok("browser.listConnectedBrowsers");
  const Value* listed = browsers.find("browsers");
  ASSERT_TRUE(listed != nullptr && listed->is_array() && listed->as_array().size() == 1) << orvex_json::to_string(browsers);
  EXPECT_EQ(text_at(listed->as_array()[0], "osPlatform"), "linux");
}

TEST_F(BrowserToolsProgramTest, ABatchRunsInOrderAndIsBounded) {
  ASSERT_TRUE(launch(true));
  const Value opened = ok("browser.tabsCreate");
  const std::string tab = text_at(opened, "tabId");
  ASSERT_FALSE(tab.empty());
  const Value second = ok("browser.tabsCreate");
  const std::string other = text_at(second, "tabId");

  const Value batch = ok("browser.batch", R"({"actions": [{"name": "tabs_context_mcp"},
      {"name": "tabsClose", "input": {"tabId": )" + orvex_json::quoted(other) + "}}]}");
  EXPECT_EQ(batch.find("ok") != nullptr ? *batch.find("ok") : Value(), Value(true)) << orvex_json::to_string(batch);
  EXPECT_EQ(batch.find("completed") != nullptr ? *batch.find("completed") : Value(), Value(std::uint64_t{2}));
  const Value* results = batch.find("results");
  ASSERT_TRUE(results != nullptr && results->is_array() && results->as_array().size() == 2) << orvex_json::to_string(batch);
  const Value& closed = results->as_array()[1];
  EXPECT_EQ(orvex_json::to_string(closed),
            R"({"name":"tabsClose","ok":true,"result":{"closed":true,"tabId":)" + orvex_json::quoted(other) +
                R"(,"remaining":1}})");
  EXPECT_EQ(group(), std::vector<std::string>{tab + "@" + text_at(opened, "hostId")});

  std::string many = R"({"actions": [)";
  for (int i = 0; i < 101; ++i) many += std::string(i ? "," : "") + R"({"name": "tabsContext"})";
  many += "]}";
  EXPECT_EQ(refusal("browser.batch", many), "invalid_args: a batch takes at most 100 actions; split it");
}

}  // namespace
