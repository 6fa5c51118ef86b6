// The person's alerts for blocked agents, round by round on the fake host's manual clock, with a
// real task database behind the console's mailbox. Each window's status comes from the desktop
// model's own `consolidate`, answered by the host's `card_status` in the shape the status cards give.
#include "desktop/agents/alerts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/agents/state.h"
#include "desktop/shared/model/agent_status.h"
#include "libs/execution/rurodi/store.h"
#include "libs/testing/captured_log.h"
#include "desktop/inbox/testing/fake_inbox_host.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace orvex_agents::alerts {
namespace {

namespace status = orvex_desktop_model::agent_status;
using namespace std::chrono_literals;
using orvex_json::Object;
using orvex_json::Value;
using orvex_testing::json;

status::Status consolidated(std::optional<std::string> health, std::optional<std::string> reason, bool person,
                            std::optional<status::AgentState> activity = std::nullopt,
                            std::optional<status::UpstreamCard> upstream = std::nullopt,
                            std::optional<status::SelfStatus> report = std::nullopt) {
  status::StatusSignals signals;
  signals.health = std::move(health);
  signals.health_reason = std::move(reason);
  signals.needs_person = person;
  signals.activity = activity;
  signals.upstream = std::move(upstream);
  signals.self_report = std::move(report);
  return status::consolidate(signals);
}

const status::Status& needs_you() {
  static const status::Status s = consolidated(std::nullopt, std::nullopt, true);
  return s;
}
const status::Status& idle() {
  static const status::Status s = consolidated(std::nullopt, std::nullopt, false);
  return s;
}
// Waiting on `agent`, which is blocked on the person itself.
status::Status waiting_on(std::string agent) {
  return consolidated(std::nullopt, std::nullopt, false, std::nullopt,
                      status::UpstreamCard{.agent = std::move(agent), .status = needs_you()});
}

Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

// The status object the status cards answer for a window.
Value card_of(const status::Status& s) {
  Object card;
  card.push_back("state", Value(std::string(orvex_json::word_of(s.state))));
  card.push_back("label", Value(s.label));
  card.push_back("reason", text_or_null(s.reason));
  card.push_back("next", text_or_null(s.next));
  card.push_back("headline", text_or_null(status::headline(s)));
  card.push_back("waitingOn", s.waiting_on ? orvex_json::to_value(*s.waiting_on) : Value());
  card.push_back("currentTask", Value());
  return Value(std::move(card));
}

std::int64_t ms_of(orvex_clock::WallTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::string text(const Value& value, std::string_view key) {
  const std::string* found = value.string_at(key);
  return found != nullptr ? *found : std::string("(none)");
}

class AgentAlerts : public ::testing::Test {
 protected:
  AgentAlerts() {
    orvex_testing::captured_log().take();
    start(/*with_store=*/true);
    started_ = host_->clock().now();
  }

  // A fresh run of the program over the same task database: new agent state, the clock where the
  // last run's stood, the same windows.
  void restart() {
    const auto elapsed = host_->clock().now() - started_;
    const std::vector<orvex_desktop_model::WindowInfo> windows = windows_now();
    host_.reset();
    start(true);
    host_->manual_clock().advance(elapsed);
    for (const auto& window : windows) host_->add_window(window);
  }

  void start(bool with_store) {
    host_ = orvex_testing::FakeInboxHost::make();
    if (with_store) host_->open_store(dir_.path() / "tasks.sqlite");
    host_->set_card_status([this](std::string_view, std::string_view window_id, std::string_view steer,
                                  std::uint64_t at_ms) {
      EXPECT_EQ(steer, "unknown");
      EXPECT_EQ(static_cast<std::int64_t>(at_ms), ms_of(host_->clock().now()));
      std::lock_guard lock(mu_);
      auto found = statuses_.find(window_id);
      return card_of(found != statuses_.end() ? found->second : idle());
    });
  }

  std::vector<orvex_desktop_model::WindowInfo> windows_now() {
    std::vector<orvex_desktop_model::WindowInfo> out;
    host_->with_windows([&](const env::Windows& windows) { out = windows; });
    return out;
  }

  void agent(std::string name, std::string window_id, std::optional<std::string> title = std::nullopt) {
    orvex_desktop_model::WindowInfo window;
    window.id = std::move(window_id);
    window.title = std::move(title);
    window.app_id = "coder";
    window.agent = std::move(name);
    window.workspace_id = "ws-1";
    host_->add_window(std::move(window));
  }

  void close(std::string_view window_id) {
    host_->with_windows_mut([&](env::Windows& windows) {
      std::erase_if(windows, [&](const orvex_desktop_model::WindowInfo& w) { return w.id == window_id; });
    });
  }

  void shows(std::string window_id, status::Status s) {
    std::lock_guard lock(mu_);
    statuses_.insert_or_assign(std::move(window_id), std::move(s));
  }

  std::int64_t now_ms() { return ms_of(host_->clock().now()); }

  // Moves the clock on and runs one round.
  std::vector<std::string> round_after(std::chrono::milliseconds by) {
    host_->manual_clock().advance(by);
    return round(*host_, now_ms());
  }

  // The alerts waiting in the console's mailbox, oldest first.
  std::vector<Value> open_alerts() {
    auto pending = host_->inbox_pending_for_delivery("console");
    EXPECT_TRUE(pending.has_value());
    std::vector<Value> out;
    for (Value& event : pending.value_or(std::vector<Value>())) {
      if (text(event, "kind") == "alert") out.push_back(std::move(event));
    }
    return out;
  }

  Value stored(std::string_view id) { return host_->inbox_get(id).value_or(Value()); }

  // An alert a previous run left open, posted as that run would have.
  std::string left_open(std::string window_id, std::int64_t since_ms, std::string sender = "system") {
    return left_with_key("agent-status:" + window_id + ":" + std::to_string(since_ms), std::move(sender));
  }
  std::string left_with_key(std::string key, std::string sender = "system") {
    orvex_wm_types::post::PostArgs args;
    args.kind = "alert";
    args.to = "console";
    args.body = "left open";
    args.dedupe_key = std::move(key);
    auto posted = host_->inbox_post(sender, args, std::nullopt);
    EXPECT_TRUE(posted.has_value()) << posted.error();
    return posted ? text(*posted, "id") : std::string();
  }

  std::vector<orvex_testing::CapturedLine> alert_lines() {
    std::vector<orvex_testing::CapturedLine> out;
    for (auto& line : orvex_testing::captured_log().take()) {
      if (line.target == "orvex_agents::alerts") out.push_back(std::move(line));
    }
    return out;
  }

  Alerts& alerts() { return host_->agent_state().alerts.get(); }

  orvex_testing::TempDir dir_{"orvex-alerts"};
  std::shared_ptr<orvex_testing::FakeInboxHost> host_;
  orvex_clock::WallTime started_{};
  std::mutex mu_;
  std::map<std::string, status::Status, std::less<>> statuses_;
};

TEST_F(AgentAlerts, OneAlertIsPostedThirtySecondsIntoTheEpisodeAndNotBefore) {
  agent("milo", "w1", "Login fix");
  agent("ada", "w2");
  shows("w1", needs_you());
  shows("w2", waiting_on("milo"));
  const std::int64_t start = now_ms() + 10'000;

  for (int i = 0; i < 3; ++i) EXPECT_TRUE(round_after(10s).empty()) << "round " << i;  // t, t+10 s, t+20 s
  EXPECT_TRUE(open_alerts().empty());
  const std::vector<std::string> posted = round_after(10s);  // t+30 s
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_TRUE(round_after(10s).empty());  // one alert per episode
  EXPECT_TRUE(round_after(10min).empty());

  const std::vector<Value> open = open_alerts();
  ASSERT_EQ(open.size(), 1u);
  const Value& alert = open[0];
  EXPECT_EQ(text(alert, "id"), posted[0]);
  EXPECT_EQ(text(alert, "sender"), "system");
  EXPECT_EQ(text(alert, "recipient"), "console");
  EXPECT_EQ(text(alert, "workspaceId"), "ws-1");
  EXPECT_EQ(text(alert, "dedupeKey"), "agent-status:w1:" + std::to_string(start));
  EXPECT_FALSE(alert.find("wake")->as_bool());
  EXPECT_EQ(alert.find("hops")->to_i64(), 8);
  const std::string headline = *status::headline(needs_you());
  EXPECT_EQ(text(alert, "subject"), "Login fix — " + headline);
  EXPECT_EQ(text(alert, "body"),
            "Login fix (milo) has needed you for at least 30s. " + headline +
                " Waiting on it: ada.\n\nThis is the one alert for this episode: it is settled when the agent "
                "moves again or its window closes, and a later stall raises a new one.");
  EXPECT_EQ(*alert.find("payload"), json(R"({"agentStatus": {
      "windowId": "w1", "address": "milo", "state": "waiting", "label": "Needs you",
      "blocker": "a permission card or question is waiting for you",
      "next": "answer the permission card or question in its window",
      "holding": ["ada"], "since": "2026-01-01T00:00:10Z"}})"));
  EXPECT_FALSE(alerts().episode("w2").has_value());
}

TEST_F(AgentAlerts, OnlyAnAgentBlockedOnThePersonStartsAnEpisode) {
  struct Case {
    std::string name;
    status::Status shown;
    bool blocked;
  };
  status::SelfStatus report;
  report.state = status::ReportedState::Blocked;
  report.note = "needs the staging password";
  const std::vector<Case> cases = {
      {"needs you", needs_you(), true},
      {"wedged", consolidated("wedged", "typed input has waited 5 minutes", false), true},
      {"rate limited", consolidated("rate_limited", std::nullopt, false), true},
      {"stalled", consolidated("stalled", "no output for 10 minutes", false), true},
      {"blocked by its own report",
       consolidated(std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, report), true},
      {"idle", idle(), false},
      {"working", consolidated(std::nullopt, std::nullopt, false, status::AgentState::Working), false},
      {"waiting on agent", waiting_on("milo"), false},
      {"stalled behind a blocked agent",
       consolidated("stalled", "no output for 10 minutes", false, std::nullopt,
                    status::UpstreamCard{.agent = "milo", .status = needs_you()}),
       false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string window_id = "w" + std::to_string(i);
    agent("agent" + std::to_string(i), window_id);
    shows(window_id, cases[i].shown);
  }
  round_after(1s);
  const std::vector<std::string> posted = round_after(30s);

  std::size_t expected = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::optional<Episode> episode = alerts().episode("w" + std::to_string(i));
    EXPECT_EQ(episode.has_value(), cases[i].blocked);
    if (episode) EXPECT_TRUE(episode->alert_id.has_value());
    if (cases[i].blocked) ++expected;
  }
  EXPECT_EQ(posted.size(), expected);
  EXPECT_EQ(open_alerts().size(), expected);
}

TEST_F(AgentAlerts, TheAlertIsSettledWhenTheAgentMovesAgainAndALaterStallRaisesANewOne) {
  agent("milo", "w1");
  shows("w1", needs_you());
  round_after(1s);
  const std::string first_key = "agent-status:w1:" + std::to_string(now_ms());
  const std::vector<std::string> first = round_after(30s);
  ASSERT_EQ(first.size(), 1u);

  shows("w1", idle());
  EXPECT_TRUE(round_after(10s).empty());
  const Value settled = stored(first[0]);
  EXPECT_EQ(text(settled, "state"), "done");
  EXPECT_EQ(text(settled, "outcome"), "recovered: the agent is no longer blocked");
  EXPECT_FALSE(alerts().episode("w1").has_value());

  // Blocked again, and moving on before 30 s: no alert at all.
  shows("w1", needs_you());
  round_after(10s);
  shows("w1", idle());
  round_after(25s);
  EXPECT_TRUE(open_alerts().empty());

  shows("w1", needs_you());
  round_after(10s);
  const std::string second_key = "agent-status:w1:" + std::to_string(now_ms());
  const std::vector<std::string> second = round_after(30s);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0], first[0]);
  EXPECT_EQ(text(stored(first[0]), "dedupeKey"), first_key);
  EXPECT_EQ(text(stored(second[0]), "dedupeKey"), second_key);
}

