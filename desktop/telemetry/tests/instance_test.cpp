// The single-instance claim. Its decisions are checked as tables; the claim itself runs in fresh
// copies of this test program (a copy runs the scenario named by ORVEX_T_INSTANCE before the tests'
// main and never returns), so that each has its own pid, lock descriptor and SIGUSR1 handler.
#include "desktop/telemetry/instance.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "desktop/telemetry/logging.h"
#include "desktop/telemetry/shutdown.h"
#include "desktop/telemetry/tests/log_test_support.h"
#include "libs/platform/fs/file.h"

extern char** environ;

namespace orvex_telemetry::instance {
namespace {

using namespace std::chrono_literals;
using logging::testing_support::file_lines;
using logging::testing_support::put;
using logging::testing_support::read_file;
using logging::testing_support::TempDir;
using logging::testing_support::env;
using logging::testing_support::self_exe;
using logging::testing_support::wait_until;
namespace fs = std::filesystem;


[[noreturn]] void park() {
  while (true) ::pause();
}

// ---------------------------------------------------------------------------------------------
// Scenarios run by a fresh copy of this program.

std::string render(const ClaimOutcome& outcome) {
  if (std::holds_alternative<Claimed>(outcome)) return "Claimed";
  if (const auto* o = std::get_if<HandedOver>(&outcome)) return fmt::format("HandedOver {}", o->pid);
  if (const auto* o = std::get_if<CameForward>(&outcome)) return fmt::format("CameForward {}", o->pid);
  if (const auto* o = std::get_if<TookOver>(&outcome)) return fmt::format("TookOver {}", o->pid);
  if (const auto* o = std::get_if<Refused>(&outcome)) return fmt::format("Refused {}", o->reason);
  return fmt::format("Unlocked {}", std::get<Unlocked>(outcome).reason);
}

// "answer_recent=300,terminate=1500": the waits a test shortens.
Timing timing_from(std::string_view text) {
  Timing timing;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const auto eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    const std::chrono::milliseconds value(std::stoll(std::string(item.substr(eq + 1))));
    if (key == "relauncher") timing.relauncher = value;
    if (key == "answer_recent") timing.answer_recent = value;
    if (key == "answer_stale") timing.answer_stale = value;
    if (key == "terminate") timing.terminate = value;
    if (key == "kill") timing.kill = value;
  }
  return timing;
}

// "claim": claims ORVEX_T_LOCK, writes the outcome to ORVEX_T_OUT, then does ORVEX_T_THEN:
//   exit            ends
//   answer          answers every request to come forward, noting it in ORVEX_T_SEEN
//   hang            never answers
//   ignore-term     never answers and ignores SIGTERM
//   relaunch        starts a copy of itself (which claims, into ORVEX_T_NEXT_OUT and
//                   ORVEX_T_NEXT_LOG, then exits) and ends once that copy is waiting for the lock
//   relaunch-hang   the same, but never ends
// "park": writes ORVEX_T_OUT, becomes the user ORVEX_T_UID when set, and waits.
[[noreturn]] void run_child(std::string_view scenario) {
  if (scenario == "park") {
    put(env("ORVEX_T_OUT"), "parked");
    if (const std::string uid = env("ORVEX_T_UID"); !uid.empty()) {
      const auto id = static_cast<uid_t>(std::stoul(uid));
      if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) ::_exit(2);
      ::prctl(PR_SET_DUMPABLE, 1);  // /proc/<pid> belongs to the new user again
    }
    park();
  }
  if (scenario != "claim") ::_exit(99);

  logging::install();
  const ClaimOutcome outcome = claim(env("ORVEX_T_LOCK"), timing_from(env("ORVEX_T_TIMING")));
  const std::string then = env("ORVEX_T_THEN");
  if (then == "ignore-term") ::signal(SIGTERM, SIG_IGN);
  put(env("ORVEX_T_OUT"), render(outcome));
  if (then == "exit") ::_exit(0);
  if (then == "answer") {
    int answers = 0;
    while (true) {
      if (take_pending()) {
        // Noted before the answer: the launch that asked may end, and the test look, as soon as
        // the answer is there.
        put(env("ORVEX_T_SEEN"), fmt::format("came forward {}", ++answers));
        acknowledge();
      }
      std::this_thread::sleep_for(2ms);
    }
  }
  if (then == "relaunch" || then == "relaunch-hang") {
    const std::string next_log = env("ORVEX_T_NEXT_LOG");
    ::setenv("ORVEX_T_THEN", "exit", 1);
    ::setenv("ORVEX_T_OUT", env("ORVEX_T_NEXT_OUT").c_str(), 1);
    ::setenv("VAVOVEZ_ER_LOG", next_log.c_str(), 1);
    if (!shutdown::relaunch(self_exe(), {})) ::_exit(3);
    if (then == "relaunch") {
      if (!wait_until([&] { return read_file(next_log).find(" is held: ") != std::string::npos; })) ::_exit(4);
      ::_exit(0);
    }
  }
  park();
}

