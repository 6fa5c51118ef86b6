// The inbox and agent commands at the dispatcher: a real core on a temporary HOME, its real task
// database, each command run through `Core::dispatch_as` for the caller it is about, every answer
// held to the reply type the surface declares.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <algorithm>

#include <gtest/gtest.h>

#include "desktop/agents/awaiting.h"
#include "desktop/agents/continuity.h"
#include "desktop/apps/env.h"
#include "desktop/chat-lanes/live_log.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/inbox_commands.h"
#include "desktop/shell/core/tests/dispatching_core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "desktop/surface/builtin.h"
#include "desktop/surface/contract.h"
#include "desktop/telemetry/inflight.h"
#include "desktop/telemetry/perf_recorder.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/platform/sqlite/sqlite.h"
#include "libs/testing/eventually.h"
#include "libs/testing/json.h"

namespace orvex_desktop::api {
namespace {

using orvex_json::Object;
using orvex_json::Value;
using orvex_testing::json;
using orvex_wm_types::caller::Caller;
using rurodi_inbox::inbox::DeliveryStage;
using rurodi_inbox::inbox::Disposition;

using testing::text_of;

class InboxCommandsTest : public testing::DispatchingCore {
 protected:
  InboxCommandsTest() : DispatchingCore("orvex-inbox-commands") {}

  // Posts as the console and answers the new event's id.
  std::string post(std::string_view args = R"({"to": "claude/fox", "body": "the build is green"})") {
    const DispatchResult posted = run(Caller::Console{}, "inbox.post", json(args));
    EXPECT_TRUE(posted.has_value()) << text_of(posted);
    const std::string* id = posted ? posted->string_at("id") : nullptr;
    return id != nullptr ? *id : std::string();
  }

