// The OAuth commands through the real dispatcher of a real core: `oauth.accounts` lists the
// installed packages' connections for any caller, and `oauth.disconnect` is the console's alone,
// refused before anything else of it runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/core_commands.h"
#include "libs/testing/env.h"
#include "desktop/apps/testing/packages/package.h"

namespace orvex_desktop::api {
namespace {

using orvex_wm_types::caller::Caller;

class OAuthCommandsTest : public testing::CoreCommandsTest {
 protected:
  OAuthCommandsTest()
      : CoreCommandsTest("orvex-oauth-commands", [](const testing::TempProfile& profile) {
          return orvex_testing::SetEnv::Values{{"VAVOVEZ_ER_APPS_DIR", (profile.dir.path() / "apps").string()}};
        }) {
    auto written = orvex_testing::packages::write(apps_, "notes", "", orvex_testing::json(R"({
      "name": "Notes",
      "permissions": {"secrets": ["github"]},
      "oauth": {"github": {"authorizeUrl": "https://g.example/a", "tokenUrl": "https://g.example/t", "clientId": "g"}}})")
                                                                            .as_object());
    EXPECT_TRUE(written) << written.error().message;
  }

  std::filesystem::path apps_ = profile_.dir.path() / "apps";
};

TEST_F(OAuthCommandsTest, AccountsForAnyCallerAndDisconnectForTheConsoleOnly) {
  ASSERT_TRUE(core_->secrets().set("oauth:notes:github", "tokens", R"({"access_token":"a","scope":"repo"})"));
  const std::string listed =
      R"({"accounts":[{"connected":true,"expiresAt":null,"scope":"repo","canRefresh":false,"client":"orvex",)"
      R"("builtin":true,"redirectUri":null,"appId":"notes","appName":"Notes","provider":"github","revocable":false}]})";
  EXPECT_EQ(run("oauth.accounts"), listed);
  EXPECT_EQ(run("oauth.accounts", "{}", Caller::Package{"notes"}), listed);

  const std::string args = R"({"appId":"notes","provider":"github"})";
  for (const Caller& caller : {Caller(Caller::Package{"notes"}), Caller::agent("claude", std::nullopt),
                               Caller(Caller::External{}), Caller(Caller::Task{"t1"})}) {
    EXPECT_EQ(run("oauth.disconnect", args, caller), "forbidden: disconnecting an account is the person's, from Settings");
  }
  EXPECT_TRUE(core_->secrets().get("oauth:notes:github", "tokens").has_value());
  EXPECT_EQ(run("oauth.disconnect", args), R"({"connected":false,"revoked":false})");
  EXPECT_EQ(core_->secrets().get("oauth:notes:github", "tokens"), std::nullopt);
  EXPECT_EQ(run("oauth.accounts"),
            R"({"accounts":[{"connected":false,"client":"orvex","builtin":true,"redirectUri":null,"appId":"notes",)"
            R"("appName":"Notes","provider":"github","revocable":false}]})");
}

}  // namespace
}  // namespace orvex_desktop::api
