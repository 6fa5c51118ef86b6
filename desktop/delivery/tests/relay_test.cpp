// The hop and thread budgets of relayed mail over a real task database: refusals, the alerts they
// park in the console's mailbox, the muted list and the operator's release.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "desktop/agents/awaiting.h"
#include "desktop/delivery/delivery.h"
#include "desktop/delivery/lifecycle.h"
#include "desktop/delivery/relay.h"
#include "desktop/delivery/relay_thread.h"
#include "desktop/delivery/tests/ledger_world.h"
#include "libs/platform/json/read.h"

namespace orvex_delivery::testing {
namespace {

using orvex_json::Value;
using orvex_wm_types::args::agents::SendArgs;
using orvex_wm_types::caller::Caller;

SendArgs answer(std::string text, std::optional<std::string> reply_to, std::optional<std::string> subject = {}) {
  SendArgs args;
  args.to = "claude/owl";
  args.text = std::move(text);
  args.subject = std::move(subject);
  args.reply_to = std::move(reply_to);
  return args;
}

struct RelayWorld : LedgerWorld {
  // A message from `sender` to `recipient` answering `parent` (none for a root), with that budget.
  std::string event(std::int64_t hops, std::optional<std::string> parent = {}, std::string sender = "claude/owl",
                    std::string recipient = "claude/fox") const {
    const std::string id = put(std::move(sender), std::move(recipient));
    set(id, "hops", std::to_string(hops));
    if (parent) set(id, "reply_to", *parent);
    return id;
  }

  // Adds `count` settled messages to the thread rooted at `root`, the senders taking turns.
  void fill(std::string_view root, int count, int senders = 1) const {
    sql(fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
                    "INSERT INTO inbox_events (id, kind, workspace_id, sender, recipient, body, state, available_at, "
                    "created_at, updated_at, reply_to, thread_root) "
                    "SELECT '{1}-fill-' || i, 'message', 'ws1', 'agent-' || (i % {2}), 'claude/fox', 'more', 'done', "
                    "'{3}', '{3}', '{3}', '{1}', '{1}' FROM n;",
                    count, root, senders, at(0ms)));
  }

