// The web commands on a real core: which provider a search goes to and with which key, against
// the fake providers on 127.0.0.1; the settings stay as they were.
#include "desktop/shell/core/web_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "desktop/codemode/code_mode.h"
#include "desktop/consent/task_policy.h"
#include "desktop/shell/core/code_commands.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/core_commands.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"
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

// A script's fetch under a run whose policy names only the first host: the page there redirects
// to a second host, and the fence refuses that hop without following it.
TEST_F(WebCommandsTest, AScriptsFetchIsNotRedirectedToAHostItsRunMayNotReach) {
  orvex_testing::Nginx other({.address = "127.0.0.2"});
  orvex_testing::write_file(other.root() / "x.html", std::string("<p>elsewhere</p>"));
  orvex_testing::Nginx first({.server_config = "location = /r { return 302 http://127.0.0.2:" +
                                                std::to_string(other.port()) + "/x.html; }"});
  orvex_policy::TaskPolicy policy = orvex_policy::TaskPolicy::chat(std::nullopt, {});
  policy.net = orvex_policy::sets::NetPolicy(orvex_policy::TaskPolicy::Names::only({"127.0.0.1"}));
  const std::string source = "return (await wm.web.fetch('" + first.url("/r") + "')).text";
  orvex_codemode_host::codemode::RunRequest request =
      api::code_commands::run_request(*core_, orvex_wm_types::caller::Caller::Task{"t1"}, source, std::nullopt, std::nullopt);
  const std::string answered = text_of(orvex_engine::block_on(
      engine_, core_->code_mode()->run_scoped(std::move(policy), orvex_policy::PolicySlot::create(), std::move(request))));
  EXPECT_NE(answered.find("web.fetch was redirected to 127.0.0.2, which this run may not reach without asking"),
            std::string::npos)
      << answered;
  EXPECT_EQ(answered.find("elsewhere"), std::string::npos) << answered;
}

}  // namespace
}  // namespace orvex_desktop::web_commands
