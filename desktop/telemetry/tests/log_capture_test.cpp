// Capture of the standard streams: on pipes of the test's own within this process, and through
// `start` in fresh copies of this test program (the copy runs a scenario named by ORVEX_LOG_CHILD
// before the tests' main and never returns).
#include "desktop/telemetry/log_capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "desktop/telemetry/tests/log_test_support.h"
#include "libs/platform/fs/file.h"

extern char** environ;

namespace orvex_telemetry::logging {
namespace {

using namespace testing_support;

const std::string kWarning =
    "the original stdout stopped reading; its echo is dropped until it catches up (the log keeps everything)";

using orvex_fs::write_all;

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};
FileId file_id(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  return {st.st_dev, st.st_ino};
}

// ---------------------------------------------------------------------------------------------
// Scenarios run by a fresh copy of this program.

[[noreturn]] void park() {
  while (true) ::pause();
}

[[noreturn]] void run_child(std::string_view scenario) {
  if (scenario == "print") {
    start();
    std::fputs("out line\n\nbad \xff end\n", stdout);
    std::fputs("out done\n", stdout);
    std::fflush(stdout);
    std::fputs("err line\n", stderr);
    ORVEX_LOG_INFO("orvex_desktop::boot", "through the facade {}", 1);
    ORVEX_LOG_INFO("hyper::client", "filtered");
    ORVEX_LOG_WARN("hyper::client", "kept warn");
    std::fputs("err done\n", stderr);
    park();
  }
  if (scenario == "closed-stdout") {
    ::close(STDOUT_FILENO);
    start();
    std::fputs("shown\n", stdout);
    std::fflush(stdout);
    std::fputs("marker\n", stderr);
    park();
  }
  if (scenario == "successor-both" || scenario == "successor-stdout-failed") {
    const FileId out_before = file_id(STDOUT_FILENO);
    const FileId err_before = file_id(STDERR_FILENO);
    const bool fail = scenario == "successor-stdout-failed";
    start_with([fail](const std::string& name, std::function<void()> body) {
      return !(fail && name == "wm-log-stdout") && start_named_thread(name, std::move(body));
    });
    const SuccessorStdio successor = successor_stdio();
    const FileId null_device = [] {
      struct stat st {};
      ::stat("/dev/null", &st);
      return FileId{st.st_dev, st.st_ino};
    }();
    if ((::fcntl(successor.out, F_GETFD) & FD_CLOEXEC) == 0) ::_exit(10);
    if ((::fcntl(successor.err, F_GETFD) & FD_CLOEXEC) == 0) ::_exit(11);
    if (fail) {
      if (file_id(STDOUT_FILENO) != out_before) ::_exit(12);  // put back, not left on the pipe
      if (file_id(successor.out) != null_device || file_id(successor.err) != null_device) ::_exit(13);
    } else {
      if (file_id(STDOUT_FILENO) == out_before) ::_exit(14);  // captured
      if (file_id(successor.out) != out_before || file_id(successor.err) != err_before) ::_exit(15);
    }
    ::_exit(0);
  }
  ::_exit(99);
}

[[maybe_unused]] const bool child_scenario_ran = [] {
  if (const char* scenario = std::getenv("ORVEX_LOG_CHILD")) run_child(scenario);
  return false;
}();

// A fresh copy of this program running a scenario, its standard output and error read into texts.
class Child {
 public:
  Child(const std::string& scenario, const std::vector<std::string>& extra_env) {
    char self[4096];
    const ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) std::abort();
    self[len] = '\0';
    std::vector<std::string> env_text = {fmt::format("ORVEX_LOG_CHILD={}", scenario)};
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view v(*e);
      if (!v.starts_with("VAVOVEZ_ER_") && !v.starts_with("ORVEX_LOG_CHILD=")) env_text.emplace_back(v);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {self, nullptr};

    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      ::execve(self, argv, envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    readers_.emplace_back([this, fd = out[0]] { drain(fd, out_); });
    readers_.emplace_back([this, fd = err[0]] { drain(fd, err_); });
  }

  ~Child() {
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      wait_exit();
    }
    for (auto& r : readers_) r.join();
  }

  int wait_exit() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string out() const {
    std::lock_guard lock(mu_);
    return out_;
  }
  std::string err() const {
    std::lock_guard lock(mu_);
    return err_;
  }