  std::string count(std::string_view where) const {
    std::string out = orvex_testing::sqlite3_run(db, fmt::format("SELECT count(*) FROM inbox_events WHERE {};", where));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  Value stored(std::string_view id) const {
    auto event = store->inbox_event(id);
    if (!event || !event->has_value()) throw std::runtime_error("no event " + std::string(id));
    return orvex_json::to_value(**event);
  }

  std::string only_alert_id(std::string_view dedupe_prefix) const {
    std::string out = orvex_testing::sqlite3_run(
        db, fmt::format("SELECT id FROM inbox_events WHERE kind = 'alert' AND dedupe_key LIKE '{}%';", dedupe_prefix));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  orvex_wm_types::error::ApiError refused(std::string_view sender, const SendArgs& args,
                                          std::string_view code) const {
    auto got = relay::budget(*host, sender, args.to, args, true);
    if (got) throw std::runtime_error("the send was not refused");
    EXPECT_EQ(got.error().code, code) << got.error().message;
    return got.error();
  }
};

class Relay : public ::testing::Test, public RelayWorld {};

TEST_F(Relay, AnAnswerSpendsOneHopAndTheAnswerToItsAnswerIsRefused) {
  const std::string root = event(2);
  auto first = relay::budget(*host, "claude/fox", "claude/owl", answer("seen it", root), true);
  ASSERT_TRUE(first) << first.error().debug_string();
  EXPECT_EQ(first->hops, 1);
  EXPECT_EQ(first->thread, std::nullopt);

  const std::string reply = event(1, root);
  const auto error = refused("claude/fox", answer("and again", reply, "loop"), "hop_budget_exhausted");
  const std::string alert = only_alert_id("relay-refused:");
  ASSERT_FALSE(alert.empty());
  EXPECT_NE(error.message.find("inbox: hop budget exhausted, so this message to \"claude/owl\" was not relayed. "
                               "The thread rooted at " + root + " has spent all 8 of its relays; the message you were "
                               "answering (" + reply + ") had none left to pass on."),
            std::string::npos)
      << error.message;
  EXPECT_NE(error.message.find("parked as " + alert + " in the console's mailbox"), std::string::npos);
  EXPECT_NE(error.message.find("`wm.inbox.release({ id: \"" + alert + "\" })`"), std::string::npos);
  EXPECT_NE(error.message.find("newest first: " + reply + " (claude/owl → claude/fox, 1 hop(s)) ← " + root +
                               " (claude/owl → claude/fox, 2 hop(s)). This is refusal 1 for you"),
            std::string::npos)
      << error.message;

  const Value parked = stored(alert);
  EXPECT_EQ(member(parked, "recipient"), "\"console\"");
  EXPECT_EQ(member(parked, "hops"), "8");
  EXPECT_EQ(member(parked, "workspaceId"), "\"ws1\"");
  EXPECT_EQ(text(*parked.find("payload")->find("refused")),
            json_text(R"({"from":"claude/fox","to":"claude/owl","subject":"loop","text":"and again","replyTo":")" +
                      reply + "\"}"));
  EXPECT_EQ(member(*parked.find("payload"), "threadRoot"), "\"" + root + "\"");
  EXPECT_NE(member(parked, "body").find("--- loop ---\\nand again\\n---"), std::string::npos);

  const Value listed = relay::muted(*host);
  const Value& row = listed.find("muted")->as_array().at(0);
  EXPECT_EQ(member(row, "address"), "\"claude/fox\"");
  EXPECT_EQ(member(row, "cause"), "\"" + reply + "\"");
  EXPECT_EQ(member(row, "parked"), "\"" + alert + "\"");
  EXPECT_EQ(member(row, "refusals"), "1");
  EXPECT_EQ(member(row, "owes"), "null");
}

TEST_F(Relay, SendsThatAnswerNothingOrAnUnknownEventCarryNoBudget) {
  auto fresh = relay::budget(*host, "console", "claude/owl", answer("hello", std::nullopt), false);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*fresh, orvex_agents::Budget{});
  auto unknown = relay::budget(*host, "claude/fox", "claude/owl", answer("hello", "evt-nobody"), true);
  ASSERT_TRUE(unknown) << unknown.error().debug_string();
  EXPECT_EQ(*unknown, orvex_agents::Budget{});
}

TEST_F(Relay, ParentsWithNoHopsLeftAreRefused) {
  for (const std::int64_t parent_hops : {1, 0, -40}) {
    const std::string parent = event(parent_hops);
    refused("claude/fox", answer("again " + std::to_string(parent_hops), parent), "hop_budget_exhausted");
  }
  EXPECT_EQ(count("kind = 'alert'"), "3");
}

TEST_F(Relay, ALongChainShowsItsNewestNineAndTakesTheOldestOfThemAsRoot) {
  std::vector<std::string> chain{event(12)};
  for (int i = 1; i < 11; ++i) chain.push_back(event(12 - i, chain.back()));
  set(chain.back(), "hops", "1");
  const auto error = refused("claude/fox", answer("once more", chain.back()), "hop_budget_exhausted");
  const Value parked = stored(only_alert_id("relay-refused:"));
  const Value& payload = *parked.find("payload");
  ASSERT_EQ(payload.find("chain")->as_array().size(), 9u);
  EXPECT_EQ(member(payload.find("chain")->as_array().at(0), "id"), "\"" + chain.back() + "\"");
  EXPECT_EQ(member(payload, "threadRoot"), "\"" + chain[2] + "\"");
  EXPECT_NE(error.message.find("The thread rooted at " + chain[2] + " has"), std::string::npos);
}

TEST_F(Relay, AnAlertThatCannotBeParkedLeavesTheRefusalStanding) {
  sql("CREATE TRIGGER no_alerts BEFORE INSERT ON inbox_events WHEN NEW.kind = 'alert' "
      "BEGIN SELECT RAISE(ABORT, 'alerts are off'); END;");
  const std::string parent = event(1);
  const auto error = refused("claude/fox", answer("lost?", parent), "hop_budget_exhausted");
  EXPECT_NE(error.message.find("The message could not be parked either; this refusal is on the workbench's log and "
                               "nowhere else."),
            std::string::npos);
  EXPECT_NE(error.message.find("`wm.inbox.release({ id: \"<unparked>\" })`"), std::string::npos);
  EXPECT_EQ(count("kind = 'alert'"), "0");
  EXPECT_EQ(member(relay::muted(*host).find("muted")->as_array().at(0), "parked"), "\"\"");
}

TEST_F(Relay, ASenderRefusedThreeTimesIsCountedThrice) {
  const std::string parent = event(1);
  std::string last;
  for (int i = 1; i <= 3; ++i) {
    host->manual_clock().advance(1500ms);
    last = refused("claude/fox", answer("the same words", parent), "hop_budget_exhausted").message;
  }
  EXPECT_NE(last.find("This is refusal 3 for you in this run of the workbench."), std::string::npos);
  EXPECT_EQ(count("kind = 'alert'"), "1");  // the same text keeps the same dedupe key
  const Value row = relay::muted(*host).find("muted")->as_array().at(0);
  EXPECT_EQ(member(row, "refusals"), "3");
  EXPECT_EQ(member(row, "since"), "\"" + at(4500ms) + "\"");
}

TEST_F(Relay, OnlyTheOperatorReleasesAndOnlyOncePerParkedMessage) {
  const std::string parent = event(1);
  refused("claude/fox", answer("let me through", parent, "plea"), "hop_budget_exhausted");
  const std::string alert = only_alert_id("relay-refused:");

  for (const Caller& caller : {Caller(Caller::Package{"notes"}), Caller(Caller::Agent{"claude", "fox"}),
                               Caller(Caller::Task{"t1"})}) {
    auto denied = relay::release(*host, caller, alert);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().code, "forbidden");
  }
  auto plain = relay::release(*host, Caller::Console{}, parent);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, parent + " is not a parked message: it holds no refused send to release");
  auto nothing = relay::release(*host, Caller::Console{}, "evt-nobody");
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().code, "not_found");

  auto released = relay::release(*host, Caller::External{}, alert);
  ASSERT_TRUE(released) << released.error().debug_string();
  const std::string new_id = released->find("released")->as_string();
  const Value repost = stored(new_id);
  EXPECT_EQ(member(repost, "sender"), "\"claude/fox\"");
  EXPECT_EQ(member(repost, "recipient"), "\"claude/owl\"");
  EXPECT_EQ(member(repost, "hops"), "2");
  EXPECT_EQ(member(repost, "replyTo"), "\"" + parent + "\"");
  EXPECT_EQ(member(repost, "subject"), "\"plea\"");
  EXPECT_EQ(count("id = '" + alert + "' AND state = 'done'"), "1");
  EXPECT_EQ(member(stored(alert), "outcome"),
            "\"released by the operator: re-posted as " + new_id + " from claude/fox to claude/owl with 2 hops\"");
  EXPECT_EQ(member(*released, "threadBudget"), "null");
  EXPECT_TRUE(relay::muted(*host).find("muted")->as_array().empty());
  // Handed over at once to whoever serves the recipient, not left for the next backlog sweep.
  EXPECT_EQ(host->delivered_pending(), std::vector<std::string>{"claude/owl"});

  auto again = relay::release(*host, Caller::Console{}, alert);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "invalid_args");
  EXPECT_EQ(again.error().message,
            alert + " has already been settled (done); releasing it again would send the message twice");
}

