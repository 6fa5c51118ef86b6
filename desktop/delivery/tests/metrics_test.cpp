// Views over many messages from the store's message records: the reading of one record (the same
// facts as the full description), the delivery metrics per step, and the mailbox listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "desktop/delivery/lifecycle.h"
#include "desktop/delivery/mailbox.h"
#include "desktop/delivery/tests/ledger_world.h"
#include "libs/platform/json/codec.h"

namespace {

namespace lifecycle = orvex_delivery::lifecycle;
using namespace std::chrono_literals;
using namespace orvex_delivery::testing;
using orvex_json::Value;
using rurodi_inbox::inbox::MessageRecord;

struct World : LedgerWorld {
  MessageRecord record(std::string_view id) const {
    auto records = store->message_records(std::nullopt, std::nullopt, 1000, 0);
    if (!records) throw std::runtime_error(records.error().to_string());
    const auto found = std::ranges::find(*records, id, &MessageRecord::id);
    if (found == records->end()) throw std::runtime_error("no record " + std::string(id));
    return *found;
  }
  Value mailbox(std::optional<std::string> address = std::nullopt,
                std::optional<std::string> workspace = std::nullopt) const {
    return answered(lifecycle::mailbox(*host, address, workspace));
  }
  Value metrics(std::optional<std::string> workspace = std::nullopt,
                std::optional<std::uint32_t> limit = std::nullopt) const {
    return answered(lifecycle::metrics(*host, workspace, limit));
  }
};

// ---- reading a record ----

TEST(Reading, GivesTheFullDescriptionsFactsFromARecord) {
  const struct {
    std::string_view name;
    std::string_view state;
    std::vector<Row> history;
    bool owed;
    std::string_view stage;  // the record's; the description says "recorded" where it says "queued"
  } cases[] = {
      {"nothing happened to it", "pending", {}, false, "queued"},
      {"posted", "pending", {{"posted", 0s}}, false, "queued"},
      {"a wake asked for", "deferred", {{"wakeRequested", 1s}}, false, "wakeRequested"},
      {"the wake failed", "pending", {{"wakeRequested", 1s}, {"wakeFailed", 5s}}, false, "wakeFailed"},
      {"started again after it failed",
       "pending",
       {{"wakeRequested", 1s}, {"wakeFailed", 5s}, {"wakeStarted", 6s}},
       false,
       "wakeStarted"},
      {"handed over", "claimed", {{"wakeRequested", 1s}, {"handoff", 2s, "firstDelivery"}}, false, "handedOver"},
      {"done without a receipt", "done", {{"handoff", 2s, "firstDelivery"}}, false, "accepted"},
      {"done, receipted", "done", {{"handoff", 2s, "firstDelivery"}, {"accepted", 3s}}, false, "accepted"},
      {"done, an answer owed", "done", {{"handoff", 2s, "firstDelivery"}}, true, "processing"},
      {"answered", "done", {{"handoff", 2s, "firstDelivery"}, {"replied", 9s}, {"replied", 12s}}, true, "replied"},
      {"failed", "failed", {{"handoff", 2s, "firstDelivery"}}, false, "failed"},
      {"dropped", "dropped", {{"handoff", 2s, "firstDelivery"}, {"accepted", 3s}}, false, "dropped"},
  };
  World world;
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    const std::string id = world.put("console", "codex/owl");
    world.ledger(id, c.history);
    world.move(id, c.state, 20s);
    if (c.owed) world.host->set_owed(id, "codex/owl");
    ids.push_back(id);
  }
  world.host->manual_clock().advance(30s);
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const auto& c = cases[n];
    const std::string& id = ids[n];
    const lifecycle::MessageReading read = lifecycle::reading(*world.host, world.record(id));
    EXPECT_EQ(lifecycle::word(read.stage), c.stage) << c.name;
    auto described = lifecycle::status(*world.host, orvex_wm_types::caller::Caller::Console{}, id);
    ASSERT_TRUE(described.has_value()) << c.name;
    const std::string described_stage = described->find("stage")->as_string();
    EXPECT_EQ(described_stage == "recorded" ? "queued" : described_stage, c.stage) << c.name;
    EXPECT_EQ(text(read.latency.to_json()), member(*described, "latency")) << c.name;
    EXPECT_EQ(text(read.expectation.to_json()), member(*described, "replyExpected")) << c.name;
    EXPECT_EQ(read.receipted, std::ranges::any_of(c.history, [](const Row& r) { return r.stage == "accepted"; }))
        << c.name;
    EXPECT_FALSE(read.internal) << c.name;
  }
}

