// Sending a failed instruction again, over the fake host with a real task database (read back
// with the sqlite3 shell) and the health watch of the agents' state.
#include "desktop/agents/resend.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/agents/health.h"
#include "desktop/agents/names.h"
#include "desktop/agents/state.h"
#include "desktop/settings/store.h"
#include "libs/platform/json/write.h"
#include "desktop/inbox/testing/fake_inbox_host.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "libs/testing/sqlite_cli.h"

namespace orvex_agents::continuity {
namespace {

using orvex_json::Value;
using orvex_testing::json;
using orvex_wm_types::caller::Caller;

class Resend : public ::testing::Test {
 protected:
  Resend() {
    settings_ = orvex_settings::settings::SettingsStore::empty(dir_.path() / "settings.json");
    host_->set_settings(settings_.get());
    host_->open_store(db());
    host_->add_instance(Instance{.name = "milo", .agent = "milo", .package_id = "coder", .window_id = "w1"}, "ws-1");
  }

  std::filesystem::path db() const { return dir_.path() / "tasks.sqlite"; }

  // An event from `sender` to `to`, settled in `state` unless that is "pending".
  std::string event(std::string sender, std::string to, std::string state = "failed") {
    orvex_wm_types::post::PostArgs args;
    args.to = std::move(to);
    args.subject = "login";
    args.body = "fix the login page";
    args.workspace_id = "ws-1";
    auto posted = host_->inbox_post(sender, args, std::nullopt);
    EXPECT_TRUE(posted.has_value()) << posted.error();
    const std::string id = posted ? *posted->string_at("id") : std::string();
    if (state != "pending") EXPECT_TRUE(host_->inbox_settle(id, state, std::nullopt, "lost").has_value());
    return id;
  }

  std::string column(const std::string& id, std::string_view what) {
    return orvex_testing::sqlite3_run(db(), "SELECT " + std::string(what) + " FROM inbox_events WHERE id = '" + id +
                                                "';");
  }

  orvex_testing::TempDir dir_{"orvex-resend"};
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_;
  std::shared_ptr<orvex_testing::FakeInboxHost> host_ = orvex_testing::FakeInboxHost::make();
};

TEST_F(Resend, AFailedEventIsCopiedUnderItsSenderAndHandedToTheRecipientsPackage) {
  const std::string id = event("assistant", "milo");
  health::Watch& watch = host_->agent_state().health.get();
  watch.restored_with("w1", health::Restored{.restored = {"the role and workspace"}, .resend = id});

  const auto resent = resend(*host_, id);
  ASSERT_TRUE(resent.has_value()) << resent.error();
  const std::string copy = *resent->string_at("resent");
  EXPECT_NE(copy, id);
  EXPECT_EQ(orvex_json::to_string(*resent),
            R"({"resent":")" + copy + R"(","of":")" + id + R"(","to":"milo","delivered":0})");
  EXPECT_EQ(column(copy, "kind, sender, recipient, subject, body, state, wake, dedupe_key, workspace_id"),
            "message|assistant|milo|login|fix the login page|pending|0|resend:" + id + "|ws-1\n");
  EXPECT_EQ(column(copy, "payload_json"), R"({"resendOf":")" + id + "\"}\n");
  EXPECT_EQ(column(id, "state"), "failed\n");
  EXPECT_EQ(host_->delivered_pending(), std::vector<std::string>{"coder"});
  // The badge stops offering the resend and keeps what was restored.
  EXPECT_EQ(watch.restored("w1"), (health::Restored{.restored = {"the role and workspace"}, .resend = {}}));

  // A second press is the same message.
  const auto again = resend(*host_, id);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again->string_at("resent"), copy);
  EXPECT_EQ(orvex_testing::sqlite3_run(db(), "SELECT count(*) FROM inbox_events WHERE dedupe_key = 'resend:" + id +
                                                 "';"),
            "1\n");
}

// A name the agent bore before a rename finds the package that runs it now, while the copy keeps
// the recipient as written; an address no agent answers to is delivered under itself.
TEST_F(Resend, TheBacklogIsAskedOfThePackageThatNowRunsTheRecipient) {
  host_->agent_state().former.get().renamed("w1", "kai", "milo");
  const std::string to_former = event("console", "kai");
  const auto resent = resend(*host_, to_former);
  ASSERT_TRUE(resent.has_value()) << resent.error();
  EXPECT_EQ(*resent->string_at("to"), "kai");
  EXPECT_EQ(column(*resent->string_at("resent"), "recipient"), "kai\n");

  const std::string to_nobody = event("console", "nobody");
  ASSERT_TRUE(resend(*host_, to_nobody).has_value());
  EXPECT_EQ(host_->delivered_pending(), (std::vector<std::string>{"coder", "nobody"}));
}

TEST_F(Resend, OnlyAFailedEventIsSentAgain) {
  for (const std::string state : {"pending", "done", "dropped"}) {
    SCOPED_TRACE(state);
    const std::string id = event("console", "milo", state);
    const auto refused = resend(*host_, id);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "invalid_state");
    EXPECT_EQ(refused.error().message,
              id + " is " + state +
                  ", not failed: only an instruction that was never accepted is sent again, so the agent is never "
                  "given one it may already have");
  }
  const auto unknown = resend(*host_, "nope");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code, "not_found");
  EXPECT_EQ(unknown.error().message, "no inbox event nope");
  EXPECT_EQ(orvex_testing::sqlite3_run(db(), "SELECT count(*) FROM inbox_events WHERE dedupe_key LIKE 'resend:%';"),
            "0\n");
  EXPECT_TRUE(host_->delivered_pending().empty());
}

// A store that cannot be read is its own failure, never "no such event".
TEST_F(Resend, AStoreThatCannotBeReadIsNotAMissingEvent) {
  const std::string id = event("console", "milo");
  orvex_testing::sqlite3_run(db(), "DROP TABLE inbox_events;");
  const auto failed = resend(*host_, id);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "internal") << failed.error().message;
}

// The command is the console's alone, refused to every other caller before its arguments are read.
TEST_F(Resend, TheCommandIsTheConsolesAlone) {
  const std::string id = event("console", "milo");
  const Caller others[] = {Caller::System{}, Caller::Package{"coder"}, Caller::agent("coder", "milo"),
                           Caller::Task{"7"}, Caller::External{}};
  for (const Caller& caller : others) {
    SCOPED_TRACE(caller.address());
    for (const Value& args : {json(R"({"id": ")" + id + "\"}"), Value(7)}) {
      const auto refused = resend_command(*host_, caller, args);
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error().code, "forbidden");
      EXPECT_EQ(refused.error().message, "agents.resend is the person's button in the agent's window");
    }
  }
  EXPECT_EQ(orvex_testing::sqlite3_run(db(), "SELECT count(*) FROM inbox_events;"), "1\n");

  const auto bad = resend_command(*host_, Caller::Console{}, json(R"({"id": 7})"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, "invalid_args");
  const auto resent = resend_command(*host_, Caller::Console{}, json(R"({"id": ")" + id + R"(", "reason": "x"})"));
  ASSERT_TRUE(resent.has_value()) << resent.error();
  EXPECT_EQ(*resent->string_at("of"), id);
}

}  // namespace
}  // namespace orvex_agents::continuity
