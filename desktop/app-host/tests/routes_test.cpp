// Route requests, the package's own listing of its routes, the check an addressed notice passes,
// and the person's listing and removal: package code in a real runtime over real settings in a
// temp HOME, the question card answered by the test.
#include "desktop/app-host/routes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app-host/package_asks.h"
#include "desktop/app-host/tests/op_runtime.h"
#include "desktop/settings/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"

namespace orvex_app_host {
namespace {

using orvex_json::Value;
using orvex_settings::package_route::PackageRoute;
using orvex_wm_types::caller::Caller;
using Result = env::Result<Value>;

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

orvex_desktop_model::Workspace workspace(std::string id, std::string name) {
  orvex_desktop_model::Workspace made;
  made.id = std::move(id);
  made.name = std::move(name);
  return made;
}

class RoutesTest : public ::testing::Test {
 protected:
  RoutesTest() {
    ::setenv("HOME", home_.path().c_str(), 1);
    env_->fake_host->set_settings(settings_.get());
    auto saved = settings_->update([](orvex_settings::settings::Settings& s) {
      s.workspaces.push_back(workspace("ws-1", "Mail"));
      s.workspaces.push_back(workspace("ws-2", "  "));
    });
    EXPECT_TRUE(saved);
    ctx_->manifest.id = "mailer";
    ctx_->manifest.name = "Mailer";
    ctx_->manifest.permissions.assistant.value = true;
    ctx_->env = env_;
    env_->on_raise_ask = [this](std::string, std::string title, Value fields, std::optional<std::string>,
                                std::chrono::nanoseconds limit) -> orvex_engine::Task<Result> {
      {
        const std::scoped_lock hold(mu_);
        titles_.push_back(title);
        fields_.push_back(orvex_json::to_string(fields));
        limits_.push_back(limit);
      }
      return reply(answer_);
    };
    app_ext::Bodies bodies;
    package_asks::add_routes_to(bodies);
    runtime_ = std::make_unique<testing::OpRuntime>(std::move(bodies), ctx_, engine_);
  }

  static orvex_engine::Task<Result> reply(Result answer) { co_return answer; }

  std::string outcome(std::string_view expression) { return runtime_->outcome(testing::coded_outcome(expression)); }

  std::vector<PackageRoute> stored() const {
    // Read back from the file, as the next start of the program would.
    std::ifstream file(settings_->path());
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto document = orvex_json::read(text);
    EXPECT_TRUE(document) << text;
    const Value* routes = document ? document->find("packageRoutes") : nullptr;
    if (routes == nullptr) return {};
    auto decoded = orvex_json::from_value<std::vector<PackageRoute>>(*routes);
    EXPECT_TRUE(decoded);
    return decoded ? *decoded : std::vector<PackageRoute>{};
  }

  void hold_routes(std::vector<PackageRoute> routes) {
    ASSERT_TRUE(settings_->update([&](orvex_settings::settings::Settings& s) { s.package_routes = routes; }));
  }

  orvex_testing::SavedEnv saved_{"HOME"};
  orvex_testing::TempDir home_;
  orvex_engine::Engine engine_{2};
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_ =
      orvex_settings::settings::SettingsStore::empty(home_.path() / ".orvex-desktop" / "settings.json");
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env_ = orvex_testing::FakeAppHostEnv::make();
  std::shared_ptr<AppCtx> ctx_ = std::make_shared<AppCtx>();
  Result answer_ = Value(orvex_json::Object{{"decision", Value("approve")}});
  std::mutex mu_;
  std::vector<std::string> titles_;
  std::vector<std::string> fields_;
  std::vector<std::chrono::nanoseconds> limits_;
  std::unique_ptr<testing::OpRuntime> runtime_;
};

TEST_F(RoutesTest, AnApprovedRequestIsStoredWithItsTime) {
  EXPECT_EQ(outcome(R"(app.agent.requestRoute({ key: " inbox/work ", workspaceId: "ws-1", to: " fox " }))"),
            R"(ok {"approved":true})");
  ASSERT_EQ(titles_.size(), 1u);
  EXPECT_EQ(titles_[0], "Let Mailer send inbox/work to Mail?");
  EXPECT_NE(fields_[0].find("What arrives under inbox/work becomes work for fox in Mail."), std::string::npos)
      << fields_[0];
  EXPECT_EQ(limits_[0], std::chrono::seconds(600));
  const std::vector<PackageRoute> routes = stored();
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0].app_id, "mailer");
  EXPECT_EQ(routes[0].key, "inbox/work");
  EXPECT_EQ(routes[0].workspace_id, "ws-1");
  EXPECT_EQ(routes[0].to, std::optional<std::string>("fox"));
  ASSERT_TRUE(orvex_clock::read_rfc3339(routes[0].approved_at)) << routes[0].approved_at;
  EXPECT_EQ(routes[0].approved_at.size(), 20u) << routes[0].approved_at;
}

