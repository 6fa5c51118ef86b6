// `app.devCommit` of a package folder with 10 changed files, beside the same `git add`, `diff`
// and `commit` run by a shell script on a twin repository (goal: at most 1.3 times). Before each
// iteration the same 10 files change in both repositories (not timed); both sides run inside the
// iteration, alternating which goes first, so that the machine's load falls on both alike. The
// counter "ratio" is the command's time over the script's.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "desktop/apps/dev_commit.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/files.h"
#include "libs/testing/git_repo.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 10;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "dev commit bench: %s\n", why.c_str());
  std::exit(1);
}

void change_files(const fs::path& folder, long round) {
  for (int i = 0; i < kFiles; ++i) {
    orvex_testing::write_file(folder / "src" / ("file" + std::to_string(i) + ".ts"),
                              "export const value = " + std::to_string(round) + ";\n");
  }
}

// The three git runs of a commit, in a shell script, in the folder.
void script_commit(const fs::path& folder) {
  orvex_process::Spawn spawn{
      .program = "/bin/sh",
      .args = {"-c",
               "set -e; cd \"$1\"; git add -A -- .; git diff --cached --name-only --no-renames -- . >/dev/null; "
               "git commit -q --no-verify -m change -- .",
               "sh", folder.string()}};
  const auto ran = orvex_process::run_collecting(std::move(spawn), std::chrono::minutes(2));
  if (!ran || !ran->status || !WIFEXITED(*ran->status) || WEXITSTATUS(*ran->status) != 0) {
    fail("the script failed: " + (ran ? ran->err : ran.error().message()));
  }
}

void dev_commit_command(const fs::path& folder) {
  orvex_wm_types::args::app::CommitArgs args;
  args.message = "change";
  args.path = folder.string();
  const auto answer = orvex_apps::dev_commit::command(args);
  if (!answer) fail("app.devCommit failed: " + answer.error().message);
  const std::string* state = answer->string_at("state");
  if (state == nullptr || *state != "committed") fail("app.devCommit committed nothing");
}

void BM_DevCommitOfTenFilesBesideAScript(benchmark::State& state) {
  orvex_testing::GitSandbox git;
  const orvex_testing::GitRepo ours = git.init("ours");
  const orvex_testing::GitRepo theirs = git.init("theirs");
  const fs::path ours_folder = fs::canonical(ours.path());
  const fs::path theirs_folder = fs::canonical(theirs.path());
  long round = 0;
  Clock::duration command_time{};
  Clock::duration script_time{};
  const auto timed = [](auto&& f, Clock::duration& total) {
    const auto start = Clock::now();
    f();
    total += Clock::now() - start;
  };
  bool command_first = true;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    change_files(ours_folder, round);
    change_files(theirs_folder, round);
    state.ResumeTiming();
    const auto command = [&] { dev_commit_command(ours_folder); };
    const auto script = [&] { script_commit(theirs_folder); };
    if (command_first) {
      timed(command, command_time);
      timed(script, script_time);
    } else {
      timed(script, script_time);
      timed(command, command_time);
    }
    command_first = !command_first;
  }
  state.counters["ratio"] = std::chrono::duration<double>(command_time) / std::chrono::duration<double>(script_time);
}
BENCHMARK(BM_DevCommitOfTenFilesBesideAScript)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