  rurodi_inbox::inbox::InboxEvent stored(const std::string& id) {
    auto store = core_->task_store();
    EXPECT_TRUE(store.has_value());
    auto event = (*store)->inbox_event(id);
    EXPECT_TRUE(event && event->has_value()) << id;
    return event && *event ? **event : rurodi_inbox::inbox::InboxEvent{};
  }
};

std::string id_args(const std::string& id, std::string_view more = "") {
  return R"({"id": ")" + id + "\"" + std::string(more) + "}";
}

// The sender of a posted event is whoever posted it, whatever the arguments say.
TEST_F(InboxCommandsTest, PostRecordsTheCallerAsTheSender) {
  const Caller callers[] = {Caller::Console{}, Caller::System{},         Caller::External{},
                            Caller::Task{"7"}, Caller::Package{"notes"}, Caller::agent("claude", "fox")};
  for (const Caller& caller : callers) {
    SCOPED_TRACE(caller.address());
    const DispatchResult posted =
        run(caller, "inbox.post",
            json(R"({"to": "claude/otter", "body": "hello", "from": "mallory", "sender": "mallory"})"));
    ASSERT_TRUE(posted.has_value()) << text_of(posted);
    EXPECT_EQ(*posted->string_at("sender"), caller.address());
    EXPECT_EQ(stored(*posted->string_at("id")).sender, caller.address());
  }
}

// Each caller's claim is made in its own name unless it names an owner it may claim under.
TEST_F(InboxCommandsTest, ClaimIsMadeInTheOwnerGivenOrTheCallersOwnName) {
  struct Case {
    Caller caller;
    std::string_view owner_arg;             // appended to the arguments
    std::optional<std::string_view> owner;  // none: refused
    std::string_view refusal = "";
  };
  const Case cases[] = {
      {Caller::Task{"7"}, "", "task:7"},
      {Caller::Console{}, R"(, "owner": "alice")", "alice"},
      {Caller::Console{}, "", "console"},
      {Caller::System{}, R"(, "owner": "bob")", "bob"},
      {Caller::External{}, "", "external"},
      {Caller::Package{"notes"}, "", "app:notes"},
      {Caller::agent("notes", "scribe"), R"(, "owner": "app:notes")", "app:notes"},
      {Caller::Task{"7"}, R"(, "owner": "alice")", std::nullopt,
       "inbox: task:7 can claim only in its own name (task:7)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller.address() + std::string(c.owner_arg));
    const std::string id = post();
    const DispatchResult claimed = run(c.caller, "inbox.claim", json(id_args(id, c.owner_arg)));
    if (!c.owner) {
      ASSERT_FALSE(claimed.has_value()) << text_of(claimed);
      EXPECT_EQ(claimed.error().code, "forbidden");
      EXPECT_EQ(claimed.error().message, c.refusal);
      EXPECT_EQ(stored(id).state.word(), "pending");
      continue;
    }
    ASSERT_TRUE(claimed.has_value()) << text_of(claimed);
    EXPECT_EQ(*claimed->string_at("owner"), *c.owner);
    EXPECT_EQ(stored(id).owner, std::string(*c.owner));
    // Held by another: null.
    const DispatchResult again = run(Caller::Console{}, "inbox.claim", json(id_args(id, R"(, "owner": "carol")")));
    ASSERT_TRUE(again.has_value()) << text_of(again);
    EXPECT_TRUE(again->is_null()) << text_of(again);
  }
}

// Each settle command records its own state, with its own argument as the note.
TEST_F(InboxCommandsTest, SettleCommandsRecordTheirStateAndNote) {
  struct Case {
    std::string_view command;
    std::string_view note_arg;
    std::string_view state;
    bool note_is_outcome;
  };
  const Case cases[] = {
      {"inbox.done", R"(, "outcome": "merged", "reason": "ignored")", "done", true},
      {"inbox.drop", R"(, "reason": "a duplicate", "outcome": "ignored")", "dropped", false},
      {"inbox.failed", R"(, "reason": "the build broke", "outcome": "ignored")", "failed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string id = post();
    const DispatchResult settled = run(Caller::Console{}, std::string(c.command), json(id_args(id, c.note_arg)));
    ASSERT_TRUE(settled.has_value()) << text_of(settled);
    EXPECT_EQ(*settled->string_at("state"), c.state);
    const rurodi_inbox::inbox::InboxEvent event = stored(id);
    EXPECT_EQ(event.state.word(), c.state);
    const std::optional<std::string> note = c.note_is_outcome ? event.outcome : event.reason;
    const std::optional<std::string> other = c.note_is_outcome ? event.reason : event.outcome;
    const Value args = json(id_args(id, c.note_arg));
    EXPECT_EQ(note, *args.string_at(c.note_is_outcome ? "outcome" : "reason"));
    EXPECT_EQ(other, std::nullopt);
  }
}

// A package (and its agent) settles only what its own lease name holds; the console and the
// system settle anything; a task or a port client what no one else holds under a running lease.
TEST_F(InboxCommandsTest, SettleIsRestrictedToTheCallersOwnLeaseWhereTheCallerIsAParty) {
  struct Case {
    std::string_view holder;  // claimed by the console under this owner first; empty: unclaimed
    Caller settler;
    bool settled;
    std::string_view refusal = "";
  };
  const Case cases[] = {
      {"alice", Caller::Package{"notes"}, false, "is not held by app:notes"},
      {"", Caller::Package{"notes"}, false, "is not held by app:notes"},
      {"app:notes", Caller::Package{"notes"}, true},
      {"app:notes", Caller::agent("notes", "scribe"), true},
      {"app:notes", Caller::Package{"drafts"}, false, "is not held by app:drafts"},
      {"alice", Caller::Console{}, true},
      {"", Caller::Console{}, true},
      {"alice", Caller::System{}, true},
      {"alice", Caller::Task{"7"}, false, "is not held by task:7"},
      {"", Caller::Task{"7"}, true},
      {"task:7", Caller::Task{"7"}, true},
      {"alice", Caller::External{}, false, "is not held by external"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.holder) + " / " + c.settler.address());
    const std::string id = post();
    if (!c.holder.empty()) {
      const std::string owner = R"(, "owner": ")" + std::string(c.holder) + "\"";
      ASSERT_TRUE(run(Caller::Console{}, "inbox.claim", json(id_args(id, owner))).has_value());
    }
    const DispatchResult settled = run(c.settler, "inbox.done", json(id_args(id, R"(, "outcome": "ok")")));
    if (c.settled) {
      ASSERT_TRUE(settled.has_value()) << text_of(settled);
      EXPECT_EQ(stored(id).state.word(), "done");
      continue;
    }
    ASSERT_FALSE(settled.has_value()) << text_of(settled);
    EXPECT_EQ(settled.error().code, "forbidden");
    EXPECT_NE(settled.error().message.find(c.refusal), std::string::npos) << settled.error().message;
    EXPECT_NE(stored(id).state.word(), "done");
  }
}

// A defer without `until` is refused before the inbox is asked (an unknown id gives the same
// answer); an `until` that is not a time is the inbox's to refuse.
TEST_F(InboxCommandsTest, DeferNeedsAnUntilAndTheInboxJudgesIt) {
  const std::string id = post();
  for (const std::string& target : {id, std::string("no-such-event")}) {
    SCOPED_TRACE(target);
    const DispatchResult refused = run(Caller::Console{}, "inbox.defer", json(id_args(target)));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "invalid_args");
    EXPECT_EQ(refused.error().message, "defer needs an RFC3339 `until`");
  }
  EXPECT_EQ(stored(id).state.word(), "pending");