  std::set<std::string> thread_names() const {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid_), ec)) {
      std::string name = read_file(task.path() / "comm");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      names.insert(name);
    }
    return names;
  }

 private:
  void drain(int fd, std::string& into) {
    char buffer[4096];
    while (true) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard lock(mu_);
      into.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  mutable std::mutex mu_;
  std::string out_;
  std::string err_;
  std::vector<std::thread> readers_;
};

// The log file's lines without their time of day, sorted: lines of the two streams are kept by two
// threads, so only their order within one stream is fixed.
std::vector<std::string> sorted_entries(const std::filesystem::path& file) {
  std::vector<std::string> entries;
  for (const auto& line : file_lines(file)) entries.push_back(line.size() > 13 ? line.substr(13) : line);
  std::sort(entries.begin(), entries.end());
  return entries;
}

bool has_entry(const std::filesystem::path& file, const std::string& entry) {
  const auto entries = sorted_entries(file);
  return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

TEST(LogStart, CapturesBothStreamsAndEchoesThem) {
  struct Case {
    const char* level;
    std::vector<std::string> kept;
  } cases[] = {
      {"warn",
       {" info orvex logging started at WARN", " warn hyper::client kept warn", " warn stderr err done",
        " warn stderr err line"}},
      {" Info ",
       {" info orvex logging started at INFO", " info orvex_desktop::boot through the facade 1",
        " info stdout bad \uFFFD end", " info stdout out done", " info stdout out line",
        " warn hyper::client kept warn", " warn stderr err done", " warn stderr err line"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.level);
    TempDir dir;
    const auto file = dir.path() / "logs" / "orvex.log";
    Child child("print", {fmt::format("VAVOVEZ_ER_LOG={}", file.string()), fmt::format("VAVOVEZ_ER_LOG_LEVEL={}", c.level)});

    ASSERT_TRUE(wait_until([&] { return child.out().ends_with("out done\n") && child.err().ends_with("err done\n"); }))
        << child.out() << child.err();
    EXPECT_EQ(child.out(), "out line\n\nbad \xff end\nout done\n");
    EXPECT_EQ(child.err(), "err line\nerr done\n");
    // Each stream's last line has been offered to its echo, so every earlier line has been kept.
    ASSERT_TRUE(wait_until([&] { return has_entry(file, " warn stderr err done"); }));
    if (std::string_view(c.level) != "warn") {
      ASSERT_TRUE(wait_until([&] { return has_entry(file, " info stdout out done"); }));
    }
    std::sort(c.kept.begin(), c.kept.end());
    EXPECT_EQ(sorted_entries(file), c.kept);
    EXPECT_EQ(mode_of(file), 0600u);

    EXPECT_TRUE(wait_until([&] {
      const auto names = child.thread_names();
      return names.count("wm-log-stdout") && names.count("wm-log-stderr") && names.count("wm-echo-stdout") &&
             names.count("wm-echo-stderr");
    }));
  }
}

TEST(LogStart, AStreamMissingAtStartIsNeverTheLogFile) {
  TempDir dir;
  const auto file = dir.path() / "orvex.log";
  Child child("closed-stdout", {fmt::format("VAVOVEZ_ER_LOG={}", file.string())});
  ASSERT_TRUE(wait_until([&] { return has_entry(file, " warn stderr marker") && has_entry(file, " info stdout shown"); }));
  EXPECT_EQ(sorted_entries(file), (std::vector<std::string>{" info orvex logging started at INFO",
                                                            " info stdout shown", " warn stderr marker"}));
}

TEST(LogStart, SuccessorStdioIsTheOriginalsOnlyWhenBothWereCaptured) {
  for (const char* scenario : {"successor-both", "successor-stdout-failed"}) {
    TempDir dir;
    Child child(scenario, {fmt::format("VAVOVEZ_ER_LOG={}", (dir.path() / "orvex.log").string())});
    EXPECT_EQ(child.wait_exit(), 0) << scenario;
  }
}

// ---------------------------------------------------------------------------------------------
// One stream captured in this process: the "original" is a pipe the test reads.

// Starts threads as the capture does and knows when all of them have ended; names starting with
// `fail_prefix` fail to start.
class Threads {
 public:
  explicit Threads(std::string fail_prefix = "\x01") : state_(std::make_shared<State>()), fail_(std::move(fail_prefix)) {}
  ~Threads() { EXPECT_TRUE(wait_all()); }

  ThreadStarter starter() {
    return [state = state_, fail = fail_](const std::string& name, std::function<void()> body) {
      if (name.starts_with(fail)) return false;
      {
        std::lock_guard lock(state->mu);
        ++state->started;
      }
      const bool ok = start_named_thread(name, [state, body = std::move(body)] {
        body();
        std::lock_guard lock(state->mu);
        ++state->ended;
        state->cv.notify_all();
      });
      if (!ok) {
        std::lock_guard lock(state->mu);
        --state->started;
      }
      return ok;
    };
  }

  bool wait_all() {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, std::chrono::seconds(20), [&] { return state_->ended == state_->started; });
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    int started = 0;
    int ended = 0;
  };
  std::shared_ptr<State> state_;
  std::string fail_;
};

class LogCapture : public testing::Test {
 protected:
  LogCapture() {
    set_level(Level::info);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
    original_read_ = ends[0];
    stream_ = ends[1];  // the descriptor being captured, writing to the original until then
  }
  ~LogCapture() override {
    if (original_read_ >= 0) ::close(original_read_);
    if (stream_ >= 0) ::close(stream_);
  }

  // Everything the original receives until every writer of it is closed.
  std::string read_original() {
    std::string all;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(original_read_, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<std::size_t>(n));
    return all;
  }

  void close_stream() {
    ::close(stream_);
    stream_ = -1;
  }

  std::vector<Line> kept() const { return log_.since(0, Log::kRingLines); }

  LevelGuard level_guard_;
  TempDir dir_;
  orvex_clock::ManualClock clock_{fixed_time()};
  Log log_{clock_, dir_.path() / "orvex.log"};
  int original_read_ = -1;
  int stream_ = -1;
};

TEST_F(LogCapture, KeepsEachLineAndEchoesItAsWritten) {
  Threads threads;
  const auto further = capture_stream(log_, stream_, "stdout", "info", threads.starter());
  ASSERT_TRUE(further.has_value());
  ASSERT_GE(*further, 0);
  EXPECT_EQ(file_id(*further), file_id(original_read_));
  EXPECT_NE(file_id(stream_), file_id(original_read_));
  ::close(*further);

  const std::string long_line(10000, 'x');  // spans reads of the pipe
  ASSERT_TRUE(write_all(stream_, fmt::format("one\n\ntwo\r\nbad \xff\xfe end\n{}\nlast, unended", long_line)));
  close_stream();

  EXPECT_EQ(read_original(), fmt::format("one\n\ntwo\nbad \xff\xfe end\n{}\nlast, unended\n", long_line));
  ASSERT_TRUE(threads.wait_all());
  const auto lines = kept();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].text, "one");
  EXPECT_EQ(lines[1].text, "two");
  EXPECT_EQ(lines[2].text, "bad \uFFFD\uFFFD end");
  EXPECT_TRUE(lines[3].text.ends_with(" \xE2\x80\xA6 +5904 bytes clipped at 4 KiB"));
  EXPECT_EQ(lines[4].text, "last, unended");
  for (const auto& l : lines) {
    EXPECT_EQ(l.level, "info");
    EXPECT_EQ(l.from, "stdout");
  }
}

