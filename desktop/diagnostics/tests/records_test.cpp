// The mail, health and stall records and the speech hooks, on rings of the tests' own.
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/diagnostics/health.h"
#include "desktop/diagnostics/mail.h"
#include "desktop/diagnostics/speech.h"
#include "desktop/diagnostics/stalls.h"
#include "desktop/telemetry/frames.h"
#include "desktop/telemetry/hooks.h"
#include "desktop/telemetry/inflight.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/files.h"

namespace orvex_diagnostics {
namespace {

using namespace std::chrono_literals;
using orvex_json::Value;

Value json(std::string_view text) { return *orvex_json::read(text); }
std::string text(const Value& v) { return orvex_json::to_string(v); }

// 2026-01-31T08:15:02.417Z
orvex_clock::WallTime stamp_time() {
  return orvex_clock::read_rfc3339("2026-01-31T08:15:02.417Z").value();
}

std::vector<orvex_testing::CapturedLine> lines_of(std::string_view target) {
  std::vector<orvex_testing::CapturedLine> out;
  for (auto& line : orvex_testing::captured_log().take()) {
    if (line.target == target) out.push_back(std::move(line));
  }
  return out;
}

class Records : public ::testing::Test {
 protected:
  void SetUp() override { (void)orvex_testing::captured_log().take(); }
  orvex_clock::ManualClock clock_{stamp_time()};
  ring::Ring ring_{"records.jsonl", 500};
};

TEST_F(Records, MailDeliveriesAreSlowFromOneHundredMilliseconds) {
  struct Case {
    std::optional<double> send_dequeued;
    bool slow;
  };
  const Case cases[] = {{99.99, false}, {100.0, true}, {std::nullopt, false}, {150.25, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.send_dequeued.value_or(-1));
    const mail::Stages stages{
        .send_recorded = 12.3456, .recorded_handed = std::nullopt, .handed_dequeued = std::nullopt, .send_dequeued = c.send_dequeued};
    EXPECT_EQ(mail::delivered(ring_, clock_, "m1", "a@x", "b@y", stages, 2), c.slow);
  }
  const std::vector<Value> kept = ring_.recent(10);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(text(kept[0]),
            R"({"at":"2026-01-31T08:15:02.417Z","id":"m1","from":"a@x","to":"b@y","outcome":"slow","reason":null,)"
            R"("attempt":2,"stagesMs":{"sendRecorded":12.35,"recordedHanded":null,"handedDequeued":null,)"
            R"("sendDequeued":150.25}})");
  const auto logged = lines_of("orvex_diagnostics::mail");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].text, "mail: m1 from a@x to b@y took 100ms to reach its isolate");
  EXPECT_EQ(logged[1].text, "mail: m1 from a@x to b@y took 150.25ms to reach its isolate");
  EXPECT_EQ(logged[1].level, orvex_log::Level::info);
}

