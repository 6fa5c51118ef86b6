// Posting: the stored event, its workspace, its provenance, deduplication, the budgets, the quiet
// stream mode and what a post sets off (wakes, replies, waiting tasks, the ledger's first row).
#include <gtest/gtest.h>

#include <string>

#include "desktop/inbox/inbox.h"
#include "desktop/inbox/tests/stored_mail.h"
#include "desktop/inbox/wake.h"
#include "desktop/settings/store.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"

namespace orvex_inbox::testing {
namespace {

namespace provenance = orvex_desktop_permissions::provenance;
using orvex_json::Value;
using orvex_wm_types::post::PostArgs;

PostArgs to(std::string recipient, std::string body = "hello") {
  PostArgs args;
  args.to = std::move(recipient);
  args.body = std::move(body);
  return args;
}

std::string text(const Value& v, std::string_view key) {
  const Value* member = v.find(key);
  return member == nullptr ? "<absent>" : member->is_string() ? member->as_string() : orvex_json::to_string(*member);
}

class Posting : public ::testing::Test {
 protected:
  Posting() {
    settings_ = orvex_settings::settings::SettingsStore::empty(mail_.dir.path() / "settings.json");
    mail_.host->set_settings(settings_.get());
    mail_.host->set_workspaces({{"ws1", "One"}, {"ws2", "Two"}});
  }

  orvex_testing::FakeInboxHost& host() { return *mail_.host; }

  Value post(std::string_view sender, const PostArgs& args) {
    auto posted = inbox::post(host(), sender, args);
    EXPECT_TRUE(posted) << (posted ? "" : posted.error().message);
    return posted ? *posted : Value();
  }

  rurodi_inbox::inbox::InboxEvent stored(std::string_view id) { return mail_.store->inbox_event(id).value().value(); }

  std::vector<rurodi_inbox::inbox::Delivery> ledger(std::string_view id) {
    return mail_.store->delivery_history(id).value();
  }

  // An agent "claude/fox" (agent value "fox") whose window is in ws1.
  void add_fox() {
    host().add_instance({.name = "claude/fox", .agent = "fox", .package_id = "claude", .window_id = "w-fox"}, "ws1");
  }

  StoredMail mail_;
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_;
};

TEST_F(Posting, APlainPostIsStoredPendingInItsOwnThreadWithTheLedgersFirstRow) {
  const Value posted = post("console", to("claude/fox"));
  const auto event = stored(text(posted, "id"));
  EXPECT_EQ(event.kind, "message");
  EXPECT_EQ(event.hops, 8);
  EXPECT_EQ(event.subject, std::nullopt);
  EXPECT_TRUE(event.payload.is_null());
  EXPECT_EQ(event.state, rurodi_inbox::inbox::InboxState::Pending);
  EXPECT_EQ(event.thread_root, event.id);
  EXPECT_EQ(event.workspace_id, "global");
  EXPECT_EQ(orvex_json::to_value(event), posted);

  const auto rows = ledger(event.id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].stage, rurodi_inbox::inbox::DeliveryStage::Posted);
  EXPECT_EQ(rows[0].disposition, rurodi_inbox::inbox::Disposition::Recorded);
  EXPECT_EQ(rows[0].note, "console → claude/fox: recorded");