TEST_F(LogCapture, AThreadThatCannotStart) {
  {
    SCOPED_TRACE("no capture thread: the stream is put back on the original");
    Threads threads("wm-log-");
    EXPECT_FALSE(capture_stream(log_, stream_, "stdout", "info", threads.starter()).has_value());
    ASSERT_TRUE(threads.wait_all());
    ASSERT_TRUE(write_all(stream_, "direct\n"));
    close_stream();
    EXPECT_EQ(read_original(), "direct\n");
    EXPECT_TRUE(kept().empty());
  }
  {
    SCOPED_TRACE("no echo thread: lines are kept, not echoed, without a warning");
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(original_read_);
    original_read_ = ends[0];
    stream_ = ends[1];
    Threads threads("wm-echo-");
    const auto further = capture_stream(log_, stream_, "stdout", "info", threads.starter());
    ASSERT_TRUE(further.has_value());
    ::close(*further);
    ASSERT_TRUE(write_all(stream_, "kept\nkept too\n"));
    close_stream();
    EXPECT_EQ(read_original(), "");
    ASSERT_TRUE(threads.wait_all());
    std::vector<std::string> texts;
    for (const auto& l : kept()) texts.push_back(l.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"kept", "kept too"}));
  }
}

TEST_F(LogCapture, AnOriginalThatIsGoneEndsTheEchoNotTheProcess) {
  ::close(original_read_);  // writing to the original now raises SIGPIPE
  original_read_ = -1;
  Threads threads;
  const auto further = capture_stream(log_, stream_, "stdout", "info", threads.starter());
  ASSERT_TRUE(further.has_value());
  ::close(*further);
  ASSERT_TRUE(write_all(stream_, "first\nsecond\n"));
  close_stream();
  ASSERT_TRUE(threads.wait_all());
  std::vector<std::string> texts;
  for (const auto& l : kept()) texts.push_back(l.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "second"}));
}