TEST_F(Records, MailFailuresComeWhateverThePayloadHolds) {
  struct Case {
    const char* payload;
    const char* expected;  // reason, attempt and addresses
  };
  const Case cases[] = {
      {R"({"id":"e1","sender":"s","recipient":"r","attempts":3,"reason":"  no route  "})",
       R"("id":"e1","from":"s","to":"r","outcome":"expired","reason":"no route","attempt":3)"},
      {R"({"id":"e2","attempts":-1})", R"("id":"e2","from":"","to":"","outcome":"expired","reason":"settled expired","attempt":0)"},
      {R"({"reason":"","attempts":1.5,"id":7})", R"("id":"","from":"","to":"","outcome":"expired","reason":"settled expired","attempt":0)"},
      {R"("not an object")", R"("id":"","from":"","to":"","outcome":"expired","reason":"settled expired","attempt":0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    mail::settled_unsuccessfully(ring_, clock_, json(c.payload), "expired");
    EXPECT_EQ(text(ring_.recent(1)[0]),
              std::string(R"({"at":"2026-01-31T08:15:02.417Z",)") + c.expected +
                  R"(,"stagesMs":{"sendRecorded":null,"recordedHanded":null,"handedDequeued":null,"sendDequeued":null}})");
  }
  mail::failed(ring_, clock_, "e3", "s", "r", "notHanded", std::string(300, 'z'), 1);
  EXPECT_EQ(*ring_.recent(1)[0].string_at("reason"), std::string(160, 'z') + "\u2026");
}

TEST_F(Records, ReportsReadTheirLimits) {
  for (int i = 0; i < 600; ++i) mail::failed(ring_, clock_, std::to_string(i), "s", "r", "x", "y", 0);
  struct Case {
    const char* args;
    std::size_t mail;
    std::size_t health;
  };
  const Case cases[] = {
      {"null", 50, 100}, {"{}", 50, 100}, {R"({"limit":10000})", 500, 500}, {R"({"limit":900})", 500, 500},
      {R"({"limit":7})", 7, 7}, {R"({"limit":-1})", 50, 100}, {R"({"limit":2.5})", 50, 100},
      {R"({"limit":"9"})", 50, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Value report = mail::report(ring_, json(c.args));
    EXPECT_EQ(report.find("records")->as_array().size(), c.mail);
    EXPECT_EQ(text(*report.find("slowAfterMs")), "100.0");
    EXPECT_TRUE(report.find("file")->is_null());  // not attached
    EXPECT_EQ(health::report(ring_, json(c.args)).find("events")->as_array().size(), c.health);
  }
}

TEST_F(Records, AgentHealthEvents) {
  struct Case {
    std::optional<std::string_view> previous;
    std::string_view state;
    std::string_view reason;
    const char* event;  // nullptr: nothing recorded
  };
  const Case cases[] = {
      {std::nullopt, "healthy", "", nullptr},
      {std::nullopt, "stalled", "quiet", "stalled"},
      {"stalled", "healthy", "", "recovered"},
      {"unknown", "healthy", "", "healthy"},
      {"healthy", "healthy", "", "healthy"},
      {"healthy", "wedged", "", "wedged"},
      {"healthy", "unreachable", "the CLI exited with 1", "cliExited"},
      {"healthy", "unreachable", "no answer", "unreachable"},
      {"healthy", "rate_limited", "", "rateLimited"},
      {"healthy", "sleepy", "", "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    const std::size_t before = ring_.recent(1000).size();
    health::agent(ring_, clock_, "w1", "agent:one", c.previous, c.state, c.reason);
    const std::vector<Value> now = ring_.recent(1000);
    if (c.event == nullptr) {
      EXPECT_EQ(now.size(), before);
      continue;
    }
    ASSERT_EQ(now.size(), before + 1);
    EXPECT_EQ(*now[0].string_at("event"), c.event);
    EXPECT_EQ(*now[0].find("from"), c.previous ? Value(*c.previous) : Value());
  }
  EXPECT_EQ(text(ring_.recent(1)[0]),
            R"({"at":"2026-01-31T08:15:02.417Z","subject":"agent","windowId":"w1","address":"agent:one",)"
            R"("event":"unknown","from":"healthy","to":"sleepy","reason":""})");
}

TEST_F(Records, IsolateEnds) {
  health::isolate_ended(ring_, clock_, "pkg", "ws1", "Error: execution terminated by the host");
  EXPECT_EQ(text(ring_.recent(1)[0]),
            R"({"at":"2026-01-31T08:15:02.417Z","subject":"package","appId":"pkg","workspaceId":"ws1",)"
            R"("event":"stopped","reason":"terminated"})");
  const auto logged = lines_of("orvex_diagnostics::health");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].text, "app pkg isolate stopped (terminated)");

  health::isolate_ended(ring_, clock_, "pkg", std::nullopt, std::string(400, 'e'));
  EXPECT_EQ(*ring_.recent(1)[0].string_at("event"), "died");
  EXPECT_TRUE(ring_.recent(1)[0].find("workspaceId")->is_null());
  EXPECT_EQ(*ring_.recent(1)[0].string_at("reason"), std::string(300, 'e') + "\u2026");
}

// ---- stalls ----

class StallsTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)orvex_testing::captured_log().take(); }
  orvex_clock::ManualClock clock_{stamp_time()};
  orvex_telemetry::perf::Recorder recorder_{clock_};
  stalls::Stalls stalls_{clock_, [] { return json(R"({"activityHeld":false})"); }};
};

