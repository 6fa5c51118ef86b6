#include "desktop/terminal/input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/telemetry/perf_recorder.h"
#include "desktop/terminal/device.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "libs/testing/watched_clock.h"

namespace {

using namespace std::chrono_literals;
using orvex_terminal::pty::Writer;
using orvex_terminal::pty::input::Backlog;
using orvex_terminal::pty::input::Env;
using orvex_terminal::pty::input::InputQueue;
using orvex_testing::eventually;

constexpr std::string_view kClosed = "the terminal has closed; its program is no longer running";

// What a scripted terminal does with the writes it is given. It takes at most `allowance` bytes
// (blocking while that is 0) unless told to answer otherwise.
struct Script {
  std::mutex mu;
  std::condition_variable cv;
  std::string taken;
  std::vector<std::size_t> offered;  // the size of every write call
  std::size_t allowance = std::numeric_limits<std::size_t>::max();
  std::vector<std::expected<std::size_t, int>> answers;  // given (front first) instead of taking bytes
  int flush_error = 0;
  bool hung_up = false;  // every write answers 0
  bool released = false;

  void allow(std::size_t n) {
    {
      std::lock_guard lock(mu);
      allowance = allowance > std::numeric_limits<std::size_t>::max() - n ? allowance : allowance + n;
    }
    cv.notify_all();
  }
  void hang_up() {
    {
      std::lock_guard lock(mu);
      hung_up = true;
    }
    cv.notify_all();
  }
  std::string written() {
    std::lock_guard lock(mu);
    return taken;
  }
};

class ScriptedWriter final : public Writer {
 public:
  explicit ScriptedWriter(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  ~ScriptedWriter() override {
    {
      std::lock_guard lock(script_->mu);
      script_->released = true;
    }
    script_->cv.notify_all();
  }
  std::expected<std::size_t, int> write(std::span<const char> bytes) override {
    std::unique_lock lock(script_->mu);
    Script& s = *script_;
    s.offered.push_back(bytes.size());
    if (!s.answers.empty()) {
      const std::expected<std::size_t, int> answer = s.answers.front();
      s.answers.erase(s.answers.begin());
      return answer;
    }
    s.cv.wait(lock, [&] { return s.allowance > 0 || s.hung_up; });
    if (s.hung_up) return 0;
    const std::size_t n = std::min(s.allowance, bytes.size());
    s.allowance -= n;
    s.taken.append(bytes.data(), n);
    lock.unlock();
    s.cv.notify_all();
    return n;
  }
  int flush() override {
    std::lock_guard lock(script_->mu);
    return script_->flush_error;
  }

 private:
  std::shared_ptr<Script> script_;
};

class InputQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)orvex_testing::captured_log().take(); }
  // No writer is left waiting on a test that has ended.
  void TearDown() override { script->hang_up(); }

  InputQueue start(std::string name, Env env = {}) {
    std::expected<InputQueue, std::string> queue =
        InputQueue::spawn(std::make_unique<ScriptedWriter>(script), std::move(name), std::move(env));
    EXPECT_TRUE(queue.has_value());
    return std::move(*queue);
  }

  std::shared_ptr<Script> script = std::make_shared<Script>();
};

// The lines the input queue's target logged, each as its level letter and text.
std::vector<std::string> queue_lines() {
  std::vector<std::string> out;
  for (const orvex_testing::CapturedLine& line : orvex_testing::captured_log().take()) {
    if (line.target != "orvex_terminal::pty::input") continue;
    out.push_back((line.level == orvex_log::Level::warn   ? "W "
                   : line.level == orvex_log::Level::info ? "I "
                                                          : "? ") +
                  line.text);
  }
  return out;
}

TEST_F(InputQueueTest, WritesChunksInOrderInPiecesOfAtMost512Bytes) {
  InputQueue queue = start("pty-in-order");
  const std::string big(1300, 'x');
  ASSERT_TRUE(queue.send("ab"));
  ASSERT_TRUE(queue.send(big));
  ASSERT_TRUE(queue.send(""));
  ASSERT_TRUE(queue.send("cd"));
  ASSERT_TRUE(eventually([&] { return script->written().size() == 1304; }));
  EXPECT_EQ(script->written(), "ab" + big + "cd");
  ASSERT_TRUE(eventually([&] { return queue.backlog().bytes == 0; }));
  EXPECT_EQ(queue.backlog(), (Backlog{std::nullopt, 0, false}));
  std::lock_guard lock(script->mu);
  EXPECT_EQ(script->offered, (std::vector<std::size_t>{2, 512, 512, 276, 2}));
}

