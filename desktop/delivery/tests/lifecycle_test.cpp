// Where one message stands: its stage from the event state and the ledger, its stage times and
// step durations, its deferral, the bounds it is within or broke, the sentence that says so, who
// may ask, and the inbox lifecycle view built on the same description.
#include "desktop/delivery/lifecycle.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/delivery/breach.h"
#include "desktop/delivery/delivery.h"
#include "desktop/delivery/tests/ledger_world.h"

namespace {

namespace lifecycle = orvex_delivery::lifecycle;
namespace delivery = orvex_delivery::delivery;
using namespace std::chrono_literals;
using namespace orvex_delivery::testing;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;

struct World : LedgerWorld {
  Value describe(const std::string& id) const { return answered(lifecycle::status(*host, Caller::Console{}, id)); }
};

// ---- stages ----

TEST(Lifecycle, StageFollowsTheStateAndTheNewestWakeStep) {
  const struct {
    std::string_view name;
    std::string_view state;
    std::vector<Row> history;
    bool owed = false;  // an agent still owes an answer
    bool held = false;  // a handler holds it now
    std::string_view stage;
    bool accepted;
    bool terminal;
  } cases[] = {
      {"nothing recorded about it", "pending", {}, false, false, "recorded", false, false},
      {"posted only", "pending", {{"posted", 0s}}, false, false, "queued", false, false},
      {"a deferral with nothing else", "deferred", {{"deferred", 1s}}, false, false, "queued", false, false},
      {"a wake asked for", "pending", {{"posted", 0s}, {"wakeRequested", 1s}}, false, false, "wakeRequested", false,
       false},
      {"the wake failed after it was asked for",
       "pending",
       {{"wakeRequested", 1s}, {"wakeFailed", 5s}},
       false,
       false,
       "wakeFailed",
       false,
       false},
      {"a start newer than the failure",
       "pending",
       {{"wakeRequested", 1s}, {"wakeFailed", 5s}, {"wakeStarted", 6s}},
       false,
       false,
       "wakeStarted",
       false,
       false},
      {"a failure newer than the start",
       "deferred",
       {{"wakeRequested", 1s}, {"wakeStarted", 2s}, {"wakeFailed", 5s}},
       false,
       false,
       "wakeFailed",
       false,
       false},
      {"a failure at the same time as the start",
       "pending",
       {{"wakeRequested", 1s}, {"wakeStarted", 5s}, {"wakeFailed", 5s}},
       false,
       false,
       "wakeFailed",
       false,
       false},
      {"claimed", "claimed", {{"handoff", 1s, "firstDelivery"}}, false, false, "handedOver", false, false},
      {"done, nothing owed", "done", {{"handoff", 1s, "firstDelivery"}, {"accepted", 2s}}, false, false, "accepted",
       true, false},
      {"done, an answer owed", "done", {{"handoff", 1s, "firstDelivery"}}, true, false, "processing", true, false},
      {"done, still held", "done", {{"handoff", 1s, "firstDelivery"}}, false, true, "processing", true, false},
      {"done and answered", "done", {{"handoff", 1s, "firstDelivery"}, {"replied", 9s}}, true, false, "replied", true,
       true},
      {"failed", "failed", {{"handoff", 1s, "firstDelivery"}}, false, false, "failed", false, true},
      {"dropped", "dropped", {}, false, false, "dropped", false, true},
  };
  World world;
  for (const auto& c : cases) {
    const std::string id = world.put("claude/fox", "codex/owl");
    world.ledger(id, c.history);
    world.move(id, c.state, 10s);
    if (c.owed) world.host->set_owed(id, "codex/owl");
    if (c.held) {
      delivery::hold(*world.host, orvex_json::Value(orvex_json::Object{{"id", id}}), "app:codex", "run-1",
                     std::nullopt);
    }
    const Value described = world.describe(id);
    EXPECT_EQ(member(described, "stage"), text(Value(c.stage))) << c.name;
    EXPECT_EQ(member(described, "accepted"), c.accepted ? "true" : "false") << c.name;
    EXPECT_EQ(member(described, "terminal"), c.terminal ? "true" : "false") << c.name;
    EXPECT_EQ(member(described, "outstanding"), c.owed || c.held ? "true" : "false") << c.name;
  }
}

TEST(Lifecycle, RecordedTimeIsTheFirstPostedRowElseTheEventsCreation) {
  World world;
  const std::string bare = world.put("claude/fox", "codex/owl");
  const std::string posted = world.put("claude/fox", "codex/owl");
  world.ledger(posted, {{"posted", 2s}, {"posted", 3s}});

  const Value a = world.describe(bare);
  EXPECT_EQ(member(a, "stages"), json_text(R"({"recorded": ")" + at(0ms) + R"("})"));
  EXPECT_EQ(member(a, "deliveries"), "0");
  EXPECT_EQ(member(a, "deferred"), "null");

  const Value b = world.describe(posted);
  EXPECT_EQ(member(b, "stage"), R"("queued")");
  EXPECT_EQ(member(b, "stages"), json_text(R"({"recorded": ")" + at(2s) + R"("})"));
}

TEST(Lifecycle, StageTimesAndDurationsOfADeliveredMessage) {
  World world;
  world.host->manual_clock().advance(60s);
  const std::string id = world.put("console", "codex/owl");
  world.ledger(id, {{"posted", 60s},
                    {"wakeRequested", 61s},
                    {"wakeStarted", 62s},
                    {"wakeRequested", 63s},
                    {"handoff", 64'500ms, "firstDelivery", "app:codex", "run-1", "w2"},
                    {"accepted", 66s},
                    {"replied", 70s},
                    {"replied", 80s}});
  world.move(id, "done", 71s);
  const Value described = world.describe(id);

  EXPECT_EQ(member(described, "stages"),
            json_text(fmt::format(R"({{"recorded": "{}", "wakeRequested": "{}", "wakeStarted": "{}", "handedOver": "{}",
                                 "accepted": "{}", "replied": "{}", "settled": "{}"}})",
                             at(60s), at(61s), at(62s), at(64'500ms), at(66s), at(70s), at(71s))));
  // A settled message has no age; the wake ends at the hand-over.
  EXPECT_EQ(member(described, "latency"),
            json_text(R"({"recordedToHandoffMs": 4500, "wakeMs": 3500, "handoffToAcceptanceMs": 1500,
                     "totalToReplyMs": 10000})"));
  EXPECT_EQ(member(described, "within"),
            json_text(R"({"handoff": false, "wake": true, "acceptance": true, "acceptanceCeiling": true})"));
  EXPECT_EQ(member(described, "replies"), "2");
  // The console's messages expect an answer, and this one was answered in 10 s.
  EXPECT_EQ(member(described, "breaches"),
            json_text(R"([{"kind": "handoff", "measured": 4500, "boundMs": 1000, "recoverable": true, "told": false,
                      "means": "recording it and handing it to a live handler took longer than the send path costs, so the sweeper did the handing over. The message arrived; what was slow is the route it took",
                      "replyExpected": {"value": true, "why": "sent by a person without saying; a person's messages expect an answer"}}])"));
  EXPECT_EQ(member(described, "note"), text(Value("answered; the reply is threaded onto it.")));
}

TEST(Lifecycle, AnAcceptanceNobodyReceiptedIsMeasuredButNotJudged) {
  const struct {
    std::string_view name;
    std::vector<Row> history;
    std::string stages;
    std::string within;
    std::string breaches;
  } cases[] = {
      {"settled done without a receipt",
       {{"handoff", 2s, "firstDelivery"}},
       fmt::format(R"({{"recorded": "{}", "handedOver": "{}", "accepted": "{}", "settled": "{}"}})", at(0ms), at(2s),
                   at(700s), at(700s)),
       R"({"handoff": false, "acceptance": null, "acceptanceCeiling": null})",
       "[\"handoff\"]"},
      {"receipted",
       {{"handoff", 2s, "firstDelivery"}, {"accepted", 700s}},
       fmt::format(R"({{"recorded": "{}", "handedOver": "{}", "accepted": "{}", "settled": "{}"}})", at(0ms), at(2s),
                   at(700s), at(700s)),
       R"({"handoff": false, "acceptance": false, "acceptanceCeiling": false})",
       R"(["handoff", "acceptance", "acceptanceCeiling"])"},
  };
  for (const auto& c : cases) {
    World world;
    const std::string id = world.put("claude/fox", "codex/owl");
    world.ledger(id, c.history);
    world.move(id, "done", 700s);
    world.host->manual_clock().advance(800s);
    const Value described = world.describe(id);
    EXPECT_EQ(member(described, "stage"), R"("accepted")") << c.name;
    EXPECT_EQ(member(described, "stages"), json_text(c.stages)) << c.name;
    EXPECT_EQ(member(*described.find("latency"), "handoffToAcceptanceMs"), "698000") << c.name;
    EXPECT_EQ(member(*described.find("latency"), "ageMs"), "800000") << "accepted is not settled: " << c.name;
    EXPECT_EQ(member(described, "within"), json_text(c.within)) << c.name;
    EXPECT_EQ(breach_kinds(*described.find("breaches")), json_text(c.breaches)) << c.name;
  }
}

TEST(Lifecycle, CountsRealHandOversRefusalsRepliesAndWakeSteps) {
  World world;
  const std::string id = world.put("claude/fox", "codex/owl");
  world.ledger(id, {{"wakeRequested", 1s},
                    {"wakeFailed", 2s, "recorded", {}, {}, {}, "the package would not start"},
                    {"wakeRequested", 3s},
                    {"wakeFailed", 4s, "recorded", {}, {}, {}, "still would not start"},
                    {"wakeStarted", 5s},
                    {"handoff", 6s, "firstDelivery", "app:codex", "run-1"},
                    {"handoff", 7s, "duplicateSuppressed", "app:codex", "run-2"},
                    {"handoff", 8s, "recorded", "app:codex", "run-2"},
                    {"renewed", 9s}});
  world.move(id, "claimed", 6s);
  const Value described = world.describe(id);
  EXPECT_EQ(member(described, "deliveries"), "1");
  EXPECT_EQ(member(described, "suppressed"), "1");
  EXPECT_EQ(member(described, "replies"), "0");
  EXPECT_EQ(member(described, "wake"),
            json_text(R"({"requested": false, "attempts": 2, "started": 1, "failed": 2,
                     "lastFailure": "still would not start"})"));
  // The hand-over times are the last hand-over row's, whatever its disposition.
  EXPECT_EQ(member(*described.find("stages"), "handedOver"), text(Value(at(8s))));
  EXPECT_EQ(member(*described.find("target"), "handlerRun"), R"("run-2")");
}

// ---- deferral ----

TEST(Lifecycle, DeferralIsTheNewestDeferredRowUnlessAHandOverFollowedIt) {
  const std::string until = at(3600s);
  const std::string full_due = fmt::format(
      R"j({{"until": "{}", "due": true, "at": "{}", "by": "app:codex", "handlerRun": "run-1", "note": "deferred until {} by app:codex (run-1)"}})j",
      until, at(5s), until);
  const std::string full_waiting = fmt::format(
      R"j({{"until": "{}", "due": false, "at": "{}", "by": "app:codex", "handlerRun": "run-1", "note": "deferred until {} by app:codex (run-1)"}})j",
      until, at(5s), until);
  const std::string note = "deferred until " + until + " by app:codex (run-1)";
  const Row deferral{"deferred", 5s, "recorded", "app:codex", "run-1", std::nullopt, note};
  const Row handoff{"handoff", 2s, "firstDelivery", "app:codex", "run-1"};
  const Row later_handoff{"handoff", 9s, "afterDefer", "app:codex", "run-1"};
  const struct {
    std::string_view name;
    std::string_view state;
    std::vector<Row> history;
    std::string deferred;
    lifecycle::MessageStage stage;
    std::string_view clause;  // what the note adds after the stage's meaning
  } cases[] = {
      {"still deferred", "deferred", {handoff, deferral}, full_waiting, lifecycle::MessageStage::Queued,
       ". Its handler deferred it until {}, and is handed it again then."},
      {"come due", "pending", {handoff, deferral}, full_due, lifecycle::MessageStage::Queued,
       ". Its handler deferred it until {}; that time has come and it is handed over again next."},
      {"deferred with no row for it", "deferred", {handoff}, R"({"until": ")" + until + R"(", "due": false})",
       lifecycle::MessageStage::Queued, ". Its handler deferred it until {}, and is handed it again then."},
      {"handed over again since", "pending", {handoff, deferral, later_handoff}, "null",
       lifecycle::MessageStage::Queued, "."},
      {"claimed", "claimed", {handoff, deferral}, "null", lifecycle::MessageStage::HandedOver,
       ". Handed over 0s ago and not accepted yet; an agent mid-turn is typed into when the turn ends, up to ten "
       "minutes."},
  };
  World world;
  world.host->add_instance(kFox, "ws1");
  for (const auto& c : cases) {
    const std::string id = world.put("codex/owl", "claude/fox");
    world.ledger(id, c.history);
    world.move(id, c.state, 5s);
    world.set(id, "available_at", until);
    const Value described = world.describe(id);
    EXPECT_EQ(member(described, "deferred"), json_text(c.deferred)) << c.name;
    EXPECT_EQ(described.find("note")->as_string(),
              std::string(lifecycle::meaning(c.stage)) + fmt::format(fmt::runtime(c.clause), until))
        << c.name;
  }
}

// ---- bounds and the note ----

TEST(Lifecycle, HandedOverAgeCountsFromTheRecordedTime) {
  const std::string handed = std::string(lifecycle::meaning(lifecycle::MessageStage::HandedOver));
  const struct {
    std::string_view name;
    bool running;
    std::chrono::seconds age;
    std::string note;
    std::string_view overdue;
  } cases[] = {
      {"700 s, running", true, 700s,
       handed + ". Handed over 700s ago and not accepted yet, which is past the ceiling for waiting out a turn — the "
                "window most likely needs a look.",
       "true"},
      {"700 s, nothing running", false, 700s,
       handed + ". Handed over 700s ago and not accepted yet, which is past the ceiling for waiting out a turn — the "
                "window most likely needs a look. Nothing is running for that address now, so its lease will be "
                "released and the message handed over again.",
       "true"},
      {"exactly the ceiling", true, 618s,
       handed + ". Handed over 618s ago and not accepted yet; an agent mid-turn is typed into when the turn ends, up "
                "to ten minutes.",
       "false"},
  };
  for (const auto& c : cases) {
    World world;
    world.host->add_instance(kFox, "ws1", c.running);
    const std::string id = world.put("codex/owl", "claude/fox");
    // Handed over late: the age still counts from the recording.
    world.ledger(id, {{"handoff", 600s, "firstDelivery", "app:claude", "run-1", "w1"}});
    world.move(id, "claimed", 600s);
    world.host->manual_clock().advance(c.age);
    const Value described = world.describe(id);
    EXPECT_EQ(member(described, "note"), text(Value(c.note))) << c.name;
    EXPECT_EQ(member(*described.find("within"), "overdue"), c.overdue) << c.name;
    EXPECT_EQ(member(*described.find("target"), "live"), c.running ? "true" : "false") << c.name;
  }
}

TEST(Lifecycle, InternalRecipientsAreAlwaysServedAndNeverOverdue) {
  for (const std::string recipient : {"system", "console", "task:t7"}) {
    World world;
    const std::string id = world.put("codex/owl", recipient);
    world.host->manual_clock().advance(3600s);
    const Value queued = world.describe(id);
    EXPECT_EQ(member(queued, "stage"), R"("recorded")") << recipient;
    EXPECT_EQ(member(*queued.find("target"), "live"), "true") << recipient;
    EXPECT_EQ(member(queued, "within"), "{}") << recipient;
    EXPECT_EQ(member(queued, "breaches"), "[]") << recipient;

    world.move(id, "failed", 10s);
    const Value failed = world.describe(id);
    EXPECT_EQ(member(failed, "breaches"),
              json_text(R"([{"kind": "terminalFailure", "measured": null, "boundMs": null, "recoverable": false,
                        "told": true,
                        "means": "settled unsuccessfully. It will not be delivered again, and nobody is going to read it unless it is sent afresh",
                        "replyExpected": {"value": false, "why": "sent by an agent without expectReply; agent-to-agent mail is one-way"}}])"))
        << recipient;
  }
}

TEST(Lifecycle, TargetIsTheRunningAgentElseTheLastHandOver) {
  const struct {
    std::string_view name;
    bool instance;
    std::optional<std::string> workspace;
    std::vector<Row> history;
    std::string target;
  } cases[] = {
      {"a running agent in a workspace", true, "ws1", {{"handoff", 1s, "firstDelivery", "app:claude", "run-3", "w9"}},
       R"({"address": "claude/fox", "windowId": "w1", "workspaceId": "ws1", "handler": "app:claude",
           "handlerRun": "run-3", "live": true})"},
      {"a running agent outside every workspace", true, std::nullopt, {},
       R"({"address": "claude/fox", "windowId": "w1", "workspaceId": null, "handler": null, "handlerRun": null,
           "live": true})"},
      {"nobody answers to it", false, std::nullopt,
       {{"handoff", 1s, "firstDelivery", "app:claude", "run-3", "w9"}},
       R"({"address": null, "windowId": "w9", "workspaceId": null, "handler": "app:claude", "handlerRun": "run-3",
           "live": false})"},
      {"nobody, never handed over", false, std::nullopt, {},
       R"({"address": null, "windowId": null, "workspaceId": null, "handler": null, "handlerRun": null,
           "live": false})"},
  };
  for (const auto& c : cases) {
    World world;
    if (c.instance) world.host->add_instance(kFox, c.workspace);
    const std::string id = world.put("codex/owl", "claude/fox");
    world.ledger(id, c.history);
    EXPECT_EQ(member(world.describe(id), "target"), json_text(c.target)) << c.name;
  }
}