TEST_F(StallsTest, ReportsWithinTwoHundredFiftyMillisecondsMerge) {
  struct Report {
    std::string_view surface;
    std::uint64_t start;
    std::uint64_t late;
  };
  struct Case {
    const char* what;
    std::vector<Report> reports;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> stalls;  // start, duration; in opening order
  };
  const Case cases[] = {
      {"main then a web view", {{"main", 10000, 300}, {"effects", 10200, 400}}, {{10000, 600}}},
      {"10,560 is apart", {{"main", 10000, 300}, {"main", 10560, 300}}, {{10000, 300}, {10560, 300}}},
      {"10,540 merges", {{"main", 10000, 300}, {"main", 10540, 300}}, {{10000, 840}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stalls::Stalls tracker(clock_, nullptr);
    for (const Report& r : c.reports) {
      std::optional<orvex_telemetry::perf::frames::StallTags> tags;
      if (r.surface != "main") tags = orvex_telemetry::perf::frames::StallTags{.lines = 3};
      tracker.add(r.surface, r.start, r.late, tags, {}, recorder_);
    }
    const std::vector<Value> open = tracker.recent(100, 20000);
    ASSERT_EQ(open.size(), c.stalls.size());
    for (std::size_t i = 0; i < open.size(); ++i) {
      EXPECT_EQ(open[i].find("atMs")->to_u64(), c.stalls[i].first);
      EXPECT_EQ(open[i].find("durationMs")->to_u64(), c.stalls[i].second);
      EXPECT_EQ(*open[i].find("settling"), Value(true));
    }
  }
  stalls_.add("main", 10000, 300, std::nullopt, {json(R"({"op":"cmd.x"})")}, recorder_);
  stalls_.add("effects", 10200, 400, orvex_telemetry::perf::frames::StallTags{.lines = 3}, {}, recorder_);
  Value one = stalls_.recent(1, 10000)[0];  // seen at its start: "startedAt" is now
  EXPECT_EQ(text(one),
            R"({"startedAt":"2026-01-31T08:15:02.417Z","atMs":10000,"durationMs":600,"mainThread":true,)"
            R"("webviews":["effects"],"surfaces":[{"surface":"effects","worstMs":400},{"surface":"main","worstMs":300}],)"
            R"("ops":[],"windowOps":{"close":0,"fold":0,"open":0,"restack":0,"setRect":0},)"
            R"("tags":{"lines":3,"particles":0,"moving":false,"decodeBytes":0},"inFlight":[{"op":"cmd.x"}],)"
            R"("appNap":{"activityHeld":false},"speech":null,"settling":true})");
}

TEST_F(StallsTest, AStallSettlesSevenSecondsAfterItsEnd) {
  struct Case {
    std::uint64_t late;
    orvex_log::Level level;
  };
  for (const Case& c : {Case{800, orvex_log::Level::info}, Case{1500, orvex_log::Level::warn}}) {
    SCOPED_TRACE(c.late);
    const std::uint64_t start = 20000 - c.late;  // ends at 20,000
    stalls_.add("main", start, c.late, std::nullopt, {}, recorder_);
    stalls_.tick(26999);
    EXPECT_EQ(*stalls_.recent(1, 26999)[0].find("settling"), Value(true));
    EXPECT_TRUE(lines_of("orvex_diagnostics::stalls").empty());
    stalls_.tick(27000);
    const Value kept = stalls_.recent(1, 27000)[0];
    EXPECT_EQ(kept.find("settling"), nullptr);
    EXPECT_EQ(kept, stalls_.ring().recent(1)[0]);
    const auto logged = lines_of("orvex_diagnostics::stalls");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, c.level);
    EXPECT_EQ(logged[0].text, "stall: " + std::to_string(c.late) + "ms from " + *kept.string_at("startedAt") +
                                  " on main; wm.system.stalls() has what ran");
  }
}

TEST_F(StallsTest, WindowOperationsByCategory) {
  struct Case {
    std::string_view op;
    std::optional<std::string_view> category;
  };
  const Case cases[] = {
      {"window.webview.create", "open"},     {"ui.state.panel.resize", "setRect"},
      {"ui.window.restack", "restack"},      {"tabs.restackAll", "restack"},
      {"cmd.window.fold", "fold"},           {"cmd.window.setRect", "setRect"},
      {"window.move", "setRect"},            {"cmd.window.open", "open"},
      {"cmd.app.open", "open"},              {"cmd.window.close", "close"},
      {"ui.panel.resize", std::nullopt},     {"cmd.window.focus", std::nullopt},
      {"ui.frame.gap", std::nullopt},
  };
  stalls::Open open;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    EXPECT_EQ(stalls::window_category(c.op), c.category);
    open.ops.push_back({.name = std::string(c.op), .count = 2, .total_ms = 4, .longest_ms = 3});
  }
  const Value made = open.to_json(false, 0, stamp_time());
  EXPECT_EQ(text(*made.find("windowOps")), R"({"close":2,"fold":2,"open":6,"restack":4,"setRect":6})");
  EXPECT_EQ(text(made.find("ops")->as_array()[0]), R"({"op":"window.webview.create","n":2,"totalMs":4,"worstMs":3})");
  EXPECT_EQ(text(*stalls::Open{}.to_json(false, 0, stamp_time()).find("windowOps")),
            R"({"close":0,"fold":0,"open":0,"restack":0,"setRect":0})");
}

