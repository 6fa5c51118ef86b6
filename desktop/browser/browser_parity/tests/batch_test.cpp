#include "desktop/browser/browser_parity/batch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "libs/platform/json/read.h"

namespace orvex_browser::browser_parity::batch {
namespace {

using orvex_wm_types::error::ApiError;

TEST(BrowserBatchVerbOf, NormalisesEverySpelling) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> verb;
  };
  const Case cases[] = {
      {"mcp__claude-in-chrome__tabs_context_mcp", "tabsContext"},
      {"tabs_context", "tabsContext"},
      {"TABSCONTEXT", "tabsContext"},
      {"tabsContext ", "tabsContext"},
      {"\u00a0 tabsContext\t", "tabsContext"},
      {"mcp__claude-in-chrome__mcp__claude-in-chrome__navigate", "navigate"},
      {"browser_batch", "batch"},
      {"tabsclosemcp", "tabsClose"},
      {"tabs_create_mcp", "tabsCreate"},
      {"javascripttool", "javascript"},
      {"javascript_tool", "javascript"},
      {"read_page", "readPage"},
      {"form_input", "formInput"},
      {"upload_image", "uploadImage"},
      {"gif_creator", "gifCreator"},
      {"shortcuts_list", "shortcutsList"},
      {"shortcuts_execute", "shortcutsExecute"},
      {"file_upload", "fileUpload"},
      {"get_page_text", "getPageText"},
      {"resize_window", "resizeWindow"},
      {"select_browser", "selectBrowser"},
      {"switch_browser", "switchBrowser"},
      {"read_console_messages", "readConsoleMessages"},
      {"read_network_requests", "readNetworkRequests"},
      {"list_connected_browsers", "listConnectedBrowsers"},
      {"find", "find"},
      {"computer", "computer"},
      // The prefix counts only at the start, and only whole.
      {"navigate_mcp__claude-in-chrome__", std::nullopt},
      {"mcp__claude-in-chrome_navigate", std::nullopt},
      {"tabs", std::nullopt},
      {"reference", std::nullopt},
      {"", std::nullopt},
      {"___", std::nullopt},
      {"mcp__claude-in-chrome__", std::nullopt},
      {"n\u0130vigate", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verb_of(c.name), c.verb) << c.name;
  }
}

Item item(std::string_view name, std::string_view input) {
  auto value = orvex_json::read(input);
  if (!value) ADD_FAILURE() << input;
  return Item{std::string(name), value ? *value : orvex_json::Value()};
}

TEST(BrowserBatchRefuse, AcceptsAStepWithItsTabOrOneThatNeedsNone) {
  struct Case {
    std::string_view name;
    std::string_view input;
    std::string_view verb;
  };
  const Case cases[] = {
      {"tabs_create_mcp", "{}", "tabsCreate"},
      {"tabsContext", "null", "tabsContext"},
      {"selectBrowser", "{\"deviceId\":\"orvex-embedded\"}", "selectBrowser"},
      {"switch_browser", "{}", "switchBrowser"},
      {"list_connected_browsers", "null", "listConnectedBrowsers"},
      {"navigate", "{\"url\":\"https://a.test\",\"tabId\":\"p1\"}", "navigate"},
      {"read_page", "{\"tab_id\":null}", "readPage"},
      {"mcp__claude-in-chrome__computer", "{\"tabId\":3,\"action\":\"wait\"}", "computer"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refuse(item(c.name, c.input)), c.verb) << c.name << " " << c.input;
  }
}

TEST(BrowserBatchRefuse, RefusesUnknownNestedAndTablessSteps) {
  struct Case {
    std::string_view name;
    std::string_view input;
    std::string_view message;
  };
  const Case cases[] = {
      {"reference", "{}", "\"reference\" is not a browser tool"},
      {"say \"hi\"\n", "{}", "\"say \\\"hi\\\"\\n\" is not a browser tool"},
      {"browser_batch", "{\"actions\":[]}", "batch cannot be nested"},
      {" navigate", "{\"url\":\"https://a.test\"}", " navigate in a batch needs an explicit tabId"},
      {"find", "null", "find in a batch needs an explicit tabId"},
      {"tabs_close_mcp", "[\"tabId\"]", "tabs_close_mcp in a batch needs an explicit tabId"},
      {"javascript_tool", "{\"TabId\":\"p1\",\"text\":\"1\"}", "javascript_tool in a batch needs an explicit tabId"},
  };
  for (const Case& c : cases) {
    const auto got = refuse(item(c.name, c.input));
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error(), ApiError("invalid_args", c.message)) << c.name;
  }
}

}  // namespace
}  // namespace orvex_browser::browser_parity::batch
