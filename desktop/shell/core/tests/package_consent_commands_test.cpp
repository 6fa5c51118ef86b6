// The person's package decisions through the real dispatcher of a real core: `app.setPermissions`
// and `app.setSecret` are the console's alone, refused to every other caller before they run, and
// `app.requestApproval` answers any caller at once when nothing is left to ask.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/core_commands.h"
#include "libs/testing/env.h"
#include "desktop/apps/testing/packages/package.h"

namespace orvex_desktop::api {
namespace {

using orvex_wm_types::caller::Caller;

class PackageConsentCommandsTest : public testing::CoreCommandsTest {
 protected:
  PackageConsentCommandsTest()
      : CoreCommandsTest("orvex-consent-commands", [](const testing::TempProfile& profile) {
          return orvex_testing::SetEnv::Values{{"VAVOVEZ_ER_APPS_DIR", (profile.dir.path() / "apps").string()}};
        }) {
    auto written = orvex_testing::packages::write(
        apps_, "notes", "", orvex_testing::json(R"({"name": "Notes", "permissions": {"secrets": ["github"]}})").as_object());
    EXPECT_TRUE(written) << written.error().message;
  }

  std::filesystem::path apps_ = profile_.dir.path() / "apps";
};

TEST_F(PackageConsentCommandsTest, TheConsoleDecidesAndNoOtherCallerDoes) {
  const std::string permissions = R"({"appId":"notes","approved":["secret:github"]})";
  const std::string secret = R"({"appId":"notes","name":"github","value":" ghp-1 "})";
  for (const Caller& caller : {Caller(Caller::Package{"notes"}), Caller(Caller::External{}), Caller(Caller::Task{"t1"})}) {
    SCOPED_TRACE(caller.address());
    // The consent gate answers first, with its own words.
    for (const auto& [name, args] : {std::pair{"app.setPermissions", permissions}, std::pair{"app.setSecret", secret}}) {
      const std::string answer = run(name, args, caller);
      EXPECT_TRUE(answer.starts_with("consent_is_the_persons: " + std::string(name) + " changes what the person has "
                                     "consented to"))
          << answer;
    }
  }
  EXPECT_EQ(run("app.setSecret", secret),
            "not_approved: approve \u201CStore a github credential\u201D for Notes first");
  EXPECT_EQ(run("app.setPermissions", permissions),
            R"({"appId":"notes","approved":["secret:github"],"dropped":0,"stopped":false})");
  EXPECT_EQ(run("app.requestApproval", R"({"appId":"notes"})", Caller::Package{"notes"}),
            R"({"appId":"notes","asked":false,"approved":true,"stored":["secret:github"],"secretsToSave":["github"]})");
  EXPECT_EQ(run("app.setSecret", secret), R"({"appId":"notes","name":"github","saved":true})");
  EXPECT_EQ(core_->secrets().get("app:notes", "github"), "ghp-1");
  EXPECT_EQ(run("app.requestApproval", R"({"appId":"notes"})"),
            R"({"appId":"notes","asked":false,"approved":true,"stored":["secret:github"],"secretsToSave":[]})");
}

}  // namespace
}  // namespace orvex_desktop::api
