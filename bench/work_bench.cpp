// Work items and schedules on a real settings file, each measure beside what it is built from in
// the same run where there is such a thing:
//   - "work.add" over the command port to a real core (a temporary HOME, one folder workspace),
//     beside one settings update of the same document plus one "system.ping" over the port
//     (goal: the add's 99th percentile at most 3 ms and at most 1.3 times the other side's,
//     "p99_ratio"; the add's splits, the command called on the core and its projection alone,
//     are taken outside both sides);
//   - a scheduler tick over 100 daily schedules whose due occurrences are all minted already,
//     started two months or more than 400 days ago (goal: at most 5 ms; "minted" counts the items
//     the timed ticks made, and must stay 0);
//   - "schedule.occurrences" of 100 daily schedules over the default 30 days (goal: at most
//     10 ms);
//   - projecting a workspace's active item into its folder beside writing the same bytes into the
//     same folder with the atomic write alone, the file holding other bytes before each side
//     (goal: at most 1.2 times, "ratio").
// Both sides of a ratio run inside one iteration, alternating which goes first, so that the
// machine's load falls on both alike.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/paired.h"
#include "bench/percentile.h"
#include "bench/served_home.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/work.h"
#include "desktop/workspaces/schedule.h"
#include "desktop/workspaces/scheduler.h"
#include "desktop/workspaces/tests/schedule_world.h"
#include "desktop/workspaces/work.h"
#include "libs/platform/fs/fd.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"

namespace {

namespace fs = std::filesystem;
namespace work = orvex_workspaces::work;
namespace schedule = orvex_workspaces::schedule;
namespace scheduler = orvex_workspaces::scheduler;
using orvex_desktop_model::WorkItem;
using orvex_desktop_model::WorkStatus;
using orvex_desktop_model::Workspace;
using orvex_settings::settings::Settings;
using orvex_workspaces::testing::a_schedule;
using orvex_workspaces::testing::ScheduleWorld;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kWorkToken = "work-bench-token-0123456789abcdef";

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "work bench: %s\n", why.c_str());
  std::exit(1);
}

Workspace* find_workspace(Settings& s, const std::string& id) {
  for (Workspace& w : s.workspaces) {
    if (w.id == id) return &w;
  }
  return nullptr;
}

// The core served with one folder workspace made through the port, whose backlog holds one item
// (so the workspace has an active item and every later add projects it again).
struct ServedWork : orvex_bench::ServedHome {
  std::string workspace_id;

  ServedWork() : ServedHome("orvex-work-bench", std::string(kWorkToken)) {
    const fs::path folder = home() / "projects" / "project";
    fs::create_directories(folder);
    call_ok(fmt::format(R"({{"cmd":"workspace.create","args":{{"folder":"{}"}}}})", folder.native()));
    const auto workspaces = core().settings_store().get()->workspaces;
    if (workspaces.size() != 1) fail("workspace.create left " + std::to_string(workspaces.size()) + " workspaces");
    workspace_id = workspaces.front().id;
    call_ok(fmt::format(R"({{"cmd":"work.add","args":{{"workspaceId":"{}","title":"First"}}}})", workspace_id));
  }
};

ServedWork& served_work() {
  static ServedWork instance;
  return instance;
}

