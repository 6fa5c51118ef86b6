#include "desktop/agents/card.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/agents/awaiting.h"
#include "desktop/agents/health.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/event.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "desktop/inbox/testing/fake_inbox_host.h"
#include "libs/testing/files.h"

namespace orvex_agents::card {
namespace {

using orvex_desktop_model::agent_status::ReportedState;
using orvex_json::Value;
using orvex_wm_types::args::agents::StatusArgs;
using orvex_wm_types::caller::Caller;

// 2026-01-01T00:00:00Z, where the fake host's clock starts.
constexpr std::int64_t kStart = 1'767'225'600'000;

Value json(std::string_view text) {
  auto read = orvex_json::read(text);
  if (!read) throw std::invalid_argument("not JSON: " + std::string(text));
  return *read;
}
std::string text(const Value& value) { return orvex_json::to_string(value); }

StatusArgs args(std::string_view text) {
  auto decoded = orvex_wm_types::error::parse<StatusArgs>(json(text));
  if (!decoded) throw std::invalid_argument(decoded.error().message);
  return *decoded;
}

// A window record of the registry that stands for no added instance.
orvex_desktop_model::WindowInfo record(std::string id, std::optional<std::string> package = std::nullopt,
                                       std::optional<std::string> agent = std::nullopt) {
  orvex_desktop_model::WindowInfo window;
  window.id = std::move(id);
  window.app_id = std::move(package);
  window.agent = std::move(agent);
  return window;
}

SelfStatus report(ReportedState state, std::int64_t at_ms, std::optional<std::string> waiting_on = std::nullopt) {
  return SelfStatus{.task = std::nullopt, .state = state, .note = std::nullopt, .ticket = std::nullopt,
                    .waiting_on = std::move(waiting_on), .at_ms = at_ms};
}

// Agent windows of two packages, the settings in a temporary folder, and the bus listened to.
struct CardTest : ::testing::Test {
  orvex_testing::TempDir dir;
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings =
      orvex_settings::settings::SettingsStore::empty(dir.path() / "settings.json");
  std::shared_ptr<orvex_testing::FakeInboxHost> host = orvex_testing::FakeInboxHost::make();
  orvex_host::events::EventBus::Receiver events = host->bus().subscribe();

  void SetUp() override {
    host->set_settings(settings.get());
    add("fox", "claude", "w1");
    add("owl", "claude", "w2");
  }

  void add(std::string name, std::string package, std::string window) {
    host->add_instance({.name = name, .agent = name, .package_id = package, .window_id = window}, "ws1");
  }

  Cards& cards() { return host->agent_state().cards.get(); }

  // The "agent.card" events emitted since the last call, as (window id, card JSON).
  std::vector<std::pair<std::string, std::string>> heard() {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto got = events.try_recv(); got; got = events.try_recv()) {
      if (const auto* card = std::get_if<orvex_desktop_model::events::AgentCard>(&got->event)) {
        out.emplace_back(card->window_id, orvex_json::to_json(card->card));
      }
    }
    return out;
  }