TEST_F(Relay, AfterARestartNothingIsMutedButParkedMessagesStillRelease) {
  const std::string parent = event(1);
  refused("claude/fox", answer("before the restart", parent), "hop_budget_exhausted");
  const std::string alert = only_alert_id("relay-refused:");

  auto restarted = orvex_testing::FakeInboxHost::make();
  restarted->open_store(db);
  EXPECT_TRUE(relay::muted(*restarted).find("muted")->as_array().empty());
  auto released = relay::release(*restarted, Caller::System{}, alert);
  ASSERT_TRUE(released) << released.error().debug_string();
  EXPECT_EQ(count("sender = 'claude/fox' AND body = 'before the restart'"), "1");
}

// ---- the thread budget ----

TEST_F(Relay, AThreadCarriesSixtyFourThenEightyAfterOneRelease) {
  const std::string root = event(8);
  fill(root, 62);  // 63 with the root
  ASSERT_TRUE(relay::budget(*host, "claude/fox", "claude/owl", answer("one more", root), true));
  sql(fmt::format("UPDATE inbox_events SET thread_root = '{0}' WHERE id = '{1}';", root, event(8, root)));

  const auto error = refused("claude/fox", answer("too many", root), "thread_budget_exhausted");
  const std::string alert = only_alert_id("thread-budget:" + root + ":0");
  ASSERT_FALSE(alert.empty());
  EXPECT_NE(error.message.find("The thread rooted at " + root + " has carried 64 of the 64 messages it may (cap 64, "
                               "extended by 0 over 0 release(s))."),
            std::string::npos)
      << error.message;
  EXPECT_NE(error.message.find("The thread's refusals are parked as " + alert), std::string::npos);
  const Value parked = stored(alert);
  EXPECT_NE(member(parked, "body").find("--- (no subject) ---\\ntoo many\\n---"), std::string::npos);
  EXPECT_EQ(member(*parked.find("payload")->find("refused"), "subject"), "null");
  EXPECT_EQ(member(*parked.find("payload")->find("refused"), "hops"), "7");

  auto usage = relay::thread::usage(*host, root);
  ASSERT_TRUE(usage);
  EXPECT_EQ(member(*usage, "exhausted"), "true");
  EXPECT_FALSE(relay::thread::usage(*host, "evt-nobody"));

  auto released = relay::release(*host, Caller::Console{}, alert);
  ASSERT_TRUE(released) << released.error().debug_string();
  EXPECT_EQ(member(*released->find("threadBudget"), "allowance"), "80");
  EXPECT_EQ(member(*released, "hops"), "7");
  EXPECT_EQ(count("thread_root = '" + root + "' OR id = '" + root + "'"), "65");
  EXPECT_TRUE(relay::muted(*host).find("threads")->as_array().empty());

  sql(fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 15) "
                  "INSERT INTO inbox_events (id, kind, workspace_id, sender, recipient, body, state, available_at, "
                  "created_at, updated_at, thread_root) SELECT 'late-' || i, 'message', 'ws1', 'agent-0', 'x', 'm', "
                  "'done', '{0}', '{0}', '{0}', '{1}' FROM n;",
                  at(0ms), root));
  const auto later = refused("claude/fox", answer("still more", root), "thread_budget_exhausted");
  EXPECT_NE(later.message.find("has carried 80 of the 80 messages it may (cap 64, extended by 16 over 1 release(s))"),
            std::string::npos)
      << later.message;
  EXPECT_FALSE(only_alert_id("thread-budget:" + root + ":1").empty());
}