TEST_F(InputQueueTest, RefusesInputOverOneMebibyteAndNamesWhatWaits) {
  script->allowance = 0;
  InputQueue queue = start("pty-in-limit");
  ASSERT_TRUE(queue.send(std::string(1'048'576, 'a')));
  const std::expected<void, std::string> refused = queue.send("b");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the program in this terminal is not reading its input: 1024 KB already waiting");
  EXPECT_EQ(queue.backlog().bytes, 1'048'576u);

  // The unwritten rest of the chunk being written still counts; what was written makes room.
  script->allow(2048);
  ASSERT_TRUE(eventually([&] { return queue.backlog().bytes == 1'048'576u - 2048; }));
  const std::expected<void, std::string> still = queue.send(std::string(2049, 'c'));
  ASSERT_FALSE(still);
  EXPECT_EQ(still.error(), "the program in this terminal is not reading its input: 1022 KB already waiting");
  ASSERT_TRUE(queue.send(std::string(2048, 'c')));
  EXPECT_EQ(queue.backlog().bytes, 1'048'576u);

  script->allow(std::numeric_limits<std::size_t>::max());
  ASSERT_TRUE(eventually([&] { return queue.backlog().bytes == 0; }));
  EXPECT_EQ(script->written(), std::string(1'048'576, 'a') + std::string(2048, 'c'));
}

TEST_F(InputQueueTest, AFailedWriteClosesTheQueueForGood) {
  const struct {
    const char* what;
    std::vector<std::expected<std::size_t, int>> answers;
    int flush_error;
  } cases[] = {
      {"a write error", {std::unexpected(EIO)}, 0},
      {"a write that takes nothing", {0}, 0},
      {"a failed flush", {}, EIO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    script = std::make_shared<Script>();
    script->answers = c.answers;
    script->flush_error = c.flush_error;
    InputQueue queue = start("pty-in-fail");
    ASSERT_TRUE(queue.send("first"));
    ASSERT_TRUE(eventually([&] { return queue.backlog().closed; }));
    EXPECT_EQ(queue.backlog(), (Backlog{std::nullopt, 0, true}));
    const std::expected<void, std::string> refused = queue.send("again");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kClosed);
    // The writer thread ended and let go of the writer.
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(script->mu);
      return script->released;
    }));
    EXPECT_EQ(queue_lines(), std::vector<std::string>{});
  }
}

TEST_F(InputQueueTest, AnInterruptedWriteIsMadeAgain) {
  script->answers = {std::unexpected(EINTR), std::unexpected(EINTR)};
  InputQueue queue = start("pty-in-eintr");
  ASSERT_TRUE(queue.send("typed"));
  ASSERT_TRUE(eventually([&] { return script->written() == "typed"; }));
  EXPECT_EQ(queue.backlog(), (Backlog{std::nullopt, 0, false}));
}

TEST_F(InputQueueTest, DroppingTheQueueReleasesTheWriter) {
  {
    InputQueue queue = start("pty-in-drop");
    ASSERT_TRUE(queue.send("x"));
    ASSERT_TRUE(eventually([&] { return script->written() == "x"; }));
  }
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(script->mu);
    return script->released;
  }));
}

// The watcher on a clock that moves only when the test moves it, one second at a time once the
// watcher waits for that second.
class StallTest : public InputQueueTest {
 protected:
  Env env() { return Env{clock, recorder}; }
  // Moves the clock to `to` seconds since its start, a second at a time.
  void tick_to(int to) {
    for (; at_ < to; ++at_) {
      ASSERT_TRUE(clock->wait_for_alarm(std::chrono::seconds(at_ + 1))) << "no wait for second " << at_ + 1;
      clock->advance(1s);
    }
  }
  std::vector<std::uint64_t> stall_samples() {
    for (auto& [name, samples] : recorder->op_samples()) {
      if (name == "pty.inputStall") return samples;
    }
    return {};
  }

  std::shared_ptr<orvex_testing::WatchedClock> clock = std::make_shared<orvex_testing::WatchedClock>();
  std::shared_ptr<orvex_telemetry::perf::Recorder> recorder = std::make_shared<orvex_telemetry::perf::Recorder>();
  int at_ = 0;
};