[[maybe_unused]] const bool child_scenario_ran = [] {
  if (const char* scenario = std::getenv("ORVEX_T_INSTANCE")) run_child(scenario);
  return false;
}();

// ---------------------------------------------------------------------------------------------
// Processes started by the tests.

// A process started by a test; killed and reaped when the test ends without having waited for it.
class Proc {
 public:
  explicit Proc(pid_t pid) : pid_(pid) {}
  Proc(Proc&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Proc& operator=(Proc&&) = delete;
  ~Proc() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

  // The wait status once it has ended (within a generous deadline), or none.
  std::optional<int> wait() {
    int status = 0;
    const bool ended = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(60));
    if (!ended) return std::nullopt;
    pid_ = -1;
    return status;
  }

  // Whether it has not ended (it may be stopped).
  bool running() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  }

 private:
  pid_t pid_ = -1;
};

Proc spawn(const fs::path& program, const std::vector<std::string>& argv_text, const std::vector<std::string>& extra_env,
           const fs::path& output) {
  std::vector<std::string> env_text = extra_env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v(*e);
    if (!v.starts_with("VAVOVEZ_ER_") && !v.starts_with("ORVEX_T_")) env_text.emplace_back(v);
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv_text;
  args.insert(args.begin(), program.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) std::abort();
  return Proc(pid);
}

// The log file's entries of one target, without the time of day.
std::vector<std::string> entries(const fs::path& log, std::string_view target) {
  std::vector<std::string> out;
  for (const auto& line : file_lines(log)) {
    if (line.size() > 13 && line.find(fmt::format(" {} ", target)) != std::string::npos) out.push_back(line.substr(13));
  }
  return out;
}

// Whether `text` reads as `pattern`, where each "#" of the pattern stands for one or more digits.
bool matches(std::string_view pattern, std::string_view text) {
  while (!pattern.empty()) {
    if (pattern.front() == '#') {
      if (text.empty() || text.front() < '0' || text.front() > '9') return false;
      while (!text.empty() && text.front() >= '0' && text.front() <= '9') text.remove_prefix(1);
    } else {
      if (text.empty() || text.front() != pattern.front()) return false;
      text.remove_prefix(1);
    }
    pattern.remove_prefix(1);
  }
  return text.empty();
}

void expect_entries(const std::vector<std::string>& got, const std::vector<std::string>& patterns) {
  bool same = got.size() == patterns.size();
  for (std::size_t i = 0; same && i < got.size(); ++i) same = matches(patterns[i], got[i]);
  if (!same) {
    ADD_FAILURE() << "log entries:\n  " << fmt::format("{}", fmt::join(got, "\n  ")) << "\nexpected:\n  "
                  << fmt::format("{}", fmt::join(patterns, "\n  "));
  }
}

// One profile folder with its lock, and the copies of the program that claim it.
class InstanceClaim : public testing::Test {
 protected:
  fs::path lock() const { return dir_.path() / "profile" / "instance.lock"; }
  fs::path ack() const { return dir_.path() / "profile" / "instance.ack"; }
  fs::path file(std::string_view name) const { return dir_.path() / name; }

  // A copy of the program running `claim` as `name`, logging to "<name>.log", its outcome in
  // "<name>.out".
  Proc claimer(std::string_view name, std::string_view then, std::string_view timing = "",
               const fs::path& program = self_exe(), std::vector<std::string> more = {}) {
    more.push_back("ORVEX_T_INSTANCE=claim");
    more.push_back(fmt::format("ORVEX_T_LOCK={}", lock_at_.value_or(lock()).string()));
    more.push_back(fmt::format("ORVEX_T_THEN={}", then));
    more.push_back(fmt::format("ORVEX_T_TIMING={}", timing));
    more.push_back(fmt::format("ORVEX_T_OUT={}", out(name).string()));
    more.push_back(fmt::format("ORVEX_T_SEEN={}", file(fmt::format("{}.seen", name)).string()));
    more.push_back(fmt::format("VAVOVEZ_ER_LOG={}", log(name).string()));
    return spawn(program, {}, more, file(fmt::format("{}.stdout", name)));
  }