// Each add appends an item with a fresh title; the other side appends one item to the same
// workspace's backlog in one settings update, then pings. After both, outside the timing, the
// splits are taken and the backlog is cut back to its first item, so that every iteration saves
// the same document.
void BM_WorkAddOverPort_vs_UpdateAndPing(benchmark::State& state) {
  ServedWork& served = served_work();
  orvex_settings::settings::SettingsStore& store = served.core().settings_store();
  const std::string ping = R"({"cmd":"system.ping"})";
  std::vector<double> add_us;
  std::vector<double> other_us;
  std::vector<double> update_us;
  std::vector<double> ping_us;
  std::size_t n = 0;
  auto run_add = [&] {
    const std::string body = fmt::format(R"({{"cmd":"work.add","args":{{"workspaceId":"{}","title":"Item {}"}}}})",
                                         served.workspace_id, n++);
    const auto start = Clock::now();
    const std::string answer = served.call(body);
    add_us.push_back(micros(Clock::now() - start));
    if (answer.find(R"({"ok":true)") == std::string::npos) fail("work.add answered " + answer);
  };
  auto run_other = [&] {
    WorkItem item;
    item.id = "wt-appended";
    item.title = fmt::format("Appended {}", n);
    item.status = WorkStatus::Todo;
    const auto start = Clock::now();
    auto saved = store.update([&](Settings& s) {
      if (Workspace* w = find_workspace(s, served.workspace_id)) w->backlog.push_back(item);
    });
    const auto updated = Clock::now();
    const std::string answer = served.call(ping);
    const auto pinged = Clock::now();
    if (!saved) fail("the settings update failed: " + saved.error().message);
    if (answer.find(R"({"ok":true)") == std::string::npos) fail("system.ping answered " + answer);
    update_us.push_back(micros(updated - start));
    ping_us.push_back(micros(pinged - updated));
    other_us.push_back(micros(pinged - start));
  };
  // Outside both sides, the splits of the add: the command called on the core without the port,
  // and its projection alone (the active item is unchanged by an add, so it writes the same bytes).
  std::vector<double> direct_us;
  std::vector<double> project_us;
  auto splits = [&] {
    orvex_json::Object args;
    args.push_back("workspaceId", orvex_json::Value(served.workspace_id));
    args.push_back("title", orvex_json::Value(fmt::format("Direct {}", n)));
    auto start = Clock::now();
    auto added = work::add(served.core(), orvex_json::Value(std::move(args)));
    direct_us.push_back(micros(Clock::now() - start));
    if (!added) fail("work::add failed: " + added.error().message);
    start = Clock::now();
    work::project(served.core(), served.workspace_id);
    project_us.push_back(micros(Clock::now() - start));
  };
  auto take_back = [&] {
    splits();
    auto saved = store.update([&](Settings& s) {
      if (Workspace* w = find_workspace(s, served.workspace_id)) w->backlog.resize(1);
    });
    if (!saved) fail("cutting the backlog back failed: " + saved.error().message);
  };
  orvex_bench::alternating(state, run_add, run_other, take_back);
  const double add_p99 = orvex_bench::percentile(add_us, 99);
  const double other_p99 = orvex_bench::percentile(other_us, 99);
  state.counters["add_p50_us"] = orvex_bench::percentile(add_us, 50);
  state.counters["add_p99_us"] = add_p99;
  state.counters["other_p50_us"] = orvex_bench::percentile(other_us, 50);
  state.counters["other_p99_us"] = other_p99;
  state.counters["update_p50_us"] = orvex_bench::percentile(update_us, 50);
  state.counters["ping_p50_us"] = orvex_bench::percentile(ping_us, 50);
  state.counters["split_add_direct_p50_us"] = orvex_bench::percentile(direct_us, 50);
  state.counters["split_project_p50_us"] = orvex_bench::percentile(project_us, 50);
  state.counters["p99_ratio"] = other_p99 > 0 ? add_p99 / other_p99 : 0;
  state.counters["goal_p99_us"] = 3000;
  state.counters["goal_ratio"] = 1.3;
}
BENCHMARK(BM_WorkAddOverPort_vs_UpdateAndPing)->Unit(benchmark::kMicrosecond)->Iterations(1000);

// 100 daily schedules at different hours, started on `day` (before the world's clock, a Monday
// 08:00 UTC), none targeting a workspace: their items go to the personal backlog.
std::vector<orvex_desktop_model::Schedule> hundred_daily(std::string_view day = "2026-01-01") {
  std::vector<orvex_desktop_model::Schedule> out;
  for (int i = 0; i < 100; ++i) {
    out.push_back(a_schedule(fmt::format("sch-{}", i + 1), fmt::format("Daily {} on {{date}}", i),
                             fmt::format("{}T{:02}:{:02}:00Z", day, i % 24, (i * 7) % 60), "FREQ=DAILY"));
  }
  return out;
}

