#include "desktop/host/keep_awake.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/host/app.h"
#include "desktop/telemetry/hooks.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "desktop/host/testing/fake_host.h"

namespace orvex_host::keep_awake {
namespace {

using namespace std::chrono_literals;
using orvex_wm_types::caller::Caller;
using work::Signals;
using work::WorkAwake;

// Records every activity begun and ended; answers the task priority and front-ness a test sets.
class RecordingActivities final : public ActivitySystem {
 public:
  std::optional<std::uint64_t> begin_activity(std::string_view reason) override {
    std::lock_guard lock(mu_);
    if (refuse_) return std::nullopt;
    const std::uint64_t token = ++next_;
    begun_.emplace_back(reason);
    open_.push_back(token);
    return token;
  }
  void end_activity(std::uint64_t token) override {
    std::lock_guard lock(mu_);
    std::erase(open_, token);
    ++ended_;
  }
  std::optional<std::int64_t> task_priority() override {
    std::lock_guard lock(mu_);
    return priority_;
  }
  std::optional<bool> frontmost() override {
    std::lock_guard lock(mu_);
    return frontmost_;
  }

  void refuse(bool refuse) {
    std::lock_guard lock(mu_);
    refuse_ = refuse;
  }
  void set_priority(std::optional<std::int64_t> priority) {
    std::lock_guard lock(mu_);
    priority_ = priority;
  }
  void set_frontmost(std::optional<bool> frontmost) {
    std::lock_guard lock(mu_);
    frontmost_ = frontmost;
  }
  // The reasons of every activity begun, in order.
  std::vector<std::string> begun() const {
    std::lock_guard lock(mu_);
    return begun_;
  }
  std::size_t open() const {
    std::lock_guard lock(mu_);
    return open_.size();
  }
  std::size_t ended() const {
    std::lock_guard lock(mu_);
    return ended_;
  }

 private:
  mutable std::mutex mu_;
  bool refuse_ = false;
  std::optional<std::int64_t> priority_;
  std::optional<bool> frontmost_;
  std::uint64_t next_ = 0;
  std::vector<std::string> begun_;
  std::vector<std::uint64_t> open_;
  std::size_t ended_ = 0;
};

std::string json(const orvex_json::Value& value) { return orvex_json::to_string(value); }

constexpr std::string_view kNote =
    "taskPriority is the process's base priority where the system reports one: Linux does not nap "
    "programs in the background, so it is null here and napped with it. Orvex holds an activity while "
    "agents, mail or jobs are in flight, and lets it go after idleReleaseMs.";

// A work keep-awake on recorded activities, a manual wall clock (starting 2026-12-17 18:36:07.125
// UTC) and a since-start time the test sets.
class WorkAwakeTest : public ::testing::Test {
 protected:
  WorkAwakeTest()
      : activities_(std::make_shared<RecordingActivities>()),
        wall_(std::make_shared<orvex_clock::ManualClock>(
            std::chrono::sys_days{std::chrono::year{2026} / 12 / 17} + 18h + 36min + 7s + 125ms)),
        awake_(WorkAwake::Env{activities_, [this] { return now_.load(); }, wall_}) {}

  Signals agents(std::uint64_t n) {
    Signals s;
    s.agents_working = n;
    return s;
  }
  std::string reasons() { return json(*awake_.report().find("reasons")); }