  fs::path out(std::string_view name) const { return file(fmt::format("{}.out", name)); }
  fs::path log(std::string_view name) const { return file(fmt::format("{}.log", name)); }

  // The outcome a claimer wrote, once it is there.
  std::string outcome(std::string_view name) const {
    const fs::path path = out(name);
    if (!wait_until([&] { return fs::exists(path); }, std::chrono::seconds(60))) return "(no outcome)";
    return read_file(path);
  }

  std::vector<std::string> instance_log(std::string_view name) const {
    return entries(log(name), "orvex_telemetry::instance");
  }

  std::string lock_text() const { return read_file(lock()); }

  TempDir dir_;
  std::optional<fs::path> lock_at_;  // the lock the claimers take, when not `lock()`
};

// ---------------------------------------------------------------------------------------------
// Decisions.

TEST(InstanceLockPath, ReplacesTheSettingsFileName) {
  const struct {
    const char* settings;
    const char* lock;
  } cases[] = {
      {"/home/u/.orvex-desktop/settings.json", "/home/u/.orvex-desktop/instance.lock"},
      {"/tmp/custom/profile-a.json", "/tmp/custom/instance.lock"},
      {"settings.json", "instance.lock"},
  };
  for (const auto& c : cases) EXPECT_EQ(lock_path(c.settings), fs::path(c.lock)) << c.settings;
}

TEST(InstancePlan, DecidesByWhoHoldsTheLock) {
  const Timing timing;
  const auto holder = [](std::optional<std::uint32_t> pid, bool parent, bool orvex, bool self,
                         std::optional<std::chrono::nanoseconds> ago) {
    return Holder{pid, parent, orvex, self, ago};
  };
  const struct {
    const char* what;
    Holder holder;
    Plan plan;
  } cases[] = {
      {"no pid", holder(std::nullopt, false, false, false, 1s), Refuse{"the lock is held but names no process"}},
      {"this process", holder(42, false, true, true, 1s), Refuse{"the lock is already held by this process (42)"}},
      {"the parent, before anything else", holder(42, true, true, false, 1h), WaitForRelauncher{10s}},
      {"claimed 5 s ago", holder(42, false, true, false, 5s), AskToComeForward{20s}},
      {"claimed just under 30 s ago", holder(42, false, true, false, 30s - 1ns), AskToComeForward{20s}},
      {"claimed 30 s ago", holder(42, false, true, false, 30s), AskToComeForward{2s}},
      {"claimed a minute ago", holder(42, false, true, false, 60s), AskToComeForward{2s}},
      {"age unknown", holder(42, false, true, false, std::nullopt), AskToComeForward{2s}},
      {"another program", holder(42, false, false, false, 1s),
       Refuse{"pid 42 holds the lock but is not orvex-desktop; not touching it"}},
  };
  for (const auto& c : cases) EXPECT_EQ(plan(c.holder, timing), c.plan) << c.what;
}

TEST(InstanceAnswered, OnlyAnAnswerFromThatPidSinceTheRequestCounts) {
  TempDir dir;
  const fs::path ack = dir.path() / "instance.ack";
  const struct {
    std::optional<std::string> content;  // none: no file
    bool answered;
  } cases[] = {
      {"4242 1000\n", true},      {"4242 1000", true},     {"  4242\t\n1500 extra\n", true},
      {"+4242 +1000\n", true},    {"4242 999\n", false},   {"4243 5000\n", false},
      {"4242\n", false},          {"", false},             {"4242 soon\n", false},
      {"4242 -1000\n", false},    {"4242 1e3\n", false},   {"4242 18446744073709551616\n", false},
      {"\xff 4242 1000\n", false}, {std::nullopt, false},
  };
  for (const auto& c : cases) {
    fs::remove(ack);
    if (c.content) put(ack, *c.content);
    EXPECT_EQ(answered(ack, 4242, 1000), c.answered) << (c.content ? *c.content : "(no file)");
  }
}

TEST(InstanceHolder, DescribesEveryField) {
  EXPECT_EQ(describe(Holder{4242, false, true, false, 1503999us}),
            "Holder { pid: 4242, is_parent: false, is_orvex: true, is_self: false, claimed_ago: 1503 ms }");
  EXPECT_EQ(describe(Holder{}),
            "Holder { pid: none, is_parent: false, is_orvex: false, is_self: false, claimed_ago: none }");
}