TEST_F(AgentAlerts, ClosingTheWindowSettlesItsAlertAndAnEmptyRegistryClearsAll) {
  agent("milo", "w1");
  agent("ada", "w2");
  agent("rex", "w3");
  shows("w1", needs_you());
  shows("w2", needs_you());
  shows("w3", needs_you());
  round_after(1s);
  ASSERT_EQ(round_after(30s).size(), 3u);

  close("w2");
  EXPECT_TRUE(round_after(10s).empty());
  const std::vector<Value> open = open_alerts();
  std::set<std::string> keys;  // posted in the same round: their order is the store's
  for (const Value& event : open) keys.insert(text(event, "dedupeKey").substr(0, 16));
  EXPECT_EQ(keys, (std::set<std::string>{"agent-status:w1:", "agent-status:w3:"}));
  EXPECT_FALSE(alerts().episode("w2").has_value());

  // Windows without an agent name are no agents.
  host_->with_windows_mut([](env::Windows& windows) {
    for (auto& window : windows) window.agent.reset();
  });
  EXPECT_TRUE(round_after(10s).empty());
  EXPECT_TRUE(open_alerts().empty());
  EXPECT_FALSE(alerts().episode("w1").has_value());
  EXPECT_FALSE(alerts().episode("w3").has_value());

  const auto pending = host_->store()->list_inbox_events([] {
    rurodi_inbox::inbox::InboxQuery query;
    query.recipient = "console";
    return query;
  }());
  ASSERT_TRUE(pending.has_value());
  ASSERT_EQ(pending->size(), 3u);
  for (const auto& event : *pending) {
    SCOPED_TRACE(event.dedupe_key.value_or(""));
    EXPECT_EQ(event.state, rurodi_inbox::inbox::InboxState::Done);
    EXPECT_EQ(event.outcome, "the agent's window closed");
  }
}