TEST_F(StallsTest, ReportAndSummary) {
  EXPECT_EQ(text(stalls::summary(stalls_, 0, clock_.now())), R"({"last10Minutes":0,"worstMs":null,"latest":null})");
  for (std::uint64_t i = 0; i < 120; ++i) {
    stalls_.add("main", 1000 + i * 10000, 300, std::nullopt, {}, recorder_);
    clock_.advance(10s);  // the wall clock moves with the process clock
    stalls_.tick(1000 + i * 10000 + 7300);
  }
  const std::uint64_t now = 1000 + 120 * 10000;
  stalls_.add("main", now, 400, std::nullopt, {}, recorder_);  // still open
  struct Case {
    const char* args;
    std::size_t n;
  };
  for (const Case& c : {Case{R"({"limit":500})", 100}, Case{"{}", 20}, Case{R"({"limit":"x"})", 20}}) {
    SCOPED_TRACE(c.args);
    const Value report = stalls::report(stalls_, json(c.args), now + 400);
    const auto& listed = report.find("stalls")->as_array();
    EXPECT_EQ(listed.size(), c.n);
    EXPECT_EQ(*listed[0].find("settling"), Value(true));
    EXPECT_EQ(listed[1].find("settling"), nullptr);
    EXPECT_EQ(report.find("thresholdMs")->to_u64(), 250u);
  }
  // The open one and the 60 finished ones of the last ten minutes (ten seconds apart).
  const Value summary = stalls::summary(stalls_, now + 400, clock_.now());
  EXPECT_EQ(summary.find("last10Minutes")->to_u64(), 61u);
  EXPECT_EQ(summary.find("worstMs")->to_u64(), 400u);
  EXPECT_EQ(*summary.find("latest")->find("settling"), Value(true));
}

// ---- speech ----