  void public_mode(bool on) {
    ASSERT_TRUE(settings->update([&](orvex_settings::settings::Settings& s) { s.privacy.public_mode = on; }));
  }
};

TEST_F(CardTest, APackageCardKeepsSixLinesAndIsSent) {
  set_window(*host, "claude", "w1", {"1", "2", "3", "4", "5", "6", "7"}, AgentState::Working, false, 0);
  const std::optional<PackageCard> kept = cards().window("w1");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->lines, (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
  EXPECT_EQ(heard(), (std::vector<std::pair<std::string, std::string>>{
                         {"w1", R"({"lines":["1","2","3","4","5","6"],"state":"working"})"}}));

  // A window without an agent gets its lines and state, and nothing else.
  host->add_window(record("w9", "claude"));
  set_window(*host, "claude", "w9", {"Reading"}, std::nullopt, false, 0);
  EXPECT_EQ(heard(), (std::vector<std::pair<std::string, std::string>>{{"w9", R"({"lines":["Reading"]})"}}));
}

TEST_F(CardTest, ACardForAnotherPackagesWindowChangesNothing) {
  host->add_window(record("w8"));  // no package in it
  for (std::string_view window : {"w1", "w8", "nope"}) {
    SCOPED_TRACE(window);
    set_window(*host, "codex", window, {"mine now"}, AgentState::Error, false, 0);
    EXPECT_FALSE(cards().window(window));
    EXPECT_FALSE(cards().published(window));
    EXPECT_TRUE(heard().empty());
  }
  // The package id is compared exactly.
  set_window(*host, "Claude", "w1", {"x"}, std::nullopt, false, 0);
  EXPECT_FALSE(cards().window("w1"));
}

TEST_F(CardTest, AStartTimeLaterThanTheReportDropsIt) {
  struct Case {
    std::string_view what;
    bool started;
    std::int64_t start;
    bool kept;
  };
  const Case cases[] = {
      {"no start given", false, kStart + 1000, true},
      {"started earlier", true, kStart - 1, true},
      {"started at the report's time", true, kStart, true},
      {"started later", true, kStart + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cards().store_report("fox", report(ReportedState::Working, kStart));
    set_window(*host, "claude", "w1", {"run"}, std::nullopt, c.started, c.start);
    EXPECT_EQ(cards().report("fox").has_value(), c.kept);
    EXPECT_EQ(heard().back().second.find("\"task\"") != std::string::npos, c.kept) << heard().size();
  }
}

TEST_F(CardTest, RefreshSendsOnlyCardsThatChanged) {
  // Nothing to show: nothing is sent, round after round.
  refresh_all(*host);
  EXPECT_TRUE(heard().empty());

  // A report comes: the next round sends fox's card, the one after sends nothing.
  cards().store_report("fox", report(ReportedState::Working, kStart));
  refresh_all(*host);
  EXPECT_EQ(heard(), (std::vector<std::pair<std::string, std::string>>{
                         {"w1", R"({"lines":[],"task":{"state":"working","atMs":1767225600000}})"}}));
  refresh_all(*host);
  EXPECT_TRUE(heard().empty());

  // An upstream comes into being: owl now owes fox a reply.
  cards().store_report("fox", std::nullopt);
  host->agent_state().awaiting.get().set("owl", "e1", "fox", "what next?");
  refresh_all(*host);
  const auto sent = heard();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].first, "w1");
  EXPECT_NE(sent[0].second.find(R"("upstream":{"agent":"owl")"), std::string::npos) << sent[0].second;
  refresh_all(*host);
  EXPECT_TRUE(heard().empty());

  // A report's time alone is a change.
  cards().store_report("owl", report(ReportedState::Done, kStart));
  refresh_all(*host);
  heard();
  cards().store_report("owl", report(ReportedState::Done, kStart + 1));
  refresh_all(*host);
  EXPECT_EQ(heard().size(), 1U);
}

TEST_F(CardTest, ReplaySendsOnlyWhatThereIsToShow) {
  replay(*host, "w1");
  EXPECT_TRUE(heard().empty());

  cards().store_report("fox", report(ReportedState::Done, kStart));
  replay(*host, "w1");
  EXPECT_EQ(heard().size(), 1U);

  set_window(*host, "claude", "w2", {"owl's"}, std::nullopt, false, 0);
  heard();
  replay(*host, "w2");
  EXPECT_EQ(heard(), (std::vector<std::pair<std::string, std::string>>{{"w2", R"({"lines":["owl's"]})"}}));
}

TEST_F(CardTest, TellGoesToTheBusAndTheWindowsFrame) {
  auto app = std::make_shared<orvex_testing::RecordingApp>();
  host->set_app(app);
  app->answer(false);  // the frame view is gone: the bus has it all the same
  const WindowCard card{.lines = {"a"}, .state = AgentState::Idle, .task = std::nullopt, .upstream = std::nullopt};
  tell(*host, "w1", card);
  const std::string event = R"({"event":"agent.card","windowId":"w1","card":{"lines":["a"],"state":"idle"}})";
  EXPECT_EQ(app->pushes(), (std::vector<orvex_testing::RecordingApp::Push>{{"wm-frame-w1", "wm://event", event}}));
  EXPECT_EQ(heard().size(), 1U);
  EXPECT_EQ(cards().published("w1"), card);
}

TEST_F(CardTest, SweepForgetsClosedWindowsAndAgentsNoWindowCarries) {
  // A second window carries fox too.
  host->add_window(record("w3", "claude", "fox"));
  set_window(*host, "claude", "w1", {"fox"}, std::nullopt, false, 0);
  set_window(*host, "claude", "w2", {"owl"}, std::nullopt, false, 0);
  cards().store_report("fox", report(ReportedState::Working, kStart));
  cards().store_report("owl", report(ReportedState::Working, kStart));
  cards().store_report("gone", report(ReportedState::Working, kStart));

  host->with_windows_mut([](env::Windows& windows) {
    std::erase_if(windows, [](const auto& w) { return w.id == "w1" || w.id == "w2"; });
  });
  sweep(*host);
  EXPECT_FALSE(cards().window("w1"));
  EXPECT_FALSE(cards().window("w2"));
  EXPECT_FALSE(cards().published("w1"));
  EXPECT_FALSE(cards().published("w2"));
  EXPECT_TRUE(cards().report("fox"));  // w3 still carries it
  EXPECT_FALSE(cards().report("owl"));
  EXPECT_FALSE(cards().report("gone"));
}

TEST_F(CardTest, PublicModeHidesTextsButNotTicketsOrWhomAnAgentWaitsOn) {
  const std::string secret = "mail ada.lovelace@example.com now";
  public_mode(true);
  const std::string hidden = settings->get()->privacy.mode().redact(secret);
  ASSERT_NE(hidden, secret);

  set_window(*host, "claude", "w1", {secret}, std::nullopt, false, 0);
  cards().store_report("fox", SelfStatus{.task = secret, .state = ReportedState::Blocked, .note = secret,
                                         .ticket = "ada@example.com", .waiting_on = "owl", .at_ms = kStart});
  // owl is blocked for a reason of its own, which fox's card shows with its next step.
  cards().store_report("owl", SelfStatus{.task = std::nullopt, .state = ReportedState::Blocked, .note = secret,
                                         .ticket = std::nullopt, .waiting_on = std::nullopt, .at_ms = kStart});
  const WindowCard card = card_at(*host, "w1", kStart);
  EXPECT_EQ(card.lines, std::vector<std::string>{hidden});
  ASSERT_TRUE(card.task);
  EXPECT_EQ(card.task->task, hidden);
  EXPECT_EQ(card.task->note, hidden);
  EXPECT_EQ(card.task->ticket, "ada@example.com");
  EXPECT_EQ(card.task->waiting_on, "owl");
  ASSERT_TRUE(card.upstream);
  EXPECT_EQ(card.upstream->agent, "owl");
  EXPECT_EQ(card.upstream->status.label, "Blocked");
  EXPECT_EQ(card.upstream->status.reason, hidden);

  public_mode(false);
  const WindowCard open = card_at(*host, "w1", kStart);
  EXPECT_EQ(open.lines, std::vector<std::string>{secret});
  EXPECT_EQ(open.task->task, secret);
  EXPECT_EQ(open.upstream->status.reason, secret);
}

TEST_F(CardTest, WorkingCountsOnlyPackageCardsThatSayWorking) {
  set_window(*host, "claude", "w1", {}, AgentState::Working, false, 0);
  set_window(*host, "claude", "w2", {}, AgentState::Idle, false, 0);
  cards().store_report("owl", report(ReportedState::Working, kStart));
  EXPECT_EQ(cards().working(), 1U);
  set_window(*host, "claude", "w2", {}, AgentState::Working, false, 0);
  EXPECT_EQ(cards().working(), 2U);
}

TEST_F(CardTest, ReaddressMovesAReport) {
  cards().store_report("fox", report(ReportedState::Working, kStart));
  cards().store_report("vixen", report(ReportedState::Done, 1));
  cards().readdress("fox", "vixen");
  EXPECT_FALSE(cards().report("fox"));
  EXPECT_EQ(cards().report("vixen"), report(ReportedState::Working, kStart));
  cards().readdress("nobody", "vixen");
  EXPECT_TRUE(cards().report("vixen"));
}

// ---- status ----

TEST_F(CardTest, AChainOfWaitingAgentsIsFollowedThreeDeep) {
  add("cat", "claude", "w3");
  add("dog", "claude", "w4");
  cards().store_report("fox", report(ReportedState::Working, kStart, "owl"));
  cards().store_report("owl", report(ReportedState::Working, kStart, "cat"));
  cards().store_report("cat", report(ReportedState::Working, kStart, "dog"));
  cards().store_report("dog", report(ReportedState::Working, kStart, "fox"));

  const std::optional<UpstreamCard> b = upstream_at(*host, "fox", cards().report("fox"), kStart, 3);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->agent, "owl");
  ASSERT_TRUE(b->status.waiting_on);
  EXPECT_EQ(b->status.waiting_on->agent, "cat");
  EXPECT_EQ(b->status.label, "Waiting on agent");
  const Status a = status_at(*host, "fox", "w1", "unknown", kStart);
  EXPECT_EQ(a.label, "Waiting on agent");
  EXPECT_EQ(a.reason, "Waiting on owl: Waiting on agent");

  // cat's status shows dog; dog's, composed at depth 0, shows no upstream and reads as its own fresh
  // "working" report, although dog waits on fox.
  const std::optional<UpstreamCard> c = upstream_at(*host, "owl", cards().report("owl"), kStart, 2);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->agent, "cat");
  const std::optional<UpstreamCard> d = upstream_at(*host, "cat", cards().report("cat"), kStart, 1);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->agent, "dog");
  EXPECT_EQ(d->status.label, "Working");
  EXPECT_FALSE(d->status.waiting_on);
  EXPECT_FALSE(upstream_at(*host, "dog", cards().report("dog"), kStart, 0));
}

TEST_F(CardTest, ACycleOfTwoEndsToo) {
  cards().store_report("fox", report(ReportedState::Working, kStart, "owl"));
  cards().store_report("owl", report(ReportedState::Working, kStart, "fox"));
  const Status fox = status_at(*host, "fox", "w1", "unknown", kStart);
  EXPECT_EQ(fox.label, "Waiting on agent");
  ASSERT_TRUE(fox.waiting_on);
  EXPECT_EQ(fox.waiting_on->agent, "owl");
  const std::optional<UpstreamCard> owl = upstream_at(*host, "fox", cards().report("fox"), kStart, 3);
  ASSERT_TRUE(owl);
  EXPECT_EQ(owl->status.waiting_on->agent, "fox");
}

TEST_F(CardTest, WhomAReportWaitsOn) {
  host->agent_state().awaiting.get().set("owl", "e1", "fox", "and?");
  struct Case {
    std::string_view what;
    std::optional<SelfStatus> report;
    std::optional<std::string> upstream;
  };
  const Case cases[] = {
      {"no report: who owes it a reply", std::nullopt, "owl"},
      {"working without naming one: who owes it", report(ReportedState::Working, kStart), "owl"},
      {"done never waits", report(ReportedState::Done, kStart, "owl"), std::nullopt},
      {"blocked naming none", report(ReportedState::Blocked, kStart), std::nullopt},
      {"blocked naming one", report(ReportedState::Blocked, kStart, "owl"), "owl"},
      {"naming an unknown agent", report(ReportedState::Working, kStart, "yak"), std::nullopt},
      {"naming itself", report(ReportedState::Working, kStart, "fox"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<UpstreamCard> up = upstream_at(*host, "fox", c.report, kStart, 3);
    EXPECT_EQ(up ? std::optional(up->agent) : std::nullopt, c.upstream);
  }
}

TEST_F(CardTest, TheWindowsStateComesFromItsPackageCardElseTheStateWord) {
  EXPECT_EQ(status_at(*host, "fox", "w1", "working", kStart).label, "Working");
  EXPECT_EQ(status_at(*host, "fox", "w1", "failed", kStart).label, "Error");
  EXPECT_EQ(status_at(*host, "fox", "w1", "waitingOnPermission", kStart).label, "Needs you");
  EXPECT_EQ(status_at(*host, "fox", "w1", "stuck", kStart).label, "Idle");
  // A card without a state leaves the word in force; one with a state overrides it.
  set_window(*host, "claude", "w1", {"x"}, std::nullopt, false, 0);
  EXPECT_EQ(status_at(*host, "fox", "w1", "failed", kStart).label, "Error");
  set_window(*host, "claude", "w1", {"x"}, AgentState::Idle, false, 0);
  EXPECT_EQ(status_at(*host, "fox", "w1", "failed", kStart).label, "Idle");
  // The health watch's verdict wins over both.
  host->agent_state().health.get().observe(
      "w1", health::Verdict{.reason = "its CLI has exited", .state = "unreachable", .next = "restart", .advice = "go"},
      "2026-01-01T00:00:00Z");
  const Status status = status_at(*host, "fox", "w1", "working", kStart);
  EXPECT_EQ(status.label, "Error");
  EXPECT_EQ(status.reason, "its CLI has exited");
  EXPECT_EQ(status.next, "go");
}

TEST_F(CardTest, NeedsPersonFromRequestsAndQuestions) {
  EXPECT_FALSE(needs_person(*host, "fox", "w1"));
  // Raised by the agent, for no window.
  host->set_permission_requests({PermissionRequest{.window_id = std::nullopt, .requester = "fox"}});
  EXPECT_TRUE(needs_person(*host, "fox", "w1"));
  EXPECT_FALSE(needs_person(*host, "owl", "w2"));
  EXPECT_FALSE(needs_person(*host, std::nullopt, "w1"));
  // Raised for the window, by anyone.
  host->set_permission_requests({PermissionRequest{.window_id = "w2", .requester = "claude"}});
  EXPECT_TRUE(needs_person(*host, "owl", "w2"));
  host->set_permission_requests({});
  // A question counts only through its window.
  host->set_pending_asks({json(R"({"from":"fox","windowId":"w9"})"), json(R"({"windowId":7})")});
  EXPECT_FALSE(needs_person(*host, "fox", "w1"));
  host->set_pending_asks({json(R"({"from":"x","windowId":"w1"})")});
  EXPECT_TRUE(needs_person(*host, "fox", "w1"));
  EXPECT_EQ(status_at(*host, "fox", "w1", "working", kStart).label, "Needs you");
}

TEST_F(CardTest, StatusValueCarriesTheCurrentTask) {
  EXPECT_EQ(text(status_of(*host, "fox", "w1", "unknown")),
            R"({"state":"idle","label":"Idle","reason":null,"next":null,"headline":null,"waitingOn":null,)"
            R"("currentTask":null})");
  // A working report over 15 minutes old is stale: the status says so, not the report.
  cards().store_report("fox", SelfStatus{.task = "tests", .state = ReportedState::Working, .note = std::nullopt,
                                         .ticket = "T-1", .waiting_on = std::nullopt, .at_ms = kStart - 900'001});
  EXPECT_EQ(text(status_of(*host, "fox", "w1", "unknown")),
            R"({"state":"idle","label":"Idle","reason":null,"next":null,"headline":null,"waitingOn":null,)"
            R"("currentTask":{"task":"tests","state":"working","note":null,"ticket":"T-1","waitingOn":null,)"
            R"("at":"2025-12-31T23:44:59.999+00:00","stale":true}})");
  // A time no clock holds is null.
  cards().store_report("fox", report(ReportedState::Done, std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(*status_of(*host, "fox", "w1", "unknown").find("currentTask")->find("at"), Value());
}

// ---- agents.setStatus ----

TEST(CardTidy, CollapsesTrimsAndCuts) {
  const std::string s120(120, 'a');
  struct Case {
    std::optional<std::string> in;
    std::size_t max;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {std::nullopt, 10, std::nullopt},
      {"   \n\t ", 10, std::nullopt},
      {"  two \n\n words ", 10, "two words"},
      {s120, 120, s120},
      {s120 + "b", 120, s120 + "…"},
      // Cut inside a run of spaces: the trailing space goes before the ellipsis.
      {std::string(119, 'a') + " bc", 120, std::string(119, 'a') + "…"},
      // Characters, not bytes.
      {"ééééé", 4, "éééé…"},
      {"éééé", 4, "éééé"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tidy(c.in, c.max), c.out) << c.in.value_or("(none)");
  }
}

TEST(CardArgs, StateFollowsTheRecord) {
  EXPECT_EQ(args(R"({"state":"waiting"})").state, ReportedState::Done);
  EXPECT_EQ(args(R"({"state":"blocked"})").state, ReportedState::Blocked);
  for (std::string_view bad : {R"({"state":"idle"})", R"({"task":"x"})", R"({"state":"done","extra":1})",
                               R"({"state":"Working"})"}) {
    auto decoded = orvex_wm_types::error::parse<StatusArgs>(json(bad));
    ASSERT_FALSE(decoded) << bad;
    EXPECT_EQ(decoded.error().code, "invalid_args") << bad;
  }
}

TEST_F(CardTest, SetStatusStoresTheAgentsOwnReport) {
  const Caller fox = Caller::agent("claude", "fox");
  host->manual_clock().advance(std::chrono::milliseconds(5));
  auto answer = set_status(*host, fox, args(R"({"state":"waiting","task":"  tidy  the   tests ","note":"   "})"));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(text(*answer),
            R"({"address":"fox","windowId":"w1","reported":{"task":"tidy the tests","state":"done",)"
            R"("atMs":1767225600005},"status":{"state":"idle","label":"Idle","reason":null,"next":null,)"
            R"("headline":null,"waitingOn":null,"currentTask":{"task":"tidy the tests","state":"done",)"
            R"("note":null,"ticket":null,"waitingOn":null,"at":"2026-01-01T00:00:00.005+00:00","stale":false}}})");
  // Naming itself is the same as leaving the address out.
  ASSERT_TRUE(set_status(*host, fox, args(R"({"address":"fox","state":"working","task":")" + std::string(121, 't') +
                                          R"("})")));
  EXPECT_EQ(cards().report("fox")->task, std::string(120, 't') + "…");
  EXPECT_EQ(heard().front().first, "w1");
}

TEST_F(CardTest, SetStatusWaitingOnStoresTheResolvedNameAndRefreshesTheWaiters) {
  host->add_former_name("badger", "owl");
  // fox waits on owl; owl's report then changes fox's card too.
  ASSERT_TRUE(
      set_status(*host, Caller::Console{}, args(R"({"address":"fox","state":"working","waitingOn":" badger "})")));
  EXPECT_EQ(cards().report("fox")->waiting_on, "owl");
  heard();
  ASSERT_TRUE(set_status(*host, Caller::agent("claude", "owl"), args(R"({"state":"blocked","note":"needs a key"})")));
  std::vector<std::string> windows;
  for (const auto& [window, card] : heard()) windows.push_back(window);
  EXPECT_EQ(windows, (std::vector<std::string>{"w2", "w1"}));
  const Status status = status_at(*host, "fox", "w1", "unknown", now_ms(*host));
  EXPECT_EQ(status.next, "unblock owl: give it what it asks for, then tell it to go on");
}

TEST_F(CardTest, SetStatusRefusalsStoreNothing) {
  struct Case {
    std::string_view what;
    Caller caller;
    std::string_view args;
    std::string_view code;
    std::string_view message;
  };
  const Case cases[] = {
      {"an agent naming another", Caller::agent("claude", "fox"), R"({"address":"owl","state":"done"})", "forbidden",
       "an agent sets its own status; leave out the address"},
      {"the console without an address", Caller::Console{}, R"({"state":"done"})", "invalid_args",
       "name the agent whose status this is"},
      {"a package without an address", Caller::Package{"claude"}, R"({"state":"done"})", "invalid_args",
       "name the agent whose status this is"},
      {"an unknown agent", Caller::Console{}, R"({"address":"yak","state":"done"})", "not_found", "no agent at yak"},
      {"an agent caller with no window", Caller::agent("claude", "yak"), R"({"state":"done"})", "not_found",
       "no agent at yak"},
      {"waiting on an unknown agent", Caller::Console{}, R"({"address":"fox","state":"done","waitingOn":" the  yak "})",
       "not_found", "waitingOn: no agent at the yak"},
      {"waiting on itself", Caller::agent("claude", "fox"), R"({"state":"done","waitingOn":"fox"})", "invalid_args",
       "waitingOn names another agent, not this one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto answer = set_status(*host, c.caller, args(c.args));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, c.code);
    EXPECT_EQ(answer.error().message, c.message);
    EXPECT_FALSE(cards().report("fox"));
    EXPECT_FALSE(cards().report("owl"));
    EXPECT_TRUE(heard().empty());
  }
}

}  // namespace
}  // namespace orvex_agents::card