TEST(Lifecycle, MessagePartIsTheStoredEvent) {
  World world;
  const std::string id = world.put("console", "claude/fox", "héllo ✓");
  world.set(id, "subject", "greeting");
  world.set(id, "expect_reply", "0");
  EXPECT_EQ(member(world.describe(id), "message"),
            json_text(R"({"from": "console", "to": "claude/fox", "subject": "greeting", "workspaceId": "ws1",
                     "replyTo": null, "dedupeKey": null, "expectReply": false, "state": "pending",
                     "bodyChars": 7, "bodyComplete": true, "bodyDelivery": "inline"})"));
  EXPECT_EQ(member(world.describe(id), "replyExpected"),
            json_text(R"j({"value": false, "why": "the sender said no answer is wanted (noReply)"})j"));
}

TEST(Lifecycle, UnreadableTimesLeaveTheirMeasurementsOut) {
  World world;
  const std::string id = world.put("claude/fox", "codex/owl");
  world.set(id, "created_at", "yesterday");
  world.ledger(id, {{"handoff", 1s, "firstDelivery"}});
  world.move(id, "claimed", 1s);
  const Value described = world.describe(id);
  EXPECT_EQ(member(described, "latency"), "{}");
  EXPECT_EQ(member(described, "within"), "{}");
  EXPECT_EQ(member(described, "note"),
            text(Value(std::string(lifecycle::meaning(lifecycle::MessageStage::HandedOver)) +
                       ". Nothing is running for that address now, so its lease will be released and the message "
                       "handed over again.")));
}

