#include "desktop/telemetry/resources.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/telemetry/contention.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/telemetry/tests/log_test_support.h"
#include "libs/platform/json/write.h"

extern char** environ;

namespace perf = orvex_telemetry::perf;
using orvex_json::Value;
using orvex_telemetry::logging::testing_support::read_file;
using orvex_telemetry::logging::testing_support::self_exe;
using orvex_telemetry::logging::testing_support::wait_until;
using namespace std::chrono_literals;

namespace {

// ---------------------------------------------------------------------------------------------
// Processes started by the tests.

// The environment of this process plus `extra` ("NAME=value" entries replace those of the name).
class Environment {
 public:
  explicit Environment(std::vector<std::string> extra) : extra_(std::move(extra)) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      bool replaced = false;
      for (const std::string& e : extra_) replaced |= text.substr(0, text.find('=')) == e.substr(0, e.find('='));
      if (!replaced) pointers_.push_back(*entry);
    }
    for (std::string& e : extra_) pointers_.push_back(e.data());
    pointers_.push_back(nullptr);
  }
  char* const* get() { return pointers_.data(); }

 private:
  std::vector<std::string> extra_;
  std::vector<char*> pointers_;
};

// A program started in a process group of its own; the whole group is killed and the program
// reaped when the test is done with it. With `piped`, its standard input and output are pipes.
class Child {
 public:
  Child(std::vector<std::string> argv, std::vector<std::string> env, bool piped, bool own_group = true) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (piped) {
      if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
      ::posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
      ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    } else {
      ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    if (own_group) {
      ::posix_spawnattr_setpgroup(&attributes, 0);
      ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    }
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    Environment environment(std::move(env));
    if (::posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), environment.get()) != 0) pid_ = -1;
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    own_group_ = own_group;
    if (piped) {
      ::close(in[0]);
      ::close(out[1]);
      in_ = in[1];
      out_ = out[0];
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      ::kill(own_group_ ? -pid_ : pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

  // One line of its standard output, without the line feed; what was read when it ended first.
  std::string read_line() {
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }

 private:
  pid_t pid_ = -1;
  bool own_group_ = true;
  int in_ = -1;
  int out_ = -1;
};

// A copy of this test program that holds ORVEX_T_HOLD_MIB MiB of touched memory. With
// ORVEX_T_HOLD_CHILD_MIB it first starts a copy of itself holding that much, and a `sleep`. It
// prints "ready" once all is in place and lives until its standard input ends (as does its copy,
// which shares it).
[[noreturn]] void hold_memory(std::size_t mib) {
  if (const char* child_mib = std::getenv("ORVEX_T_HOLD_CHILD_MIB"); child_mib != nullptr && *child_mib != '\0') {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) ::_exit(2);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
    Environment environment({fmt::format("ORVEX_T_HOLD_MIB={}", child_mib), "ORVEX_T_HOLD_CHILD_MIB="});
    std::string program = self_exe().string();
    char* copy_argv[] = {program.data(), nullptr};
    pid_t pid;
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, copy_argv, environment.get()) != 0) ::_exit(3);
    ::close(ready[1]);
    char c;
    while (::read(ready[0], &c, 1) == 1 && c != '\n') {
    }
    std::string sleep = "/bin/sleep";
    std::string seconds = "120";
    char* sleep_argv[] = {sleep.data(), seconds.data(), nullptr};
    if (::posix_spawn(&pid, sleep.c_str(), nullptr, nullptr, sleep_argv, environ) != 0) ::_exit(4);
  }
  volatile char* block = static_cast<char*>(std::malloc(mib << 20));
  if (block == nullptr) ::_exit(5);
  for (std::size_t i = 0; i < (mib << 20); i += 4096) block[i] = 1;
  if (::write(STDOUT_FILENO, "ready\n", 6) != 6) ::_exit(6);
  for (;;) {
    char c;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) ::_exit(0);
  }
}

