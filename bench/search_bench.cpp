// "fs.search" of a literal over 100 MB of text (400 files of 256 KB in 20 folders, a few holding
// the literal) beside `grep -rF` of the same literal over the same tree, run as a child process.
// The search pages on with its cursor until done: a call reads at most 64 MiB, so a pass takes
// two calls. Both are timed in wall time, case-sensitive and ignoring case; the files are in the
// page cache after the first pass.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/fail.h"
#include "bench/child_lines.h"
#include "desktop/codemode/fs_find/fs_find.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/files.h"

namespace {

namespace fs = std::filesystem;
using namespace orvex_codemode_host;

constexpr const char* kLiteral = "quasarFlume";
constexpr std::size_t kFileBytes = 256 * 1024;

// Lines of words from a small vocabulary, about 60 bytes each; every 25th file holds the literal
// on three lines, once with other capitals.
struct Tree {
  Tree() {
    static const char* const words[] = {"alpha", "branch", "cursor", "delta", "engine", "folder", "glob",
                                        "header", "index", "journal", "kernel", "ledger", "module", "node",
                                        "option", "parser", "queue", "record", "socket", "token"};
    unsigned seed = 7;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    for (int file = 0; file < 400; ++file) {
      std::string text;
      text.reserve(kFileBytes + 128);
      int line = 0;
      while (text.size() < kFileBytes - 80) {
        const std::size_t line_start = text.size();
        while (text.size() - line_start < 56) {
          text += words[next() % 20];
          text += ' ';
        }
        if (file % 25 == 0 && (line == 100 || line == 2000 || line == 4000)) {
          text += line == 2000 ? "QUASARflume" : kLiteral;
        }
        text += '\n';
        ++line;
      }
      orvex_testing::write_file(folder.path() / fmt::format("dir{:02}", file / 20) / fmt::format("file{:03}.txt", file),
                                text);
    }
  }
  orvex_testing::TempDir folder{"orvex-bench-search"};
};

Tree& tree() {
  static Tree t;
  return t;
}

// One whole search, page after page; the number of matches.
std::size_t search_all(const fs::path& root, bool case_sensitive, int& calls) {
  fs_find::SearchArgs args;
  args.find.roots = {root.string()};
  args.find.limit = 2000;
  args.text = {kLiteral, false};
  args.case_sensitive = case_sensitive;
  std::size_t matches = 0;
  calls = 0;
  // The pages of one search share the kept listings, as the calls of one core do.
  const auto listings = std::make_shared<orvex_walk::Listings>();
  const orvex_clock::SystemClock clock;
  while (true) {
    auto reply = fs_find::search(args, clock, listings);
    ++calls;
    if (!reply) {
      std::fprintf(stderr, "search bench: %s\n", reply.error().message.c_str());
      std::exit(1);
    }
    matches += reply->find("matches")->as_array().size();
    const auto* cursor = reply->find("cursor");
    if (cursor == nullptr) return matches;
    args.find.cursor = cursor->as_string();
  }
}

// grep's matching lines, counted from its output; none when grep did not run.
std::optional<std::size_t> grep_all(const fs::path& root, bool case_sensitive) {
  orvex_process::Spawn spawn{.program = "grep"};
  spawn.args = {"-rF"};
  if (!case_sensitive) spawn.args.push_back("-i");
  spawn.args.insert(spawn.args.end(), {"--", kLiteral, root.native()});
  return orvex_bench::output_lines(std::move(spawn), {0});
}

void BM_FsSearchLiteral(benchmark::State& state) {
  const bool case_sensitive = state.range(0) != 0;
  const fs::path& root = tree().folder.path();
  std::size_t matches = 0;
  int calls = 0;
  for (auto _ : state) {
    matches = search_all(root, case_sensitive, calls);
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["calls"] = calls;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 400 * static_cast<std::int64_t>(kFileBytes));
}
BENCHMARK(BM_FsSearchLiteral)
    ->ArgName("caseSensitive")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_GrepRecursiveLiteral(benchmark::State& state) {
  const bool case_sensitive = state.range(0) != 0;
  const fs::path& root = tree().folder.path();
  std::size_t matches = 0;
  for (auto _ : state) {
    auto lines = grep_all(root, case_sensitive);
    if (!lines) {
      orvex_bench::fail(state, "grep failed");
      break;
    }
    matches = *lines;
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 400 * static_cast<std::int64_t>(kFileBytes));
}
BENCHMARK(BM_GrepRecursiveLiteral)
    ->ArgName("caseSensitive")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