// ---- who may ask ----

TEST(Lifecycle, PartiesSeeTheirOwnMailAndOthersAreToldItDoesNotExist) {
  const struct {
    std::string_view name;
    Caller caller;
    std::string sender;
    std::string recipient;
    bool sees;
  } cases[] = {
      {"the console", Caller::Console{}, "codex/owl", "claude/fox", true},
      {"the system", Caller::System{}, "codex/owl", "claude/fox", true},
      {"a command-port client", Caller::External{}, "codex/owl", "claude/fox", true},
      {"the package of the recipient agent", Caller::Package{"claude"}, "codex/owl", "claude/fox", true},
      {"a package it was sent to", Caller::Package{"notes"}, "codex/owl", "notes", true},
      {"a package that sent it", Caller::Package{"notes"}, "notes", "claude/fox", true},
      {"another package", Caller::Package{"codex"}, "console", "claude/fox", false},
      {"the agent it was sent to", Caller::Agent{"claude", "claude/fox"}, "codex/owl", "claude/fox", true},
      {"the agent that sent it", Caller::Agent{"claude", "claude/fox"}, "claude/fox", "console", true},
      {"an agent of the package it was sent to", Caller::Agent{"notes", "notes/jay"}, "console", "notes", true},
      {"another agent", Caller::Agent{"claude", "claude/emu"}, "codex/owl", "claude/fox", false},
      {"the task that sent it", Caller::Task{"t1"}, "task:t1", "claude/fox", true},
      {"the task it was sent to", Caller::Task{"t1"}, "claude/fox", "task:t1", true},
      {"a task between two other agents", Caller::Task{"t1"}, "codex/owl", "claude/fox", false},
  };
  World world;
  world.host->add_instance(kFox, "ws1");
  for (const auto& c : cases) {
    const std::string id = world.put(c.sender, c.recipient);
    auto described = lifecycle::status(*world.host, c.caller, id);
    if (c.sees) {
      EXPECT_TRUE(described.has_value()) << c.name;
      continue;
    }
    ASSERT_FALSE(described.has_value()) << c.name;
    auto missing = lifecycle::status(*world.host, c.caller, "no-such-id");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(described.error().code, "not_found") << c.name;
    EXPECT_EQ(described.error().message, "no message " + id) << c.name;
    EXPECT_EQ(missing.error().code, "not_found");
    EXPECT_EQ(missing.error().message, "no message no-such-id");
  }
}

