// A full walk of a tree of 100,000 files in a git repository with a few .gitignore files, with
// ignore files honoured: our walker beside `git ls-files --others --exclude-standard`, which lists
// the same files. Both are timed in wall time (git runs as a child process); the goal is a walk
// at least as fast as git's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "bench/fail.h"
#include "libs/platform/process/spawn.h"
#include "libs/platform/walk/walker.h"
#include "libs/testing/files.h"

namespace {

namespace fs = std::filesystem;

// 10 x 10 x 10 folders of 100 files each: 80 sources, 10 logs and 10 temporaries. The root's
// .gitignore drops the logs, d3's drops the temporaries under it but one in each folder, and a
// deeper one drops a build folder whole.
struct Tree {
  Tree() {
    const fs::path& root = folder.path();
    git({"init", "-q"});
    if (!ran) {
      std::fprintf(stderr, "walk bench: git init failed\n");
      std::exit(1);
    }
    orvex_testing::write_file(root / ".gitignore", "*.log\n/target/\n");
    orvex_testing::write_file(root / "d3" / ".gitignore", "*.tmp\n!file095.tmp\n");
    orvex_testing::write_file(root / "d7" / "s2" / ".gitignore", "build/\n");
    for (int a = 0; a < 10; ++a) {
      for (int b = 0; b < 10; ++b) {
        for (int c = 0; c < 10; ++c) {
          const fs::path leaf = root / fmt::format("d{}", a) / fmt::format("s{}", b) / fmt::format("t{}", c);
          fs::create_directories(leaf);
          for (int f = 0; f < 100; ++f) {
            const char* kind = f < 80 ? "rs" : f < 90 ? "log" : "tmp";
            orvex_testing::write_file(leaf / fmt::format("file{:03}.{}", f, kind), "");
          }
        }
      }
    }
    for (int f = 0; f < 100; ++f) {
      orvex_testing::write_file(root / "d7" / "s2" / "build" / fmt::format("out{}.o", f), "");
    }
  }

  // Runs git in the tree with no settings of the user's or the system's, and answers its output
  // (the standard output alone).
  std::string git(std::vector<std::string> args) {
    ran = false;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
    orvex_process::Spawn spawn{.program = "git", .search_path = true};
    spawn.args = {"-C", folder.path().native()};
    spawn.args.insert(spawn.args.end(), args.begin(), args.end());
    spawn.stdout_fd = pipe_fds[1];
    spawn.env = {{"HOME", home.path().native()},
                 {"XDG_CONFIG_HOME", home.path().native()},
                 {"GIT_CONFIG_NOSYSTEM", "1"},
                 {"GIT_CONFIG_GLOBAL", "/dev/null"}};
    auto pid = orvex_process::spawn(spawn);
    ::close(pipe_fds[1]);
    std::string out;
    if (pid) {
      char buffer[65536];
      for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
      }
      auto status = orvex_process::wait_for(*pid);
      ran = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }
    ::close(pipe_fds[0]);
    return out;
  }

  orvex_testing::TempDir home{"orvex-bench-walk-home"};
  orvex_testing::TempDir folder{"orvex-bench-walk"};
  bool ran = false;
};

Tree& tree() {
  static Tree t;
  return t;
}

void BM_WalkerFullWalk(benchmark::State& state) {
  const fs::path& root = tree().folder.path();
  std::size_t files = 0;
  for (auto _ : state) {
    orvex_walk::WalkOptions options;
    options.exclude = {".git"};
    options.max_depth = 64;
    auto walker = orvex_walk::Walker::open(root, options);
    files = 0;
    while (auto item = walker->next()) {
      const auto* entry = std::get_if<orvex_walk::Entry>(&*item);
      if (entry != nullptr && entry->type == orvex_walk::FileType::file) ++files;
    }
    benchmark::DoNotOptimize(files);
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_WalkerFullWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GitLsFilesOthers(benchmark::State& state) {
  Tree& t = tree();
  std::size_t files = 0;
  for (auto _ : state) {
    const std::string out = t.git({"ls-files", "--others", "--exclude-standard", "-z"});
    if (!t.ran) {
      orvex_bench::fail(state, "git ls-files failed");
      break;
    }
    files = static_cast<std::size_t>(std::count(out.begin(), out.end(), '\0'));
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_GitLsFilesOthers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