TEST_F(StallTest, AProgramThatStopsReadingIsReportedOnceAndItsReturnRecorded) {
  script->allowance = 0;
  InputQueue queue = start("pty-in-w7", env());
  ASSERT_TRUE(queue.send("abc"));
  tick_to(4);
  EXPECT_EQ(queue_lines(), std::vector<std::string>{});
  EXPECT_EQ(queue.backlog().age, std::chrono::nanoseconds(4s));
  tick_to(5);
  ASSERT_TRUE(eventually([&] { return clock->wait_for_alarm(6s); }));
  EXPECT_EQ(queue_lines(),
            std::vector<std::string>{"W pty-in-w7: the program is not reading its input — 3 bytes waiting for 5s"});
  // More waiting input, more seconds: the same stall, nothing more to say.
  ASSERT_TRUE(queue.send("de"));
  tick_to(7);
  ASSERT_TRUE(clock->wait_for_alarm(8s));
  EXPECT_EQ(queue_lines(), std::vector<std::string>{});
  EXPECT_EQ(stall_samples(), std::vector<std::uint64_t>{});

  script->allow(std::numeric_limits<std::size_t>::max());
  ASSERT_TRUE(eventually([&] { return stall_samples().size() == 1; }));
  EXPECT_EQ(stall_samples(), std::vector<std::uint64_t>{7000});
  EXPECT_EQ(queue_lines(), std::vector<std::string>{"I pty-in-w7: the program is reading its input again after 7s"});
  EXPECT_EQ(script->written(), "abcde");
}

TEST_F(StallTest, SlowProgressIsNeverAStall) {
  script->allowance = 0;
  InputQueue queue = start("pty-in-slow", env());
  ASSERT_TRUE(queue.send("0123456789"));
  for (int second = 3; second <= 18; second += 3) {
    tick_to(second);
    const std::uint64_t before = queue.backlog().bytes;
    script->allow(1);
    ASSERT_TRUE(eventually([&] { return queue.backlog().bytes == before - 1; }));
    EXPECT_EQ(queue.backlog().age, std::chrono::nanoseconds(0));
  }
  tick_to(22);
  ASSERT_TRUE(clock->wait_for_alarm(23s));
  script->allow(std::numeric_limits<std::size_t>::max());
  ASSERT_TRUE(eventually([&] { return queue.backlog().bytes == 0; }));
  EXPECT_EQ(queue_lines(), std::vector<std::string>{});
  EXPECT_EQ(stall_samples(), std::vector<std::uint64_t>{});
}

TEST_F(StallTest, AStallThatEndsWithTheQueueIsNeitherLoggedAsOverNorRecorded) {
  script->allowance = 0;
  {
    InputQueue queue = start("pty-in-gone", env());
    ASSERT_TRUE(queue.send("abc"));
    tick_to(6);
    ASSERT_TRUE(clock->wait_for_alarm(7s));
    EXPECT_EQ(queue_lines().size(), 1u);
  }
  script->hang_up();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(script->mu);
    return script->released;
  }));
  clock->advance(1s);
  EXPECT_EQ(queue_lines(), std::vector<std::string>{});
  EXPECT_EQ(stall_samples(), std::vector<std::uint64_t>{});
}

// A real pseudo-terminal in raw mode: what is sent arrives at the slave side byte for byte, and
// letting the queue go types a line feed and the end-of-file character.
TEST(InputQueuePty, SendsToARealTerminalAndEndsItsInputOnRelease) {
  std::expected<orvex_terminal::pty::PtyPair, std::string> pair =
      orvex_terminal::pty::PtyPair::open(orvex_terminal::pty::PtySize{});
  ASSERT_TRUE(pair) << pair.error();
  const int master = pair->master();
  const int slave = ::open(pair->slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  termios raw{};
  ASSERT_EQ(::tcgetattr(slave, &raw), 0);
  ::cfmakeraw(&raw);
  raw.c_cc[VEOF] = 4;
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);

  const auto read_slave = [&](std::size_t want) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (got.size() < want && std::chrono::steady_clock::now() < until) {
      pollfd p{slave, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(slave, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  };

  std::string sent;
  for (int i = 0; i < 300; ++i) sent += "line " + std::to_string(i) + " \xE2\x82\xAC\n";
  {
    std::expected<InputQueue, std::string> queue = InputQueue::spawn(
        std::make_unique<orvex_terminal::pty::FdWriter>(::fcntl(master, F_DUPFD_CLOEXEC, 0)), "pty-in-real");
    ASSERT_TRUE(queue);
    ASSERT_TRUE(queue->send(sent.substr(0, 1000)));
    ASSERT_TRUE(queue->send(sent.substr(1000)));
    EXPECT_EQ(read_slave(sent.size()), sent);
    ASSERT_TRUE(eventually([&] { return queue->backlog().bytes == 0; }));
  }
  EXPECT_EQ(read_slave(2), "\n\x04");
  ::close(slave);
}

}  // namespace