  std::shared_ptr<RecordingActivities> activities_;
  std::shared_ptr<orvex_clock::ManualClock> wall_;
  std::atomic<std::uint64_t> now_{0};
  WorkAwake awake_;
};

TEST(KeepAwakeSignals, ReadFromThePortsWithReasonsInTableOrder) {
  using orvex_host::ports::CodeJobs;
  struct Case {
    const char* name;
    std::optional<std::size_t> agents;
    std::optional<std::size_t> held;
    std::optional<CodeJobs> code;
    std::optional<bool> chat;
    Signals signals;
    std::vector<std::string> reasons;
  };
  const std::vector<Case> cases = {
      {"no ports", {}, {}, {}, {}, {}, {}},
      {"ports, nothing in flight", 0, 0, CodeJobs{}, false, {}, {}},
      {"one agent", 1, {}, {}, {}, {1, 0, false, false}, {"1 agent(s) working"}},
      {"mail held", {}, 2, {}, {}, {0, 2, false, false}, {"2 message(s) held by a handler"}},
      {"job active, none waiting", {}, {}, CodeJobs{true, false, false}, {}, {0, 0, true, false},
       {"a code-mode job is running"}},
      {"job active but one waiting", {}, {}, CodeJobs{true, false, true}, {}, {}, {}},
      {"chat job while one waits", {}, {}, CodeJobs{true, true, true}, {}, {0, 0, true, false},
       {"a code-mode job is running"}},
      {"assistant in a turn", {}, {}, {}, true, {0, 0, false, true}, {"the assistant is in a turn"}},
      {"everything",
       3,
       4,
       CodeJobs{true, false, false},
       true,
       {3, 4, true, true},
       {"3 agent(s) working", "4 message(s) held by a handler", "a code-mode job is running",
        "the assistant is in a turn"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = orvex_testing::FakeHost::make();
    if (c.agents) {
      auto port = std::make_shared<orvex_testing::FakeAgentsPort>();
      port->set(*c.agents);
      host->set_agents(port);
    }
    if (c.held) {
      auto port = std::make_shared<orvex_testing::FakeDeliveryPort>();
      port->set(*c.held);
      host->set_delivery(port);
    }
    if (c.code) {
      auto port = std::make_shared<orvex_testing::FakeCodePort>();
      port->set(*c.code);
      host->set_code(port);
    }
    if (c.chat) {
      auto port = std::make_shared<orvex_testing::FakeChatPort>();
      port->set(*c.chat);
      host->set_chat(port);
    }
    const Signals signals = Signals::of(*host);
    EXPECT_EQ(signals, c.signals);
    EXPECT_EQ(signals.reasons(), c.reasons);
  }
}

TEST_F(WorkAwakeTest, WorkTakesTheActivityAtTheFirstWatchAndLetsGoAfter120sIdle) {
  awake_.observe(0, agents(1));
  EXPECT_TRUE(awake_.held());
  EXPECT_EQ(activities_->begun(), std::vector<std::string>{"Agents are working"});
  EXPECT_EQ(activities_->open(), 1u);
  EXPECT_EQ(reasons(), R"(["1 agent(s) working"])");

  for (std::uint64_t t = 5'000; t < 120'000; t += 5'000) awake_.observe(t, Signals{});
  awake_.observe(119'999, Signals{});
  EXPECT_TRUE(awake_.held());
  EXPECT_EQ(activities_->open(), 1u);

  awake_.observe(120'000, Signals{});
  EXPECT_FALSE(awake_.held());
  EXPECT_EQ(activities_->open(), 0u);
  EXPECT_EQ(activities_->ended(), 1u);

  // The latest episode stays in the report.
  awake_.observe(300'000, Signals{});
  const orvex_json::Value report = awake_.report();
  EXPECT_EQ(json(*report.find("workActivityHeld")), "false");
  EXPECT_EQ(json(*report.find("releasedAt")), R"("2026-12-17T18:36:07.125Z")");
  EXPECT_EQ(reasons(), R"(["1 agent(s) working"])");
  EXPECT_EQ(activities_->begun().size(), 1u);
}

TEST_F(WorkAwakeTest, ContinuingWorkKeepsTheActivityAndTheLatestReasons) {
  awake_.observe(0, agents(1));
  awake_.observe(100'000, agents(2));
  awake_.observe(215'000, Signals{});  // 115 s after the last work
  EXPECT_TRUE(awake_.held());
  EXPECT_EQ(reasons(), R"(["2 agent(s) working"])");
  awake_.observe(220'000, Signals{});
  EXPECT_FALSE(awake_.held());
  EXPECT_EQ(activities_->begun().size(), 1u);
}

TEST_F(WorkAwakeTest, AKickFromAnyoneButTheConsoleTakesTheActivityAtOnce) {
  struct Case {
    const char* name;
    Caller caller;
    bool kicks;
  };
  const std::vector<Case> cases = {
      {"console", Caller::Console{}, false},
      {"system", Caller::System{}, true},
      {"package", Caller::Package{"notes"}, true},
      {"agent", Caller::Agent{"notes", "scribe"}, true},
      {"task", Caller::Task{"t-1"}, true},
      {"command port", Caller::External{}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto activities = std::make_shared<RecordingActivities>();
    WorkAwake awake(WorkAwake::Env{activities, [] { return std::uint64_t{0}; }, wall_});
    awake.kick_for(c.caller);
    EXPECT_EQ(awake.held(), c.kicks);
    EXPECT_EQ(activities->open(), c.kicks ? 1u : 0u);
    EXPECT_EQ(json(*awake.report().find("reasons")),
              c.kicks ? R"j(["work arrived (a message or a command)"])j" : "[]");
  }
}

TEST_F(WorkAwakeTest, AKickWhileHeldOnlyMovesTheKickTimeWhichTheNextWatchExtendsTo) {
  awake_.observe(0, agents(1));
  now_ = 100'000;
  awake_.kick();
  EXPECT_EQ(activities_->begun().size(), 1u);
  EXPECT_EQ(reasons(), R"(["1 agent(s) working"])");  // not the kick's reason

  awake_.observe(130'000, Signals{});  // 130 s after the agent, 30 s after the kick
  EXPECT_TRUE(awake_.held());
  awake_.observe(219'999, Signals{});
  EXPECT_TRUE(awake_.held());
  awake_.observe(220'000, Signals{});
  EXPECT_FALSE(awake_.held());
}

TEST_F(WorkAwakeTest, AKickIsHeldFor120sAndAKickAfterAReleaseTakesItAgain) {
  now_ = 10'000;
  awake_.kick();
  awake_.observe(15'000, Signals{});
  awake_.observe(129'999, Signals{});
  EXPECT_TRUE(awake_.held());
  awake_.observe(130'000, Signals{});
  EXPECT_FALSE(awake_.held());

  now_ = 200'000;
  awake_.kick();
  EXPECT_TRUE(awake_.held());
  EXPECT_EQ(activities_->begun().size(), 2u);
  EXPECT_EQ(activities_->open(), 1u);
}

TEST_F(WorkAwakeTest, KicksFromManyThreadsTakeOneActivity) {
  std::atomic<bool> stop{false};
  std::thread watcher([&] {
    while (!stop.load()) awake_.observe(0, Signals{});
  });
  std::vector<std::thread> kickers;
  for (int i = 0; i < 8; ++i) {
    kickers.emplace_back([&] {
      for (int k = 0; k < 2000; ++k) awake_.kick_for(Caller::System{});
    });
  }
  for (auto& kicker : kickers) kicker.join();
  stop.store(true);
  watcher.join();
  EXPECT_TRUE(awake_.held());
  EXPECT_EQ(activities_->begun().size(), 1u);
  EXPECT_EQ(activities_->open(), 1u);
}

TEST_F(WorkAwakeTest, ReportBeforeAnyWorkAndWhileHeld) {
  EXPECT_EQ(json(awake_.report()),
            std::string(R"({"workActivityHeld":false,"heldSince":null,"releasedAt":null,"reasons":[],)"
                        R"("idleReleaseMs":120000,"taskPriority":null,"napped":null,"frontmost":null,"note":")")
                .append(kNote)
                .append(R"("})"));

  activities_->set_priority(31);
  activities_->set_frontmost(false);
  wall_->advance(1'500ms);
  Signals s;
  s.messages_held = 1;
  s.assistant_in_turn = true;
  awake_.observe(0, s);
  EXPECT_EQ(json(awake_.report()),
            std::string(R"({"workActivityHeld":true,"heldSince":"2026-12-17T18:36:08.625Z","releasedAt":null,)"
                        R"("reasons":["1 message(s) held by a handler","the assistant is in a turn"],)"
                        R"("idleReleaseMs":120000,"taskPriority":31,"napped":false,"frontmost":false,"note":")")
                .append(kNote)
                .append(R"("})"));
}

TEST_F(WorkAwakeTest, NappedFollowsTheTaskPriority) {
  struct Case {
    std::optional<std::int64_t> priority;
    const char* napped;
    const char* tag;
  };
  const std::vector<Case> cases = {
      {4, "true", R"({"activityHeld":false,"napped":true,"taskPriority":4,"frontmost":true})"},
      {5, "false", R"({"activityHeld":false,"napped":false,"taskPriority":5,"frontmost":true})"},
      {31, "false", R"({"activityHeld":false,"napped":false,"taskPriority":31,"frontmost":true})"},
      {std::nullopt, "null", R"({"activityHeld":false,"napped":null,"taskPriority":null,"frontmost":true})"},
  };
  activities_->set_frontmost(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    activities_->set_priority(c.priority);
    EXPECT_EQ(json(*awake_.report().find("napped")), c.napped);
    EXPECT_EQ(json(awake_.stall_tag()), c.tag);
  }
  awake_.observe(0, agents(1));
  EXPECT_EQ(json(*awake_.stall_tag().find("activityHeld")), "true");
}

TEST_F(WorkAwakeTest, DiagnosisIsUnhealthyOnlyWhenNappedWithWorkInFlightOrHeld) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> priority;
    bool held;
    std::size_t agents_now;
    bool healthy;
  };
  const std::vector<Case> cases = {
      {"napped while idle", 4, false, 0, true},
      {"napped with work in flight", 4, false, 2, false},
      {"napped while holding", 4, true, 0, false},
      {"awake with work", 31, true, 2, true},
      {"priority unknown", std::nullopt, true, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto activities = std::make_shared<RecordingActivities>();
    activities->set_priority(c.priority);
    WorkAwake awake(WorkAwake::Env{activities, [] { return std::uint64_t{0}; }, wall_});
    if (c.held) awake.observe(0, agents(1));
    auto host = orvex_testing::FakeHost::make();
    auto port = std::make_shared<orvex_testing::FakeAgentsPort>();
    port->set(c.agents_now);
    host->set_agents(port);

    const work::Diagnosis diagnosis = awake.diagnose(*host);
    EXPECT_EQ(diagnosis.healthy, c.healthy);
    const orvex_json::Object& fields = diagnosis.report.as_object();
    ASSERT_EQ(fields.size(), 10u);
    EXPECT_EQ(fields.members().back().first, "inFlightNow");
    EXPECT_EQ(json(fields.members().back().second),
              c.agents_now == 0 ? "[]" : fmt::format(R"(["{} agent(s) working"])", c.agents_now));
  }
}

TEST_F(WorkAwakeTest, ARefusedActivityIsNotAskedForAgainUntilTheEpisodeEnds) {
  activities_->refuse(true);
  awake_.observe(0, agents(1));
  awake_.observe(5'000, agents(1));
  now_ = 6'000;
  awake_.kick();
  EXPECT_TRUE(awake_.held());
  awake_.observe(126'000, Signals{});
  EXPECT_FALSE(awake_.held());
  EXPECT_EQ(activities_->ended(), 0u);  // nothing was begun, so nothing is ended

  activities_->refuse(false);
  awake_.observe(130'000, agents(1));
  EXPECT_EQ(activities_->begun(), std::vector<std::string>{"Agents are working"});
}

TEST_F(WorkAwakeTest, TheWatcherObservesTheHostUntilTheHostIsGone) {
  auto host = orvex_testing::FakeHost::make();
  auto port = std::make_shared<orvex_testing::FakeAgentsPort>();
  port->set(1);
  host->set_agents(port);

  orvex_engine::Engine engine(1);
  auto watcher = orvex_engine::spawn(engine, work::watch(host, awake_, 5ms));
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!awake_.held() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(awake_.held());
  EXPECT_EQ(reasons(), R"(["1 agent(s) working"])");

  host.reset();
  watcher.get();  // ends at its next watch
  engine.shutdown();
}

TEST(KeepAwakeReportHook, FitsTheTelemetrySlotAndAnswersTheWorkReport) {
  orvex_telemetry::hooks::APP_NAP_REPORT.set(
      std::make_shared<orvex_telemetry::hooks::Report>(&work::app_nap_report));
  const orvex_json::Value report = orvex_telemetry::hooks::app_nap_report("appNap");
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report.as_object().members().front().first, "workActivityHeld");
  EXPECT_EQ(json(*report.find("idleReleaseMs")), "120000");
}

// ---- KeepAwake ----

TEST(KeepAwakeHold, EachHolderBeginsItsActivityAndEndsItWhenDropped) {
  struct Case {
    const char* name;
    KeepAwake (*make)(std::shared_ptr<ActivitySystem>);
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"remote control", &KeepAwake::for_remote_control, "Remote control is driving this instance"},
      {"speech sidecar", &KeepAwake::for_speech_sidecar, "The speech sidecar is serving Ruza"},
      {"voice call without a handle",
       [](std::shared_ptr<ActivitySystem> s) { return KeepAwake::begin(nullptr, std::move(s)); },
       "A voice call is listening to the microphone"},
      {"any reason", [](std::shared_ptr<ActivitySystem> s) { return KeepAwake::hold("testing", std::move(s)); },
       "testing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto activities = std::make_shared<RecordingActivities>();
    {
      KeepAwake held = c.make(activities);
      EXPECT_TRUE(held.held());
      KeepAwake moved = std::move(held);
      EXPECT_FALSE(held.held());
      EXPECT_EQ(activities->begun(), std::vector<std::string>{c.reason});
      EXPECT_EQ(activities->open(), 1u);
    }
    EXPECT_EQ(activities->open(), 0u);
    EXPECT_EQ(activities->ended(), 1u);
  }
}

TEST(KeepAwakeHold, ARefusedActivityGivesAnEmptyHold) {
  auto activities = std::make_shared<RecordingActivities>();
  activities->refuse(true);
  { EXPECT_FALSE(KeepAwake::for_remote_control(activities).held()); }
  EXPECT_EQ(activities->ended(), 0u);
}

// ---- web views ----

// A web view's switches, as far as the test gives it them.
class FakeView final : public webview::ThrottleControls {
 public:
  bool has_occlusion = true;
  bool can_read_occlusion = true;
  bool occlusion = true;
  bool has_scheduling = true;
  std::int64_t scheduling = 1;

  bool can_set_occlusion_detection() const override { return has_occlusion; }
  std::optional<bool> occlusion_detection() const override {
    return can_read_occlusion ? std::optional(occlusion) : std::nullopt;
  }
  void set_occlusion_detection(bool enabled) override { occlusion = enabled; }
  bool can_set_inactive_scheduling() const override { return has_scheduling; }
  std::int64_t inactive_scheduling() const override { return scheduling; }
  void set_inactive_scheduling(std::int64_t policy) override { scheduling = policy; }
};

TEST(KeepAwakeWebview, UnthrottleRemembersWhatItChangedAndRestorePutsItBack) {
  struct Case {
    const char* name;
    FakeView view;
    webview::Throttle expected;
    std::vector<std::string_view> took;
  };
  FakeView both;
  both.occlusion = false;  // switched off before: remembered as such
  FakeView scheduling_only;
  scheduling_only.has_occlusion = false;
  scheduling_only.scheduling = 0;
  FakeView unreadable;
  unreadable.can_read_occlusion = false;
  unreadable.has_scheduling = false;
  FakeView neither;
  neither.has_occlusion = false;
  neither.has_scheduling = false;
  const std::vector<Case> cases = {
      {"both", both, {1, false}, {"occlusion detection off", "inactive scheduling none"}},
      {"scheduling only", scheduling_only, {0, std::nullopt}, {"inactive scheduling none"}},
      {"occlusion unreadable", unreadable, {std::nullopt, true}, {"occlusion detection off"}},
      {"neither", neither, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeView view = c.view;
    const webview::Throttle throttle = webview::unthrottle_view(&view);
    EXPECT_EQ(throttle, c.expected);
    EXPECT_EQ(throttle.took(), c.took);
    if (c.view.has_occlusion) {
      EXPECT_FALSE(view.occlusion);
    }
    if (c.view.has_scheduling) {
      EXPECT_EQ(view.scheduling, webview::kInactiveSchedulingNone);
    }

    webview::restore_view(&view, throttle);
    if (c.view.can_read_occlusion || !c.view.has_occlusion) {
      EXPECT_EQ(view.occlusion, c.view.occlusion);
    } else {
      EXPECT_TRUE(view.occlusion);  // taken as on when unreadable
    }
    EXPECT_EQ(view.scheduling, c.view.scheduling);
  }
  EXPECT_EQ(webview::unthrottle_view(nullptr), webview::Throttle{});
  webview::restore_view(nullptr, webview::Throttle{1, true});
}

// An application handle that offers its web views: the capture page when the test gives it one.
class FakeApp final : public app::App, public webview::Views {
 public:
  bool emit_to(std::string_view, std::string_view, std::string_view) override { return true; }
  Handed run_with_view(std::string_view label, std::function<void(webview::ThrottleControls&)> job) override {
    asked.emplace_back(label);
    if (answer == Handed::handed) job(view);
    return answer;
  }
  Handed answer = Handed::handed;
  FakeView view;
  std::vector<std::string> asked;
};

// An application handle without web views.
class PlainApp final : public app::App {
 public:
  bool emit_to(std::string_view, std::string_view, std::string_view) override { return true; }
};

TEST(KeepAwakeVoice, TheCapturePageIsUnthrottledWhenItCanBeAndTheCallHoldsEitherWay) {
  struct Case {
    const char* name;
    webview::Views::Handed answer;
    bool unthrottled;
  };
  const std::vector<Case> cases = {
      {"view reached", webview::Views::Handed::handed, true},
      {"no capture view", webview::Views::Handed::no_view, false},
      {"view not reached", webview::Views::Handed::not_reached, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto activities = std::make_shared<RecordingActivities>();
    FakeApp app;
    app.answer = c.answer;
    KeepAwake call = KeepAwake::begin(&app, activities);
    EXPECT_TRUE(call.held());
    EXPECT_EQ(activities->begun(), std::vector<std::string>{"A voice call is listening to the microphone"});
    EXPECT_EQ(app.asked, std::vector<std::string>{"wm-pill"});
    EXPECT_EQ(!app.view.occlusion, c.unthrottled);
    EXPECT_EQ(app.view.scheduling == webview::kInactiveSchedulingNone, c.unthrottled);
  }

  auto activities = std::make_shared<RecordingActivities>();
  PlainApp plain;
  EXPECT_TRUE(KeepAwake::begin(&plain, activities).held());
  EXPECT_EQ(activities->begun().size(), 1u);
}

}  // namespace
}  // namespace orvex_host::keep_awake
