// Restoring an agent when its window opens again, over the fake host's window registry, a real
// task database and the real continuity file; and the health watch's view of what survived.
#include "desktop/agents/restore.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/agents/awaiting.h"
#include "desktop/agents/continuity.h"
#include "desktop/agents/health.h"
#include "desktop/agents/state.h"
#include "desktop/settings/store.h"
#include "libs/platform/json/write.h"
#include "desktop/inbox/testing/fake_inbox_host.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace orvex_agents::continuity {
namespace {

using orvex_json::Value;
using orvex_testing::json;

constexpr const char* kAt = "2026-12-31T10:00:00Z";
constexpr std::string_view kNotKeptJson =
    R"j(["the previous screen output (scrollback)","message bodies and prompts, which can carry secrets",)j"
    R"j("tokens, keys and anything else the secret redactor finds"])j";

class Restore : public ::testing::Test {
 protected:
  Restore() {
    settings_ = orvex_settings::settings::SettingsStore::empty(dir_.path() / "settings.json");
    host_->set_settings(settings_.get());
    host_->open_store(dir_.path() / "tasks.sqlite");
    host_->add_instance(
        Instance{.name = "milo", .agent = "milo", .package_id = "coder", .window_id = "w1", .role = "reviewer"},
        "ws-1");
  }
  ~Restore() override { settle(*host_); }

  // Puts a record in place as an earlier run left it.
  void remember(const std::function<void(Record&)>& change) { update(file_for(*host_), "milo", change); }

  std::string post(std::string sender, std::string to) {
    orvex_wm_types::post::PostArgs args;
    args.to = std::move(to);
    args.body = "is the login fixed?";
    auto posted = host_->inbox_post(sender, args, std::nullopt);
    EXPECT_TRUE(posted.has_value()) << posted.error();
    return posted ? *posted->string_at("id") : std::string();
  }

  std::optional<health::Restored> told() { return host_->agent_state().health.get().restored("w1"); }
  awaiting::Awaiting& awaited() { return host_->agent_state().awaiting.get(); }

