#include "desktop/telemetry/perf_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/telemetry/hooks.h"
#include "desktop/telemetry/inflight.h"
#include "desktop/telemetry/perf_recorder.h"

namespace perf = orvex_telemetry::perf;
namespace hooks = orvex_telemetry::hooks;
using namespace std::chrono_literals;

namespace {

void install_names(std::vector<std::string> names) {
  hooks::COMMAND_NAMES.set(std::make_shared<hooks::CommandNames>([names] { return names; }));
}

std::uint64_t calls_of(std::string_view op) {
  const auto totals = perf::recorder().op_totals(op);
  return totals ? totals->calls : 0;
}

bool in_flight(std::string_view op) {
  const auto snapshot = perf::inflight::snapshot();
  for (const char* group : {"main", "elsewhere"}) {
    for (const auto& e : snapshot.find(group)->as_array()) {
      if (e.find("op")->as_string() == op) return true;
    }
  }
  return false;
}

}  // namespace

// The process-wide key maps are built once, so the order "no names yet, then names" is checked
// in a fresh process.
TEST(PerfCommand, CommandsAreUnlistedUntilTheNamesAreKnown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        hooks::COMMAND_NAMES.set(nullptr);
        bool ok = perf::command_key("window.focus") == "cmd.(unlisted)" &&
                  perf::wm_span_name("window.focus") == "wm.(unlisted)";
        { const auto timer = perf::CommandTimer::start("window.focus"); }
        ok = ok && calls_of("cmd.(unlisted)") == 1 && calls_of("cmd.window.focus") == 0;

        install_names({"window.focus", "app.open"});
        ok = ok && perf::command_key("window.focus") == "cmd.window.focus" &&
             perf::command_key("window.nope") == "cmd.(unlisted)" && perf::wm_span_name("app.open") == "wm.app.open" &&
             perf::wm_span_name("") == "wm.(unlisted)";
        { const auto timer = perf::CommandTimer::start("window.focus"); }
        ok = ok && calls_of("cmd.window.focus") == 1;
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(PerfCommand, AKeyMapIsBuiltOnceFromTheFirstNonEmptyList) {
  perf::KeyMap keys;
  hooks::COMMAND_NAMES.set(nullptr);
  EXPECT_EQ(perf::listed_key(keys, "x.", "x.(unlisted)", "a"), "x.(unlisted)");
  install_names({});
  EXPECT_EQ(perf::listed_key(keys, "x.", "x.(unlisted)", "a"), "x.(unlisted)");  // still unbuilt

  install_names({"a", "b.c", "a"});
  const std::string_view a = perf::listed_key(keys, "x.", "x.(unlisted)", "a");
  EXPECT_EQ(a, "x.a");
  EXPECT_EQ(perf::listed_key(keys, "x.", "x.(unlisted)", "b.c"), "x.b.c");
  EXPECT_EQ(perf::listed_key(keys, "x.", "x.(unlisted)", "b"), "x.(unlisted)");

  install_names({"d"});  // later lists change nothing: the map stays as built
  EXPECT_EQ(perf::listed_key(keys, "x.", "x.(unlisted)", "d"), "x.(unlisted)");
  EXPECT_EQ(perf::listed_key(keys, "x.", "x.(unlisted)", "a").data(), a.data());  // the same text
  hooks::COMMAND_NAMES.set(nullptr);
}

TEST(PerfCommand, ThreadsBuildingAtOnceShareOneMap) {
  install_names({"w.one", "w.two"});
  perf::KeyMap keys;
  std::atomic<bool> go{false};
  std::vector<const char*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      seen[i] = perf::listed_key(keys, "t.", "t.(unlisted)", "w.two").data();
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::string_view(seen[0]), "t.w.two");
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [&](const char* p) { return p == seen[0]; }));
  hooks::COMMAND_NAMES.set(nullptr);
}

TEST(PerfCommand, ATimerListsItsCommandInFlightAndRecordsWhenItGoesAway) {
  const std::string_view key = perf::command_key("not.listed.anywhere");
  ASSERT_EQ(key, "cmd.(unlisted)");
  const auto before = calls_of(key);
  {
    auto timer = perf::CommandTimer::start("not.listed.anywhere");
    EXPECT_EQ(timer.key(), key);
    EXPECT_TRUE(in_flight(key));
    std::this_thread::sleep_for(20ms);
    // Moved on (as into a command's task), it is recorded once, by its last owner.
    auto moved = std::move(timer);
    EXPECT_EQ(calls_of(key), before);
    EXPECT_TRUE(in_flight(key));
  }
  EXPECT_EQ(calls_of(key), before + 1);
  EXPECT_FALSE(in_flight(key));
  const auto samples = perf::recorder().op_samples();
  const auto it = std::find_if(samples.begin(), samples.end(), [&](const auto& s) { return s.first == key; });
  ASSERT_NE(it, samples.end());
  EXPECT_GE(it->second.back(), 20u);
}
