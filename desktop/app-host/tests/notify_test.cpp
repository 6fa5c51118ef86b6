// Package notices from package code in a real runtime, posted into a real inbox (a task database
// in a temp folder) with the package as the sender: the kind's namespace, routes needed only for
// addressed notices, namespaced dedupe keys, the decoder's refusals and the answer's stream mode.
#include "desktop/app-host/notify.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app-host/tests/op_runtime.h"
#include "desktop/inbox/inbox.h"
#include "desktop/inbox/list.h"
#include "desktop/settings/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "desktop/inbox/testing/fake_inbox_host.h"
#include "libs/testing/files.h"

namespace orvex_app_host {
namespace {

using orvex_json::Value;
using orvex_settings::package_route::PackageRoute;
using Result = env::Result<Value>;

class NotifyTest : public ::testing::Test {
 protected:
  NotifyTest() {
    ::setenv("HOME", home_.path().c_str(), 1);
    env_->fake_host->set_settings(settings_.get());
    inbox_->open_store(home_.path() / "tasks.sqlite");
    inbox_->add_instance({.name = "fox", .agent = "fox", .package_id = "claude", .window_id = "w1"}, "ws-1");
    ctx_->manifest.id = "mailer";
    ctx_->manifest.permissions.assistant.value = true;
    ctx_->env = env_;
    env_->on_post_inbox = [inbox = inbox_](std::string sender,
                                          orvex_wm_types::post::PostArgs args) -> orvex_engine::Task<Result> {
      return post(inbox, std::move(sender), std::move(args));
    };
    app_ext::Bodies bodies;
    notify::add_to(bodies);
    runtime_ = std::make_unique<testing::OpRuntime>(std::move(bodies), ctx_, engine_);
  }

  static orvex_engine::Task<Result> post(std::shared_ptr<orvex_testing::FakeInboxHost> inbox, std::string sender,
                                         orvex_wm_types::post::PostArgs args) {
    // As the workbench does: the task database is written on the blocking pool.
    auto posting = [inbox = std::move(inbox), sender = std::move(sender), args = std::move(args)] {
      return orvex_inbox::inbox::post(*inbox, sender, args);
    };
    co_return co_await orvex_engine::blocking(std::move(posting));
  }

  // The raw answer of `op_app_agent_notify` (the bootstrap keeps only id, state and deduplicated).
  // A coded error shows as "threw <code> <message>", another one as "threw - <message>".
  std::string notify(std::string_view event) {
    return raw("__ops.op_app_agent_notify(JSON.stringify(" + std::string(event) + "))");
  }
  std::string raw(const std::string& call) {
    std::string got = runtime_->outcome("(() => { try { return JSON.parse(" + call +
                                        "); } catch (e) { const m = String(e.message); const p = m.split('\\x01');"
                                        " throw new Error(p.length === 3 ? p[1] + ' ' + p[2] : '- ' + m); } })()");
    return got;
  }

  // The stored event of an answer.
  Value stored(const std::string& answer) {
    auto value = orvex_json::read(answer.substr(3));
    EXPECT_TRUE(value && value->string_at("id")) << answer;
    if (!value || !value->string_at("id")) return Value();
    auto got = orvex_inbox::inbox::get(*inbox_, *value->string_at("id"));
    EXPECT_TRUE(got);
    return got ? *got : Value();
  }