  const DispatchResult bad = run(Caller::Console{}, "inbox.defer", json(id_args(id, R"(, "until": "tomorrow")")));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, "invalid_args");
  EXPECT_NE(bad.error().message, "defer needs an RFC3339 `until`");
  EXPECT_NE(bad.error().message.find("tomorrow"), std::string::npos) << bad.error().message;
  EXPECT_EQ(stored(id).state.word(), "pending");

  const DispatchResult deferred =
      run(Caller::Console{}, "inbox.defer", json(id_args(id, R"(, "until": "2999-01-01T00:00:00Z")")));
  ASSERT_TRUE(deferred.has_value()) << text_of(deferred);
  EXPECT_EQ(*deferred->string_at("state"), "deferred");
  EXPECT_EQ(stored(id).state.word(), "deferred");

  // A package defers only what its lease holds.
  const std::string other = post();
  const DispatchResult by_package =
      run(Caller::Package{"notes"}, "inbox.defer", json(id_args(other, R"(, "until": "2999-01-01T00:00:00Z")")));
  ASSERT_FALSE(by_package.has_value());
  EXPECT_EQ(by_package.error().code, "forbidden");
  EXPECT_EQ(stored(other).state.word(), "pending");
}

// A listing is timed under the caller's kind, and only when it succeeded.
TEST_F(InboxCommandsTest, ListIsTimedByCallerKindOnlyWhenItSucceeds) {
  post();
  struct Case {
    Caller caller;
    std::string_view sample;
  };
  const Case cases[] = {
      {Caller::Console{}, "inbox.list.by.console"},    {Caller::System{}, "inbox.list.by.system"},
      {Caller::Package{"notes"}, "inbox.list.by.app"}, {Caller::agent("notes", "scribe"), "inbox.list.by.agent"},
      {Caller::Task{"7"}, "inbox.list.by.task"},       {Caller::External{}, "inbox.list.by.external"},
  };
  const auto calls = [](std::string_view sample) {
    const auto totals = orvex_telemetry::perf::recorder().op_totals(sample);
    return totals ? totals->calls : 0;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    const std::uint64_t before = calls(c.sample);
    const DispatchResult listed = run(c.caller, "inbox.list", json(R"({"state": "all"})"));
    ASSERT_TRUE(listed.has_value()) << text_of(listed);
    EXPECT_EQ(listed->find("events")->as_array().size(), 1u);
    EXPECT_EQ(calls(c.sample), before + 1);

    for (std::string_view bad : {R"({"state": "open"})", R"({"limit": "ten"})"}) {
      const DispatchResult refused = run(c.caller, "inbox.list", json(bad));
      ASSERT_FALSE(refused.has_value()) << bad;
      EXPECT_EQ(refused.error().code, "invalid_args");
    }
    EXPECT_EQ(calls(c.sample), before + 1);
  }
}