TEST(Lifecycle, StoreFailuresAreInternalAndAMissingStoreIsTheHostsError) {
  World world;
  const std::string id = world.put("claude/fox", "codex/owl");
  world.sql("DROP TABLE inbox_deliveries;");
  auto history = lifecycle::status(*world.host, Caller::Console{}, id);
  ASSERT_FALSE(history.has_value());
  EXPECT_EQ(history.error().code, "internal");
  EXPECT_TRUE(history.error().message.starts_with("inbox: ")) << history.error().message;
  auto view = delivery::lifecycle(*world.host, id);
  ASSERT_FALSE(view.has_value());
  EXPECT_EQ(view.error().code, "internal");
  EXPECT_TRUE(view.error().message.starts_with("inbox: ")) << view.error().message;

  world.sql("DROP TABLE inbox_events;");
  auto event = lifecycle::status(*world.host, Caller::Console{}, id);
  ASSERT_FALSE(event.has_value());
  EXPECT_EQ(event.error().code, "internal");
  EXPECT_TRUE(event.error().message.starts_with("inbox: ")) << event.error().message;

  world.host->set_store(nullptr);
  const auto expected = world.host->task_db().error();
  for (const auto& failed : {lifecycle::status(*world.host, Caller::Console{}, id), delivery::lifecycle(*world.host, id)}) {
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), expected);
  }
}