TEST_F(AgentAlerts, TheNextRunAdoptsTheOpenAlertsAndSettlesTheOlderDuplicate) {
  agent("milo", "w1");
  shows("w1", needs_you());
  round_after(1s);
  const std::int64_t since = now_ms();
  const std::vector<std::string> raised = round_after(30s);
  ASSERT_EQ(raised.size(), 1u);
  // An older alert for the same window, and events that are not this module's alerts.
  const std::string older = left_open("w1", since - 60'000);
  const std::string w2_old = left_open("w2", 1000);
  const std::string w2_new = left_open("w2", 2000);
  const std::string foreign = left_open("w3", 5000, "console");
  const std::string malformed = left_with_key("agent-status:w4:soon");
  const std::string keyless = left_with_key("agent-status:w5");
  alert_lines();

  restart();
  shows("w1", needs_you());
  agent("rex", "w2");
  shows("w2", needs_you());
  // Blocked agents keep their adopted alerts and raise no second one, however long they stay.
  EXPECT_TRUE(round_after(10s).empty());
  EXPECT_TRUE(round_after(40s).empty());
  EXPECT_TRUE(round_after(5min).empty());

  const std::vector<orvex_testing::CapturedLine> lines = alert_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, orvex_log::Level::info);
  EXPECT_EQ(lines[0].text, "agent alerts: adopted 4 left open by the last run");

  for (const std::string& id : {older, w2_old}) {
    EXPECT_EQ(text(stored(id), "state"), "done") << id;
    EXPECT_EQ(text(stored(id), "outcome"), "a newer alert for the same agent is open") << id;
  }
  for (const std::string& id : {raised[0], w2_new, foreign, keyless, malformed}) {
    EXPECT_EQ(text(stored(id), "state"), "pending") << id;
  }
  EXPECT_EQ(alerts().episode("w1"),
            (Episode{.adopted = false, .adopted_at_ms = alerts().episode("w1")->adopted_at_ms,
                     .alert_id = raised[0], .since_ms = since}));
  EXPECT_EQ(alerts().episode("w2")->alert_id, w2_new);

  // Moving on settles the adopted alert as any other.
  shows("w1", idle());
  EXPECT_TRUE(round_after(10s).empty());
  EXPECT_EQ(text(stored(raised[0]), "outcome"), "recovered: the agent is no longer blocked");
}