// What the assistant lists it has seen: the live log marks it noticed, by its turn. The person's
// listing of the same mail marks nothing.
TEST_F(InboxCommandsTest, TheSystemsListingMarksLiveMailNoticed) {
  const std::string id = post(R"({"to": "system", "kind": "youtube-chat.mention", "body": "hi from chat",
                                  "payload": {"author": "viewer1"}})");
  const auto entry = [&]() -> std::optional<orvex_chat_lanes::live::Entry> {
    for (const auto& e : orvex_chat_lanes::live::log().entries()) {
      if (e.id == id) return e;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(entry().has_value());
  const std::string filter = R"({"kind": "youtube-chat.mention", "to": "system"})";

  const DispatchResult by_console = run(Caller::Console{}, "inbox.list", json(filter));
  ASSERT_TRUE(by_console.has_value()) << text_of(by_console);
  ASSERT_EQ(by_console->find("events")->as_array().size(), 1u);
  EXPECT_EQ(entry()->noticed_at, std::nullopt);

  const DispatchResult by_system = run(Caller::System{}, "inbox.list", json(filter));
  ASSERT_TRUE(by_system.has_value()) << text_of(by_system);
  ASSERT_TRUE(entry()->noticed_at.has_value());
  EXPECT_EQ(entry()->noticed_by, orvex_chat_lanes::live::NoticedBy::turn);
}

// Duplicates: the events of one workspace handed over more than once, the active workspace's
// (else "global") when none is named.
TEST_F(InboxCommandsTest, DuplicatesAreThoseOfTheWorkspaceGivenOrTheDefault) {
  const std::string in_global = post();
  const std::string in_w1 = post(R"({"to": "claude/fox", "body": "one", "workspaceId": "w1"})");
  const std::string once_in_w1 = post(R"({"to": "claude/fox", "body": "two", "workspaceId": "w1"})");
  const std::string in_w2 = post(R"({"to": "claude/fox", "body": "three", "workspaceId": "w2"})");
  auto store = core_->task_store();
  ASSERT_TRUE(store.has_value());
  const auto hand_over = [&](const std::string& id, Disposition disposition) {
    rurodi_inbox::inbox::NewDelivery row;
    row.event_id = id;
    row.stage = DeliveryStage::Handoff;
    row.disposition = disposition;
    ASSERT_TRUE((*store)->record_delivery(row).has_value());
  };
  for (const std::string& id : {in_global, in_w1, in_w2}) {
    hand_over(id, Disposition::FirstDelivery);
    hand_over(id, Disposition::RedeliveryAfterFailure);
  }
  hand_over(once_in_w1, Disposition::FirstDelivery);
  hand_over(once_in_w1, Disposition::DuplicateSuppressed);  // not a hand-over

  struct Case {
    std::string_view args;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"{}", {in_global}},
      {"null", {in_global}},
      {R"({"workspaceId": "w1"})", {in_w1}},
      {R"({"workspaceId": "w2"})", {in_w2}},
      {R"({"workspaceId": "w3"})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const DispatchResult listed = run(Caller::External{}, "inbox.duplicates", json(c.args));
    ASSERT_TRUE(listed.has_value()) << text_of(listed);
    orvex_json::Array expected;
    for (const std::string& id : c.events) expected.push_back(Value(id));
    EXPECT_EQ(*listed, Value(Object{{"events", std::move(expected)}}));
  }
}

// Delivery metrics read every workspace unless one is named.
TEST_F(InboxCommandsTest, DeliveryMetricsReadEveryWorkspaceUnlessOneIsNamed) {
  post(R"({"to": "claude/fox", "body": "one", "workspaceId": "w1"})");
  post(R"({"to": "claude/fox", "body": "two", "workspaceId": "w1"})");
  post(R"({"to": "claude/fox", "body": "three", "workspaceId": "w2"})");
  struct Case {
    std::string_view args;
    std::int64_t messages;
    Value workspace;
  };
  const Case cases[] = {
      {"{}", 3, Value()},
      {"null", 3, Value()},
      {R"({"workspaceId": "w1"})", 2, Value("w1")},
      {R"({"workspaceId": "w2", "limit": 5})", 1, Value("w2")},
      {R"({"limit": 1})", 1, Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const DispatchResult metrics = run(Caller::Task{"7"}, "agents.deliveryMetrics", json(c.args));
    ASSERT_TRUE(metrics.has_value()) << text_of(metrics);
    EXPECT_EQ(metrics->find("messages")->to_i64(), c.messages) << text_of(metrics);
    EXPECT_EQ(*metrics->find("workspaceId"), c.workspace);
  }
}

// The commands served here answer what the surface declares (the contract is installed).
TEST_F(InboxCommandsTest, ServedCommandsAnswerTheirDeclaredReplies) {
  const std::string id = post(R"({"to": "system", "body": "look at this"})");
  const std::string claimed = post();
  ASSERT_TRUE(run(Caller::Console{}, "inbox.claim", json(id_args(claimed, R"(, "owner": "alice")"))).has_value());
  struct Call {
    std::string_view name;
    std::string args;
    std::string_view key;  // a key of the answer
  };
  const Call calls[] = {
      {"inbox.get", id_args(id), "bodyComplete"},
      {"inbox.list", "{}", "omitted"},
      {"inbox.list", "null", "omitted"},
      {"inbox.summary", "{}", "freshness"},
      {"inbox.summary", R"({"to": "claude/fox"})", "freshness"},
      {"inbox.mailbox", "{}", "mailboxes"},
      {"inbox.mailbox", R"({"address": "system"})", "mailboxes"},
      {"inbox.lifecycle", id_args(id), "event"},
      {"agents.status", id_args(id), "stage"},
      {"inbox.claim", id_args(claimed), ""},
      {"agents.muted", "{}", "muted"},
      {"agents.muted", "null", "threads"},
      {"inbox.breaches", "{}", "bounds"},
      {"inbox.breaches", R"({"workspaceId": "*"})", "announced"},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    const DispatchResult answer = run(Caller::Console{}, std::string(c.name), json(c.args));
    ASSERT_TRUE(answer.has_value()) << text_of(answer);
    if (c.key.empty()) {
      EXPECT_TRUE(answer->is_null()) << text_of(answer);
    } else {
      EXPECT_NE(answer->find(c.key), nullptr) << text_of(answer);
    }
  }
}

// The wake sweeper's breach pass runs the breach sweep with the core as its host: a failed
// delivery is told to the console once, and inbox.breaches lists it.
TEST_F(InboxCommandsTest, TheCoresBreachSweepTellsAFailedDeliveryOnce) {
  const std::string id = post(R"({"to": "claude/fox", "body": "one", "workspaceId": "w1"})");
  ASSERT_TRUE(run(Caller::Console{}, "inbox.failed", json(id_args(id, R"(, "reason": "gone")"))).has_value());
  orvex_inbox::env::InboxHost& inbox_host = *core_;
  EXPECT_EQ(inbox_host.breach_sweep(), 1u);
  EXPECT_EQ(inbox_host.breach_sweep(), 0u);

  const DispatchResult listed = run(Caller::Console{}, "inbox.breaches", json(R"({"workspaceId": "*"})"));
  ASSERT_TRUE(listed.has_value()) << text_of(listed);
  EXPECT_TRUE(listed->find("workspaceId")->is_null());
  EXPECT_EQ(listed->find("breached")->to_i64(), 1);
  EXPECT_EQ(listed->find("announced")->to_i64(), 1);
  auto store = core_->task_store();
  ASSERT_TRUE(store.has_value());
  rurodi_inbox::inbox::InboxQuery alerts;
  alerts.kind = "alert";
  alerts.recipient = "console";
  auto told = (*store)->list_inbox_events(alerts);
  ASSERT_TRUE(told.has_value());
  ASSERT_EQ(told->size(), 1u);
  EXPECT_EQ(told->front().dedupe_key, "breach:" + id + ":terminalFailure");
  EXPECT_EQ(told->front().sender, "system");
}

// agents.close closes the agent's window in the core's registry; an address no window answers to
// closes nothing.
TEST_F(InboxCommandsTest, AgentsCloseClosesTheWindowOfTheTrimmedAddress) {
  core_->with_windows_mut([](orvex_agents::env::Windows& windows) {
    for (const auto& [id, agent] : {std::pair{"w-milo", "Milo"}, std::pair{"w-rex", "Rex"}}) {
      orvex_desktop_model::WindowInfo window;
      window.id = id;
      window.kind = orvex_desktop_model::WindowKind::App;
      window.app_id = "claude";
      window.agent = agent;
      windows.push_back(std::move(window));
    }
  });
  const auto ids = [&] {
    std::vector<std::string> out;
    core_->with_windows([&](const orvex_agents::env::Windows& windows) {
      for (const auto& window : windows) out.push_back(window.id);
    });
    return out;
  };
  const DispatchResult closed = run(Caller::Console{}, "agents.close", json(R"({"address": "  Milo\n"})"));
  ASSERT_TRUE(closed.has_value()) << text_of(closed);
  EXPECT_EQ(*closed->find("closed"), Value("Milo"));
  EXPECT_EQ(*closed->find("windowId"), Value("w-milo"));
  EXPECT_EQ(*closed->find("packageId"), Value("claude"));
  EXPECT_EQ(ids(), std::vector<std::string>{"w-rex"});

  const DispatchResult gone = run(Caller::Console{}, "agents.close", json(R"({"address": "Milo"})"));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code, "not_found");
  EXPECT_TRUE(gone.error().message.starts_with("no agent answers to \"Milo\"")) << gone.error().message;
  EXPECT_EQ(ids(), std::vector<std::string>{"w-rex"});
}

// A parked message is released by the person, the system or a command-port client only; the
// dispatcher hands the release the caller it came with.
TEST_F(InboxCommandsTest, ReleaseIsTheOperatorsAndNeedsAParkedMessage) {
  const std::string id = post();
  for (const Caller& caller : {Caller(Caller::Package{"notes"}), Caller::agent("notes", "scribe"),
                               Caller(Caller::Task{"7"})}) {
    const DispatchResult refused = run(caller, "inbox.release", json(id_args(id)));
    ASSERT_FALSE(refused.has_value()) << text_of(refused);
    EXPECT_EQ(refused.error().code, "forbidden");
  }
  for (const Caller& caller : {Caller(Caller::Console{}), Caller(Caller::System{}), Caller(Caller::External{})}) {
    const DispatchResult refused = run(caller, "inbox.release", json(id_args(id)));
    ASSERT_FALSE(refused.has_value()) << text_of(refused);
    EXPECT_EQ(refused.error().message, id + " is not a parked message: it holds no refused send to release");
  }
}

// Sending a failed instruction again is the person's button: every other caller is refused before
// its arguments are read, and the console's copy of a failed event is a new event under the
// failed one's sender that names it.
TEST_F(InboxCommandsTest, ResendIsTheConsolesAloneAndCopiesOnlyAFailedEvent) {
  const std::string id = post();
  ASSERT_TRUE(run(Caller::Console{}, "inbox.failed", json(id_args(id, R"(, "reason": "lost")"))).has_value());
  for (const Caller& caller : {Caller(Caller::System{}), Caller(Caller::External{}), Caller(Caller::Task{"7"}),
                               Caller(Caller::Package{"notes"}), Caller::agent("notes", "scribe")}) {
    SCOPED_TRACE(caller.address());
    for (const Value& args : {json(id_args(id)), Value(7)}) {
      const DispatchResult refused = run(caller, "agents.resend", args);
      ASSERT_FALSE(refused.has_value()) << text_of(refused);
      EXPECT_EQ(refused.error().code, "forbidden");
      EXPECT_EQ(refused.error().message, "agents.resend is the person's button in the agent's window");
    }
  }
  const DispatchResult bad = run(Caller::Console{}, "agents.resend", Value(7));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, "invalid_args");
  const DispatchResult unknown = run(Caller::Console{}, "agents.resend", json(id_args("nope")));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message, "no inbox event nope");

  const DispatchResult resent = run(Caller::Console{}, "agents.resend", json(id_args(id)));
  ASSERT_TRUE(resent.has_value()) << text_of(resent);
  EXPECT_EQ(*resent->string_at("of"), id);
  EXPECT_EQ(*resent->string_at("to"), "claude/fox");
  const rurodi_inbox::inbox::InboxEvent copy = stored(*resent->string_at("resent"));
  EXPECT_EQ(copy.sender, "console");
  EXPECT_EQ(copy.dedupe_key, "resend:" + id);
  EXPECT_EQ(stored(id).state.word(), "failed");
  // The copy itself is pending, not failed: it is not sent again.
  const DispatchResult again = run(Caller::Console{}, "agents.resend", json(id_args(*resent->string_at("resent"))));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code, "invalid_state");
}