// The first tick, untimed, mints each schedule's latest due occurrence; the timed ticks find every
// one minted already. The schedules started two months ago (`recent`), or more than the tick's
// 400 days of catching up ago (`old`, the most occurrences a tick walks).
void BM_SchedulerTick_100Minted(benchmark::State& state, std::string_view day) {
  ScheduleWorld w;
  w.seed_schedules(hundred_daily(day));
  scheduler::tick(w.host());
  const std::size_t minted = w.personal().size();
  const std::size_t posted = w.posted().size();
  if (minted != 100) fail("the first tick minted " + std::to_string(minted) + " items, not 100");
  for (auto _ : state) scheduler::tick(w.host());
  state.counters["minted"] = static_cast<double>(w.personal().size() - minted);
  state.counters["posted"] = static_cast<double>(w.posted().size() - posted);
  state.counters["goal_ms"] = 5;
}
BENCHMARK_CAPTURE(BM_SchedulerTick_100Minted, recent, std::string_view("2026-01-01"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SchedulerTick_100Minted, old, std::string_view("2024-06-01"))->Unit(benchmark::kMillisecond);

// The command with no arguments: from the world's clock, 30 days, 30 occurrences of each.
void BM_ScheduleOccurrences_100Daily_30Days(benchmark::State& state) {
  ScheduleWorld w;
  w.seed_schedules(hundred_daily());
  std::size_t listed = 0;
  for (auto _ : state) {
    auto answer = schedule::occurrences(w.host(), orvex_json::Value());
    if (!answer) fail("schedule.occurrences failed: " + answer.error().message);
    const orvex_json::Value* occurrences = answer->find("occurrences");
    listed = occurrences != nullptr && occurrences->is_array() ? occurrences->as_array().size() : 0;
    benchmark::DoNotOptimize(answer);
  }
  if (listed != 3000) fail("schedule.occurrences listed " + std::to_string(listed) + ", not 3000");
  state.counters["occurrences"] = static_cast<double>(listed);
  state.counters["goal_ms"] = 10;
}
BENCHMARK(BM_ScheduleOccurrences_100Daily_30Days)->Unit(benchmark::kMillisecond);

// The projection of a workspace whose active item has a description and a short checklist, beside
// the atomic write of the very bytes it writes, into the same open `.orvexcode` folder and name.
void BM_WorkProject_vs_AtomicWrite(benchmark::State& state) {
  orvex_workspaces::testing::World w;
  const fs::path primary = w.folder("primary");
  WorkItem item;
  item.id = "wt-1";
  item.title = "Make the projection fast";
  item.description = "The agents read this file before every step, so it is written on each change.";
  item.status = WorkStatus::Active;
  item.url = "https://tracker.example.org/items/1";
  item.updated_at = "2026-03-02T08:00:00Z";
  for (int i = 0; i < 5; ++i) item.checklist.push_back({fmt::format("Step {}", i), i % 2 == 0, std::nullopt});
  Workspace workspace = orvex_workspaces::testing::workspace(
      "ws-1", "Projected", {orvex_workspaces::testing::source(primary.string(), true)});
  workspace.backlog.push_back(item);
  workspace.active_item = item.id;
  w.seed({workspace}, "ws-1");

  work::project(w.host(), "ws-1");
  const fs::path file = primary / ".orvexcode" / "work-item.json";
  const std::string bytes = orvex_json::to_pretty_string(work::projection_of(item));
  if (orvex_testing::read_file(file) != bytes) fail("the projection did not write the item's bytes");
  const orvex_fs::Fd folder(::open((primary / ".orvexcode").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) fail("cannot open the projection's folder");

  // Before each projection the file is given other bytes (the item with one letter changed),
  // untimed, so that every projection writes: a projection of what the file holds writes nothing.
  WorkItem other = item;
  other.title.back() = 'T';
  const std::string other_bytes = orvex_json::to_pretty_string(work::projection_of(other));
  const auto write = [&](const std::string& what) {
    auto written = orvex_fs::write_file_atomic_at(folder.get(), "work-item.json", what, std::nullopt);
    if (!written) fail("the atomic write failed");
  };
  Clock::duration projected{};
  Clock::duration bare{};
  orvex_bench::alternating(
      state,
      [&] {
        write(other_bytes);
        const auto start = Clock::now();
        work::project(w.host(), "ws-1");
        projected += Clock::now() - start;
      },
      [&] {
        write(other_bytes);
        const auto start = Clock::now();
        write(bytes);
        bare += Clock::now() - start;
      });
  if (orvex_testing::read_file(file) != bytes) fail("the projection did not write the item's bytes");
  const double ratio = std::chrono::duration<double>(projected) / std::chrono::duration<double>(bare);
  state.counters["ratio"] = ratio;
  state.counters["goal"] = 1.2;
}
BENCHMARK(BM_WorkProject_vs_AtomicWrite)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