TEST_F(Relay, ThreeRefusedSendersShareTheThreadsOneAlert) {
  const std::string root = event(8);
  fill(root, 63, 3);
  std::string third;
  for (const char* sender : {"claude/ant", "claude/bee", "claude/cat"}) {
    third = refused(sender, answer(std::string("from ") + sender, root), "thread_budget_exhausted").message;
  }
  EXPECT_EQ(count("kind = 'alert'"), "1");
  EXPECT_NE(third.find("This is refusal 3 in this thread in this run of the workbench."), std::string::npos);
  const Value parked = stored(only_alert_id("thread-budget:"));
  const Value& evidence = *parked.find("payload")->find("threadBudget");
  EXPECT_EQ(member(evidence, "refusals"), "3");
  EXPECT_EQ(member(evidence, "refusedSenders"), json_text(R"(["claude/ant","claude/bee","claude/cat"])"));
  EXPECT_EQ(evidence.find("senders")->as_array().size(), 4u);  // three fillers and the root's sender

  const Value threads = *relay::muted(*host).find("threads");
  ASSERT_EQ(threads.as_array().size(), 1u);
  EXPECT_EQ(member(threads.as_array().at(0), "kind"), "\"threadBudget\"");
}

TEST_F(Relay, AnOwedQuestionCountsTheSendTowardItsThread) {
  const std::string question = event(8, std::nullopt, "claude/owl", "claude/fox");
  host->agent_state().awaiting.get().set("claude/fox", question, "claude/owl", "what now?");
  auto budget = relay::budget(*host, "claude/fox", "claude/owl", answer("an aside", std::nullopt), true);
  ASSERT_TRUE(budget) << budget.error().debug_string();
  EXPECT_EQ(budget->thread, question);
  EXPECT_EQ(budget->hops, std::nullopt);

  fill(question, 63);
  refused("claude/fox", answer("another aside", std::nullopt), "thread_budget_exhausted");
  const Value refused_send = *stored(only_alert_id("thread-budget:")).find("payload")->find("refused");
  EXPECT_EQ(member(refused_send, "inThread"), "\"" + question + "\"");
  EXPECT_EQ(member(refused_send, "replyTo"), "null");

  auto released = relay::release(*host, Caller::Console{}, only_alert_id("thread-budget:"));
  ASSERT_TRUE(released) << released.error().debug_string();
  EXPECT_EQ(count("id = '" + released->find("released")->as_string() + "' AND thread_root = '" + question +
                  "' AND reply_to IS NULL"),
            "1");
}