TEST_F(AgentAlerts, AnAdoptedAlertHasTwoMinutesOfGraceBeforeItIsSettled) {
  agent("milo", "w1");  // idle from the first round
  const std::string recovering = left_open("w1", 1000);
  const std::string gone = left_open("w9", 1000);  // its window is no longer open
  const std::int64_t adopted_at = now_ms() + 10'000;

  for (int i = 0; i < 12; ++i) {
    EXPECT_TRUE(round_after(10s).empty());  // up to 110 s after adoption
  }
  EXPECT_EQ(now_ms() - adopted_at, 110'000);
  EXPECT_EQ(open_alerts().size(), 2u);
  EXPECT_EQ(alerts().episode("w9"),
            (Episode{.adopted = true, .adopted_at_ms = adopted_at, .alert_id = gone, .since_ms = 1000}));

  EXPECT_TRUE(round_after(10s).empty());  // 120 s
  EXPECT_TRUE(open_alerts().empty());
  EXPECT_EQ(text(stored(recovering), "outcome"), "recovered: the agent is no longer blocked");
  EXPECT_EQ(text(stored(gone), "outcome"), "the agent's window closed");
  EXPECT_FALSE(alerts().episode("w1").has_value());
  EXPECT_FALSE(alerts().episode("w9").has_value());
}

TEST_F(AgentAlerts, AnUnreadableMailboxIsAdoptedLaterAndAFailedPostIsTriedAgain) {
  host_->set_store(nullptr);
  agent("milo", "w1", "Login fix");
  shows("w1", needs_you());
  round_after(1s);
  const std::int64_t since = now_ms();
  EXPECT_TRUE(round_after(30s).empty());
  std::vector<orvex_testing::CapturedLine> lines = alert_lines();
  ASSERT_EQ(lines.size(), 3u);
  for (std::size_t i : {0u, 1u}) {
    EXPECT_EQ(lines[i].level, orvex_log::Level::warn);
    EXPECT_TRUE(lines[i].text.starts_with("agent alerts: the inbox could not be read to adopt: ApiError {"))
        << lines[i].text;
  }
  EXPECT_EQ(lines[2].level, orvex_log::Level::warn);
  EXPECT_TRUE(lines[2].text.starts_with("agent alert for Login fix not posted: ApiError {")) << lines[2].text;
  EXPECT_FALSE(alerts().episode("w1")->alert_id.has_value());

  host_->open_store(dir_.path() / "tasks.sqlite");
  const std::string left = left_open("w7", 1000);
  const std::vector<std::string> posted = round_after(10s);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(text(stored(posted[0]), "dedupeKey"), "agent-status:w1:" + std::to_string(since));
  EXPECT_EQ(alerts().episode("w7")->alert_id, left);
  lines = alert_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "agent alerts: adopted 1 left open by the last run");
}