[[maybe_unused]] const bool holder_ran = [] {
  if (const char* mib = std::getenv("ORVEX_T_HOLD_MIB")) hold_memory(std::strtoull(mib, nullptr, 10));
  return false;
}();

std::string text(const Value& v) { return orvex_json::to_string(v); }
const Value& member(const Value& v, std::string_view key) {
  static const Value missing;
  const Value* found = v.find(key);
  return found != nullptr ? *found : missing;
}
double number(const Value& v, std::string_view key) { return member(v, key).to_f64().value_or(-1.0); }

// ---------------------------------------------------------------------------------------------
// One listing line.

TEST(ResourceListingLine, ParsesTheFiveNumbersAndTheCommand) {
  const struct {
    const char* line;
    std::optional<perf::Proc> proc;
  } cases[] = {
      {"  123     1  2048   1.5  31 /usr/bin/git", perf::Proc{123, 1, 2048, 1.5, 31, "git"}},
      {"12 1 2048 0.0 31 /opt/Some App/lib/Some Tool",
       perf::Proc{12, 1, 2048, 0.0, 31, "Some Tool"}},
      {"12 1 2048 0.0 31 two\t  spaced   words", perf::Proc{12, 1, 2048, 0.0, 31, "two spaced words"}},
      {"+12 +1 +2048 +1.5 +19 sh", perf::Proc{12, 1, 2048, 1.5, 19, "sh"}},
      {"12 1 2048 1.5 -5 kworker", perf::Proc{12, 1, 2048, 1.5, -5, "kworker"}},
      {"12 1 0 0 139", perf::Proc{12, 1, 0, 0.0, 139, ""}},
      {"12 1 2048 1.5\r", std::nullopt},
      {"12 1 2048 n/a 31 x", std::nullopt},
      {"12 1 2048 nan 31 x", std::nullopt},
      {"12 1 2048 +-1.5 31 x", std::nullopt},
      {"12 1 2048 1.5 ++31 x", std::nullopt},
      {"-12 1 2048 1.5 31 x", std::nullopt},
      {"4294967296 1 2048 1.5 31 x", std::nullopt},
      {"12 1 2048 1.5 2147483648 x", std::nullopt},
      {"12 1 20k 1.5 31 x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(perf::parse_proc(c.line), c.proc) << c.line;
}

// ---------------------------------------------------------------------------------------------
// Samples of given listings.

// This program is pid 10. Its tree: 13 (git) and 11 (zsh) → 12 (node, listed twice) → 14
// (esbuild); 13 → 15 (a), 16 (b). The rest of the machine: 1 and 20 at default priority, 21 in the
// background, 30 and 31 each other's parent; a later line repeating pid 10 is still this program.
constexpr const char* kTreeListing = R"(    1     0   100  0.0 19 /sbin/init
   10     1 20480  3.0 19 /opt/orvex/orvex-desktop
   13    10  1536  0.0 19 /usr/bin/git
   11    10  1536 1.25 19 /bin/zsh
   12    11  4096  0.5 19 node
   14    12   512 0.25 19 esbuild
   12    11  4096  0.5 19 node
   15    13  1024  0.0 19 a
   16    13  1024  0.0 19 b
   20     1  1000 60.0 19 other
   21     1  1000  5.0 10 backup
   22     1  1000    x 19 unreadable
   30    31  1000  0.0 19 loop-a
   31    30  1000  0.0 19 loop-b
   10     1 99999  9.0 19 repeated
garbage
)";

TEST(ResourceSampleOfListing, WalksTheTreeAndSummarisesTheRest) {
  const struct {
    const char* what;
    const char* listing;
    std::uint32_t pid;
    std::optional<double> load1;
    const char* sample;
  } cases[] = {
      {"a tree with repeats, ties and a cycle elsewhere", kTreeListing, 10, 0.5,
       R"({"atMs":1234,"core":{"rssMb":20.0,"cpu":3.0},"children":{"count":6,"rssMb":9.5,"cpu":2.0},)"
       R"("heaviest":[{"name":"node","rssMb":4.0,"cpu":0.5},{"name":"git","rssMb":1.5,"cpu":0.0},)"
       R"({"name":"zsh","rssMb":1.5,"cpu":1.25},{"name":"a","rssMb":1.0,"cpu":0.0},{"name":"b","rssMb":1.0,"cpu":0.0}],)"
       R"("system":{"load1":0.5,"cores":4,"foreignDefaultCpuPct":60.0,"foreignBackgroundCpuPct":5.0,"busyAtDefault":1,"contended":false}})"},
      {"this program unlisted and without descendants", "1 0 100 2.0 19 init\n", 999, std::nullopt,
       R"({"atMs":1234,"core":{"rssMb":0.0,"cpu":0.0},"children":{"count":0,"rssMb":0.0,"cpu":0.0},"heaviest":[],)"
       R"("system":{"load1":null,"cores":4,"foreignDefaultCpuPct":2.0,"foreignBackgroundCpuPct":0.0,"busyAtDefault":0,"contended":false}})"},
      {"a descendant that names this program as its child", "40 41 2048 0.0 19 orvex\n41 40 1536 0.0 19 helper\n", 40,
       std::nullopt,
       R"({"atMs":1234,"core":{"rssMb":2.0,"cpu":0.0},"children":{"count":1,"rssMb":1.5,"cpu":0.0},)"
       R"("heaviest":[{"name":"helper","rssMb":1.5,"cpu":0.0}],)"
       R"("system":{"load1":null,"cores":4,"foreignDefaultCpuPct":0.0,"foreignBackgroundCpuPct":0.0,"busyAtDefault":0,"contended":false}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(perf::sample_from_listing(c.listing, c.pid, 1234, c.load1, 4)), c.sample) << c.what;
  }
}

// ---------------------------------------------------------------------------------------------
// Samples of this process's real tree.

TEST(ResourceSampleTree, CountsTheDescendantsOfThisProcess) {
  const std::string program = self_exe().filename().string().substr(0, 15);  // the listed name is cut at 15
  const auto own = static_cast<std::uint32_t>(::getpid());
  {
    // sleep; a copy holding 64 MiB with its copy holding 32 MiB and a sleep; sh with two sleeps.
    Child sleeper({"/bin/sleep", "120"}, {}, false);
    Child holder({self_exe().string()}, {"ORVEX_T_HOLD_MIB=64", "ORVEX_T_HOLD_CHILD_MIB=32"}, true);
    ASSERT_EQ(holder.read_line(), "ready");
    Child shell({"/bin/sh", "-c", "/bin/sleep 120 & /bin/sleep 120 & wait"}, {}, false);
    ASSERT_GT(sleeper.pid(), 0);
    ASSERT_GT(shell.pid(), 0);

    std::optional<Value> sample;
    ASSERT_TRUE(wait_until(
        [&] {
          sample = perf::sample_tree(own);
          return sample && member(member(*sample, "children"), "count").to_u64() >= 7u;
        },
        60s))
        << (sample ? text(*sample) : "no sample");
    EXPECT_EQ(text(member(member(*sample, "children"), "count")), "7") << text(*sample);

    EXPECT_GT(number(member(*sample, "core"), "rssMb"), 0.0);
    const auto& heaviest = member(*sample, "heaviest").as_array();
    ASSERT_EQ(heaviest.size(), 5u) << text(*sample);
    EXPECT_EQ(member(heaviest[0], "name").as_string(), program);
    EXPECT_GE(number(heaviest[0], "rssMb"), 64.0);
    EXPECT_EQ(member(heaviest[1], "name").as_string(), program);
    EXPECT_GE(number(heaviest[1], "rssMb"), 32.0);
    double listed_mb = 0.0;
    for (std::size_t i = 0; i < heaviest.size(); ++i) {
      const std::string& name = member(heaviest[i], "name").as_string();
      if (i >= 2) {
        EXPECT_TRUE(name == "sleep" || name == "sh") << text(heaviest[i]);
      }
      if (i > 0) {
        EXPECT_LE(number(heaviest[i], "rssMb"), number(heaviest[i - 1], "rssMb"));
      }
      listed_mb += number(heaviest[i], "rssMb");
    }
    EXPECT_GE(number(member(*sample, "children"), "rssMb"), listed_mb - 0.3);
    EXPECT_EQ(member(member(*sample, "system"), "cores").to_u64(), perf::contention::cores());
    EXPECT_LE(member(*sample, "atMs").to_u64().value_or(~0ull), perf::since_start());
  }
  // Every child is gone: the listing program itself is not counted either.
  const std::optional<Value> alone = perf::sample_tree(own);
  ASSERT_TRUE(alone);
  EXPECT_EQ(text(member(*alone, "children")), R"({"count":0,"rssMb":0.0,"cpu":0.0})");
  EXPECT_EQ(text(member(*alone, "heaviest")), "[]");
}

// ---------------------------------------------------------------------------------------------
// The sampler thread and the newest sample.

TEST(ResourceSampler, KeepsItsSamplesInTheRecorder) {
  static perf::Recorder* const into = new perf::Recorder();  // the thread never ends
  ASSERT_TRUE(perf::start_resource_sampler(10ms, *into));

  std::optional<Value> first;
  ASSERT_TRUE(wait_until([&] { return (first = into->latest_resources()).has_value(); }, 60s));
  EXPECT_GT(number(member(*first, "core"), "rssMb"), 0.0) << text(*first);
  std::optional<Value> later;
  ASSERT_TRUE(wait_until(
      [&] {
        later = into->latest_resources();
        return member(*later, "atMs").to_u64() > member(*first, "atMs").to_u64();
      },
      60s));
  const Value report = into->report();
  const Value& kept = member(report, "resources");
  ASSERT_TRUE(kept.is_array()) << text(report);
  ASSERT_GE(kept.as_array().size(), 2u);
  EXPECT_EQ(kept.as_array().back(), *into->latest_resources());
  // The samples are the sampler thread's, named for the thread listings.
  bool named = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    named |= read_file(task.path() / "comm") == "perf-resources\n";
  }
  EXPECT_TRUE(named);
}

TEST(ResourceContentionNow, IsTheNewestSystemPartWithItsAge) {
  EXPECT_FALSE(perf::contention_now()) << "before the first sample";

  const auto sample = [](std::optional<std::uint64_t> at_ms, bool with_system) {
    orvex_json::Object s;
    if (at_ms) s.push_back("atMs", *at_ms);
    if (with_system) s.push_back("system", orvex_json::Object{{"cores", 4}, {"contended", false}});
    return Value(std::move(s));
  };
  perf::recorder().resources(sample(std::nullopt, true));
  EXPECT_FALSE(perf::contention_now()) << "without atMs";
  perf::recorder().resources(sample(0, false));
  EXPECT_FALSE(perf::contention_now()) << "without system";

  perf::recorder().resources(sample(perf::since_start() + 60'000, true));
  ASSERT_TRUE(perf::contention_now());
  EXPECT_EQ(text(*perf::contention_now()), R"({"cores":4,"contended":false,"ageMs":0})") << "taken later than now";

  const std::uint64_t at = perf::since_start();
  perf::recorder().resources(sample(at, true));
  ASSERT_TRUE(wait_until([&] { return perf::since_start() >= at + 20; }));
  const std::uint64_t before = perf::since_start();
  const std::optional<Value> now = perf::contention_now();
  const std::uint64_t after = perf::since_start();
  ASSERT_TRUE(now);
  const std::uint64_t age = member(*now, "ageMs").to_u64().value_or(0);
  EXPECT_GE(age, before - at);
  EXPECT_LE(age, after - at);
  EXPECT_EQ(text(member(*perf::recorder().latest_resources(), "system")), R"({"cores":4,"contended":false})")
      << "the kept sample is not changed";
}

}  // namespace