// The original stops reading while lines keep coming: the echo drops lines (warning once for each
// row of refusals), never the log; when the original reads again, echoing resumes.
TEST_F(LogCapture, AnOriginalThatStopsReadingLosesEchoesNotLines) {
  ASSERT_GE(::fcntl(original_read_, F_SETPIPE_SZ, 4096), 0);
  Threads threads;
  const auto further = capture_stream(log_, stream_, "stdout", "info", threads.starter());
  ASSERT_TRUE(further.has_value());
  ::close(*further);

  // A reader of the original that can be paused.
  std::mutex mu;
  std::condition_variable cv;
  bool paused = true;
  std::string echoed;
  std::thread reader([&] {
    char buffer[4096];
    while (true) {
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return !paused; });
      }
      const ssize_t n = ::read(original_read_, buffer, sizeof buffer);
      if (n <= 0) return;
      std::lock_guard lock(mu);
      echoed.append(buffer, static_cast<std::size_t>(n));
    }
  });
  const auto set_paused = [&](bool p) {
    std::lock_guard lock(mu);
    paused = p;
    cv.notify_all();
  };
  const auto echoed_text = [&] {
    std::lock_guard lock(mu);
    return echoed;
  };

  std::vector<std::string> sent;
  const auto send = [&](const std::string& line) {
    sent.push_back(line);
    ASSERT_TRUE(write_all(stream_, line + "\n"));
  };
  const auto kept_last = [&] {
    const auto lines = kept();
    return !lines.empty() && lines.back().text == sent.back();
  };
  const std::string filler(1000, '.');

  // More lines than the original's pipe, a read and the echo channel hold together.
  for (int i = 0; i < 1100; ++i) send(fmt::format("a{}{}", i, filler));
  ASSERT_TRUE(wait_until(kept_last));
  // Reading again: lines sent now are echoed once the channel has room.
  set_paused(false);
  for (int i = 0;; ++i) {
    send(fmt::format("s{}", i));
    ASSERT_TRUE(wait_until(kept_last));
    if (echoed_text().find(fmt::format("\ns{}\n", i)) != std::string::npos) break;
    ASSERT_LT(i, 100000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // And a second stop.
  set_paused(true);
  for (int i = 0; i < 1100; ++i) send(fmt::format("b{}{}", i, filler));
  ASSERT_TRUE(wait_until(kept_last));
  set_paused(false);
  close_stream();
  reader.join();
  ASSERT_TRUE(threads.wait_all());

  // The echo is an ordered subset of what was sent; the log holds every line, with the warning
  // before each line refused right after an echoed one (or first of all).
  std::vector<std::string> echo_lines;
  {
    std::istringstream in(echoed_text());
    for (std::string l; std::getline(in, l);) echo_lines.push_back(l);
  }
  std::vector<std::string> want;
  std::size_t next_echo = 0;
  bool previous_echoed = true;
  int refused = 0;
  for (const auto& line : sent) {
    const bool echoed_now = next_echo < echo_lines.size() && echo_lines[next_echo] == line;
    if (echoed_now) {
      ++next_echo;
    } else {
      ++refused;
      if (previous_echoed) want.push_back(kWarning);
    }
    previous_echoed = echoed_now;
    want.push_back(line);
  }
  EXPECT_EQ(next_echo, echo_lines.size()) << "echoed lines out of order or never sent";
  EXPECT_GT(refused, 0);
  EXPECT_GE(std::count(want.begin(), want.end(), kWarning), 2);

  std::vector<std::string> got;
  for (const auto& l : kept()) got.push_back(l.text);
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace orvex_telemetry::logging
