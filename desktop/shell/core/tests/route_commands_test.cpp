// The route commands through the real dispatcher of a real core: `routes.list` shows every route
// for any caller, `routes.remove` is the console's alone, and neither answers "unavailable" any
// more.
#include <gtest/gtest.h>

#include <string>

#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/core_commands.h"

namespace orvex_desktop::api {
namespace {

using orvex_wm_types::caller::Caller;

class RouteCommandsTest : public testing::CoreCommandsTest {
 protected:
  RouteCommandsTest() : CoreCommandsTest("orvex-route-commands") {
    auto saved = core_->settings().update([](orvex_settings::settings::Settings& s) {
      orvex_desktop_model::Workspace mail;
      mail.id = "ws-1";
      mail.name = "Mail";
      s.workspaces.push_back(std::move(mail));
      s.package_routes = {{"mailer", "k", "ws-1", "fox", "2026-01-01T00:00:00Z"},
                          {"mailer", "k", "ws-gone", std::nullopt, "2026-01-02T00:00:00Z"},
                          {"other", "k", "ws-1", std::nullopt, "2026-01-03T00:00:00Z"}};
    });
    EXPECT_TRUE(saved);
  }
};

TEST_F(RouteCommandsTest, ListForAnyCallerAndRemoveForTheConsoleOnly) {
  const std::string listed =
      R"({"routes":[{"appId":"mailer","key":"k","workspaceId":"ws-1","workspace":"Mail","to":"fox",)"
      R"("approvedAt":"2026-01-01T00:00:00Z"},{"appId":"mailer","key":"k","workspaceId":"ws-gone","workspace":null,)"
      R"("to":null,"approvedAt":"2026-01-02T00:00:00Z"},{"appId":"other","key":"k","workspaceId":"ws-1",)"
      R"("workspace":"Mail","to":null,"approvedAt":"2026-01-03T00:00:00Z"}]})";
  EXPECT_EQ(run("routes.list"), listed);
  EXPECT_EQ(run("routes.list", "{}", Caller::Package{"mailer"}), listed);

  const std::string args = R"({"appId":"mailer","key":"k"})";
  // The consent gate refuses a package before the command runs.
  const std::string refused = run("routes.remove", args, Caller::Package{"mailer"});
  EXPECT_FALSE(refused.starts_with("{")) << refused;
  EXPECT_EQ(core_->settings().get()->package_routes.size(), 3u);
  EXPECT_EQ(run("routes.remove", R"({"appId":"mailer"})"), "invalid_args: routes.remove: missing field `key`");
  EXPECT_EQ(run("routes.remove", args), R"({"removed":2})");
  EXPECT_EQ(core_->settings().get()->package_routes.size(), 1u);
  EXPECT_EQ(run("routes.remove", args), R"({"removed":0})");
}

}  // namespace
}  // namespace orvex_desktop::api