TEST(Speech, NeutralUntilInstalledAndNeverBlockingTheInstaller) {
  EXPECT_TRUE(speech::summary().is_null());
  EXPECT_TRUE(speech::stall_tag().is_null());
  EXPECT_TRUE(speech::healthy(json(R"({"missed":3})")));

  // A hook that takes a speech lock of its own, held by a thread that installs meanwhile.
  std::shared_mutex speech_lock;
  std::promise<void> entered;
  std::promise<void> installed;
  speech::install([] { return json(R"({"turns":1})"); },
                  [&] {
                    entered.set_value();
                    installed.get_future().wait();
                    std::shared_lock held(speech_lock);
                    return json(R"({"listening":true})");
                  },
                  [](const Value& s) { return s.find("turns") != nullptr; });
  auto tagging = std::async(std::launch::async, [] { return speech::stall_tag(); });
  entered.get_future().wait();
  {
    std::unique_lock writer(speech_lock);
    speech::install([] { return json(R"({"turns":2})"); }, [] { return Value("second"); },
                    [](const Value&) { return false; });
  }
  installed.set_value();
  EXPECT_EQ(text(tagging.get()), R"({"listening":true})");
  EXPECT_EQ(text(speech::summary()), R"({"turns":2})");
  EXPECT_EQ(speech::stall_tag(), Value("second"));
  EXPECT_FALSE(speech::healthy(Value()));
  speech::install(nullptr, nullptr, nullptr);
  EXPECT_TRUE(speech::healthy(Value()));
}

}  // namespace
}  // namespace orvex_diagnostics

// ---- a real stall through the installed sink ----

namespace orvex_diagnostics {
namespace {

// A main thread whose queue is held: its jobs run when the test lets them.
class HeldMain final : public orvex_telemetry::perf::frames::MainThread {
 public:
  bool run(Job job) override {
    jobs.push_back(std::move(job));
    return true;
  }
  void run_all() {
    auto now = std::exchange(jobs, {});
    for (auto& job : now) job();
  }
  std::vector<Job> jobs;
};

TEST(ProcessStallsTest, ABlockedMainQueueReachesTheStallRecordsAndTheirFile) {
  namespace frames = orvex_telemetry::perf::frames;
  orvex_testing::TempDir dir("orvex-stalls");
  stalls::stalls().ring().attach(dir.path());
  orvex_telemetry::hooks::STALL_SINK.set(std::make_shared<stalls::ProcessStalls>());

  orvex_clock::ManualClock clock;
  auto beat = std::make_shared<frames::Beat>(clock);
  HeldMain main;
  frames::probe(main, beat);
  std::optional<frames::MainStall> stall;
  {
    // The main queue is blocked for 300 ms inside a timed operation.
    const auto timed = orvex_telemetry::perf::inflight::enter("test.blocking.op");
    clock.advance(250ms);
    EXPECT_FALSE(frames::watch(*beat));  // still waiting: its first snapshot
    clock.advance(50ms);
    main.run_all();
    stall = frames::watch(*beat);
  }
  ASSERT_TRUE(stall.has_value());
  const Value open = stalls::report(json(R"({"limit":5})"));
  const auto& listed = open.find("stalls")->as_array();
  ASSERT_EQ(listed.size(), 1u) << text(open);
  EXPECT_EQ(*listed[0].find("settling"), Value(true));
  EXPECT_EQ(listed[0].find("durationMs")->to_u64(), 300u);
  EXPECT_EQ(*listed[0].find("mainThread"), Value(true));
  EXPECT_NE(text(*listed[0].find("inFlight")).find("test.blocking.op"), std::string::npos) << text(listed[0]);

  // The tick 7 s after its end finishes it: from the ring, and in the file.
  orvex_telemetry::hooks::STALL_SINK.get()->tick(stall->start_ms + stall->length_ms + stalls::kSettleMs);
  const Value finished = stalls::report(json("{}"));
  ASSERT_EQ(finished.find("stalls")->as_array().size(), 1u);
  const Value& kept = finished.find("stalls")->as_array()[0];
  EXPECT_EQ(kept.find("settling"), nullptr);
  EXPECT_EQ(*finished.find("file"), Value((dir.path() / "stalls.jsonl").string()));
  ring_repository::flush();
  const std::string file = orvex_testing::read_file(dir.path() / "stalls.jsonl");
  EXPECT_EQ(file, text(kept) + "\n");
  orvex_telemetry::hooks::STALL_SINK.set(nullptr);
}

}  // namespace
}  // namespace orvex_diagnostics