  std::string at(const Value& event, std::string_view key) {
    const Value* member = event.find(key);
    return member == nullptr ? "(absent)" : orvex_json::to_string(*member);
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
  std::shared_ptr<orvex_testing::FakeInboxHost> inbox_ = orvex_testing::FakeInboxHost::make();
  std::shared_ptr<AppCtx> ctx_ = std::make_shared<AppCtx>();
  std::unique_ptr<testing::OpRuntime> runtime_;
};

TEST_F(NotifyTest, AnUnaddressedNoticeGoesToTheSystemFromThePackage) {
  const std::string got = notify(R"({ kind: "mailer.new_mail_2", subject: "2 new", body: "from Ada", wake: true })");
  ASSERT_TRUE(got.starts_with("ok ")) << got;
  const Value event = stored(got);
  EXPECT_EQ(at(event, "recipient"), R"("system")") << orvex_json::to_string(event);
  EXPECT_EQ(at(event, "sender"), R"("mailer")") << orvex_json::to_string(event);
  EXPECT_EQ(at(event, "kind"), R"("mailer.new_mail_2")");
  EXPECT_EQ(at(event, "subject"), R"("2 new")");
  EXPECT_EQ(at(event, "body"), R"("from Ada")");
  // Through the bootstrap, the package sees the id and state.
  const std::string seen = runtime_->outcome(R"(app.agent.notify({ kind: "mailer.x" }))");
  EXPECT_TRUE(seen.starts_with(R"(ok {"id":")")) << seen;
  EXPECT_NE(seen.find(R"("deduplicated":false})"), std::string::npos) << seen;
}

TEST_F(NotifyTest, KindsStayInThePackagesNamespace) {
  struct Case {
    std::string kind;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"mailer.new_mail_2", true}, {"mailer.x", true},         {"mailer.NewMail", false}, {"mailer.", false},
      {"mailer", false},           {"mailer.a-b", false},      {"mailer.a.b", false},     {"other.new_mail", false},
      {"mailerx.new", false},      {"mailer.é", false},        {"", false},
  };
  for (const Case& c : cases) {
    const std::string got = notify(R"({ kind: ")" + c.kind + R"(" })");
    if (c.accepted) {
      EXPECT_TRUE(got.starts_with("ok ")) << c.kind << " gave " << got;
    } else {
      EXPECT_EQ(got, "threw - agent.notify: kind " + orvex_json::quoted(c.kind) +
                         " must be mailer.<name>, the name in lowercase letters, digits and _")
          << c.kind;
    }
  }
}

TEST_F(NotifyTest, AddressedNoticesNeedAnApprovedRoute) {
  hold_routes({{"mailer", "label-a", "ws-1", "fox", "t"}, {"mailer", "label-b", "ws-2", std::nullopt, "t"}});
  const std::string tail = "; ask the person with app.agent.requestRoute first";
  // Only `to`, from an instance without a workspace.
  EXPECT_EQ(notify(R"({ kind: "mailer.x", to: "fox" })"),
            "threw denied agent.notify: mailer has no approved route to workspace \"(none)\" for fox" + tail);
  // A route with an agent does not admit the workspace without one, nor the reverse.
  EXPECT_EQ(notify(R"({ kind: "mailer.x", workspaceId: "ws-1" })"),
            "threw denied agent.notify: mailer has no approved route to workspace \"ws-1\"" + tail);
  EXPECT_EQ(notify(R"({ kind: "mailer.x", workspaceId: "ws-2", to: "fox" })"),
            "threw denied agent.notify: mailer has no approved route to workspace \"ws-2\" for fox" + tail);
  // The route check comes before the kind's.
  EXPECT_TRUE(notify(R"({ kind: "Other", workspaceId: "ws-3" })").starts_with("threw denied ")) << "routes first";

  const std::string to_ws2 = notify(R"({ kind: "mailer.x", workspaceId: "ws-2" })");
  ASSERT_TRUE(to_ws2.starts_with("ok ")) << to_ws2;
  EXPECT_EQ(at(stored(to_ws2), "recipient"), R"("system")");

  // Only `to`, from an instance in ws-1: that workspace is checked, and the notice is about it.
  ctx_->workspace.emplace();
  ctx_->workspace->id = "ws-1";
  const std::string to_fox = notify(R"({ kind: "mailer.x", to: "fox" })");
  ASSERT_TRUE(to_fox.starts_with("ok ")) << to_fox;
  const Value event = stored(to_fox);
  EXPECT_EQ(at(event, "recipient"), R"("fox")") << orvex_json::to_string(event);
  EXPECT_EQ(at(event, "workspaceId"), R"("ws-1")") << orvex_json::to_string(event);
}

TEST_F(NotifyTest, DedupeKeysAreNamespaced) {
  EXPECT_EQ(notify(R"({ kind: "mailer.x", dedupeKey: "   " })").substr(0, 3), "ok ");
  const std::string blank_again = notify(R"({ kind: "mailer.x", dedupeKey: "   " })");
  EXPECT_NE(blank_again.find(R"("streamMode")"), std::string::npos);
  EXPECT_EQ(blank_again.find(R"("deduplicated":true)"), std::string::npos) << "a blank key is dropped";

  const std::string padded = notify(R"({ kind: "mailer.x", dedupeKey: " m-1" })");
  ASSERT_TRUE(padded.starts_with("ok ")) << padded;
  EXPECT_EQ(at(stored(padded), "dedupeKey"), R"("mailer: m-1")");
  const std::string again = notify(R"({ kind: "mailer.x", dedupeKey: " m-1" })");
  EXPECT_NE(again.find(R"("deduplicated":true)"), std::string::npos) << again;
  // The same key without the space is another key.
  const std::string other = notify(R"({ kind: "mailer.x", dedupeKey: "m-1" })");
  EXPECT_EQ(other.find(R"("deduplicated":true)"), std::string::npos) << other;
}

TEST_F(NotifyTest, TheAnswerCarriesTheStreamMode) {
  ASSERT_TRUE(settings_->update([](orvex_settings::settings::Settings& s) {
    s.prompt.behavior.stream_mode = orvex_settings::behavior::StreamMode::Quiet;
  }));
  const std::string got = notify(R"({ kind: "mailer.x" })");
  ASSERT_TRUE(got.starts_with("ok ")) << got;
  auto value = orvex_json::read(got.substr(3));
  ASSERT_TRUE(value);
  EXPECT_EQ(at(*value, "streamMode"), R"("quiet")");
  EXPECT_NE(value->string_at("id"), nullptr);
  EXPECT_NE(value->string_at("state"), nullptr);
}

TEST_F(NotifyTest, RefusalsPostNothing) {
  struct Case {
    std::string event;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {R"({ kind: "mailer.x", priority: 1 })", "threw - agent.notify: unknown field `priority`"},
      {R"({ subject: "s" })", "threw - agent.notify: missing field `kind`"},
      {R"({ kind: "mailer.x", wake: "yes" })", "threw - agent.notify: invalid type"},
  };
  for (const Case& c : cases) {
    const std::string got = notify(c.event);
    EXPECT_TRUE(got.starts_with(c.outcome)) << c.event << " gave " << got;
  }
  // A member twice, which the script's JSON cannot say.
  const std::string twice =
      raw(R"(__ops.op_app_agent_notify('{"kind":"mailer.x","kind":"mailer.y"}'))");
  EXPECT_TRUE(twice.starts_with("threw - agent.notify: duplicate field `kind`")) << twice;
  ctx_->manifest.permissions.assistant.value = false;
  EXPECT_EQ(notify(R"({ kind: "mailer.x" })"),
            R"(threw denied agent.notify: add "assistant": true to permissions)");
}

}  // namespace
}  // namespace orvex_app_host