  // Nothing to the assistant, so nobody is woken; the landing is drawn all the same.
  EXPECT_EQ(host().wake_state().requested.load(), 0);
  EXPECT_TRUE(orvex_testing::eventually([&] { return host().routes().size() == 1; }));
  EXPECT_EQ(host().routes()[0].event_id, event.id);
  EXPECT_EQ(host().live_calls(), (std::vector<orvex_testing::FakeInboxHost::Live>{{"posted", event.id, "message"}}));
}

TEST_F(Posting, ADedupeKeyFoldsRepeatsWithinOneWorkspaceOnly) {
  PostArgs args = to("system");
  args.dedupe_key = "build-42";
  args.wake = true;
  args.workspace_id = "ws1";
  const Value first = post("scheduler", args);
  EXPECT_EQ(host().wake_state().requested.exchange(0), 1);
  ASSERT_TRUE(orvex_testing::eventually([&] { return host().routes().size() == 1; }));

  const Value again = post("scheduler", args);
  EXPECT_EQ(text(again, "id"), text(first, "id"));
  EXPECT_EQ(text(again, "deduplicated"), "true");
  EXPECT_EQ(host().wake_state().requested.load(), 0);  // the repeat wakes nobody
  const auto rows = ledger(text(first, "id"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].disposition, rurodi_inbox::inbox::Disposition::DuplicateCreationSuppressed);

  args.workspace_id = "ws2";
  const Value elsewhere = post("scheduler", args);
  EXPECT_NE(text(elsewhere, "id"), text(first, "id"));
  EXPECT_EQ(elsewhere.find("deduplicated"), nullptr);
  // The repeat was never drawn: the two landings are the first post and the other workspace's.
  ASSERT_TRUE(orvex_testing::eventually([&] { return host().routes().size() == 2; }));
  EXPECT_EQ(host().routes()[1].event_id, text(elsewhere, "id"));
}

TEST_F(Posting, TheWorkspaceIsTheRepliedEventsThenTheSendersAndNeverAnotherOfTheSenders) {
  add_fox();
  host().set_active_workspace("ws2");

  PostArgs in_ws2 = to("claude/fox");
  in_ws2.workspace_id = "ws2";
  const Value question = post("system", in_ws2);
  EXPECT_EQ(text(question, "workspaceId"), "ws2");

  // A reply joins what it answers, wherever the sender works and whatever it names.
  PostArgs reply = to("system");
  reply.reply_to = text(question, "id");
  reply.workspace_id = "ws1";
  const Value answer = post("claude/fox", reply);
  EXPECT_EQ(text(answer, "workspaceId"), "ws2");
  EXPECT_EQ(text(answer, "threadRoot"), text(question, "id"));

  // A reply to nothing is an ordinary post: the sender's own workspace.
  reply.reply_to = "no-such-event";
  reply.workspace_id.reset();
  EXPECT_EQ(text(post("claude/fox", reply), "workspaceId"), "ws1");

  PostArgs foreign = to("system");
  foreign.workspace_id = "ws2";
  auto refused = inbox::post(host(), "claude/fox", foreign);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "forbidden");
  EXPECT_EQ(refused.error().message,
            R"(claude/fox works in workspace "ws1" and cannot post into "ws2"; thread onto an event there instead)");

  // Someone who is not an agent files under the workspace it names, else the active one.
  EXPECT_EQ(text(post("console", in_ws2), "workspaceId"), "ws2");
  EXPECT_EQ(text(post("console", to("claude/fox")), "workspaceId"), "ws2");
}