TEST_F(Relay, AnUnparkableThreadAlertIsNamedInEveryLaterRefusal) {
  sql("CREATE TRIGGER no_alerts BEFORE INSERT ON inbox_events WHEN NEW.kind = 'alert' "
      "BEGIN SELECT RAISE(ABORT, 'alerts are off'); END;");
  const std::string root = event(8);
  fill(root, 63);
  for (int i = 0; i < 2; ++i) {
    const auto error = refused("claude/fox", answer("no room", root), "thread_budget_exhausted");
    EXPECT_NE(error.message.find("The refusal could not be parked; it is on the workbench's log and in "
                                 "`wm.inbox.breaches()`."),
              std::string::npos);
  }
  EXPECT_EQ(member(relay::muted(*host).find("threads")->as_array().at(0), "parked"), "null");
}

TEST(RelayParkedRoot, ReadsOnlyATextRoot) {
  EXPECT_EQ(relay::thread::parked_root(*orvex_json::read(R"({"threadBudget":{"root":"evt-1"}})")), "evt-1");
  EXPECT_EQ(relay::thread::parked_root(*orvex_json::read(R"({"threadBudget":{"root":4}})")), std::nullopt);
  EXPECT_EQ(relay::thread::parked_root(*orvex_json::read(R"({"refused":{}})")), std::nullopt);
}

// The dedupe key's text hash is the one CPython gives bytes under PYTHONHASHSEED=0 (SipHash-1-3,
// zero key), asked of the interpreter on this machine.
TEST(RelayTextHash, MatchesCPythonBytesHash) {
  const std::vector<std::string> texts{"", "a", "hello there", "seven b", "exactly8", "ünïcødé — “quoted”",
                                       std::string(300, 'x')};
  for (const std::string& text : texts) {
    std::string hex;
    for (const unsigned char c : text) hex += fmt::format("{:02x}", c);
    const std::string command = fmt::format(
        "PYTHONHASHSEED=0 python3.11 -c 'h = hash(bytes.fromhex(\"{}\") + b\"\\xff\"); print(h, h % 2**64)'", hex);
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ASSERT_EQ(pclose(pipe), 0) << command;
    ASSERT_TRUE(read);
    long long signed_hash = 0;
    unsigned long long unsigned_hash = 0;
    ASSERT_EQ(std::sscanf(line, "%lld %llu", &signed_hash, &unsigned_hash), 2);
    if (signed_hash == -2) continue;  // CPython writes a hash of -1 as -2
    EXPECT_EQ(relay::text_hash(text), fmt::format("{:x}", unsigned_hash)) << text;
  }
}

}  // namespace
}  // namespace orvex_delivery::testing