// ---- metrics ----

TEST(Metrics, WithNoMessagesEverySummaryIsEmpty) {
  World world;
  EXPECT_EQ(text(world.metrics()), json_text(R"({
    "messages": 0, "workspaceId": null,
    "recordedToHandoff": {"n": 0, "medianMs": 0, "p95Ms": 0, "worstMs": 0},
    "wake": {"n": 0, "medianMs": 0, "p95Ms": 0, "worstMs": 0},
    "handoffToAcceptance": {"n": 0, "medianMs": 0, "p95Ms": 0, "worstMs": 0},
    "totalToReply": {"n": 0, "medianMs": 0, "p95Ms": 0, "worstMs": 0},
    "targets": {"handoffMs": 1000, "acceptanceMs": 10000, "busyAcceptanceCeilingMs": 618000, "wakeMs": 90000},
    "accepted": 0, "overAcceptanceTarget": 0, "overBusyCeiling": 0, "neverHandedOver": 0,
    "note": "Two populations, and they are three orders of magnitude apart: an idle agent accepts in about a second, one already running a turn is typed into when the turn ends. `overAcceptanceTarget` counts the second kind and is not by itself a fault; `overBusyCeiling` is. Over the last 0 message(s)."})"));
}

TEST(Metrics, SummarisesEachStepOnItsOwn) {
  World world;
  const auto message = [&](std::chrono::milliseconds created, std::string_view state, std::vector<Row> rows,
                           std::chrono::milliseconds updated = 0ms) {
    const std::string id = world.put("claude/fox", "codex/owl");
    world.set(id, "created_at", at(created));
    world.ledger(id, rows);
    world.move(id, state, updated);
  };
  // Hand-over to acceptance: 2000, 3000, 10000 (to the settlement, not over), 10001, 700000.
  message(0ms, "done", {{"handoff", 1s, "firstDelivery"}, {"accepted", 3s}, {"replied", 20s}}, 20s);
  message(0ms, "done", {{"handoff", 2s, "firstDelivery"}, {"accepted", 5s}}, 6s);
  message(0ms, "done", {{"handoff", 1s, "firstDelivery"}}, 11s);
  message(0ms, "done", {{"handoff", 1s, "firstDelivery"}, {"accepted", 11'001ms}}, 12s);
  message(0ms, "done", {{"wakeRequested", 500ms}, {"handoff", 1s, "firstDelivery"}, {"accepted", 701s}}, 701s);
  // Handed over before it was recorded (another clock): counted as 0, not negative.
  message(10s, "claimed", {{"handoff", 5s, "firstDelivery"}}, 5s);
  // Never handed over: one read its own inbox and woke on the way, one still waits.
  message(0ms, "done", {{"wakeRequested", 1s}}, 4s);
  message(0ms, "pending", {});

  // recordedToHandoff [0, 1000, 1000, 1000, 1000, 2000]; wake [500, 3000]; nearest-rank percentiles.
  const Value measured = world.metrics();
  const struct {
    std::string_view key;
    std::string_view value;
  } expected[] = {
      {"messages", "8"},
      {"recordedToHandoff", R"({"n": 6, "medianMs": 1000, "p95Ms": 2000, "worstMs": 2000})"},
      {"wake", R"({"n": 2, "medianMs": 500, "p95Ms": 3000, "worstMs": 3000})"},
      {"handoffToAcceptance", R"({"n": 5, "medianMs": 10000, "p95Ms": 700000, "worstMs": 700000})"},
      {"totalToReply", R"({"n": 1, "medianMs": 20000, "p95Ms": 20000, "worstMs": 20000})"},
      {"accepted", "5"},
      {"overAcceptanceTarget", "2"},
      {"overBusyCeiling", "1"},
      {"neverHandedOver", "2"},
  };
  for (const auto& e : expected) EXPECT_EQ(member(measured, e.key), json_text(e.value)) << e.key;
}

TEST(Metrics, ReadsTheNewestOfOneWorkspaceOrOfAll) {
  World world;
  for (const std::string workspace : {"ws1", "ws1", "ws2"}) {
    world.put("claude/fox", "codex/owl", "hi", workspace);
    world.host->manual_clock().advance(1s);
  }
  const struct {
    std::optional<std::string> workspace;
    std::optional<std::uint32_t> limit;
    std::string_view messages;
    std::string_view echoed;
  } cases[] = {
      {std::nullopt, std::nullopt, "3", "null"},
      {"ws1", std::nullopt, "2", R"("ws1")"},
      {"", std::nullopt, "3", R"("")"},  // the store reads an empty filter as none
      {std::nullopt, 2, "2", "null"},
      {"ws3", std::nullopt, "0", R"("ws3")"},
  };
  for (const auto& c : cases) {
    const Value measured = world.metrics(c.workspace, c.limit);
    EXPECT_EQ(member(measured, "messages"), c.messages) << c.workspace.value_or("(none)");
    EXPECT_EQ(member(measured, "workspaceId"), c.echoed);
    EXPECT_TRUE(measured.find("note")->as_string().ends_with(fmt::format("Over the last {} message(s).", c.messages)));
  }
}

TEST(Metrics, StoreFailuresAreInternal) {
  World world;
  world.put("claude/fox", "codex/owl");
  world.sql("DROP TABLE inbox_deliveries;");
  for (const auto& failed : {lifecycle::metrics(*world.host, std::nullopt, std::nullopt),
                             lifecycle::mailbox(*world.host, std::nullopt, std::nullopt)}) {
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, "internal");
    EXPECT_TRUE(failed.error().message.starts_with("inbox: ")) << failed.error().message;
  }
  world.host->set_store(nullptr);
  const auto expected = world.host->task_db().error();
  for (const auto& failed : {lifecycle::metrics(*world.host, std::nullopt, std::nullopt),
                             lifecycle::mailbox(*world.host, std::nullopt, std::nullopt)}) {
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), expected);
  }
}