// A rename on the real window registry moves the mail queued for the agent, and the package-open
// path's continuity now comes from the core: the restore object of the window's agent, null for a
// window without one.
TEST_F(InboxCommandsTest, RenameReaddressesOnTheCoreAndTheOpenPathGetsContinuity) {
  core_->with_windows_mut([](orvex_agents::env::Windows& windows) {
    orvex_desktop_model::WindowInfo agent;
    agent.id = "w-fox";
    agent.app_id = "claude";
    agent.agent = "fox";
    orvex_desktop_model::WindowInfo plain;
    plain.id = "w-plain";
    plain.app_id = "notes";
    windows = {agent, plain};
  });
  post(R"({"to": "fox", "body": "first"})");
  post(R"({"to": "fox", "body": "second"})");
  const DispatchResult renamed = run(Caller::Console{}, "agents.rename", json(R"({"address": "fox", "name": " kit "})"));
  ASSERT_TRUE(renamed.has_value()) << text_of(renamed);
  EXPECT_EQ(text_of(renamed), R"({"address":"kit","was":"fox","windowId":"w-fox","moved":2,"told":false})");
  std::optional<std::string> now;
  core_->with_windows([&](const orvex_agents::env::Windows& windows) { now = windows.front().agent; });
  EXPECT_EQ(now, "kit");

  const Value restore = core_->apps_env().continuity_for_window("w-fox");
  ASSERT_TRUE(restore.is_object()) << orvex_json::to_string(restore);
  EXPECT_EQ(*restore.find("restored"), Value(false));
  EXPECT_TRUE(core_->apps_env().continuity_for_window("w-plain").is_null());
  orvex_agents::continuity::settle(*core_);
}