TEST_F(AgentAlerts, AFailedSettleIsLoggedAndForgotten) {
  agent("milo", "w1");
  shows("w1", needs_you());
  round_after(1s);
  const std::vector<std::string> posted = round_after(30s);
  ASSERT_EQ(posted.size(), 1u);
  host_->set_inbox_settle([](std::string_view, std::string_view, std::optional<std::string>,
                             std::optional<std::string>) -> std::expected<Value, orvex_wm_types::error::ApiError> {
    return std::unexpected(orvex_wm_types::error::ApiError("unavailable", "the store is closed"));
  });
  alert_lines();
  close("w1");
  round_after(10s);
  const std::vector<orvex_testing::CapturedLine> lines = alert_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "agent alert " + posted[0] +
                               " not settled: ApiError { code: \"unavailable\", message: \"the store is closed\" }");
  EXPECT_FALSE(alerts().episode("w1").has_value());
}

// When adoption is retried after a failed read, the mailbox also holds the alerts this run posted
// meanwhile; they belong to their episodes and are not settled as duplicates of themselves.
TEST(AgentAlertEpisodes, AdoptingLateLeavesThisRunsOwnAlertsAlone) {
  Alerts alerts;
  EXPECT_EQ(alerts.step("w1", true, 1000), Step{});
  const Step raise = alerts.step("w1", true, 31'000);
  ASSERT_EQ(raise, (Step{.kind = Step::Kind::Raise, .since_ms = 1000}));
  alerts.raised("w1", "e-now");

  const std::vector<std::string> settle =
      alerts.adopt({OpenAlert{.window_id = "w1", .id = "e-old", .since_ms = 500},
                    OpenAlert{.window_id = "w1", .id = "e-now", .since_ms = 1000}},
                   41'000);
  EXPECT_EQ(settle, std::vector<std::string>{"e-old"});
  EXPECT_EQ(alerts.episode("w1"),
            (Episode{.adopted = false, .adopted_at_ms = 0, .alert_id = "e-now", .since_ms = 1000}));
  EXPECT_EQ(alerts.step("w1", true, 51'000), Step{});
  EXPECT_EQ(alerts.step("w1", false, 61'000), (Step{.kind = Step::Kind::Settle, .since_ms = 0, .alert_id = "e-now"}));
}

TEST(AgentAlertKeys, OnlyAnAgentStatusAlertFromTheSystemIsAnOpenAlert) {
  struct Case {
    std::string event;
    std::optional<OpenAlert> expected;
  };
  const std::vector<Case> cases = {
      {R"({"id": "e1", "kind": "alert", "sender": "system", "dedupeKey": "agent-status:w1:1767225600000"})",
       OpenAlert{.window_id = "w1", .id = "e1", .since_ms = 1767225600000}},
      {R"({"id": "e1", "kind": "alert", "sender": "system", "dedupeKey": "agent-status:tab:w:2:+5"})",
       OpenAlert{.window_id = "tab:w:2", .id = "e1", .since_ms = 5}},
      {R"({"id": "e1", "kind": "alert", "sender": "system", "dedupeKey": "agent-status:w1:-5"})",
       OpenAlert{.window_id = "w1", .id = "e1", .since_ms = -5}},
      {R"({"id": "e1", "kind": "alert", "sender": "system", "dedupeKey": "agent-status:w1:"})", std::nullopt},
      {R"({"id": "e1", "kind": "alert", "sender": "system", "dedupeKey": "agent-status:w1:+-5"})", std::nullopt},
      {R"({"id": "e1", "kind": "alert", "sender": "system", "dedupeKey": "agent-status:w1:5s"})", std::nullopt},
      {R"({"id": "e1", "kind": "alert", "sender": "system", "dedupeKey": "agent-status:w1:99999999999999999999"})",
       std::nullopt},
      {R"({"id": "e1", "kind": "alert", "sender": "system", "dedupeKey": "agent-status:w1"})", std::nullopt},
      {R"({"id": "e1", "kind": "alert", "sender": "system", "dedupeKey": "breach:e7:age"})", std::nullopt},
      {R"({"id": "e1", "kind": "alert", "sender": "system", "dedupeKey": null})", std::nullopt},
      {R"({"id": "e1", "kind": "message", "sender": "system", "dedupeKey": "agent-status:w1:5"})", std::nullopt},
      {R"({"id": "e1", "kind": "alert", "sender": "console", "dedupeKey": "agent-status:w1:5"})", std::nullopt},
      {R"({"id": 7, "kind": "alert", "sender": "system", "dedupeKey": "agent-status:w1:5"})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    EXPECT_EQ(open_alert(json(c.event)), c.expected);
  }
}

}  // namespace
}  // namespace orvex_agents::alerts