// ---- the mailbox ----

TEST(Mailbox, WithNoMailAnywhereListsNothing) {
  World world;
  EXPECT_EQ(text(world.mailbox()), json_text(R"({"mailboxes": [], "showing": null, "workspaceId": null, "messages": [],
                                            "outstanding": 0, "stuck": 0, "breached": 0})"));
}

TEST(Mailbox, ShowsTheMostUnsettledMailboxUnlessAnAddressIsGiven) {
  World world;
  world.host->add_instance(kFox, "ws1");
  std::vector<std::string> owl;
  for (int i = 0; i < 3; ++i) owl.push_back(world.put("console", "codex/owl"));
  world.move(owl[0], "done");
  world.move(owl[1], "failed");
  const std::string fox_a = world.put("console", "claude/fox");
  world.host->manual_clock().advance(1s);
  const std::string fox_b = world.put("console", "claude/fox");

  const Value shown = world.mailbox();
  EXPECT_EQ(member(shown, "mailboxes"),
            json_text(R"([{"address": "claude/fox", "messages": 2, "outstanding": 2, "live": true},
                     {"address": "codex/owl", "messages": 3, "outstanding": 1, "live": false}])"));
  EXPECT_EQ(member(shown, "showing"), R"("claude/fox")");
  std::vector<std::string> ids;
  for (const Value& row : shown.find("messages")->as_array()) ids.push_back(row.find("id")->as_string());
  EXPECT_EQ(ids, (std::vector<std::string>{fox_b, fox_a})) << "newest first";

  const Value asked = world.mailbox("codex/owl");
  EXPECT_EQ(member(asked, "showing"), R"("codex/owl")");
  EXPECT_EQ(asked.find("messages")->as_array().size(), 3u);
  // The store counts the one still open; the rows count what is not terminal, and a message settled
  // done without an answer is accepted, not terminal.
  EXPECT_EQ(member(asked, "outstanding"), "2");

  const Value nobody = world.mailbox("nobody");
  EXPECT_EQ(member(nobody, "showing"), R"("nobody")");
  EXPECT_EQ(member(nobody, "messages"), "[]");
  EXPECT_EQ(member(nobody, "mailboxes"), member(shown, "mailboxes"));
}