TEST_F(RoutesTest, KeysAreCountedInCharacters) {
  const std::string key120 = repeated("語", 120);  // 360 bytes
  EXPECT_EQ(outcome(R"(app.agent.requestRoute({ key: ")" + key120 + R"(", workspaceId: "ws-1" }))"),
            R"(ok {"approved":true})");
  const std::string refused = "threw invalid_args requestRoute: a key of 1 to 120 characters";
  EXPECT_EQ(outcome(R"(app.agent.requestRoute({ key: ")" + key120 + R"(語", workspaceId: "ws-1" }))"), refused);
  EXPECT_EQ(outcome(R"(app.agent.requestRoute({ key: "   ", workspaceId: "ws-1" }))"), refused);
  EXPECT_EQ(titles_.size(), 1u) << "a refused key raises no card";
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].key, key120);
}

TEST_F(RoutesTest, RefusedRequestsRaiseNoCard) {
  struct Case {
    std::string request;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {R"({ key: "k", workspaceId: "ws-1", to: "fox cub" })",
       R"(threw invalid_args requestRoute: "fox cub" is not an agent name)"},
      {R"({ key: "k", workspaceId: "ws-1", to: "a!" })",
       R"(threw invalid_args requestRoute: "a!" is not an agent name)"},
      {R"({ key: "k", workspaceId: "ws-9" })", R"(threw invalid_args requestRoute: no workspace "ws-9")"},
      {R"({ key: "k", workspaceId: "ws-1", priority: 1 })", "threw - agent.requestRoute: unknown field `priority`"},
      {R"({ key: "k" })", "threw - agent.requestRoute: missing field `workspaceId`"},
  };
  for (const Case& c : cases) {
    const std::string got = outcome("app.agent.requestRoute(" + c.request + ")");
    EXPECT_TRUE(got.starts_with(c.outcome)) << c.request << " gave " << got;
  }
  ctx_->manifest.permissions.assistant.value = false;
  EXPECT_EQ(outcome(R"(app.agent.requestRoute({ key: "k", workspaceId: "ws-1" }))"),
            R"(threw denied agent.requestRoute: add "assistant": true to permissions)");
  EXPECT_TRUE(titles_.empty());
  EXPECT_TRUE(stored().empty());
}

TEST_F(RoutesTest, AgentNamesOfAnyScript) {
  EXPECT_EQ(outcome(R"(app.agent.requestRoute({ key: "k", workspaceId: "ws-1", to: "équipe/Ада_2-x" }))"),
            R"(ok {"approved":true})");
  EXPECT_EQ(stored().at(0).to, std::optional<std::string>("équipe/Ада_2-x"));
}

TEST_F(RoutesTest, ABlankAgentIsTheAssistant) {
  EXPECT_EQ(outcome(R"(app.agent.requestRoute({ key: "k", workspaceId: "ws-2", to: "   " }))"),
            R"(ok {"approved":true})");
  // A workspace whose name is blank is named by its id.
  EXPECT_EQ(titles_.at(0), "Let Mailer send k to ws-2?");
  EXPECT_NE(fields_[0].find("becomes work for the assistant in ws-2."), std::string::npos) << fields_[0];
  EXPECT_EQ(stored().at(0).to, std::nullopt);
}

TEST_F(RoutesTest, TheSameRouteAgainIsAlreadyHeldAndAnotherWorkspaceReplacesIt) {
  hold_routes({{"mailer", "k", "ws-1", std::nullopt, "2026-01-01T00:00:00Z"},
               {"other", "k", "ws-1", std::nullopt, "2026-01-01T00:00:00Z"}});
  EXPECT_EQ(outcome(R"(app.agent.requestRoute({ key: " k", workspaceId: "ws-1", to: " " }))"),
            R"(ok {"approved":true,"already":true})");
  EXPECT_TRUE(titles_.empty());
  // The same key with an agent is another route: asked for, and it replaces the first.
  EXPECT_EQ(outcome(R"(app.agent.requestRoute({ key: "k", workspaceId: "ws-1", to: "fox" }))"),
            R"(ok {"approved":true})");
  EXPECT_EQ(outcome(R"(app.agent.requestRoute({ key: "k", workspaceId: "ws-2" }))"), R"(ok {"approved":true})");
  EXPECT_EQ(titles_.size(), 2u);
  const std::vector<PackageRoute> routes = stored();
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[0].app_id, "other") << "another package's route of that key stays";
  EXPECT_EQ(routes[1].app_id, "mailer");
  EXPECT_EQ(routes[1].workspace_id, "ws-2");
  EXPECT_EQ(routes[1].to, std::nullopt);
}

TEST_F(RoutesTest, ARefusalOrNoAnswerStoresNothing) {
  answer_ = Value(orvex_json::Object{{"decision", Value("reject")}});
  EXPECT_EQ(outcome(R"(app.agent.requestRoute({ key: "k", workspaceId: "ws-1" }))"),
            R"(ok {"approved":false,"reason":null})");
  answer_ = std::unexpected(orvex_wm_types::error::ApiError("timeout", "nobody answered"));
  EXPECT_EQ(outcome(R"(app.agent.requestRoute({ key: "k", workspaceId: "ws-1" }))"),
            R"(ok {"approved":false,"reason":"timeout"})");
  EXPECT_TRUE(stored().empty());
}

