// The delivery breaches over a real task database: what the listing shows for each message, what
// the sweep tells the console (once per message and kind, at most 5 a pass, 24 hours back), the
// alert it posts, and the thread refusals beside them.
#include "desktop/delivery/breach.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/delivery/delivery.h"
#include "desktop/delivery/relay_thread.h"
#include "desktop/delivery/tests/ledger_world.h"
#include "libs/platform/json/codec.h"
#include "libs/testing/json.h"

namespace {

namespace breach = orvex_delivery::breach;
using namespace std::chrono_literals;
using namespace orvex_delivery::testing;
using orvex_json::Value;
using rurodi_inbox::inbox::InboxEvent;

struct World : LedgerWorld {
  // A message created `created` after the start, its ledger rows, then moved to `state`.
  std::string message(std::string sender, std::string recipient, std::chrono::milliseconds created,
                      std::string_view state, const std::vector<Row>& rows, std::chrono::milliseconds updated = 0ms,
                      std::string workspace = "ws1") const {
    const std::string id = put(std::move(sender), std::move(recipient), "look at the build", std::move(workspace));
    set(id, "created_at", at(created));
    ledger(id, rows);
    move(id, state, updated);
    return id;
  }
  // The console's alerts, newest first.
  std::vector<InboxEvent> alerts() const {
    rurodi_inbox::inbox::InboxQuery query;
    query.kind = "alert";
    query.recipient = "console";
    auto listed = store->list_inbox_events(query);
    if (!listed) throw std::runtime_error(listed.error().to_string());
    return *listed;
  }
  std::set<std::string> alert_keys() const {
    std::set<std::string> keys;
    for (const InboxEvent& alert : alerts()) keys.insert(alert.dedupe_key.value_or("(none)"));
    return keys;
  }
  Value listed(std::optional<std::string> workspace = std::nullopt) const {
    return answered(breach::list(*host, workspace));
  }
  // The breach kinds the listing shows for each message id it lists.
  std::map<std::string, std::string> kinds(const Value& listing) const {
    std::map<std::string, std::string> out;
    for (const Value& entry : listing.find("messages")->as_array()) {
      out[entry.find("id")->as_string()] = breach_kinds(*entry.find("breaches"));
    }
    return out;
  }
};

// ---- the listing and the sweep over one store ----

TEST(BreachSweep, TellsOnlyTheToldKindsOnceAndListsEveryBreach) {
  World w;
  w.host->add_instance(kFox, "ws1");
  // The listing and the sweep run three hours after the start.
  const std::chrono::milliseconds now = 3h;
  const auto done = [](std::chrono::milliseconds handoff, std::chrono::milliseconds accepted) {
    return std::vector<Row>{{"handoff", handoff, "firstDelivery"}, {"accepted", accepted}};
  };
  const std::string on_time = w.message("codex/owl", "claude/fox", 0ms, "done", done(1000ms, 1500ms), 1500ms);
  const std::string late_handoff = w.message("codex/owl", "claude/fox", 0ms, "done", done(1001ms, 1500ms), 1500ms);
  const std::string slow_accept = w.message("codex/owl", "claude/fox", 0ms, "done", done(1s, 701s), 701s);
  const std::string eleven = w.message("codex/owl", "claude/fox", now - 660s, "claimed",
                                       {{"handoff", now - 659'500ms, "firstDelivery"}}, now - 659s);
  const std::string ten = w.message("codex/owl", "claude/fox", now - 600s, "claimed",
                                    {{"handoff", now - 599'500ms, "firstDelivery"}}, now - 599s);
  const std::string to_console = w.message("claude/fox", "console", 0ms, "pending", {});
  const std::string to_task = w.message("claude/fox", "task:7", 0ms, "pending", {});
  const std::string console_failed = w.message("claude/fox", "console", 0ms, "failed", {}, 5s);
  // Old and accepted without an answer: only the one whose sender expects an answer is late.
  const std::string one_way = w.message("codex/owl", "claude/fox", 0ms, "done", done(1s, 2s), 2s);
  const std::string asked = w.message("console", "claude/fox", 0ms, "done", done(1s, 2s), 2s);
  w.host->manual_clock().advance(now);

  const Value listing = w.listed();
  EXPECT_EQ(member(listing, "scanned"), "10");
  EXPECT_EQ(member(listing, "breached"), "5");
  EXPECT_EQ(w.kinds(listing), (std::map<std::string, std::string>{
                                  {late_handoff, R"(["handoff"])"},
                                  {slow_accept, R"(["acceptance","acceptanceCeiling"])"},
                                  {eleven, R"(["acceptanceCeiling"])"},
                                  {console_failed, R"(["terminalFailure"])"},
                                  {asked, R"(["reply"])"},
                              }));
  for (const std::string& quiet : {on_time, ten, to_console, to_task, one_way}) {
    EXPECT_FALSE(w.kinds(listing).contains(quiet)) << quiet;
  }
  const auto entry = [&](const std::string& id) {
    const auto& rows = listing.find("messages")->as_array();
    return *std::ranges::find_if(rows, [&](const Value& r) { return r.find("id")->as_string() == id; });
  };
  EXPECT_EQ(member(entry(eleven), "breaches"),
            json_text(R"([{"kind": "acceptanceCeiling", "measured": 660000, "boundMs": 618000, "recoverable": true,
                          "told": true, "means": "handed over and not accepted for longer than an agent could plausibly be mid-turn. Waiting is no longer what is happening and the window needs a look",
                          "replyExpected": {"value": false, "why": "sent by an agent without expectReply; agent-to-agent mail is one-way"}}])"));
  EXPECT_EQ(member(entry(console_failed), "recoverable"), "false");
  EXPECT_EQ(member(entry(console_failed), "state"), R"("failed")");
  EXPECT_EQ(member(entry(slow_accept), "recoverable"), "true");
  EXPECT_EQ(member(entry(slow_accept), "state"), R"("done")");
  EXPECT_EQ(member(entry(slow_accept), "subject"), "null");
  EXPECT_EQ(member(entry(slow_accept), "recordedAt"), text(Value(at(0ms))));

  // The hand-over and the slow acceptance are listed and never told; the ceiling is.
  EXPECT_EQ(breach::sweep(*w.host), 4u);
  EXPECT_EQ(w.alert_keys(), (std::set<std::string>{"breach:" + slow_accept + ":acceptanceCeiling",
                                                   "breach:" + eleven + ":acceptanceCeiling",
                                                   "breach:" + console_failed + ":terminalFailure",
                                                   "breach:" + asked + ":reply"}));
  for (const InboxEvent& alert : w.alerts()) {
    if (alert.dedupe_key != "breach:" + slow_accept + ":acceptanceCeiling") continue;
    EXPECT_EQ(alert.subject, "delivery acceptanceCeiling — codex/owl → claude/fox");
    EXPECT_NE(alert.body.find("\n\nMeasured 700s against 618s. This is late, not lost: the message is still durable "
                              "and can still be delivered, accepted or answered.\n\n"),
              std::string::npos)
        << alert.body;
  }
  EXPECT_EQ(member(w.listed(), "announced"), "4");
  EXPECT_EQ(breach::sweep(*w.host), 0u) << "each breach is told once";
  EXPECT_EQ(w.alerts().size(), 4u);
}

TEST(BreachSweep, EightToldBreachesAreToldFiveThenThree) {
  World w;
  std::set<std::string> expected;
  for (int i = 0; i < 8; ++i) {
    const std::string id = w.message("codex/owl", "claude/fox", std::chrono::seconds(i), "failed", {});
    expected.insert(breach::key(id, breach::Kind::TerminalFailure));
  }
  w.host->manual_clock().advance(1h);
  EXPECT_EQ(breach::sweep(*w.host), 5u);
  EXPECT_EQ(w.alerts().size(), 5u);
  EXPECT_EQ(breach::sweep(*w.host), 3u);
  EXPECT_EQ(w.alert_keys(), expected);
  EXPECT_EQ(breach::sweep(*w.host), 0u);
  EXPECT_EQ(w.alerts().size(), 8u);
}

TEST(BreachSweep, TheAlertOfAFailedDeliveryNamesAStateAndNoBound) {
  World w;
  const std::string id = w.message("codex/owl", "claude/fox", 0ms, "failed", {}, 3s, "ws2");
  w.host->manual_clock().advance(10min);
  ASSERT_EQ(breach::sweep(*w.host), 1u);
  const std::vector<InboxEvent> alerts = w.alerts();
  ASSERT_EQ(alerts.size(), 1u);
  const InboxEvent& alert = alerts[0];
  EXPECT_EQ(alert.sender, "system");
  EXPECT_EQ(alert.recipient, "console");
  EXPECT_EQ(alert.kind, "alert");
  EXPECT_FALSE(alert.wake);
  EXPECT_EQ(alert.hops, 8);
  EXPECT_EQ(alert.workspace_id, "ws2");
  EXPECT_EQ(alert.dedupe_key, "breach:" + id + ":terminalFailure");
  EXPECT_EQ(alert.subject, "delivery terminalFailure — codex/owl → claude/fox");
  EXPECT_EQ(alert.body,
            "codex/owl → claude/fox: settled unsuccessfully. It will not be delivered again, and nobody is going to "
            "read it unless it is sent afresh.\n\nMeasured — against no bound; this is a state, not an interval. "
            "This one is terminal. Nothing further will happen to it on its own.\n\nMessage " +
                id + ". The whole reading is `wm.agents.status({ id: \"" + id +
                "\" })`; every step it took is `wm.inbox.lifecycle({ id: \"" + id + "\" })`.");
  EXPECT_EQ(text(alert.payload),
            json_text(R"({"breach": {"kind": "terminalFailure", "measured": null, "boundMs": null, "recoverable": false,
                                     "told": true, "means": "settled unsuccessfully. It will not be delivered again, and nobody is going to read it unless it is sent afresh",
                                     "replyExpected": {"value": false, "why": "sent by an agent without expectReply; agent-to-agent mail is one-way"}},
                          "messageId": ")" +
                      id + R"(", "from": "codex/owl", "to": "claude/fox", "workspaceId": "ws2"})"));
}

TEST(BreachSweep, LooksBackADayAndForgetsWhatLeftTheNewestMessages) {
  World w;
  const std::string old = w.message("codex/owl", "claude/fox", 0ms, "failed", {});
  w.host->manual_clock().advance(25h);
  const std::string fresh = w.message("codex/owl", "claude/fox", 25h, "failed", {}, 25h);
  // A key of a message no longer read, and one of another cause.
  breach::Announced& announced = w.host->delivery_state().announced.get();
  ASSERT_TRUE(announced.insert("breach:gone:wake"));
  ASSERT_TRUE(announced.insert("relay-refused:" + fresh + ":x"));
  ASSERT_TRUE(announced.insert("breach:" + old + ":wake"));
  // The id is what stands before the last colon: this key names no message.
  ASSERT_TRUE(announced.insert("breach:" + old + ":terminalFailure:"));

  EXPECT_EQ(breach::sweep(*w.host), 1u);
  EXPECT_EQ(w.alert_keys(), (std::set<std::string>{"breach:" + fresh + ":terminalFailure"}));
  // The old message is still listed, and only the keys naming a message still read survive.
  const Value listing = w.listed();
  EXPECT_EQ(member(listing, "breached"), "2");
  EXPECT_EQ(member(listing, "announced"), "2");
}

TEST(BreachSweep, WithoutAStoreOrRecordsNothingIsTold) {
  World w;
  w.message("codex/owl", "claude/fox", 0ms, "failed", {});
  w.sql("DROP TABLE inbox_deliveries;");
  EXPECT_EQ(breach::sweep(*w.host), 0u);
  const auto unreadable = breach::list(*w.host, std::nullopt);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().code, "internal");
  EXPECT_TRUE(unreadable.error().message.starts_with("inbox: ")) << unreadable.error().message;

  w.host->set_store(nullptr);
  EXPECT_EQ(breach::sweep(*w.host), 0u);
  const auto missing = breach::list(*w.host, std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), w.host->task_db().error());
}

// ---- inbox.breaches ----

TEST(BreachList, AStarOrNoWorkspaceListsEveryOneAndAnswersNull) {
  World w;
  const std::string first = w.message("codex/owl", "claude/fox", 0ms, "failed", {}, 0ms, "ws1");
  const std::string second = w.message("codex/owl", "claude/fox", 1s, "failed", {}, 1s, "ws2");
  const struct {
    std::string_view args;
    std::string_view workspace;
    std::vector<std::string> ids;
  } cases[] = {
      {"null", "null", {second, first}},
      {"{}", "null", {second, first}},
      {R"({"workspaceId": "*"})", "null", {second, first}},
      {R"({"workspaceId": "ws2"})", R"("ws2")", {second}},
      {R"({"workspaceId": "ws9"})", R"("ws9")", {}},
  };
  for (const auto& c : cases) {
    const Value listing = answered(breach::command(*w.host, orvex_testing::json(c.args)));
    EXPECT_EQ(member(listing, "workspaceId"), c.workspace) << c.args;
    std::vector<std::string> ids;
    for (const Value& entry : listing.find("messages")->as_array()) ids.push_back(entry.find("id")->as_string());
    EXPECT_EQ(ids, c.ids) << c.args;
    EXPECT_EQ(member(listing, "scanned"), std::to_string(c.ids.size())) << c.args;
  }
  const auto refused = breach::command(*w.host, orvex_testing::json(R"({"workspaceId": 5})"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "invalid_args");
}

TEST(BreachList, ThreadRefusalsAreListedAsThreadBudgetFindingsBesideTheBounds) {
  World w;
  const std::string root = w.put("codex/owl", "claude/fox");
  const orvex_delivery::relay::thread::ThreadBudget budget{
      .root = root, .sent = 64, .cap = 64, .extended = 0, .grants = 0, .allowance = 64};
  auto& refusals = w.host->delivery_state().thread_refusals.get();
  (void)refusals.count(budget, "codex/owl", at(0ms));
  const std::vector<orvex_delivery::relay::thread::ThreadRefusal> all = refusals.all();
  ASSERT_EQ(all.size(), 1u);

  const Value listing = w.listed();
  EXPECT_EQ(member(listing, "threads"),
            text(Value(orvex_json::Array{orvex_delivery::relay::thread::row(*w.host, all[0])})));
  const Value& thread = listing.find("threads")->as_array().at(0);
  EXPECT_EQ(member(thread, "kind"), R"("threadBudget")");
  EXPECT_EQ(member(thread, "threadRoot"), text(Value(root)));
  EXPECT_EQ(member(thread, "means"), text(Value(breach::means(breach::Kind::ThreadBudget))));
  EXPECT_EQ(member(listing, "bounds"),
            json_text(R"({"handoffMs": 1000, "wakeMs": 90000, "acceptanceMs": 10000,
                          "busyAcceptanceCeilingMs": 618000, "replyMs": 1800000, "threadSendCap": 64})"));
  EXPECT_EQ(member(listing, "note"),
            text(Value("Every entry names the bound it broke and whether the message is still recoverable. A "
                       "recoverable breach is late, not lost — it is still durable and can still be delivered, "
                       "accepted or answered.")));
  EXPECT_EQ(member(listing, "messages"), "[]");

  // The kind itself: told, recoverable, and never found by classifying a message.
  const Value found = breach::Found{.measured = 65, .bound = breach::kThreadSendCap,
                                    .expectation = orvex_wm_types::reply_expected::decide("console", std::nullopt),
                                    .kind = breach::Kind::ThreadBudget}
                          .to_json();
  EXPECT_EQ(member(found, "kind"), R"("threadBudget")");
  EXPECT_EQ(member(found, "told"), "true");
  EXPECT_EQ(member(found, "recoverable"), "true");
}

}  // namespace