TEST(Mailbox, EmptyFiltersCoverEveryRecipientAndWorkspace) {
  World world;
  world.put("console", "codex/owl", "a", "ws1");
  world.put("console", "claude/fox", "b", "ws2");
  const struct {
    std::optional<std::string> address;
    std::optional<std::string> workspace;
    std::string_view showing;
    std::string_view echoed;
    std::size_t messages;
    std::size_t mailboxes;
  } cases[] = {
      {"", std::nullopt, R"("")", "null", 2, 2},
      {"", "", R"("")", R"("")", 2, 2},
      {"", "ws2", R"("")", R"("ws2")", 1, 1},
      {std::nullopt, "", R"("claude/fox")", R"("")", 1, 2},
  };
  for (const auto& c : cases) {
    const Value listed = world.mailbox(c.address, c.workspace);
    EXPECT_EQ(member(listed, "showing"), c.showing);
    EXPECT_EQ(member(listed, "workspaceId"), c.echoed);
    EXPECT_EQ(listed.find("messages")->as_array().size(), c.messages) << c.showing << " " << c.echoed;
    EXPECT_EQ(listed.find("mailboxes")->as_array().size(), c.mailboxes) << c.showing << " " << c.echoed;
  }
}

TEST(Mailbox, RowsReadEachMessageAtTheListingsTime) {
  World world;
  world.host->add_instance(kFox, "ws1");
  const auto message = [&](std::string recipient, std::chrono::milliseconds created, std::string_view state,
                           std::vector<Row> rows, std::chrono::milliseconds updated = 0ms) {
    const std::string id = world.put("codex/owl", std::move(recipient));
    world.set(id, "created_at", at(created));
    world.ledger(id, rows);
    world.move(id, state, updated);
    return id;
  };
  // The listing is taken 20 minutes after the start.
  const std::string eleven = message("claude/fox", 540s, "claimed", {{"handoff", 541s, "firstDelivery"}}, 541s);
  const std::string ten = message("claude/fox", 600s, "claimed", {{"handoff", 600'500ms, "firstDelivery"}}, 601s);
  const std::string own = message("console", 0ms, "pending", {});
  const std::string answered =
      message("claude/fox", 0ms, "done", {{"handoff", 1s, "firstDelivery"}, {"accepted", 2s}, {"replied", 30s}}, 30s);
  const std::string unreceipted = message("claude/fox", 0ms, "done", {{"handoff", 1s, "firstDelivery"}}, 5s);
  const std::string failed = message("claude/fox", 0ms, "failed", {}, 3s);
  const std::string dropped = message("claude/fox", 0ms, "dropped", {{"accepted", 40s}}, 50s);
  world.host->manual_clock().advance(1200s);

  const Value listed = world.mailbox("");
  const std::string own_inbox =
      R"("in its own inbox — `system` and `console` have no window to be handed to, and read their mail on their next turn")";
  const struct {
    std::string id;
    std::string_view stage;
    std::string_view terminal;
    std::string_view age;
    std::string_view to_acceptance;
    std::string_view stuck;
    std::string_view breaches;
    std::string means;
  } cases[] = {
      {eleven, R"("handedOver")", "false", "660000", "null", "true", R"(["acceptanceCeiling"])",
       text(Value(lifecycle::meaning(lifecycle::MessageStage::HandedOver)))},
      {ten, R"("handedOver")", "false", "600000", "null", "false", "[]",
       text(Value(lifecycle::meaning(lifecycle::MessageStage::HandedOver)))},
      {own, R"("queued")", "false", "1200000", "null", "false", "[]", own_inbox},
      {answered, R"("replied")", "true", "30000", "1000", "false", "[]",
       text(Value(lifecycle::meaning(lifecycle::MessageStage::Replied)))},
      // Accepted is not terminal: its age runs on; the acceptance is measured to the settlement.
      {unreceipted, R"("accepted")", "false", "1200000", "4000", "false", "[]",
       text(Value(lifecycle::meaning(lifecycle::MessageStage::Accepted)))},
      {failed, R"("failed")", "true", "null", "null", "false", R"(["terminalFailure"])",
       text(Value(lifecycle::meaning(lifecycle::MessageStage::Failed)))},
      {dropped, R"("dropped")", "true", "40000", "null", "false", "[]",
       text(Value(lifecycle::meaning(lifecycle::MessageStage::Dropped)))},
  };
  const auto& rows = listed.find("messages")->as_array();
  ASSERT_EQ(rows.size(), std::size(cases));
  for (const auto& c : cases) {
    const auto row = std::ranges::find_if(rows, [&](const Value& r) { return r.find("id")->as_string() == c.id; });
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(member(*row, "stage"), c.stage) << c.stage;
    EXPECT_EQ(member(*row, "terminal"), c.terminal) << c.stage;
    EXPECT_EQ(member(*row, "ageMs"), c.age) << c.stage;
    EXPECT_EQ(member(*row, "handoffToAcceptanceMs"), c.to_acceptance) << c.stage;
    EXPECT_EQ(member(*row, "stuck"), c.stuck) << c.stage;
    EXPECT_EQ(breach_kinds(*row->find("breaches")), json_text(c.breaches)) << c.stage;
    EXPECT_EQ(member(*row, "means"), c.means) << c.stage;
  }
  EXPECT_EQ(member(listed, "outstanding"), "4");
  EXPECT_EQ(member(listed, "stuck"), "1");
  EXPECT_EQ(member(listed, "breached"), "2");
}

TEST(Mailbox, RowCarriesThePreviewAndHowToReadTheWhole) {
  World world;
  const std::string body(500, 'x');
  const std::string id = world.put("claude/fox", "console", body);
  world.set(id, "subject", "build");
  world.set(id, "reply_to", "ev-0");
  world.host->manual_clock().advance(90s);

  const Value listed = world.mailbox("console");
  ASSERT_EQ(listed.find("messages")->as_array().size(), 1u);
  const Value& row = listed.find("messages")->as_array()[0];
  auto event = world.store->inbox_event(id);
  ASSERT_TRUE(event && event->has_value());
  const std::string freshness = world.host->inbox_freshness(orvex_json::to_value(**event));
  EXPECT_EQ(text(row), json_text(fmt::format(
                           R"j({{"id": "{0}", "from": "claude/fox", "to": "console", "subject": "build",
                                "preview": "{1}", "bodyChars": 500, "bodyComplete": false,
                                "whole": "wm.inbox.get(\"{0}\")", "workspaceId": "ws1", "replyTo": "ev-0",
                                "expectReply": null, "wake": false, "freshness": "{2}", "status": "pending",
                                "stage": "queued", "accepted": false, "terminal": false, "means": {3},
                                "recordedAt": "{4}", "ageMs": 90000, "handoffToAcceptanceMs": null, "stuck": false,
                                "deliveries": 0, "reason": null, "breaches": [],
                                "replyExpected": {{"value": false, "why": "sent by an agent without expectReply; agent-to-agent mail is one-way"}}}})j",
                           id, std::string(280, 'x'), freshness,
                           R"("in its own inbox — `system` and `console` have no window to be handed to, and read their mail on their next turn")",
                           at(0ms))));

  // A preview of the whole body is the whole body; characters, not bytes, are counted.
  const std::string short_id = world.put("claude/fox", "console", "ça va ✓");
  const Value again = world.mailbox("console");
  const auto& rows = again.find("messages")->as_array();
  const auto row2 = std::ranges::find_if(rows, [&](const Value& r) { return r.find("id")->as_string() == short_id; });
  ASSERT_NE(row2, rows.end());
  EXPECT_EQ(member(*row2, "bodyChars"), "7");
  EXPECT_EQ(member(*row2, "bodyComplete"), "true");
}

}  // namespace