// ---- the inbox lifecycle view ----

TEST(LifecycleView, VerdictSaysHowOftenItWasHandedOverAndWhy) {
  const Row first{"handoff", 1s, "firstDelivery", "app:codex", "run-1"};
  const Row refused{"suppressed", 2s, "duplicateSuppressed", "app:codex", "run-1"};
  const Row restart{"handoff", 3s, "redeliveryAfterRestart", "app:codex", "run-2"};
  const Row deferral{"deferred", 4s};
  const Row again{"handoff", 5s, "afterDefer", "app:codex", "run-2"};
  const struct {
    std::string_view name;
    std::vector<Row> history;
    std::string_view verdict;
  } cases[] = {
      {"never", {{"posted", 0s}}, "never handed to a handler; it is waiting, or its recipient reads its own inbox"},
      {"once", {first}, "handed over exactly once"},
      {"once, then refused twice",
       {first, refused, refused},
       "handed over exactly once; 2 further handoff(s) refused because the handler already had it"},
      {"after a restart",
       {first, restart},
       "handed over 2 times — every one after the first is explicit and attributed in the history below"},
      {"after a deferral",
       {first, restart, deferral, again},
       "handed over 3 times — 1 of them because its handler deferred it and asked for it back; every one is explicit "
       "and attributed in the history below"},
  };
  World world;
  for (const auto& c : cases) {
    const std::string id = world.put("claude/fox", "codex/owl");
    world.ledger(id, c.history);
    auto view = delivery::lifecycle(*world.host, id);
    ASSERT_TRUE(view.has_value()) << c.name << ": " << view.error().debug_string();
    EXPECT_EQ(member(*view, "verdict"), text(Value(c.verdict))) << c.name;
  }
}

