// "fs.find" paging with its cursor to the end through 100,000 empty files, in pages of 2000 (the
// most a call may ask for): once all in one flat folder, once spread over 100 folders of 1000.
// Both walks run in each iteration, timed apart; the ratio of the flat walk's time to the spread
// one's is printed as a counter (goal: at most 1.2, so that a page costs the same wherever the
// files lie). Beside it, the flat walk at 25,000 files: its time per file against the one at
// 100,000 shows whether the walk grows faster than the folder. The trees are made once and left
// to settle for two seconds before the first walk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "bench/fail.h"
#include "desktop/codemode/fs_find/fs_find.h"
#include "libs/testing/files.h"

namespace {

namespace fs = std::filesystem;
using namespace orvex_codemode_host;

void touch(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "fs.find bench: cannot make %s\n", path.c_str());
    std::exit(1);
  }
  ::close(fd);
}

struct Trees {
  Trees() {
    fs::create_directories(flat_small());
    for (int i = 0; i < 25'000; ++i) touch(flat_small() / fmt::format("file{:06}.txt", i));
    fs::create_directories(flat());
    for (int i = 0; i < 100'000; ++i) touch(flat() / fmt::format("file{:06}.txt", i));
    for (int d = 0; d < 100; ++d) {
      const fs::path dir = spread() / fmt::format("dir{:03}", d);
      fs::create_directories(dir);
      for (int i = 0; i < 1000; ++i) touch(dir / fmt::format("file{:06}.txt", d * 1000 + i));
    }
    // The walk keeps the listing of a large folder only once it has been left unchanged for two
    // seconds; the trees settle that long, as any folder not being written to has.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  }
  fs::path flat_small() const { return folder.path() / "flat-25k"; }
  fs::path flat() const { return folder.path() / "flat"; }
  fs::path spread() const { return folder.path() / "spread"; }
  orvex_testing::TempDir folder{"orvex-bench-find"};
};

Trees& trees() {
  static Trees t;
  return t;
}

// Pages through the root to the end; the number of entries listed.
std::size_t find_all(const fs::path& root) {
  fs_find::FindArgs args;
  args.roots = {root.string()};
  args.limit = 2000;
  // The pages of one walk share the kept listings, as the calls of one core do.
  const auto listings = std::make_shared<orvex_walk::Listings>();
  const orvex_clock::SystemClock clock;
  std::size_t listed = 0;
  for (;;) {
    auto reply = fs_find::find(args, clock, listings);
    if (!reply) {
      std::fprintf(stderr, "fs.find bench: %s\n", reply.error().message.c_str());
      std::exit(1);
    }
    listed += reply->find("entries")->as_array().size();
    const auto* cursor = reply->find("cursor");
    if (cursor == nullptr) return listed;
    args.cursor = cursor->as_string();
  }
}

void BM_FindPagedFlatAgainstSpread(benchmark::State& state) {
  const Trees& t = trees();
  using Clock = std::chrono::steady_clock;
  Clock::duration flat_time{};
  Clock::duration spread_time{};
  Clock::duration small_time{};
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const std::size_t flat = find_all(t.flat());
    const Clock::time_point middle = Clock::now();
    const std::size_t spread = find_all(t.spread());
    const Clock::time_point end = Clock::now();
    const std::size_t small = find_all(t.flat_small());
    small_time += Clock::now() - end;
    flat_time += middle - start;
    spread_time += end - middle;
    if (flat != 100'000 || spread != 100'100 || small != 25'000) {
      orvex_bench::fail(state, "a walk listed the wrong number of entries");
      break;
    }
  }
  const auto ms = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(state.iterations());
  };
  state.counters["flat_ms"] = ms(flat_time);
  state.counters["spread_ms"] = ms(spread_time);
  state.counters["flat_over_spread"] = ms(flat_time) / ms(spread_time);
  state.counters["flat_25k_ms"] = ms(small_time);
  // The time per file at 100,000 over that at 25,000: 1 when the walk is linear.
  state.counters["per_file_100k_over_25k"] = (ms(flat_time) / 100'000) / (ms(small_time) / 25'000);
}
BENCHMARK(BM_FindPagedFlatAgainstSpread)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