// A message's status is told only to a party to it: the caller reaches the delivery code as it
// came to the dispatcher.
TEST_F(InboxCommandsTest, MessageStatusIsToldToPartiesOnly) {
  const std::string id = post();
  struct Case {
    Caller caller;
    bool told;
  };
  const Case cases[] = {
      {Caller::Console{}, true},         {Caller::System{}, true},     {Caller::External{}, true},
      {Caller::Package{"notes"}, false}, {Caller::Task{"7"}, false},   {Caller::agent("notes", "scribe"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller.address());
    const DispatchResult status = run(c.caller, "agents.status", json(id_args(id)));
    if (c.told) {
      ASSERT_TRUE(status.has_value()) << text_of(status);
      EXPECT_NE(status->find("stage"), nullptr) << text_of(status);
    } else {
      ASSERT_FALSE(status.has_value()) << text_of(status);
      EXPECT_EQ(status.error().code, "not_found");
    }
  }
}

// The agent inventory holds to its declared reply: its "summary" is the core's summary of the
// agents, which this core does not give yet (it answers null, and the contract refuses the
// inventory). Enabled once the core summarises its (here: no) agents.
TEST_F(InboxCommandsTest, AgentInventoryAnswersItsDeclaredReply) {
  for (std::string_view args : {"{}", "null", R"({"summaryOnly": true})", R"({"summaryOnly": "not a flag"})"}) {
    SCOPED_TRACE(args);
    const DispatchResult answer = run(Caller::Console{}, "agents.inventory", json(args));
    ASSERT_TRUE(answer.has_value()) << text_of(answer);
    EXPECT_EQ(*answer->find("complete"), Value(true));
    EXPECT_EQ(answer->find("summary")->find("total")->to_i64(), 0);
  }
}

// What an agent owes is read from the task database off the engine's workers, which the store
// refuses to block.
TEST_F(InboxCommandsTest, TheInventoryReadsWhatAnAgentOwes) {
  core_->with_windows_mut([](orvex_agents::env::Windows& windows) {
    orvex_desktop_model::WindowInfo agent;
    agent.id = "w-fox";
    agent.app_id = "claude";
    agent.agent = "fox";
    windows = {agent};
  });
  const std::string asked = post(R"({"to": "fox", "body": "ship it"})");
  core_->agent_state().awaiting.get().set("fox", asked, "console", "ship it");
  const DispatchResult answer = run(Caller::Console{}, "agents.inventory", json("{}"));
  ASSERT_TRUE(answer.has_value()) << text_of(answer);
  const Value& rows = *answer->find("agents");
  ASSERT_EQ(rows.as_array().size(), 1u) << text_of(answer);
  EXPECT_EQ(*rows.as_array()[0].find("owed")->string_at("id"), asked) << text_of(answer);
}

// Arguments that do not decode are refused with the decoder's message, and the callee's own
// refusals come back as they are; a missing argument value is an empty object.
TEST_F(InboxCommandsTest, RefusalsCarryTheDecodersOrTheCalleesMessage) {
  struct Case {
    std::string_view name;
    std::string_view args;
    std::string_view code;
    std::string_view message;  // empty: any
  };
  const Case cases[] = {
      {"inbox.post", "null", "invalid_args", "missing field `to`"},
      {"inbox.post", R"({"to": 7})", "invalid_args", ""},
      {"inbox.get", "null", "invalid_args", "missing field `id`"},
      {"inbox.get", R"({"id": "nope"})", "not_found", "no inbox event nope"},
      {"inbox.claim", "{}", "invalid_args", "missing field `id`"},
      {"inbox.defer", "{}", "invalid_args", "missing field `id`"},
      {"inbox.done", R"({"id": 3})", "invalid_args", ""},
      {"inbox.done", R"({"id": "nope"})", "not_found", "no inbox event nope"},
      {"inbox.drop", "null", "invalid_args", "missing field `id`"},
      {"inbox.failed", R"({"id": "nope", "reason": 1})", "invalid_args", ""},
      {"inbox.list", R"({"state": "open"})", "invalid_args", ""},
      {"inbox.summary", R"({"to": false})", "invalid_args", ""},
      {"inbox.mailbox", R"({"address": []})", "invalid_args", ""},
      {"inbox.lifecycle", "{}", "invalid_args", "missing field `id`"},
      {"inbox.duplicates", R"({"workspaceId": 1})", "invalid_args", ""},
      {"agents.status", "null", "invalid_args", "missing field `id`"},
      {"agents.status", R"({"id": "nope"})", "not_found", ""},
      {"agents.deliveryMetrics", R"({"limit": -1})", "invalid_args", ""},
      {"agents.read", R"({"address": "fox"})", "not_found", ""},
      {"agents.prompt", R"({"address": "fox", "prompt": "go on"})", "not_found", ""},
      {"agents.interrupt", R"({"address": "fox"})", "not_found", ""},
      {"agents.restart", R"({"address": "fox"})", "not_found", ""},
      {"agents.read", "{}", "invalid_args", ""},
      {"inbox.release", "null", "invalid_args", "missing field `id`"},
      {"agents.rename", R"({"address": "fox"})", "invalid_args", "missing field `name`"},
      {"agents.rename", R"({"address": "fox", "name": "kai"})", "not_found", "no agent at fox"},
      {"agents.setRole", "null", "invalid_args", "missing field `address`"},
      {"agents.setRole", R"(["fox", "reviewer"])", "not_found", "no agent at fox"},
      {"agents.sendMessage", "[]", "invalid_args",
       "agents.sendMessage takes one object, { to, text }: `to` is the address and `text` is what you want to say"},
      {"agents.sendMessage", R"({"to": "fox", "message": "hi"})", "invalid_args", ""},
      {"agents.sendMessage", R"({"to": "fox", "text": "hi"})", "not_found", ""},
      {"agents.setStatus", R"({"state": "sleeping"})", "invalid_args", ""},
      {"agents.close", R"({"address": "fox"})", "not_found", ""},
  };
  const Caller callers[] = {Caller::Console{}, Caller::External{}, Caller::Task{"7"}, Caller::Package{"notes"},
                            Caller::agent("notes", "scribe")};
  for (const Case& c : cases) {
    for (const Caller& caller : callers) {
      SCOPED_TRACE(std::string(c.name) + " " + std::string(c.args) + " as " + caller.address());
      const DispatchResult answer = run(caller, std::string(c.name), json(c.args));
      ASSERT_FALSE(answer.has_value()) << text_of(answer);
      EXPECT_EQ(answer.error().code, c.code) << answer.error().message;
      if (!c.message.empty()) EXPECT_EQ(answer.error().message, c.message);
    }
  }
}

// The send checks stamp the sender from the caller the dispatcher hands on.
TEST_F(InboxCommandsTest, AMessageGoesOutAsWhoeverSentIt) {
  const Caller callers[] = {Caller::Console{}, Caller::Task{"7"}, Caller::External{}};
  for (const Caller& caller : callers) {
    SCOPED_TRACE(caller.address());
    const DispatchResult answer = run(caller, "agents.sendMessage", json(R"({"to": "system", "text": "done"})"));
    ASSERT_TRUE(answer.has_value()) << text_of(answer);
    EXPECT_EQ(*answer->string_at("from"), caller.address());
    EXPECT_EQ(*answer->string_at("status"), "inInbox");
  }
}

// The names served here are exactly the inbox and agent commands whose callees this build has.
TEST(InboxCommands, ServesTheCommandsWhoseCalleesExist) {
  for (std::string_view name : {"inbox.post", "inbox.list", "inbox.get", "inbox.claim", "inbox.defer", "inbox.done",
                                "inbox.drop", "inbox.failed", "inbox.summary", "inbox.mailbox", "inbox.lifecycle",
                                "inbox.duplicates", "agents.read", "agents.prompt", "agents.interrupt",
                                "agents.restart", "agents.inventory", "agents.status", "agents.deliveryMetrics",
                                "agents.list", "agents.routing", "agents.owed", "agents.muted", "inbox.release",
                                "agents.sendMessage", "inbox.breaches", "agents.close", "agents.setStatus",
                                "agents.rename", "agents.setRole", "agents.resend"}) {
    EXPECT_TRUE(std::ranges::count(inbox_commands::names(), std::string_view(name)) == 1) << name;
  }
  for (std::string_view name :
       {"inbox.simulate", "routes.list", "routes.remove", "inbox.", "inbox.Post"}) {
    EXPECT_EQ(std::ranges::count(inbox_commands::names(), std::string_view(name)), 0) << name;
  }
}

// A command run to its end, marking when it is done.
orvex_engine::Task<DispatchResult> marked(std::shared_ptr<Core> core, std::string name, Value args,
                                          std::atomic<bool>& done) {
  Caller console = Caller::Console{};
  DispatchResult answer =
      co_await Core::dispatch_as(std::move(core), std::move(console), std::move(name), std::move(args));
  done = true;
  co_return answer;
}

// The inbox's SQLite work runs off the engine's workers: while a post waits for the database's
// write lock, the core's one worker still answers the command queued behind it.
TEST(InboxCommandsOneWorker, APostWaitingForTheDatabaseLeavesTheWorkerFree) {
  testing::TempProfile profile{"orvex-inbox-commands-worker"};
  orvex_engine::Engine engine{1};
  orvex_engine::Engine::install(engine);
  std::shared_ptr<Core> core = Core::new_arc();
  std::atomic<bool> first_done = false;
  ASSERT_TRUE(orvex_engine::block_on(
                  engine, marked(core, "inbox.post", json(R"({"to": "claude/fox", "body": "first"})"), first_done))
                  .has_value());

  auto holder = orvex_sqlite::Connection::open(profile.tasks_path().string());
  ASSERT_TRUE(holder.has_value());
  ASSERT_TRUE(holder->execute_batch("BEGIN IMMEDIATE;").has_value());
  // The one worker takes the post first (it is in flight before the ping is queued), then the ping.
  std::atomic<bool> posted = false;
  std::atomic<bool> pinged = false;
  namespace inflight = orvex_telemetry::perf::inflight;
  const std::size_t open_before = inflight::list().open();
  auto post = orvex_engine::spawn(
      engine, marked(core, "inbox.post", json(R"({"to": "claude/fox", "body": "second"})"), posted));
  ASSERT_TRUE(orvex_testing::eventually([&] { return inflight::list().open() > open_before; }));
  auto ping = orvex_engine::spawn(engine, marked(core, "system.ping", Value(Object{}), pinged));
  // Bounded: a post that held the worker would keep the ping from ever answering while the lock is held.
  EXPECT_TRUE(orvex_testing::eventually([&] { return pinged.load(); }, std::chrono::seconds(5)))
      << "the ping waited for the post";
  EXPECT_FALSE(posted.load());
  ASSERT_TRUE(holder->execute_batch("COMMIT;").has_value());
  EXPECT_TRUE(ping.get().has_value());
  const DispatchResult second = post.get();
  EXPECT_TRUE(second.has_value()) << text_of(second);
  core.reset();
  engine.shutdown();
}

}  // namespace
}  // namespace orvex_desktop::api
