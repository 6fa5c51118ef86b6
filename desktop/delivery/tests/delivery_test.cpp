#include "desktop/delivery/delivery.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "libs/execution/rurodi-inbox/inbox.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"
#include "desktop/inbox/testing/fake_inbox_host.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "libs/testing/sqlite_cli.h"

namespace {

namespace delivery = orvex_delivery::delivery;
using namespace std::chrono_literals;
using orvex_delivery::Disposition;
using orvex_json::Value;
using orvex_testing::json;
using rurodi_inbox::inbox::InboxState;

const orvex_agents::Instance kOwl{.name = "codex/owl", .agent = "owl", .package_id = "codex", .window_id = "w2"};

// A fake host over a real task database in a folder of its own.
struct World {
  orvex_testing::TempDir dir;
  std::filesystem::path db = dir.path() / "tasks.db";
  std::shared_ptr<orvex_testing::FakeInboxHost> host = orvex_testing::FakeInboxHost::make();
  std::shared_ptr<rurodi::store::Store> store = host->open_store(db);

  // Posts a pending message; answers its JSON form.
  Value post(std::string sender, std::string recipient) {
    rurodi_inbox::inbox::NewInboxEvent event;
    event.kind = "message";
    event.workspace_id = "ws1";
    event.sender = std::move(sender);
    event.recipient = std::move(recipient);
    event.body = "look at the build";
    rurodi_inbox::store::inbox::InboxStore inbox(store->db());
    auto posted = inbox.post_inbox_event_recorded(
        event, [](const rurodi_inbox::inbox::InboxEvent&, bool) -> std::optional<orvex_delivery::NewDelivery> {
          return std::nullopt;
        });
    if (!posted) throw std::runtime_error(posted.error().to_string());
    return orvex_json::to_value(posted->event);
  }

  // The event as the store has it now.
  rurodi_inbox::inbox::InboxEvent stored(std::string_view id) const {
    auto event = store->inbox_event(id);
    if (!event || !event->has_value()) throw std::runtime_error("no event " + std::string(id));
    return **event;
  }

  void sql(const std::string& text) const { orvex_testing::sqlite3_run(db, text); }

  // Appends a ledger row as an earlier run of the program left it.
  void ledger(std::string_view id, std::string_view stage, std::string_view disposition,
              std::optional<std::string_view> run = std::nullopt) const {
    sql(fmt::format(
        "INSERT INTO inbox_deliveries (event_id, at, stage, disposition, handler, handler_run) VALUES "
        "('{}', '2025-12-31T23:00:00+00:00', '{}', '{}', 'app:codex', {});",
        id, stage, disposition, run ? fmt::format("'{}'", *run) : "NULL"));
  }

  // The event's ledger rows, one "stage|disposition|handler|run|note" line each, in order.
  std::string rows(std::string_view id) const {
    return orvex_testing::sqlite3_run(
        db, fmt::format("SELECT stage, disposition, handler, handler_run, note FROM inbox_deliveries "
                        "WHERE event_id = '{}' ORDER BY seq;",
                        id));
  }