TEST(LifecycleView, StoreLifecycleWithTheDescriptionsStageTimingAndHolder) {
  World world;
  world.host->manual_clock().advance(30s);
  const std::string id = world.put("claude/fox", "codex/owl");
  world.ledger(id, {{"handoff", 31s, "firstDelivery", "app:codex", "run-1"}});
  world.move(id, "claimed", 31s);
  world.host->set_owed(id, "codex/owl");
  world.host->manual_clock().advance(4s);

  auto unheld = delivery::lifecycle(*world.host, id);
  ASSERT_TRUE(unheld.has_value()) << unheld.error().debug_string();
  std::vector<std::string> keys;
  for (const auto& [key, value] : unheld->as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"event", "history", "deliveries", "suppressed", "replies", "stage",
                                            "accepted", "means", "latency", "within", "deferred", "verdict",
                                            "outstanding", "thread"}));
  EXPECT_EQ(member(*unheld->find("event"), "id"), text(Value(id)));
  ASSERT_EQ(unheld->find("history")->as_array().size(), 1u);
  EXPECT_EQ(member(unheld->find("history")->as_array()[0], "handlerRun"), R"("run-1")");
  EXPECT_EQ(member(*unheld, "deliveries"), "1");
  EXPECT_EQ(member(*unheld, "stage"), R"("handedOver")");
  EXPECT_EQ(member(*unheld, "latency"), json_text(R"({"recordedToHandoffMs": 1000, "ageMs": 4000})"));
  EXPECT_EQ(member(*unheld, "within"), json_text(R"({"handoff": true, "overdue": false})"));
  EXPECT_EQ(member(*unheld, "deferred"), "null");
  EXPECT_EQ(member(*unheld, "outstanding"), "false") << "an owed answer is not a holder";
  EXPECT_EQ(member(*unheld, "thread"),
            json_text(R"({"root": ")" + id +
                      R"(", "sent": 1, "cap": 64, "extended": 0, "grants": 0, "allowance": 64, "exhausted": false})"));

  delivery::hold(*world.host, Value(orvex_json::Object{{"id", id}}), "app:codex", "run-1", std::nullopt);
  EXPECT_EQ(member(*delivery::lifecycle(*world.host, id), "outstanding"), "true");

  auto missing = delivery::lifecycle(*world.host, "no-such-id");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "not_found");
  EXPECT_EQ(missing.error().message, "no inbox event no-such-id");
}