TEST_F(RoutesTest, ThePackageSeesItsOwnRoutesAndEveryWorkspace) {
  hold_routes({{"mailer", "a", "ws-gone", std::nullopt, "t1"},
               {"other", "b", "ws-1", std::nullopt, "t2"},
               {"mailer", "c", "ws-1", "fox", "t3"}});
  EXPECT_EQ(outcome("app.agent.routes()"),
            R"(ok {"routes":[{"appId":"mailer","key":"a","workspaceId":"ws-gone","approvedAt":"t1"},)"
            R"({"appId":"mailer","key":"c","workspaceId":"ws-1","to":"fox","approvedAt":"t3"}],)"
            R"("workspaces":[{"id":"ws-1","name":"Mail"},{"id":"ws-2","name":"  "}]})");
}

TEST_F(RoutesTest, ThePersonListsEveryRouteWithItsWorkspace) {
  hold_routes({{"mailer", "a", "ws-gone", std::nullopt, "t1"}, {"other", "b", "ws-1", "fox", "t2"}});
  EXPECT_EQ(orvex_json::to_string(package_asks::list(*env_)),
            R"({"routes":[{"appId":"mailer","key":"a","workspaceId":"ws-gone","workspace":null,"to":null,)"
            R"("approvedAt":"t1"},{"appId":"other","key":"b","workspaceId":"ws-1","workspace":"Mail","to":"fox",)"
            R"("approvedAt":"t2"}]})");
}

TEST_F(RoutesTest, OnlyThePersonRemovesRoutes) {
  hold_routes({{"mailer", "k", "ws-1", std::nullopt, "t1"},
               {"mailer", "k", "ws-2", "fox", "t2"},
               {"mailer", "j", "ws-1", std::nullopt, "t3"},
               {"other", "k", "ws-1", std::nullopt, "t4"}});
  const Value args = *orvex_json::read(R"({"appId":"mailer","key":"k"})");
  for (const Caller& caller : {Caller(Caller::Package{"mailer"}), Caller(Caller::System{})}) {
    auto refused = package_asks::remove(*env_, caller, args);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "forbidden");
    EXPECT_EQ(refused.error().message, "removing a route is the person's, from Settings");
  }
  auto missing = package_asks::remove(*env_, Caller::Console{}, *orvex_json::read(R"({"appId":"mailer"})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "invalid_args");
  EXPECT_EQ(missing.error().message, "routes.remove: missing field `key`");
  EXPECT_EQ(stored().size(), 4u);

  auto removed = package_asks::remove(*env_, Caller::Console{}, args);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(orvex_json::to_string(*removed), R"({"removed":2})");
  const std::vector<PackageRoute> left = stored();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].key, "j");
  EXPECT_EQ(left[1].app_id, "other");
  auto none = package_asks::remove(*env_, Caller::Console{}, args);
  ASSERT_TRUE(none);
  EXPECT_EQ(orvex_json::to_string(*none), R"({"removed":0})");
}

// The check of an addressed notice. A notice carries no key: any route of the package to that
// workspace (and agent) admits it.
TEST(CheckRoute, Table) {
  const std::vector<PackageRoute> routes = {{"mailer", "label-a", "ws-1", std::nullopt, "t"},
                                            {"mailer", "label-b", "ws-2", "fox", "t"},
                                            {"other", "x", "ws-3", std::nullopt, "t"}};
  using O = std::optional<std::string_view>;
  struct Case {
    O fallback;
    O workspace;
    O to;
    std::optional<std::string> refusal;
  };
  const std::string tail = "; ask the person with app.agent.requestRoute first";
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},  // names neither: always passes
      {"ws-9", std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "ws-1", std::nullopt, std::nullopt},
      {std::nullopt, "ws-2", "fox", std::nullopt},
      {"ws-2", std::nullopt, "fox", std::nullopt},  // the instance's workspace stands in
      {std::nullopt, std::nullopt, "fox",
       "agent.notify: mailer has no approved route to workspace \"(none)\" for fox" + tail},
      {std::nullopt, "ws-2", std::nullopt, "agent.notify: mailer has no approved route to workspace \"ws-2\"" + tail},
      {std::nullopt, "ws-1", "fox", "agent.notify: mailer has no approved route to workspace \"ws-1\" for fox" + tail},
      {std::nullopt, "ws-3", std::nullopt, "agent.notify: mailer has no approved route to workspace \"ws-3\"" + tail},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(package_asks::check_route(routes, "mailer", c.fallback, c.workspace, c.to), c.refusal)
        << c.workspace.value_or("-") << " " << c.to.value_or("-");
  }
}

TEST(ValidKey, CountsCharactersAfterTrimming) {
  EXPECT_EQ(package_asks::valid_key("  " + repeated("ж", 120) + "\t"), repeated("ж", 120));
  EXPECT_EQ(package_asks::valid_key(repeated("ж", 121)), std::nullopt);
  EXPECT_EQ(package_asks::valid_key(repeated("a", 120)), repeated("a", 120));
  EXPECT_EQ(package_asks::valid_key(""), std::nullopt);
}

}  // namespace
}  // namespace orvex_app_host