TEST_F(Posting, ProvenanceIsStampedByRuleAndNeverTakenFromTheSender) {
  add_fox();
  host().set_running({"notes@ws1"});
  host().set_installed({Value(orvex_json::Object{{"id", "calendar"}})});
  struct Case {
    std::string sender;
    std::string recipient;
    std::string kind;
    std::string origin;  // the stored payload's "origin" as JSON, or "<absent>"
  };
  const Case cases[] = {
      {"console", "system", "message", R"({"channel":{"kind":"host","surface":"console"},"actor":"host","lineage":[]})"},
      {"gmail", "system", "mail.received", R"({"channel":{"kind":"mail","source":"gmail"},"actor":"gmail","lineage":[]})"},
      {"scheduler", "system", "schedule.fired", R"({"channel":{"kind":"schedule"},"actor":"schedule.fired","lineage":[]})"},
      {"claude/owl", "system", "message", R"({"channel":{"kind":"agent","address":"claude/owl"},"actor":"claude/owl","lineage":[]})"},
      {"restream", "system", "message", R"({"channel":{"kind":"publicChat","platform":"restream"},"actor":"a viewer","lineage":[]})"},
      {"notes", "system", "message", R"({"channel":{"kind":"package","id":"notes"},"actor":"notes","lineage":[]})"},
      {"calendar", "system", "message", R"({"channel":{"kind":"package","id":"calendar"},"actor":"calendar","lineage":[]})"},
      {"stranger", "system", "message", R"({"channel":{"kind":"inbox"},"actor":"workbench notice","lineage":[]})"},
      {"system", "system", "message", "<absent>"},
      {"console", "claude/fox", "message", "<absent>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sender + " → " + c.recipient);
    PostArgs args = to(c.recipient);
    args.kind = c.kind;
    // Whatever the sender claims is replaced or removed.
    args.payload = Value(orvex_json::Object{{"origin", Value(orvex_json::Object{{"channel", "host"}})}, {"n", 1}});
    const auto event = stored(text(post(c.sender, args), "id"));
    EXPECT_EQ(text(event.payload, "origin"), c.origin);
    EXPECT_EQ(text(event.payload, "n"), "1");
  }
  // A registered agent's mail carries the address the agents know it by, not the name it used.
  host().add_former_name("fox", "claude/fox");
  const auto from_fox = stored(text(post("fox", to("system")), "id"));
  EXPECT_EQ(text(*from_fox.payload.find("origin")->find("channel"), "address"), "claude/fox");

  // A payload that is not an object is stored as it came, without provenance.
  PostArgs plain = to("system");
  plain.payload = Value("just text");
  EXPECT_EQ(stored(text(post("console", plain), "id")).payload, Value("just text"));
}

TEST_F(Posting, CarriedAndRepliedProvenanceGainsAHop) {
  const provenance::Origin task = provenance::Origin::host(provenance::Surface::Chat).hop(provenance::HopKind::Task, "t7");
  host().set_carried_origin(task);
  const auto mailed = stored(text(post("task:t7", to("claude/fox")), "id"));
  auto origin = orvex_json::from_value<provenance::Origin>(Value(*mailed.payload.find("origin"))).value();
  EXPECT_EQ(origin, task.hop(provenance::HopKind::Mail, "claude/fox"));

  // The agent's answer follows the question's origin, one "followUp" hop further.
  host().set_carried_origin(std::nullopt);
  PostArgs reply = to("task:t7");
  reply.reply_to = mailed.id;
  const auto answered = stored(text(post("claude/fox", reply), "id"));
  origin = orvex_json::from_value<provenance::Origin>(Value(*answered.payload.find("origin"))).value();
  EXPECT_EQ(origin, task.hop(provenance::HopKind::Mail, "claude/fox").hop(provenance::HopKind::FollowUp, "claude/fox"));
}

TEST_F(Posting, LiveMentionsGetAPublicChatOriginAndAViewerSubject) {
  struct Case {
    std::string author;
    std::string subject;  // "<absent>" for none
  };
  const Case cases[] = {
      {"@@Jane Doe", "viewer-jane-doe"},
      {"@@@", "<absent>"},
      {std::string(80, 'x'), "viewer-" + std::string(57, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.author);
    PostArgs args = to("system");
    args.kind = "youtube-chat.mention";
    args.payload = Value(orvex_json::Object{{"author", c.author}});
    const auto event = stored(text(post("youtube-chat", args), "id"));
    EXPECT_EQ(text(event.payload, "viewerSubject"), c.subject);
    const Value* channel = event.payload.find("origin")->find("channel");
    EXPECT_EQ(text(*channel, "platform"), "youtube-chat");
    EXPECT_EQ(text(*event.payload.find("origin"), "actor"), c.author);
  }
  EXPECT_EQ(host().wake_state().live_owed.load(), 0);  // no wake was asked for
}

TEST_F(Posting, TheQuietStreamDropsSteeringFromChatAndWakesNobody) {
  PostArgs args = to("system");
  args.kind = "restream.mention";
  args.wake = true;
  args.payload = Value(orvex_json::Object{{"category", "prompt_injection"}});

  // In another mode it stays pending and asks for a live wake.
  const auto kept = stored(text(post("restream", args), "id"));
  EXPECT_EQ(kept.state, rurodi_inbox::inbox::InboxState::Pending);
  EXPECT_EQ(host().wake_state().live_owed.exchange(0), 1);
  EXPECT_EQ(host().wake_state().requested.exchange(0), 1);

  ASSERT_TRUE(settings_->update([](orvex_settings::settings::Settings& s) {
    s.prompt.behavior.stream_mode = orvex_settings::behavior::StreamMode::Quiet;
  }));
  const Value dropped = post("restream", args);
  EXPECT_EQ(text(dropped, "state"), "dropped");
  EXPECT_EQ(text(dropped, "reason"), "quiet stream mode: an attempt to steer the assistant from chat");
  EXPECT_EQ(host().wake_state().requested.load(), 0);
  EXPECT_EQ(host().wake_state().live_owed.load(), 0);
}

TEST_F(Posting, AnAnswerToTheAssistantWakesItOnlyWhenAnAnswerWasExpected) {
  add_fox();
  for (const bool expected : {true, false}) {
    SCOPED_TRACE(expected);
    PostArgs question = to("claude/fox");
    question.expect_reply = expected;
    const Value asked = post("system", question);
    host().wake_state().requested.store(0);

    PostArgs answer = to("system");
    answer.reply_to = text(asked, "id");
    post("claude/fox", answer);
    EXPECT_EQ(host().wake_state().requested.load(), expected ? 1 : 0);
    // Either way the answer from the right party settles the question.
    EXPECT_EQ(stored(text(asked, "id")).state, rurodi_inbox::inbox::InboxState::Done);
  }
  // The pending count the badge shows follows the mail to the assistant.
  EXPECT_EQ(host().wake_state().pending(), 2u);
  EXPECT_GE(host().pushes(), 2u);
}

TEST_F(Posting, TasksWaitingForTheMailAreWoken) {
  const provenance::Origin origin = provenance::Origin::host(provenance::Surface::Chat)
                                        .hop(provenance::HopKind::Task, "t1")
                                        .hop(provenance::HopKind::Task, "t2")
                                        .hop(provenance::HopKind::Task, "t1");
  host().set_task_span("t1", {orvex_inbox::env::TaskSpan::Kind::Running, 0});
  host().set_task_span("t2", {orvex_inbox::env::TaskSpan::Kind::Finished, 5});
  host().set_carried_origin(origin);
  post("claude/fox", to("system"));
  EXPECT_EQ(host().woken_tasks(), std::vector<std::string>{"t1"});
  ASSERT_EQ(host().traces().size(), 1u);
  EXPECT_EQ(host().traces()[0].first, "inbox/task.woken");
  // Mail to anyone else wakes no task.
  post("console", to("claude/fox"));
  EXPECT_EQ(host().woken_tasks().size(), 1u);
}

TEST_F(Posting, TheBudgetsRefuseWithTheirOwnErrors) {
  PostArgs args = to("claude/fox");
  args.hops = 0;
  auto refused = inbox::post(host(), "console", args);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "invalid_args");
  EXPECT_EQ(refused.error().message, "inbox: hop budget exhausted: refusing to relay message");
  args.hops = 1;
  EXPECT_EQ(stored(text(post("console", args), "id")).hops, 1);

  args = to("  ");
  refused = inbox::post(host(), "console", args);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "invalid_args");
  EXPECT_EQ(refused.error().message, "inbox: an inbox event needs a recipient");

  const Value root = post("console", to("claude/fox"));
  for (int i = 1; i < 64; ++i) {
    PostArgs reply = to("claude/fox");
    reply.reply_to = text(root, "id");
    post("console", reply);
  }
  PostArgs one_more = to("claude/fox");
  one_more.reply_to = text(root, "id");
  refused = inbox::post(host(), "console", one_more);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "thread_budget_exhausted");
  EXPECT_EQ(refused.error().message,
            "inbox: thread budget exhausted: the thread rooted at " + text(root, "id") +
                " has carried 64 of its 64 messages. It is a fan-out guard; retrying will be refused again. An "
                "operator can extend the thread with `wm.inbox.release` on its alert in the console's mailbox.");
}

}  // namespace
}  // namespace orvex_inbox::testing