  orvex_testing::TempDir dir_{"orvex-restore"};
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_;
  std::shared_ptr<orvex_testing::FakeInboxHost> host_ = orvex_testing::FakeInboxHost::make();
};

TEST_F(Restore, AFirstOpeningRestoresNothingButIsRecorded) {
  const std::optional<Value> value = for_window(*host_, "w1");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(orvex_json::to_string(*value), R"({"restored":false,"notKept":)" + std::string(kNotKeptJson) + "}");
  settle(*host_);
  const Records on_disk = load(file_for(*host_));
  ASSERT_TRUE(on_disk.contains("milo"));
  const Record& kept = on_disk.at("milo");
  EXPECT_EQ(kept.app_id, "coder");
  EXPECT_EQ(kept.role, "reviewer");
  EXPECT_EQ(kept.workspace_id, "ws-1");
  EXPECT_FALSE(told().has_value());
  // A record holding only the app, role and workspace is still nothing to restore.
  EXPECT_EQ(*for_window(*host_, "w1")->find("restored"), Value(false));

  EXPECT_FALSE(for_window(*host_, "w9").has_value());
}

TEST_F(Restore, AHandOffAloneIsRestoredAndToldToTheHealthWatch) {
  remember([](Record& r) {
    r.app_id = "coder";
    r.role = "old-role";
    r.handoff = Line{.text = "fix the login", .event_id = std::nullopt, .with = std::nullopt, .at = kAt};
  });
  const std::optional<Value> value = for_window(*host_, "w1");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(orvex_json::to_string(*value),
            std::string(R"({"restored":true,"role":"old-role","workspaceId":null,"task":null,)") +
                R"("handoff":{"text":"fix the login","at":"2026-12-31T10:00:00Z"},)" +
                R"("scratchpad":{"paths":[],"memorySubjects":[]},"awaiting":null,)" +
                R"("line":"[Continuity after a restart] your last handoff was message ? to someone (\"fix the login\"). Screen output was not kept.",)" +
                R"("resend":null,"notKept":)" + std::string(kNotKeptJson) + "}");
  EXPECT_EQ(told(), (health::Restored{.restored = {"the role and workspace", "its last handoff"}, .resend = {}}));
  // The opening was recorded without clearing what it restored: a second opening restores it again.
  Value again = *value;
  again.as_object().set("role", Value("reviewer"));
  again.as_object().set("workspaceId", Value("ws-1"));
  EXPECT_EQ(for_window(*host_, "w1"), again);
}

TEST_F(Restore, ThePromptLineNamesEachPartThatApplies) {
  Record record;
  EXPECT_EQ(prompt_line(record), std::nullopt);
  record.scratchpad = Scratchpad{.paths = {"/src/a.ts"}, .memory_subjects = {"login"}};
  record.awaiting = Awaited{.event_id = "e12", .from = "assistant", .at = kAt};
  EXPECT_EQ(prompt_line(record),
            "[Continuity after a restart] your scratchpad: /src/a.ts, memory:login; you still owe assistant an "
            "answer to e12. Screen output was not kept.");
  record.task = Line{.text = "the login page", .event_id = "e3", .with = "ada", .at = kAt};
  record.handoff = Line{.text = "review it", .event_id = "e9", .with = "kai", .at = kAt};
  EXPECT_EQ(prompt_line(record),
            "[Continuity after a restart] You were working on \"the login page\"; your last handoff was message e9 "
            "to kai (\"review it\"); your scratchpad: /src/a.ts, memory:login; you still owe assistant an answer "
            "to e12. Screen output was not kept.");
}

TEST_F(Restore, TheRestoredTextsCountScratchpadReferencesAndOwedAnswers) {
  remember([](Record& r) {
    r.task = Line{.text = "the login page", .event_id = std::nullopt, .with = std::nullopt, .at = kAt};
    r.scratchpad = Scratchpad{.paths = {"/a", "/b"}, .memory_subjects = {"login"}};
    r.awaiting = Awaited{.event_id = "nope", .from = "assistant", .at = kAt};
  });
  ASSERT_TRUE(for_window(*host_, "w1").has_value());
  EXPECT_EQ(told(), (health::Restored{.restored = {"the role and workspace", "what it was working on",
                                                   "3 scratchpad reference(s)", "who it owes an answer"},
                                      .resend = {}}));
}

// An owed answer is registered again only when its message is done and the registry has nothing
// for the agent; a pending message, a missing one or an entry already there leave it alone.
TEST_F(Restore, AnOwedAnswerIsReArmedOnlyForADoneMessageNotYetRegistered) {
  struct Case {
    std::string name;
    std::string settle_as;  // empty: left pending; "missing": an id the inbox does not know
    std::optional<std::string> registered;
    std::optional<std::string> expected;  // the event the registry then holds ("<id>" for the posted one)
  };
  const std::vector<Case> cases = {
      {"pending", "", std::nullopt, std::nullopt},
      {"done", "done", std::nullopt, "<id>"},
      {"done, already registered", "done", "other", "other"},
      {"missing", "missing", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    awaited().finished("milo");
    std::string id = post("assistant", "milo");
    if (c.settle_as == "missing") {
      id = "no-such-event";
    } else if (!c.settle_as.empty()) {
      ASSERT_TRUE(host_->inbox_settle(id, c.settle_as, "ok", std::nullopt).has_value());
    }
    if (c.registered) awaited().set("milo", *c.registered, "console", "");
    remember([&](Record& r) { r.awaiting = Awaited{.event_id = id, .from = "assistant", .at = kAt}; });

    const std::optional<Value> value = for_window(*host_, "w1");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value->find("restored"), Value(true));
    const std::optional<std::string> expected = c.expected == "<id>" ? std::optional<std::string>(id) : c.expected;
    EXPECT_EQ(awaited().get("milo"), expected);
    if (c.expected == "<id>") EXPECT_EQ(awaited().asker("milo"), "assistant");
  }
}

TEST_F(Restore, OnlyAFailedLastInstructionIsOfferedForResending) {
  for (const std::string state : {"handed", "accepted", "failed"}) {
    SCOPED_TRACE(state);
    remember([&](Record& r) {
      r.task = Line{.text = "the login page", .event_id = "e3", .with = "ada", .at = kAt};
      r.last_instruction = Instruction{.event_id = "e3", .from = "ada", .state = state, .at = kAt};
    });
    const std::optional<Value> value = for_window(*host_, "w1");
    ASSERT_TRUE(value.has_value());
    const bool failed = state == "failed";
    EXPECT_EQ(*value->find("resend"), failed ? Value("e3") : Value());
    ASSERT_TRUE(told().has_value());
    EXPECT_EQ(told()->resend, failed ? std::optional<std::string>("e3") : std::nullopt);
  }
  // The badge then lists the instruction among the lost things and offers it.
  const health::Continuity seen = describe(std::nullopt, told());
  ASSERT_TRUE(seen.notice.has_value());
  EXPECT_EQ(seen.notice->lost, (std::vector<std::string>{"the previous screen output (scrollback)",
                                                          "the last instruction, which was never accepted"}));
  EXPECT_EQ(seen.notice->resend, "e3");
}

TEST(RestoreDescribe, TheSessionWordReasonAndNoticeFollowTheReport) {
  const health::Restored plain{.restored = {"the role and workspace"}, .resend = {}};
  const health::Restored with_resend{.restored = {"the role and workspace"}, .resend = "e7"};
  using orvex_desktop_model::ContinuityNotice;
  struct Case {
    std::string name;
    std::optional<std::string> report;  // the inventory row's session value, as JSON
    std::optional<health::Restored> restored;
    health::Continuity expected;
  };
  const std::vector<Case> cases = {
      {"a lost conversation, no reason", R"({"session": {"continued": false, "expected": true}})", plain,
       {.session = "new",
        .reason = std::nullopt,
        .notice = ContinuityNotice{.restored = {"the role and workspace"},
                                   .lost = {"the previous screen output (scrollback)",
                                            "the conversation: it could not be resumed"},
                                   .resend = std::nullopt}}},
      {"a lost conversation with its reason", R"({"session": {"continued": false, "expected": true, "reason": "expired"}})",
       plain,
       {.session = "new",
        .reason = "expired",
        .notice = ContinuityNotice{.restored = {"the role and workspace"},
                                   .lost = {"the previous screen output (scrollback)", "the conversation: expired"},
                                   .resend = std::nullopt}}},
      {"a new session nobody expected to continue", R"({"session": {"continued": false, "expected": false}})", plain,
       {.session = "new", .reason = std::nullopt, .notice = std::nullopt}},
      {"continued, with a resend", R"({"session": {"continued": true}})", with_resend,
       {.session = "continued",
        .reason = std::nullopt,
        .notice = ContinuityNotice{.restored = {"the role and workspace", "the conversation"},
                                   .lost = {"the previous screen output (scrollback)",
                                            "the last instruction, which was never accepted"},
                                   .resend = "e7"}}},
      {"no restored record", R"({"session": {"continued": false, "expected": true, "reason": "expired"}})",
       std::nullopt, {.session = "new", .reason = "expired", .notice = std::nullopt}},
      {"resuming", R"({"session": {"pending": true}})", plain,
       {.session = "resuming", .reason = std::nullopt, .notice = std::nullopt}},
      {"not resuming", R"({"session": {"pending": false}})", plain,
       {.session = std::nullopt, .reason = std::nullopt, .notice = std::nullopt}},
      {"wrong types count as missing", R"({"session": {"continued": "yes", "expected": 1, "reason": 3}})",
       with_resend,
       {.session = std::nullopt,
        .reason = std::nullopt,
        .notice = ContinuityNotice{.restored = {"the role and workspace"},
                                   .lost = {"the previous screen output (scrollback)",
                                            "the last instruction, which was never accepted"},
                                   .resend = "e7"}}},
      {"no session report", std::nullopt, plain, {.session = std::nullopt, .reason = std::nullopt, .notice = std::nullopt}},
      {"a session that is no object", R"({"session": null})", with_resend,
       {.session = std::nullopt,
        .reason = std::nullopt,
        .notice = ContinuityNotice{.restored = {"the role and workspace"},
                                   .lost = {"the previous screen output (scrollback)",
                                            "the last instruction, which was never accepted"},
                                   .resend = "e7"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Value> report = c.report ? std::optional<Value>(json(*c.report)) : std::nullopt;
    EXPECT_EQ(describe(report, c.restored), c.expected);
  }
}

}  // namespace
}  // namespace orvex_agents::continuity