// ---- breaches ----

TEST(Breach, ClassifiesEachBoundStrictly) {
  using enum lifecycle::MessageStage;
  using lifecycle::Latency;
  const auto expects = orvex_wm_types::reply_expected::decide("console", std::nullopt);
  const auto one_way = orvex_wm_types::reply_expected::decide("codex/owl", std::nullopt);
  const struct {
    std::string_view name;
    lifecycle::MessageStage stage;
    Latency latency;
    bool internal;
    bool receipted;
    orvex_wm_types::reply_expected::Expectation expectation;
    std::string found;  // kind:measured:bound, "-" for none
  } cases[] = {
      {"nothing slow", Accepted, {.recorded_to_handoff_ms = 1000, .wake_ms = 90'000, .handoff_to_acceptance_ms = 10'000},
       false, true, one_way, ""},
      {"hand-over 1001", Queued, {.recorded_to_handoff_ms = 1001}, false, false, one_way, "handoff:1001:1000"},
      {"wake 90001", WakeStarted, {.wake_ms = 90'001}, false, false, one_way, "wake:90001:90000"},
      {"wake failed", WakeFailed, {.age_ms = 5000}, false, false, one_way, "wake:5000:-"},
      {"wake failed without an age", WakeFailed, {}, false, false, one_way, "wake:-:-"},
      {"acceptance 700000", Accepted, {.handoff_to_acceptance_ms = 700'000}, false, true, one_way,
       "acceptance:700000:10000 acceptanceCeiling:700000:618000"},
      {"acceptance 10001", Accepted, {.handoff_to_acceptance_ms = 10'001}, false, true, one_way,
       "acceptance:10001:10000"},
      {"acceptance inferred from the settlement", Accepted, {.handoff_to_acceptance_ms = 700'000}, false, false,
       one_way, ""},
      {"handed over 11 minutes", HandedOver, {.age_ms = 660'000}, false, false, one_way,
       "acceptanceCeiling:660000:618000"},
      {"accepted, old, not the ceiling", Accepted, {.age_ms = 660'000}, false, true, one_way, ""},
      {"an answer late while processing", Processing, {.age_ms = 1'800'001}, false, false, expects,
       "reply:1800001:1800000"},
      {"an answer exactly on time", Processing, {.age_ms = 1'800'000}, false, false, expects, ""},
      {"answered late", Replied, {.total_to_reply_ms = 1'800'001}, false, false, expects, "reply:1800001:1800000"},
      {"no answer expected", Processing, {.age_ms = 99'000'000}, false, false, one_way, ""},
      {"not yet accepted: the ceiling, not the reply", HandedOver, {.age_ms = 2'000'000}, false, false, expects,
       "acceptanceCeiling:2000000:618000"},
      {"failed", Failed, {.recorded_to_handoff_ms = 5000}, false, false, one_way, "terminalFailure:-:- handoff:5000:1000"},
      {"internal, failed", Failed, {.recorded_to_handoff_ms = 5000}, true, false, one_way, "terminalFailure:-:-"},
      {"internal, old", Queued, {.recorded_to_handoff_ms = 5000, .age_ms = 99'000'000}, true, false, expects, ""},
  };
  for (const auto& c : cases) {
    std::string found;
    for (const auto& f : orvex_delivery::breach::classify(c.stage, c.latency, c.internal, c.receipted, c.expectation)) {
      const auto part = [](const std::optional<std::int64_t>& ms) { return ms ? std::to_string(*ms) : "-"; };
      found += fmt::format("{}{}:{}:{}", found.empty() ? "" : " ", orvex_delivery::breach::name(f.kind),
                           part(f.measured), part(f.bound));
      EXPECT_EQ(f.expectation, c.expectation) << c.name;
    }
    EXPECT_EQ(found, c.found) << c.name;
  }
}

TEST(Breach, FindingJsonSaysWhetherItIsToldAndRecoverable) {
  namespace breach = orvex_delivery::breach;
  const auto expects = orvex_wm_types::reply_expected::decide("system", std::nullopt);
  const struct {
    breach::Kind kind;
    std::string_view told;
  } cases[] = {{breach::Kind::Handoff, "false"},          {breach::Kind::Wake, "true"},
               {breach::Kind::Acceptance, "false"},       {breach::Kind::AcceptanceCeiling, "true"},
               {breach::Kind::Reply, "true"},             {breach::Kind::TerminalFailure, "true"}};
  for (const auto& c : cases) {
    const Value json = breach::Found{.measured = 5, .bound = 4, .expectation = expects, .kind = c.kind}.to_json();
    EXPECT_EQ(member(json, "told"), c.told) << breach::name(c.kind);
    EXPECT_EQ(member(json, "recoverable"), c.kind == breach::Kind::TerminalFailure ? "false" : "true");
  }
  EXPECT_EQ(text(breach::Found{.measured = 1'900'000, .bound = breach::kReplyMs, .expectation = expects,
                               .kind = breach::Kind::Reply}
                     .to_json()),
            json_text(R"({"kind": "reply", "measured": 1900000, "boundMs": 1800000, "recoverable": true, "told": true,
                     "means": "taken into the agent's conversation and unanswered for longer than delivery itself would hold a message. The agent may still be working; nothing has told whoever asked",
                     "replyExpected": {"value": true, "why": "sent by the assistant without saying; its messages expect an answer"}})"));
}

}  // namespace
