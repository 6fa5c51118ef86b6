#include "desktop/native-views/page_health.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/telemetry/perf_recorder.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"

namespace {

namespace ph = orvex_native_views::page_health;
using namespace std::chrono_literals;

// A table on a hand-moved clock that counts the reloads it asks for.
struct Fixture {
  orvex_clock::ManualClock clock;
  orvex_engine::Engine engine{1, 1};
  orvex_telemetry::perf::Recorder recorder{clock};
  std::mutex mu;
  std::vector<std::string> reloads;
  std::expected<void, std::string> reload_outcome;
  ph::PageHealthTable table{clock, engine, recorder, [this](const std::string& label) {
                              std::lock_guard lock(mu);
                              reloads.push_back(label);
                              return reload_outcome;
                            }};

  std::size_t reload_count() {
    std::lock_guard lock(mu);
    return reloads.size();
  }
};

TEST(PageHealth, DelaysGrowWithEndingsInARow) {
  EXPECT_EQ(ph::reload_delay(1), 0ms);
  EXPECT_EQ(ph::reload_delay(2), 1000ms);
  EXPECT_EQ(ph::reload_delay(3), 5000ms);
  EXPECT_EQ(ph::reload_delay(4), 30000ms);
  EXPECT_EQ(ph::reload_delay(4000000000u), 30000ms);
}

TEST(PageHealth, RecordsKeepTheEndingsAcrossPageLoads) {
  Fixture f;
  EXPECT_FALSE(f.table.health("wm-content-1"));
  f.table.started("wm-content-1");
  auto started = f.table.health("wm-content-1");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->state, ph::State::started);
  EXPECT_EQ(started->ends, 0u);
  EXPECT_FALSE(started->last_end);

  f.table.terminated("wm-content-1");
  f.clock.advance(10s);
  const ph::PageHealth second = f.table.terminated("wm-content-1");
  EXPECT_EQ(second.ends, 2u);
  EXPECT_EQ(second.last_end, f.clock.steady_now());
  f.clock.advance(1s);
  f.table.finished("wm-content-1");
  auto finished = f.table.health("wm-content-1");
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->state, ph::State::finished);
  EXPECT_EQ(finished->ends, 2u);
  EXPECT_EQ(finished->since, f.clock.steady_now());
  EXPECT_EQ(finished->last_end, second.last_end);

  f.table.forget("wm-content-1");
  EXPECT_FALSE(f.table.health("wm-content-1"));
  EXPECT_FALSE(f.table.health("wm-content-2"));
}

TEST(PageHealth, EndingsInARowCountUntilTwoMinutesPass) {
  // Seconds since the previous ending, and the count and delay that ending gets.
  struct Step {
    std::chrono::seconds after;
    std::uint32_t ends;
    std::chrono::milliseconds delay;
  };
  const Step steps[] = {
      {0s, 1, 0ms}, {30s, 2, 1000ms}, {30s, 3, 5000ms}, {30s, 4, 30000ms}, {119s, 5, 30000ms}, {200s, 1, 0ms},
      {120s, 1, 0ms},
  };
  Fixture f;
  auto& log = orvex_testing::captured_log();
  log.take();
  for (const Step& step : steps) {
    f.clock.advance(step.after);
    f.table.on_terminated("wm-content-3");
    auto health = f.table.health("wm-content-3");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->ends, step.ends) << step.after.count();
    std::vector<std::string> warnings;
    for (const auto& line : log.take()) {
      if (line.target == "orvex_native_views::page_health" && line.level == orvex_log::Level::warn)
        warnings.push_back(line.text);
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "page wm-content-3: its WebContent process ended (" + std::to_string(step.ends) +
                               " time(s) in 120s); reloading in " + std::to_string(step.delay.count()) + "ms");
  }
  const auto totals = f.recorder.op_totals(ph::kEndedSample);
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->calls, std::size(steps));
  EXPECT_EQ(totals->total_ms, 0u + 1000 + 5000 + 30000 + 30000 + 0 + 0);
}

TEST(PageHealth, TheFirstEndingReloadsAtOnce) {
  Fixture f;
  f.table.on_terminated("wm-content-1");
  ASSERT_EQ(f.reload_count(), 1u);
  EXPECT_EQ(f.reloads[0], "wm-content-1");
}

TEST(PageHealth, ADelayedReloadHappensOnlyWhenThePageIsStillEnded) {
  struct Case {
    const char* name;
    void (*meanwhile)(ph::PageHealthTable&);
    bool reloads;
  };
  const Case cases[] = {
      {"nothing happened", [](ph::PageHealthTable&) {}, true},
      {"a page load started", [](ph::PageHealthTable& t) { t.started("wm-content-1"); }, false},
      {"the view closed", [](ph::PageHealthTable& t) { t.forget("wm-content-1"); }, false},
      {"it ended once more", [](ph::PageHealthTable& t) { t.terminated("wm-content-1"); }, true},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.table.on_terminated("wm-content-1");  // the first: reloaded at once
    f.table.started("wm-content-1");
    f.table.on_terminated("wm-content-1");  // the second: in 1 s
    ASSERT_EQ(f.reload_count(), 1u) << c.name;
    f.clock.advance(999ms);
    EXPECT_EQ(f.reload_count(), 1u) << c.name;
    c.meanwhile(f.table);
    f.clock.advance(1ms);
    EXPECT_EQ(f.reload_count(), c.reloads ? 2u : 1u) << c.name;
  }
}

TEST(PageHealth, AReloadThatFailsIsLogged) {
  Fixture f;
  f.reload_outcome = std::unexpected("the view is gone");
  auto& log = orvex_testing::captured_log();
  log.take();
  f.table.on_terminated("wm-content-9");
  bool logged = false;
  for (const auto& line : log.take()) {
    if (line.level == orvex_log::Level::error && line.target == "orvex_native_views::page_health") {
      EXPECT_EQ(line.text, "page wm-content-9: reload after its process ended failed: the view is gone");
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
}

TEST(PageHealth, OnTheSystemClockTheEngineTimesTheReload) {
  const orvex_clock::SystemClock clock;
  orvex_engine::Engine engine(1, 1);
  orvex_telemetry::perf::Recorder recorder(clock);
  std::atomic<int> reloads{0};
  ph::PageHealthTable table(clock, engine, recorder, [&](const std::string&) -> std::expected<void, std::string> {
    ++reloads;
    return {};
  });
  table.on_terminated("wm-content-1");
  EXPECT_TRUE(orvex_testing::eventually([&] { return reloads.load() == 1; }));
}

TEST(LinkOpener, OnlyCtrlWithoutShiftOpensTheTabBehind) {
  struct Case {
    bool control;
    bool shift;
    bool front;
  };
  const Case cases[] = {{false, false, true}, {true, false, false}, {true, true, true}, {false, true, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(orvex_native_views::link_opener::new_tab_in_front({.control = c.control, .shift = c.shift}), c.front)
        << c.control << c.shift;
  }
}

}  // namespace