// Who a pid in the lock file is, looked up in /proc for real processes.
TEST(InstanceObserve, ReadsThePidAndWhoItIs) {
  TempDir dir;
  const fs::path lock = dir.path() / "instance.lock";

  // A copy of this program, and `sleep` under this program's own file name.
  Proc twin = spawn(self_exe(), {}, {"ORVEX_T_INSTANCE=park", fmt::format("ORVEX_T_OUT={}", (dir.path() / "twin").string())},
                    dir.path() / "twin.stdout");
  const fs::path sleep_copy = dir.path() / "bin" / self_exe().filename();
  fs::create_directories(sleep_copy.parent_path());
  fs::copy_file("/usr/bin/sleep", sleep_copy);
  Proc sleeper = spawn(sleep_copy, {"1000"}, {}, dir.path() / "sleep.stdout");
  ASSERT_TRUE(wait_until([&] { return fs::exists(dir.path() / "twin"); }));

  const auto me = static_cast<std::uint32_t>(::getpid());
  const auto parent = static_cast<std::uint32_t>(::getppid());
  const struct {
    std::string what;
    std::string content;
    std::optional<std::uint32_t> pid;
    bool is_parent, is_orvex, is_self;
  } cases[] = {
      {"this process", fmt::format(" +{}\n", me), me, false, true, true},
      {"our parent (not this program)", fmt::format("{}\n", parent), parent, true, false, false},
      {"a copy of this program", fmt::format("{}\n", twin.pid()), twin.pid(), false, true, false},
      {"another program under our file name", fmt::format("{}", sleeper.pid()), sleeper.pid(), false, false, false},
      {"past the largest pid", "2147483648\n", 2147483648u, false, false, false},
      {"no process", "2147483647\n", 2147483647u, false, false, false},
      {"empty", "", std::nullopt, false, false, false},
      {"not a number", "pid 12\n", std::nullopt, false, false, false},
      {"negative", "-12\n", std::nullopt, false, false, false},
      {"over 32 bits", "4294967296\n", std::nullopt, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(lock, c.content);
    const Holder holder = observe(lock, 1ms);
    EXPECT_EQ(holder.pid, c.pid);
    EXPECT_EQ(holder.is_parent, c.is_parent);
    EXPECT_EQ(holder.is_orvex, c.is_orvex);
    EXPECT_EQ(holder.is_self, c.is_self);
    ASSERT_TRUE(holder.claimed_ago.has_value());
    EXPECT_LT(*holder.claimed_ago, 1h);
  }

  // A modification time in the future gives no age; no file gives neither pid nor age.
  const auto future = fs::file_time_type::clock::now() + 1h;
  fs::last_write_time(lock, future);
  EXPECT_FALSE(observe(lock, 1ms).claimed_ago.has_value());
  // So does one past the wall clock's range (2262), which would wrap to the 19th century.
  const timespec far[2] = {{13'569'465'600, 0}, {13'569'465'600, 0}};  // 2400-01-01T00:00:00Z
  ASSERT_EQ(::utimensat(AT_FDCWD, lock.c_str(), far, 0), 0);
  EXPECT_FALSE(observe(lock, 1ms).claimed_ago.has_value());
  EXPECT_EQ(observe(dir.path() / "missing.lock", 1ms), Holder{});
}

// ---------------------------------------------------------------------------------------------
// Claims by copies of this program.

TEST_F(InstanceClaim, ALockNobodyHoldsIsTaken) {
  {
    SCOPED_TRACE("left by a crashed run");
    fs::create_directories(lock().parent_path());
    put(lock(), "99999\nold\n");
    // An answer the crashed run was writing when it died.
    const fs::path leftover = lock().parent_path() / "instance.ack.tmp-Ab12Cd";
    put(leftover, "99999 1");
    fs::last_write_time(leftover, fs::file_time_type::clock::now() - 1h);
    Proc first = claimer("first", "exit");
    const pid_t pid = first.pid();
    EXPECT_EQ(outcome("first"), "Claimed");
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(lock_text(), fmt::format("{}\n", pid));
    EXPECT_TRUE(instance_log("first").empty());
    EXPECT_FALSE(fs::exists(leftover));
  }
  {
    SCOPED_TRACE("in folders that do not exist yet");
    fs::remove_all(lock().parent_path());
    Proc first = claimer("again", "exit");
    const pid_t pid = first.pid();
    EXPECT_EQ(outcome("again"), "Claimed");
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(lock_text(), fmt::format("{}\n", pid));
    EXPECT_EQ(fs::status(lock().parent_path()).permissions(), fs::perms::owner_all);
  }
  {
    SCOPED_TRACE("a folder that cannot be made: no lock, the start goes on");
    fs::remove_all(lock().parent_path());
    put(lock().parent_path(), "a file where the folder should be");
    Proc first = claimer("blocked", "exit");
    const std::string got = outcome("blocked");
    const std::string prefix = fmt::format("Unlocked could not open {}: ", lock().string());
    EXPECT_TRUE(got.starts_with(prefix) && got.size() > prefix.size()) << got;
    EXPECT_EQ(first.wait(), 0);
    expect_entries(instance_log("blocked"),
                   {fmt::format("error orvex_telemetry::instance instance: starting without the profile lock: {}",
                                got.substr(std::string_view("Unlocked ").size()))});
  }
}

// What stands in the lock's place and is no regular file would let every launch start beside the
// others (no pid can be written there or read back): it is kept aside and a new lock file made, so
// a second launch still finds the first and asks it to come forward. A lock that cannot be made a
// regular file ends the launch instead of starting it unlocked.
TEST_F(InstanceClaim, ALockThatIsNoRegularFileIsKeptAsideAndStillExcludesASecondLaunch) {
  enum class Put { fifo, zero_device, folder, dangling_link, link_to_a_file };
  const struct {
    const char* name;
    Put put;
  } cases[] = {
      {"fifo", Put::fifo},
      {"zero", Put::zero_device},
      {"folder", Put::folder},
      {"dangling", Put::dangling_link},
      // A link to a regular file elsewhere: the pid would be written into that file.
      {"link-to-file", Put::link_to_a_file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(lock().parent_path());
    fs::create_directories(lock().parent_path());
    switch (c.put) {
      case Put::fifo: ASSERT_EQ(::mkfifo(lock().c_str(), 0600), 0); break;
      case Put::zero_device: fs::create_symlink("/dev/zero", lock()); break;
      case Put::folder: fs::create_directory(lock()); break;
      case Put::dangling_link: fs::create_symlink(file("nowhere.lock"), lock()); break;
      case Put::link_to_a_file:
        put(file("elsewhere.txt"), "the person's own words\n");
        fs::create_symlink(file("elsewhere.txt"), lock());
        break;
    }
    const std::string first = fmt::format("{}-running", c.name);
    const std::string second = fmt::format("{}-second", c.name);
    Proc running = claimer(first, "answer");
    ASSERT_EQ(outcome(first), "Claimed");
    struct stat st {};
    ASSERT_EQ(::lstat(lock().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(lock_text(), fmt::format("{}\n", running.pid()));
    std::vector<std::string> aside;
    for (const auto& e : fs::directory_iterator(lock().parent_path())) {
      if (e.path().filename().string().starts_with("instance.lock.not-regular-")) aside.push_back(e.path().string());
    }
    ASSERT_EQ(aside.size(), 1u);
    expect_entries(instance_log(first),
                   {fmt::format(" warn orvex_telemetry::instance instance: {} was no regular file; it is kept aside as {}",
                                lock().string(), aside[0])});
    EXPECT_FALSE(fs::exists(file("nowhere.lock")));
    if (c.put == Put::link_to_a_file) EXPECT_EQ(read_file(file("elsewhere.txt")), "the person's own words\n");

    Proc launch = claimer(second, "exit");
    EXPECT_EQ(outcome(second), fmt::format("CameForward {}", running.pid()));
    EXPECT_EQ(launch.wait(), 0);
  }
  {
    // A name so long that no name for the kept file fits beside it: the FIFO cannot go aside.
    SCOPED_TRACE("a FIFO that cannot be kept aside");
    lock_at_ = lock().parent_path() / std::string(250, 'l');
    ASSERT_EQ(::mkfifo(lock_at_->c_str(), 0600), 0);
    Proc refused = claimer("refused", "exit");
    const std::string reason =
        fmt::format("{} is no regular file and could not be kept aside: File name too long", lock_at_->string());
    EXPECT_EQ(outcome("refused"), "Refused " + reason);
    EXPECT_EQ(refused.wait(), 0);
    expect_entries(instance_log("refused"),
                   {fmt::format("error orvex_telemetry::instance instance: not starting: {}", reason)});
    lock_at_.reset();
  }
}

// A lock file that is another name of a person's file (a hard link) would have that file
// overwritten with the pid: once its lock is held, its name is kept aside, the person's file keeps
// its words, and a lock file of its own takes its place, which still excludes a second launch.
// While a running copy holds it, a second launch asks that copy to come forward and writes nothing.
TEST_F(InstanceClaim, ALockWithMoreThanOneNameIsNeverWrittenInto) {
  fs::remove_all(lock().parent_path());
  fs::create_directories(lock().parent_path());
  put(file("diary.txt"), "the person's own words\n");
  fs::permissions(file("diary.txt"), fs::perms(0644));
  ASSERT_EQ(::link(file("diary.txt").c_str(), lock().c_str()), 0);
  Proc running = claimer("linked-running", "answer");
  ASSERT_EQ(outcome("linked-running"), "Claimed");
  EXPECT_EQ(read_file(file("diary.txt")), "the person's own words\n");
  EXPECT_EQ(fs::status(file("diary.txt")).permissions(), fs::perms(0644));
  struct stat st {};
  ASSERT_EQ(::lstat(lock().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(lock_text(), fmt::format("{}\n", running.pid()));
  std::vector<std::string> aside;
  for (const auto& e : fs::directory_iterator(lock().parent_path())) {
    if (e.path().filename().string().starts_with("instance.lock.more-names-")) aside.push_back(e.path().string());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), "the person's own words\n");
  expect_entries(instance_log("linked-running"),
                 {fmt::format(" warn orvex_telemetry::instance instance: {} had more than one name; it is kept aside as {}",
                              lock().string(), aside[0])});
  Proc second = claimer("linked-second", "exit");
  EXPECT_EQ(outcome("linked-second"), fmt::format("CameForward {}", running.pid()));
  EXPECT_EQ(second.wait(), 0);

  // A name made for the held lock since: the launch that finds it comes forward and writes nothing.
  ASSERT_EQ(::link(lock().c_str(), file("second-name").c_str()), 0);
  Proc third = claimer("linked-third", "exit");
  EXPECT_EQ(outcome("linked-third"), fmt::format("CameForward {}", running.pid()));
  EXPECT_EQ(third.wait(), 0);
  EXPECT_EQ(read_file(file("second-name")), fmt::format("{}\n", running.pid()));
}

// The lock file holds the pid of the running copy, as private as every other file of the profile:
// the claim makes it 0600 whatever the file-creation mask, and narrows one an earlier run left
// readable by others.
TEST_F(InstanceClaim, TheLockFileIsTheOwnersAlone) {
  struct Case {
    const char* name;
    std::optional<fs::perms> left;  // the mode of a lock file an earlier run left; none: no file
  };
  const Case cases[] = {
      {"made by the claim", std::nullopt},
      {"left readable by others", fs::perms(0644)},
      {"left open to everyone", fs::perms(0666)},
  };
  const mode_t mask = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(lock().parent_path());
    if (c.left) {
      fs::create_directories(lock().parent_path());
      put(lock(), "99999\n");
      fs::permissions(lock(), *c.left);
    }
    Proc first = claimer(c.name, "exit");
    EXPECT_EQ(outcome(c.name), "Claimed");
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(fmt::format("{:o}", static_cast<unsigned>(fs::status(lock()).permissions())), "600");
  }
  ::umask(mask);
}

// The running copy answers a second launch, which then ends; also when the running copy's
// executable was replaced since it started (as an update does).
TEST_F(InstanceClaim, ASecondLaunchAsksTheRunningOneToComeForward) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "executable replaced" : "same executable");
    TempDir run;
    fs::path program = self_exe();
    if (replaced) {
      program = run.path() / "orvex-desktop";
      fs::copy_file(self_exe(), program);
    }
    const std::string first = replaced ? "running-replaced" : "running";
    const std::string second = replaced ? "second-replaced" : "second";
    Proc running = claimer(first, "answer", "", program);
    ASSERT_EQ(outcome(first), "Claimed");
    if (replaced) {
      fs::copy_file(self_exe(), run.path() / "new");
      fs::rename(run.path() / "new", program);
      ASSERT_EQ(fs::read_symlink(fmt::format("/proc/{}/exe", running.pid())).string(), program.string() + " (deleted)");
    }
    const auto asked_at = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    Proc launch = claimer(second, "exit", "", program);
    EXPECT_EQ(outcome(second), fmt::format("CameForward {}", running.pid()));
    EXPECT_EQ(launch.wait(), 0);

    EXPECT_EQ(read_file(file(first + ".seen")), "came forward 1");
    const std::string answer = read_file(ack());
    ASSERT_TRUE(matches(fmt::format("{} #\n", running.pid()), answer)) << answer;
    EXPECT_GE(std::stoll(answer.substr(answer.find(' ') + 1)), asked_at.count());
    EXPECT_TRUE(running.running());
    EXPECT_EQ(lock_text(), fmt::format("{}\n", running.pid()));
    expect_entries(
        instance_log(second),
        {fmt::format(" info orvex_telemetry::instance instance: {} is held: Holder {{ pid: {}, is_parent: false, "
                     "is_orvex: true, is_self: false, claimed_ago: # ms }}",
                     lock().string(), running.pid()),
         fmt::format(" warn orvex_telemetry::instance instance: Orvex is already running on this profile (pid {}); it "
                     "came forward, so this launch exits",
                     running.pid())});
  }
}

// A holder that does not answer is terminated and replaced: a running one by SIGTERM, a stopped one
// once continued, one that ignores SIGTERM by SIGKILL. An answer left from an earlier launch does
// not count.
TEST_F(InstanceClaim, AHolderThatDoesNotAnswerIsTerminatedAndReplaced) {
  const struct {
    const char* what;
    const char* then;
    bool stopped;
    int ended_by;
  } cases[] = {
      {"running", "hang", false, SIGTERM},
      {"stopped", "hang", true, SIGTERM},
      {"ignoring SIGTERM", "ignore-term", false, SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string held = fmt::format("hung-{}", c.what), next = fmt::format("next-{}", c.what);
    Proc hung = claimer(held, c.then);
    const pid_t hung_pid = hung.pid();
    ASSERT_EQ(outcome(held), "Claimed");
    put(ack(), fmt::format("{} 1000\n", hung_pid));  // an answer to some earlier launch
    if (c.stopped) {
      ASSERT_EQ(::kill(hung_pid, SIGSTOP), 0);
      int status = 0;
      ASSERT_EQ(::waitpid(hung_pid, &status, WUNTRACED), hung_pid);
      ASSERT_TRUE(WIFSTOPPED(status));
    }

    Proc launch = claimer(next, "exit", "answer_recent=300,terminate=2500,kill=20000");
    const pid_t launch_pid = launch.pid();
    EXPECT_EQ(outcome(next), fmt::format("TookOver {}", hung_pid));
    EXPECT_EQ(launch.wait(), 0);
    const auto status = hung.wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.ended_by) << *status;
    EXPECT_EQ(lock_text(), fmt::format("{}\n", launch_pid));
    expect_entries(
        instance_log(next),
        {fmt::format(" info orvex_telemetry::instance instance: {} is held: Holder {{ pid: {}, is_parent: false, "
                     "is_orvex: true, is_self: false, claimed_ago: # ms }}",
                     lock().string(), hung_pid),
         fmt::format("error orvex_telemetry::instance instance: the Orvex on this profile (pid {}) did not answer in "
                     "300 ms",
                     hung_pid),
         fmt::format("error orvex_telemetry::instance instance: pid {}, a orvex-desktop holding this profile, is not "
                     "responding; terminating it and starting in its place",
                     hung_pid),
         fmt::format(" warn orvex_telemetry::instance instance: took over from pid {}", hung_pid)});
  }
}

// A copy started by the running one with `relaunch` waits for it to let go; when it does not, it is
// terminated like any holder that does not answer.
TEST_F(InstanceClaim, ARelaunchedCopyWaitsForTheOneThatStartedIt) {
  for (const bool parent_exits : {true, false}) {
    SCOPED_TRACE(parent_exits ? "the parent exits" : "the parent hangs");
    const std::string name = parent_exits ? "relauncher" : "stuck-relauncher";
    const std::string copy = name + "-copy";
    // The copy waits 400 ms for a parent that hangs, the usual 10 s for one that lets go.
    Proc parent = claimer(name, parent_exits ? "relaunch" : "relaunch-hang", parent_exits ? "" : "relauncher=400",
                          self_exe(),
                          {fmt::format("ORVEX_T_NEXT_OUT={}", out(copy).string()),
                           fmt::format("ORVEX_T_NEXT_LOG={}", log(copy).string())});
    const pid_t parent_pid = parent.pid();
    ASSERT_EQ(outcome(name), "Claimed");
    const auto status = parent.wait();
    ASSERT_TRUE(status.has_value());
    const std::string held =
        fmt::format(" info orvex_telemetry::instance instance: {} is held: Holder {{ pid: {}, is_parent: true, "
                    "is_orvex: true, is_self: false, claimed_ago: # ms }}",
                    lock().string(), parent_pid);
    if (parent_exits) {
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
      EXPECT_EQ(outcome(copy), fmt::format("HandedOver {}", parent_pid));
      expect_entries(instance_log(copy),
                     {held, fmt::format(" info orvex_telemetry::instance instance: the Orvex that relaunched this one "
                                        "(pid {}) let go after # ms",
                                        parent_pid)});
    } else {
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
      EXPECT_EQ(outcome(copy), fmt::format("TookOver {}", parent_pid));
      expect_entries(
          instance_log(copy),
          {held,
           fmt::format("error orvex_telemetry::instance instance: the Orvex that relaunched this one (Holder {{ pid: "
                       "{}, is_parent: true, is_orvex: true, is_self: false, claimed_ago: # ms }}) still holds the "
                       "profile after 400 ms",
                       parent_pid),
           fmt::format("error orvex_telemetry::instance instance: pid {}, a orvex-desktop holding this profile, is not "
                       "responding; terminating it and starting in its place",
                       parent_pid),
           fmt::format(" warn orvex_telemetry::instance instance: took over from pid {}", parent_pid)});
    }
    // The copy has ended (it exits after its claim), letting go of the lock it held.
    EXPECT_TRUE(wait_until([&] {
      const int fd = ::open(lock().c_str(), O_RDONLY | O_CLOEXEC);
      const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      if (fd >= 0) ::close(fd);
      return free;
    }));
  }
}

// A lock whose pid is not a copy of this program run by this user: nothing is signalled, the start
// goes on without the lock.
TEST_F(InstanceClaim, AHolderThatIsNotThisProgramIsLeftAlone) {
  fs::create_directories(lock().parent_path());
  const int held = ::open(lock().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

  // `sleep` under this program's file name: a name alone does not make a copy of this program.
  const fs::path sleep_copy = dir_.path() / "bin" / self_exe().filename();
  fs::create_directories(sleep_copy.parent_path());
  fs::copy_file("/usr/bin/sleep", sleep_copy);
  Proc sleeper = spawn(sleep_copy, {"1000"}, {}, file("sleep.stdout"));

  // This very program, run by another user (needs root to start it so).
  std::optional<Proc> other_user;
  if (::geteuid() == 0) {
    other_user.emplace(spawn(self_exe(), {},
                             {"ORVEX_T_INSTANCE=park", "ORVEX_T_UID=65534",
                              fmt::format("ORVEX_T_OUT={}", file("nobody").string())},
                             file("nobody.stdout")));
    const std::string proc = fmt::format("/proc/{}", other_user->pid());
    ASSERT_TRUE(wait_until([&] {
      struct stat st {};
      return ::stat(proc.c_str(), &st) == 0 && st.st_uid == 65534;
    }));
  }

  const auto not_ours = [](auto pid) {
    return fmt::format("pid {} holds the lock but is not orvex-desktop; not touching it", pid);
  };
  struct Case {
    std::string what;
    std::string content;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"another program", fmt::format("{}\n", sleeper.pid()), not_ours(sleeper.pid())},
      {"past the largest pid", "2147483648\n", not_ours("2147483648")},
      {"no pid", "not a pid\n", "the lock is held but names no process"},
  };
  if (other_user) cases.push_back({"another user", fmt::format("{}\n", other_user->pid()), not_ours(other_user->pid())});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::ftruncate(held, 0), 0);
    ASSERT_EQ(::pwrite(held, c.content.data(), c.content.size(), 0), static_cast<ssize_t>(c.content.size()));
    const std::string name = fmt::format("launch-{}", c.what);
    Proc launch = claimer(name, "exit");
    EXPECT_EQ(outcome(name), "Unlocked " + c.reason);
    EXPECT_EQ(launch.wait(), 0);
    const auto log = instance_log(name);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].starts_with(fmt::format(" info orvex_telemetry::instance instance: {} is held: Holder {{ ",
                                               lock().string())));
    EXPECT_EQ(log[1],
              fmt::format("error orvex_telemetry::instance instance: starting without the profile lock: {}", c.reason));
    // A SIGUSR1 or SIGTERM would have ended them.
    EXPECT_TRUE(sleeper.running());
    if (other_user) {
      EXPECT_TRUE(other_user->running());
    }
  }
  EXPECT_EQ(read_file(lock()), cases.back().content);  // the claims never wrote into it
  ::close(held);
}

}  // namespace
}  // namespace orvex_telemetry::instance
