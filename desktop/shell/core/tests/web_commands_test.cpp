// The web commands on a real core: which provider a search goes to and with which key, against
// the fake providers on 127.0.0.1; the settings stay as they were.
#include "desktop/shell/core/web_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "desktop/shell/core/tests/core_commands.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/json.h"
#include "libs/testing/search_providers.h"

namespace orvex_desktop::web_commands {
namespace {

class WebCommandsTest : public api::testing::CoreCommandsTest {
 protected:
  WebCommandsTest() : CoreCommandsTest("orvex-web-commands") {}

  std::string search(std::string_view args) {
    orvex_browser::search::Endpoints endpoints{.duckduckgo = fake_.origin(), .brave = fake_.origin(), .tavily = fake_.origin()};
    return text_of(orvex_engine::block_on(engine_, web_commands::search(*core_, orvex_testing::json(args), endpoints)));
  }

  orvex_testing::SearchProviders fake_;
};

TEST_F(WebCommandsTest, TheNamedProviderAnswersThisCallWithItsOwnKey) {
  // The settings choose DuckDuckGo and hold a key for Brave.
  EXPECT_EQ(run("system.setSearch", R"({"provider": "duckduckgo", "keyFor": "brave", "key": "  brave-key-0123456789  "})")
                .find("error"),
            std::string::npos);
  fake_.brave(orvex_testing::SearchProviders::brave_answer(orvex_testing::SearchProviders::numbered(2)));
  const std::string answered = search(R"({"query": "cats", "provider": "brave", "limit": 2})");
  EXPECT_TRUE(answered.starts_with(R"({"provider":"brave","results":[{"title":"Result 1")")) << answered;
  ASSERT_EQ(fake_.requests().size(), 1u);
  EXPECT_EQ(fake_.requests()[0].header("X-Subscription-Token"), "brave-key-0123456789");
  // The settings still choose DuckDuckGo.
  EXPECT_NE(run("system.searchStatus").find(R"("provider":"duckduckgo")"), std::string::npos);
}

TEST_F(WebCommandsTest, AnUnknownProviderIsRefusedBeforeAnythingIsSent) {
  const std::string refused = search(R"({"query": "cats", "provider": "bing"})");
  EXPECT_TRUE(refused.starts_with("invalid_args: no search provider called \"bing\"")) << refused;
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_TRUE(search(R"({"provider": "brave"})").starts_with("invalid_args: missing field `query`"));
}

}  // namespace
}  // namespace orvex_desktop::web_commands