  std::string column(std::string_view id, std::string_view name) const {
    std::string value =
        orvex_testing::sqlite3_run(db, fmt::format("SELECT {} FROM inbox_events WHERE id = '{}';", name, id));
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
};

std::string id_of(const Value& event) { return event.find("id")->as_string(); }

std::string text_of(const delivery::Decision& decision) {
  if (const auto* disposition = std::get_if<Disposition>(&decision)) return std::string(disposition->word());
  return orvex_json::to_string(std::get<delivery::Held>(decision).to_value());
}

// ---- holders ----

TEST(Deliveries, HoldReplaceReleaseAndStopTrackHoldersByRun) {
  World world;
  const Value a = world.post("claude/fox", "codex/owl");
  const Value b = world.post("claude/fox", "codex/owl");
  const Value c = world.post("claude/fox", "codex/owl");
  auto& state = world.host->delivery_state();

  delivery::hold(*world.host, a, "app:codex", "run-1", std::string("w2"));
  delivery::hold(*world.host, b, "app:codex", "run-1", std::nullopt);
  world.host->manual_clock().advance(5s);
  delivery::hold(*world.host, c, "app:codex", "run-2", std::nullopt);
  delivery::hold(*world.host, json(R"({"sender": "claude/fox"})"), "app:codex", "run-9", std::nullopt);

  EXPECT_EQ(state.held(), 3u);
  EXPECT_TRUE(state.runs.contains("run-1"));
  EXPECT_TRUE(state.runs.contains("run-2"));
  EXPECT_FALSE(state.runs.contains("run-9")) << "an event without an id is passed over";
  EXPECT_EQ(state.deliveries.holder(id_of(a)),
            (delivery::Holder{.handler = "app:codex",
                              .run = "run-1",
                              .window = "w2",
                              .since = world.host->manual_clock().steady_now() - 5s}));

  // A second hold replaces the first.
  delivery::hold(*world.host, a, "app:codex", "run-2", std::nullopt);
  EXPECT_EQ(state.deliveries.holder(id_of(a))->run, "run-2");

  EXPECT_EQ(state.deliveries.handler_stopped("run-2"), 2u);
  EXPECT_EQ(state.deliveries.handler_stopped("run-2"), 0u);
  ASSERT_EQ(state.deliveries.snapshot().size(), 1u);
  EXPECT_EQ(state.deliveries.snapshot()[0].first, id_of(b));
  state.deliveries.release(id_of(b));
  state.deliveries.release(id_of(b));
  EXPECT_EQ(state.held(), 0u);
  EXPECT_TRUE(state.runs.contains("run-2")) << "the runs set only grows";
  EXPECT_EQ(delivery::run_of(42), "run-42");
}

TEST(Held, ReadsTheOtherHandlerOnlyWithItsRun) {
  const delivery::Held asking{};
  const delivery::Held other{.kind = delivery::Held::Kind::ByAnotherLiveHandler, .run = "run-2"};
  EXPECT_EQ(orvex_json::to_string(asking.to_value()), R"({"held":"byTheHandlerAsking"})");
  EXPECT_EQ(orvex_json::to_string(other.to_value()), R"({"held":"byAnotherLiveHandler","run":"run-2"})");

  const struct {
    std::string_view value;
    delivery::Held held;
  } cases[] = {
      {R"({"held": "byAnotherLiveHandler", "run": "run-2"})", other},
      {R"({"held": "byAnotherLiveHandler"})", asking},
      {R"({"held": "byAnotherLiveHandler", "run": 2})", asking},
      {R"({"held": "ByAnotherLiveHandler", "run": "run-2"})", asking},
      {R"({"held": "byTheHandlerAsking", "run": "run-2"})", asking},
      {R"("byAnotherLiveHandler")", asking},
      {"null", asking},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(delivery::Held::from_value(json(c.value)), c.held) << c.value;
  }
}

// ---- classing a hand-over ----

TEST(Decide, ClassesEachHandOverFromTheHolderTheHistoryAndTheWait) {
  struct Row {
    std::string_view stage;
    std::string_view disposition;
    std::optional<std::string_view> run;
  };
  const struct {
    std::string_view name;
    std::optional<std::string> holder;  // the run holding it in memory
    std::vector<Row> history;           // oldest first
    std::vector<std::string> runs;      // runs that held something since start-up
    std::set<std::string> live;
    std::string asking;
    std::chrono::milliseconds age;
    std::string expected;
  } cases[] = {
      {"held by the run asking", "run-1", {}, {}, {"run-1"}, "run-1", 0ms, R"({"held":"byTheHandlerAsking"})"},
      {"held by another live run",
       "run-1",
       {},
       {},
       {"run-1", "run-2"},
       "run-2",
       0ms,
       R"({"held":"byAnotherLiveHandler","run":"run-1"})"},
      {"held by a run that stopped", "run-1", {}, {}, {"run-2"}, "run-2", 0ms, "redeliveryAfterRestart"},
      {"let go by a live run",
       std::nullopt,
       {{"posted", "recorded", std::nullopt}, {"handoff", "firstDelivery", "run-1"}},
       {"run-1"},
       {"run-1"},
       "run-2",
       0ms,
       "redeliveryAfterFailure"},
      {"let go by the run asking again, no longer live",
       std::nullopt,
       {{"handoff", "firstDelivery", "run-1"}},
       {"run-1"},
       {},
       "run-1",
       0ms,
       "redeliveryAfterFailure"},
      {"handed over before this program started",
       std::nullopt,
       {{"handoff", "firstDelivery", "run-1"}},
       {},
       {"run-1"},
       "run-2",
       0ms,
       "redeliveryAfterRestart"},
      {"the newest giving hand-over decides",
       std::nullopt,
       {{"handoff", "firstDelivery", "run-1"},
        {"handoff", "redeliveryAfterRestart", "run-3"},
        {"handoff", "duplicateSuppressed", "run-1"},
        {"renewed", "recorded", "run-1"}},
       {"run-1"},
       {"run-1"},
       "run-2",
       0ms,
       "redeliveryAfterRestart"},
      {"a hand-over without a run counts as gone",
       std::nullopt,
       {{"handoff", "firstDelivery", std::nullopt}},
       {"run-1"},
       {"run-1"},
       "run-1",
       0ms,
       "redeliveryAfterRestart"},
      {"deferred after a hand-over",
       std::nullopt,
       {{"handoff", "firstDelivery", "run-1"}, {"deferred", "recorded", "run-1"}},
       {"run-1"},
       {"run-1"},
       "run-1",
       0ms,
       "afterDefer"},
      {"deferred before any hand-over",
       std::nullopt,
       {{"posted", "recorded", std::nullopt}, {"deferred", "recorded", std::nullopt}},
       {},
       {},
       "run-1",
       0ms,
       "firstDelivery"},
      {"deferred before any hand-over, long ago",
       std::nullopt,
       {{"deferred", "recorded", std::nullopt}},
       {},
       {},
       "run-1",
       400'000ms,
       "historicalReplay"},
      {"never handed, exactly five minutes old", std::nullopt, {}, {}, {}, "run-1", 300'000ms, "firstDelivery"},
      {"never handed, older than five minutes", std::nullopt, {}, {}, {}, "run-1", 300'001ms, "historicalReplay"},
  };
  for (const auto& c : cases) {
    World world;
    const Value event = world.post("claude/fox", "codex/owl");
    const std::string id = id_of(event);
    for (const Row& row : c.history) world.ledger(id, row.stage, row.disposition, row.run);
    auto& state = world.host->delivery_state();
    for (const std::string& run : c.runs) state.runs.add(run);
    if (c.holder) delivery::hold(*world.host, event, "app:codex", *c.holder, std::nullopt);
    world.host->set_live_runs(c.live);
    world.host->manual_clock().advance(c.age);

    EXPECT_EQ(text_of(delivery::decide(*world.host, event, c.asking)), c.expected) << c.name;
  }
}

TEST(Decide, AnEventWithoutAnIdIsAFirstDelivery) {
  World world;
  EXPECT_EQ(text_of(delivery::decide(*world.host, json(R"({"createdAt": "2020-01-01T00:00:00Z"})"), "run-1")),
            "firstDelivery");
}

TEST(WaitedMs, CountsFromTheCreationInstant) {
  World world;
  world.host->manual_clock().advance(1500ms);
  EXPECT_EQ(delivery::waited_ms(*world.host, json(R"({"createdAt": "2026-01-01T00:00:00.25Z"})")), 1250);
  EXPECT_EQ(delivery::waited_ms(*world.host, json(R"({"createdAt": "2026-01-01T01:00:00+01:00"})")), 1500);
  EXPECT_EQ(delivery::waited_ms(*world.host, json(R"({"createdAt": "2026-01-01T00:01:00Z"})")), 0);
  EXPECT_EQ(delivery::waited_ms(*world.host, json(R"({"createdAt": "soon"})")), std::nullopt);
  EXPECT_EQ(delivery::waited_ms(*world.host, json(R"({"id": "e1"})")), std::nullopt);
}

// ---- rows ----

TEST(Rows, HandOverNotesSayWhyItWasGiven) {
  World world;
  const Value event = json(R"({"id": "e1", "workspaceId": "ws1", "attempts": 2,
                               "createdAt": "2025-12-31T23:59:58+00:00"})");
  const struct {
    Disposition disposition;
    std::string_view note;
  } cases[] = {
      {Disposition::FirstDelivery, "handed to app:codex (run-1)"},
      {Disposition::AfterDefer, "handed to app:codex (run-1) again: the deferral it asked for came due"},
      {Disposition::HistoricalReplay,
       "handed to app:codex (run-1) after waiting far longer than delivery takes — a backlog surfacing, not a "
       "fresh instruction"},
      {Disposition::RedeliveryAfterRestart, "handed to app:codex (run-1) again: redeliveryAfterRestart"},
      {Disposition::RedeliveryAfterFailure, "handed to app:codex (run-1) again: redeliveryAfterFailure"},
  };
  for (const auto& c : cases) {
    const auto row = delivery::handoff_entry(*world.host, event, "app:codex", "run-1", std::string("w2"), c.disposition);
    ASSERT_TRUE(row) << c.note;
    EXPECT_EQ(*row, (orvex_delivery::NewDelivery{.event_id = "e1",
                                                 .stage = orvex_delivery::DeliveryStage::Handoff,
                                                 .disposition = c.disposition,
                                                 .handler = "app:codex",
                                                 .handler_run = "run-1",
                                                 .window_id = "w2",
                                                 .workspace_id = "ws1",
                                                 .attempt = 2,
                                                 .waited_ms = 2000,
                                                 .note = std::string(c.note)}));
  }
  EXPECT_EQ(delivery::handoff_entry(*world.host, json(R"({"attempts": 1})"), "app:codex", "run-1", std::nullopt,
                                    Disposition::FirstDelivery),
            std::nullopt);
}

TEST(Rows, PostedEntryTellsANewMessageFromAFoldedRepeat) {
  const Value event = json(R"({"id": "e1", "sender": "claude/fox", "recipient": "codex/owl", "workspaceId": "ws1"})");
  const auto created = delivery::posted_entry(event, true);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->disposition, Disposition::Recorded);
  EXPECT_EQ(created->workspace_id, "ws1");
  EXPECT_EQ(created->note, "claude/fox → codex/owl: recorded");
  const auto folded = delivery::posted_entry(json(R"({"id": "e1", "workspaceId": 3})"), false);
  ASSERT_TRUE(folded);
  EXPECT_EQ(folded->disposition, Disposition::DuplicateCreationSuppressed);
  EXPECT_EQ(folded->workspace_id, std::nullopt);
  EXPECT_EQ(folded->note,
            "somebody → somebody: a repeat of this dedupe key folded onto the message already held; no second "
            "message was created");
  EXPECT_EQ(delivery::posted_entry(json(R"({"sender": "claude/fox"})"), true), std::nullopt);
}

TEST(Rows, RefusedHandOversAreRecordedWithTheirReason) {
  World world;
  const Value event = world.post("claude/fox", "codex/owl");
  const std::string id = id_of(event);
  delivery::suppressed(*world.host, event, "app:codex", "run-1", std::string("w2"), delivery::Held{});
  delivery::suppressed(*world.host, event, "app:codex", "run-2", std::nullopt,
                       delivery::Held{.kind = delivery::Held::Kind::ByAnotherLiveHandler, .run = "run-1"});
  delivery::suppressed(*world.host, json(R"({"sender": "x"})"), "app:codex", "run-2", std::nullopt, delivery::Held{});
  EXPECT_EQ(world.rows(id),
            "suppressed|duplicateSuppressed|app:codex|run-1|app:codex (run-1) for w2 was refused a second handoff: "
            "handed over already and not settled yet\n"
            "suppressed|duplicateSuppressed|app:codex|run-2|app:codex (run-2) was refused a second handoff: run-1 "
            "is a different isolate of this package, it is still running, and it already has this — the handler "
            "identity changed, the agent did not\n");
  EXPECT_EQ(orvex_testing::sqlite3_run(world.db, "SELECT count(*) FROM inbox_deliveries;"), "2\n");
}

TEST(Rows, DeferralNamesItsHolderWhenHeld) {
  World world;
  const Value held = world.post("claude/fox", "codex/owl");
  const Value loose = world.post("claude/fox", "codex/owl");
  delivery::hold(*world.host, held, "app:codex", "run-1", std::string("w2"));
  world.sql(fmt::format("UPDATE inbox_events SET owner = 'app:codex', attempts = 2 WHERE id = '{}';", id_of(loose)));

  const auto by_holder = delivery::deferral_entry(*world.host, world.stored(id_of(held)), "2026-01-01T01:00:00Z");
  EXPECT_EQ(by_holder.handler, "app:codex");
  EXPECT_EQ(by_holder.handler_run, "run-1");
  EXPECT_EQ(by_holder.window_id, "w2");
  EXPECT_EQ(by_holder.workspace_id, "ws1");
  EXPECT_EQ(by_holder.note, "deferred until 2026-01-01T01:00:00Z by app:codex (run-1)");

  const auto by_owner = delivery::deferral_entry(*world.host, world.stored(id_of(loose)), "2026-01-01T01:00:00Z");
  EXPECT_EQ(by_owner.stage, orvex_delivery::DeliveryStage::Deferred);
  EXPECT_EQ(by_owner.handler, "app:codex");
  EXPECT_EQ(by_owner.handler_run, std::nullopt);
  EXPECT_EQ(by_owner.window_id, std::nullopt);
  EXPECT_EQ(by_owner.attempt, 2);
  EXPECT_EQ(by_owner.note, "deferred until 2026-01-01T01:00:00Z");
}

TEST(Record, AStoreErrorIsLoggedAndTheCallerGoesOn) {
  World world;
  world.sql("DROP TABLE inbox_deliveries;");
  ::testing::internal::CaptureStderr();
  delivery::record(*world.host, orvex_delivery::NewDelivery{.event_id = "e1", .note = "x"});
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(said.starts_with("[orvex-desktop] delivery ledger: ")) << said;
  EXPECT_NE(said.find("inbox_deliveries"), std::string::npos) << said;
}

// ---- keeping leases alive ----

TEST(RenewOutstanding, KeepsLiveHoldersForHalfAnHourAndLetsGoOfTheRest) {
  const struct {
    std::string_view name;
    std::chrono::seconds age;
    bool live;
    bool inbox_renews;
    std::uint64_t renewed;
    bool still_held;
    std::string row;
  } cases[] = {
      {"still working", 1800s, true, true, 1, true,
       "renewed|recorded|app:codex|run-1|lease extended: app:codex (run-1) is still working on this, 1800s in\n"},
      {"held too long", 1801s, true, true, 0, false,
       "renewed|redeliveryAfterFailure|app:codex|run-1|app:codex (run-1) has held this for 1801s without settling "
       "it; the lease is no longer being kept alive\n"},
      {"run stopped", 10s, false, true, 0, false,
       "renewed|redeliveryAfterRestart|app:codex|run-1|app:codex (run-1) is no longer running; its lease is left to "
       "expire and the event will be handed over again\n"},
      {"inbox refused the renewal", 10s, true, false, 0, false, ""},
  };
  for (const auto& c : cases) {
    World world;
    const Value event = world.post("claude/fox", "codex/owl");
    const std::string id = id_of(event);
    world.host->set_live_runs(c.live ? std::set<std::string>{"run-1"} : std::set<std::string>{});
    std::vector<std::pair<std::string, std::string>> asked;
    world.host->set_inbox_renew([&](std::string_view handler, std::string_view event_id) {
      asked.emplace_back(handler, event_id);
      return c.inbox_renews;
    });
    delivery::hold(*world.host, event, "app:codex", "run-1", std::nullopt);
    world.host->manual_clock().advance(c.age);

    EXPECT_EQ(delivery::renew_outstanding(*world.host), c.renewed) << c.name;
    EXPECT_EQ(world.host->delivery_state().deliveries.holder(id).has_value(), c.still_held) << c.name;
    EXPECT_EQ(world.rows(id), c.row) << c.name;
    if (c.live && c.age <= 1800s) {
      EXPECT_EQ(asked, (decltype(asked){{"app:codex", id}})) << c.name;
    }
  }
}

TEST(RenewOutstanding, RenewsTheLeaseInTheStore) {
  World world;
  const Value event = world.post("claude/fox", "codex/owl");
  world.host->set_live_runs({"run-1"});
  delivery::hold(*world.host, event, "app:codex", "run-1", std::nullopt);
  EXPECT_EQ(delivery::renew_outstanding(*world.host), 1u);
  EXPECT_EQ(world.column(id_of(event), "owner"), "app:codex");
}

// ---- settling ----

TEST(Settled, DoneWithoutAReplyRecordsAcceptanceThenSettlement) {
  const struct {
    std::string_view outcome;  // JSON
    std::string_view accepted;
  } cases[] = {
      {R"("fixed the build")", "taken into the agent's conversation: fixed the build"},
      {R"("")", "taken into the agent's conversation; the answer is still owed"},
      {"null", "taken into the agent's conversation; the answer is still owed"},
  };
  for (const auto& c : cases) {
    World world;
    Value event = world.post("claude/fox", "codex/owl");
    const std::string id = id_of(event);
    delivery::hold(*world.host, event, "app:codex", "run-1", std::string("w2"));
    event.as_object().set("state", "done");
    event.as_object().set("outcome", json(c.outcome));

    delivery::settled(*world.host, event);
    EXPECT_EQ(world.rows(id), fmt::format("accepted|recorded|app:codex|run-1|{}\nsettled|recorded|||settled done\n",
                                          c.accepted))
        << c.outcome;
    EXPECT_EQ(world.host->delivery_state().held(), 0u);
    EXPECT_TRUE(world.host->forgotten_awaiting().empty());
    EXPECT_TRUE(world.host->unsuccessful_mail().empty());
  }
}

TEST(Settled, DoneWithAReplyOnRecordIsOnlySettled) {
  World world;
  Value event = world.post("claude/fox", "codex/owl");
  const std::string id = id_of(event);
  world.ledger(id, "replied", "recorded");
  event.as_object().set("state", "done");
  delivery::settled(*world.host, event);
  EXPECT_EQ(world.rows(id),
            "replied|recorded|app:codex||\n"
            "settled|recorded|||settled done because it was answered: the reply is the settlement. Nothing receipted "
            "the acceptance, so no acceptance stage is invented for it — the answer is the evidence it was read, and "
            "its time is the only honest one there is\n");
}

TEST(Settled, FailedOrDroppedMailIsForgottenAndReported) {
  for (const std::string state : {"failed", "dropped"}) {
    World world;
    Value event = world.post("claude/fox", "codex/owl");
    const std::string id = id_of(event);
    world.host->set_owed(id, "codex/owl");
    event.as_object().set("state", state);
    delivery::settled(*world.host, event);
    EXPECT_EQ(world.rows(id), "settled|recorded|||settled " + state + "\n");
    EXPECT_EQ(world.host->forgotten_awaiting(), std::vector<std::string>{id}) << state;
    EXPECT_EQ(world.host->unsuccessful_mail(), (std::vector<std::pair<std::string, std::string>>{{id, state}}));
    EXPECT_EQ(world.host->continuity(), (std::vector<std::pair<std::string, std::string>>{{"codex/owl", id}}));
  }
}

TEST(Settled, TellsTheContinuityOfTheAgentThatOwesOrReceivedIt) {
  World world;
  world.host->add_instance(kOwl, "ws1");
  const Value owed = world.post("claude/fox", "someone/else");
  const Value resolved = world.post("claude/fox", "codex/owl");
  const Value nobody = world.post("claude/fox", "gone/agent");
  Value without_state = world.post("claude/fox", "gone/agent");
  world.host->set_owed(id_of(owed), "claude/bee");
  for (const Value* event : {&owed, &resolved, &nobody}) delivery::settled(*world.host, *event);
  without_state.as_object().erase("state");
  delivery::settled(*world.host, without_state);

  EXPECT_EQ(world.host->continuity(), (std::vector<std::pair<std::string, std::string>>{
                                          {"claude/bee", id_of(owed)}, {"codex/owl", id_of(resolved)}}));
  EXPECT_EQ(world.rows(id_of(nobody)), "settled|recorded|||settled pending\n");
  EXPECT_EQ(world.rows(id_of(without_state)), "settled|recorded|||settled settled\n");
}

// ---- replies ----

TEST(Replied, TheRightPartysAnswerSettlesTheMessage) {
  const struct {
    std::string_view name;
    std::string answered_recipient;
    std::string reply_sender;
    std::string reply_recipient;
    bool settles;
  } cases[] = {
      {"the recipient answers the sender", "codex/owl", "codex/owl", "claude/fox", true},
      {"the recipient's agent name answers", "owl", "codex/owl", "claude/fox", true},
      {"a third party answers", "codex/owl", "gemini/bee", "claude/fox", false},
      {"the answer goes to somebody else", "codex/owl", "codex/owl", "gemini/bee", false},
  };
  for (const auto& c : cases) {
    World world;
    world.host->add_instance(kOwl, "ws1");
    const std::string id = id_of(world.post("claude/fox", c.answered_recipient));
    const Value reply = world.post(c.reply_sender, c.reply_recipient);
    const std::string reply_id = id_of(reply);

    delivery::replied(*world.host, id, reply);
    EXPECT_EQ(world.rows(id), fmt::format("replied|recorded|||{} answered this with {}\n", c.reply_sender, reply_id))
        << c.name;
    EXPECT_EQ(world.column(id, "state"), c.settles ? "done" : "pending") << c.name;
    EXPECT_EQ(world.column(id, "outcome"), c.settles ? fmt::format("answered by {} in {}", c.reply_sender, reply_id) : "")
        << c.name;
    EXPECT_EQ(world.host->forgotten_awaiting(), c.settles ? std::vector<std::string>{id} : std::vector<std::string>{})
        << c.name;
  }
}

TEST(Replied, ASettledMessageIsNotSettledAgain) {
  World world;
  const std::string id = id_of(world.post("claude/fox", "codex/owl"));
  world.sql(fmt::format("UPDATE inbox_events SET state = 'failed' WHERE id = '{}';", id));
  bool asked = false;
  world.host->set_inbox_settle([&](auto, auto, auto, auto) -> std::expected<Value, orvex_wm_types::error::ApiError> {
    asked = true;
    return Value();
  });
  delivery::replied(*world.host, id, json(R"({"id": "r1", "recipient": "claude/fox"})"));
  EXPECT_EQ(world.rows(id), "replied|recorded|||somebody answered this with r1\n");
  EXPECT_FALSE(asked);
}

// ---- start-up housekeeping ----

// Records what was asked of the inbox's settlement and carries it out on the store.
void record_settlements(World& world, std::vector<std::vector<std::optional<std::string>>>& asked) {
  world.host->set_inbox_settle([&world, &asked](std::string_view id, std::string_view state,
                                                std::optional<std::string> outcome,
                                                std::optional<std::string> reason)
                                   -> std::expected<Value, orvex_wm_types::error::ApiError> {
    asked.push_back({std::string(id), std::string(state), outcome, reason});
    auto settled = world.store->settle_inbox_event(id, *InboxState::parse(state), outcome, std::nullopt);
    return orvex_json::to_value(**settled);
  });
}

TEST(RetireStaleBacklog, SetsAsideMailToAgentsOlderThanADayByInstant) {
  World world;
  std::vector<std::vector<std::optional<std::string>>> asked;
  record_settlements(world, asked);
  const struct {
    std::string recipient;
    std::string created_at;
    bool set_aside;
  } cases[] = {
      {"codex/owl", "2026-01-01T23:00:00+00:00", true},   // 25 hours
      {"codex/owl", "2026-01-02T01:00:00+00:00", false},  // 23 hours
      {"codex/owl", "2026-01-02T01:00:00+05:00", true},   // 28 hours, though its text sorts after the cut-off
      {"codex/owl", "2026-01-01T23:00:00-05:00", false},  // 20 hours, though its text sorts before it
      {"codex/owl", "yesterday", false},
      {"system", "2025-12-01T00:00:00+00:00", false},
      {"console", "2025-12-01T00:00:00+00:00", false},
      {"task:t1", "2025-12-01T00:00:00+00:00", false},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    ids.push_back(id_of(world.post("claude/fox", c.recipient)));
    world.sql(fmt::format("UPDATE inbox_events SET created_at = '{}' WHERE id = '{}';", c.created_at, ids.back()));
  }
  world.host->manual_clock().advance(48h);  // now 2026-01-03T00:00:00Z

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(delivery::retire_stale_backlog(*world.host), 2u);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[orvex-desktop] inbox: set aside 2 message(s) waiting over 24h — wm.inbox.list({ state: \"dropped\" }) "
            "has them\n");

  const std::string reason =
      "waited more than 24h without being delivered; set aside rather than typed into a session it is no longer "
      "about";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(world.column(ids[i], "state"), c.set_aside ? "dropped" : "pending") << c.created_at;
    EXPECT_EQ(world.rows(ids[i]),
              c.set_aside ? fmt::format("settled|historicalReplay|||claude/fox → {}: waiting since {}, set aside "
                                        "instead of delivered\n",
                                        c.recipient, c.created_at)
                          : "")
        << c.created_at;
  }
  std::vector<std::vector<std::optional<std::string>>> expected{{ids[0], "dropped", reason, std::nullopt},
                                                                 {ids[2], "dropped", reason, std::nullopt}};
  std::ranges::sort(asked);  // the listing's order is the store's
  std::ranges::sort(expected);
  EXPECT_EQ(asked, expected);
}

TEST(RetireReplayedBacklog, SetsAsideMailHandedOverThreeTimes) {
  World world;
  std::vector<std::vector<std::optional<std::string>>> asked;
  record_settlements(world, asked);
  const struct {
    std::string recipient;
    int handoffs;
    bool set_aside;
  } cases[] = {
      {"codex/owl", 3, true}, {"codex/owl", 2, false}, {"system", 5, false},
      {"console", 5, false},  {"task:t1", 5, false},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    ids.push_back(id_of(world.post("claude/fox", c.recipient)));
    for (int i = 0; i < c.handoffs; ++i) world.ledger(ids.back(), "handoff", "redeliveryAfterRestart", "run-1");
    world.ledger(ids.back(), "handoff", "duplicateSuppressed", "run-1");  // not a hand-over
  }

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(delivery::retire_replayed_backlog(*world.host), 1u);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[orvex-desktop] inbox: set aside 1 message(s) that had been handed over 3 times or more without being "
            "accepted — wm.inbox.list({ state: \"dropped\" }) has them\n");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(world.column(ids[i], "state"), cases[i].set_aside ? "dropped" : "pending") << i;
  }
  EXPECT_EQ(asked, (std::vector<std::vector<std::optional<std::string>>>{
                       {ids[0], "dropped",
                        "handed to codex/owl 3 times without ever being settled; set aside rather than delivered again",
                        std::nullopt}}));
  EXPECT_TRUE(world.rows(ids[0]).ends_with(
      "\nsettled|historicalReplay|||claude/fox → codex/owl: 3 hand-overs on the record, none of them accepted — "
      "set aside instead of handed over again\n"))
      << world.rows(ids[0]);
}

TEST(Retirements, ARefusedSettlementSetsNothingAside) {
  World world;
  const std::string id = id_of(world.post("claude/fox", "codex/owl"));
  world.sql(fmt::format("UPDATE inbox_events SET created_at = '2025-12-01T00:00:00+00:00' WHERE id = '{}';", id));
  for (int i = 0; i < 3; ++i) world.ledger(id, "handoff", "firstDelivery", "run-1");
  world.host->set_inbox_settle([](auto id, auto, auto, auto) -> std::expected<Value, orvex_wm_types::error::ApiError> {
    return std::unexpected(orvex_wm_types::error::ApiError(orvex_wm_types::error::code::not_found, "no inbox event " + std::string(id)));
  });
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(delivery::retire_stale_backlog(*world.host), 0u);
  EXPECT_EQ(delivery::retire_replayed_backlog(*world.host), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(orvex_testing::sqlite3_run(world.db, "SELECT count(*) FROM inbox_deliveries WHERE stage = 'settled';"),
            "0\n");
}

}  // namespace
