#include "desktop/terminal/pump.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/terminal/device.h"
#include "desktop/terminal/input.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/eventually.h"
#include "libs/testing/watched_clock.h"

namespace {

using namespace std::chrono_literals;
using orvex_terminal::pty::paste_bytes;
using orvex_terminal::pty::pump_output;
using orvex_terminal::pty::Reader;
using orvex_testing::eventually;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Output a test hands to the terminal read by read: each pushed piece is what one read answers
// (cut to the reader's buffer), and `end` makes the next read answer the end of the output, or
// an error.
struct Script {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::expected<std::string, int>> reads;
  bool waiting = false;  // a read waits for the next piece

  void push(std::expected<std::string, int> piece) {
    {
      std::lock_guard lock(mu);
      reads.push_back(std::move(piece));
    }
    cv.notify_all();
  }
  void end() { push(std::string()); }
  // Whether every piece pushed was read and the reader asks for more.
  bool drained() {
    std::lock_guard lock(mu);
    return reads.empty() && waiting;
  }
};

class ScriptedReader final : public Reader {
 public:
  explicit ScriptedReader(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  std::expected<std::size_t, int> read(std::span<char> into) override {
    std::unique_lock lock(script_->mu);
    Script& s = *script_;
    s.waiting = true;
    s.cv.wait(lock, [&] { return !s.reads.empty(); });
    s.waiting = false;
    std::expected<std::string, int>& front = s.reads.front();
    if (!front) {
      const int error = front.error();
      s.reads.pop_front();
      return std::unexpected(error);
    }
    const std::size_t n = std::min(front->size(), into.size());
    std::copy_n(front->data(), n, into.data());
    if (n == front->size()) {
      s.reads.pop_front();
    } else {
      front->erase(0, n);
    }
    return n;
  }

 private:
  std::shared_ptr<Script> script_;
};

// A pump on its own thread over a scripted reader, on a clock the test moves.
class PumpTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override {
    script->end();
    release();
    finish();
    pump.join();
  }

  // Moves the clock on until the pump has returned: it may wait out pauses on it.
  void finish() {
    while (!done.load()) {
      clock->advance(8ms);
      std::this_thread::sleep_for(1ms);
    }
  }

  void start() {
    pump = std::thread([this] {
      pump_output(
          std::make_unique<ScriptedReader>(script), "pty-read-test", bracketed,
          [this](std::string text) {
            std::unique_lock lock(mu);
            if (hold) {
              at_gate = true;
              cv.notify_all();
              cv.wait(lock, [&] { return !hold; });
              at_gate = false;
            }
            delivered.push_back(std::move(text));
            lock.unlock();
            cv.notify_all();
          },
          clock);
      done = true;
    });
  }
  bool wait_delivered(std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 20s, [&] { return delivered.size() >= n; });
  }
  // The next delivery stops inside the callback until `release`.
  void hold_next() {
    std::lock_guard lock(mu);
    hold = true;
  }
  bool wait_held() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 20s, [&] { return at_gate; });
  }
  void release() {
    {
      std::lock_guard lock(mu);
      hold = false;
    }
    cv.notify_all();
  }
  std::chrono::nanoseconds now() const { return clock->steady_now() - orvex_clock::SteadyTime{}; }
  std::vector<std::string> deliveries() {
    std::lock_guard lock(mu);
    return delivered;
  }

  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<orvex_testing::WatchedClock> clock = std::make_shared<orvex_testing::WatchedClock>();
  std::atomic<bool> bracketed{false};
  std::atomic<bool> done{false};
  std::thread pump;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> delivered;  // guarded by mu
  bool hold = false;                   // guarded by mu
  bool at_gate = false;                // guarded by mu
};

TEST_F(PumpTest, ACharacterSplitAcrossReadsIsDeliveredWhole) {
  script->push(std::string("\xE2"));
  // Only the start of a character: the pump waits up to 8 ms for the rest.
  ASSERT_TRUE(clock->wait_for_alarm(8ms));
  clock->advance(5ms);
  EXPECT_EQ(deliveries(), std::vector<std::string>{});
  script->push(std::string("\x82\xAC and on"));
  ASSERT_TRUE(wait_delivered(1));
  EXPECT_EQ(deliveries(), std::vector<std::string>{"\xE2\x82\xAC and on"});
}

TEST_F(PumpTest, BytesThatAreNotUtf8GoOutAtOnceAsReplacements) {
  script->push(
      std::string("\xFF"
                  "after \xC3\x28 \xED\xA0\x80!"));
  ASSERT_TRUE(wait_delivered(1));
  const std::string r(kReplacement);
  EXPECT_EQ(deliveries(), std::vector<std::string>{r + "after " + r + "( " + r + r + r + "!"});
}

TEST_F(PumpTest, TheEndOfTheOutputCarriesAnUnfinishedCharacterAsAReplacement) {
  script->push(std::string("ok \xF0\x9F\x98"));
  ASSERT_TRUE(wait_delivered(1));
  EXPECT_EQ(deliveries(), std::vector<std::string>{"ok "});
  // The pump pauses 8 ms after a delivery; the output ends meanwhile, so it takes everything.
  ASSERT_TRUE(clock->wait_for_alarm(8ms));
  script->end();
  finish();
  EXPECT_EQ(deliveries(), (std::vector<std::string>{"ok ", std::string(kReplacement)}));
}

TEST_F(PumpTest, AReadErrorEndsTheOutputLikeItsEnd) {
  script->push(std::string("last words"));
  ASSERT_TRUE(wait_delivered(1));
  script->push(std::unexpected(EIO));
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  EXPECT_EQ(deliveries(), std::vector<std::string>{"last words"});
}

TEST_F(PumpTest, AnInterruptedReadIsMadeAgain) {
  script->push(std::unexpected(EINTR));
  script->push(std::string("still here"));
  ASSERT_TRUE(wait_delivered(1));
  EXPECT_EQ(deliveries(), std::vector<std::string>{"still here"});
  EXPECT_FALSE(done.load());
}

TEST_F(PumpTest, DeliveriesComeAtMostEvery8Ms) {
  script->push(std::string("a"));
  ASSERT_TRUE(wait_delivered(1));  // the first output goes out at once
  script->push(std::string("b"));
  ASSERT_TRUE(clock->wait_for_alarm(8ms));
  script->push(std::string("c"));
  ASSERT_TRUE(eventually([&] { return script->drained(); }));
  EXPECT_EQ(deliveries(), std::vector<std::string>{"a"});
  clock->advance(8ms);
  ASSERT_TRUE(wait_delivered(2));
  EXPECT_EQ(deliveries(), (std::vector<std::string>{"a", "bc"}));
}

TEST_F(PumpTest, The8MsPauseIsSkippedFrom256KiBWaiting) {
  const struct {
    std::size_t waiting;
    bool pauses;
  } cases[] = {{262'143, true}, {262'144, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.waiting);
    const std::size_t before = deliveries().size();
    // A delivery held in the callback while the output piles up behind it.
    hold_next();
    script->push(std::string("x"));
    if (before > 0) {
      ASSERT_TRUE(clock->wait_for_alarm(now() + 8ms));
      clock->advance(8ms);
    }
    ASSERT_TRUE(wait_held());
    script->push(std::string(c.waiting, 'y'));
    ASSERT_TRUE(eventually([&] { return script->drained(); }));
    const std::chrono::nanoseconds delivered_at = now();
    release();
    if (c.pauses) {
      ASSERT_TRUE(clock->wait_for_alarm(delivered_at + 8ms));
      EXPECT_EQ(deliveries().size(), before + 1);
      clock->advance(8ms);
    }
    ASSERT_TRUE(wait_delivered(before + 2));
    EXPECT_EQ(deliveries().back(), std::string(c.waiting, 'y'));
    // Without the pause it went out with the clock where it was.
    EXPECT_EQ(now(), delivered_at + (c.pauses ? 8ms : 0ms));
  }
}

TEST_F(PumpTest, BracketedPasteFollowsTheLastSwitchInEachPiece) {
  const std::string on = "\x1b[?2004h";
  const std::string off = "\x1b[?2004l";
  const struct {
    const char* what;
    std::vector<std::string> pieces;
    bool after;
  } cases[] = {
      {"switched on", {"$ " + on}, true},
      {"on, then off in one piece", {on + "prompt" + off}, false},
      {"off, then on in one piece", {off + "prompt" + on}, true},
      {"on, then a piece with neither", {on, "plain output"}, true},
      {"on, then only off", {on, "bye" + off}, false},
      {"on split across two pieces", {"\x1b[?20", "04h"}, false},
      {"off split across two pieces", {on, "\x1b[?2004", "l"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bracketed = false;
    for (const std::string& piece : c.pieces) {
      const std::size_t before = deliveries().size();
      script->push(piece);
      if (before > 0) {
        // After a delivery the next one waits for the clock's 8 ms.
        ASSERT_TRUE(clock->wait_for_alarm(now() + 8ms));
        clock->advance(8ms);
      }
      ASSERT_TRUE(wait_delivered(before + 1));
      EXPECT_EQ(deliveries().back(), piece);
    }
    EXPECT_EQ(bracketed.load(), c.after);
  }
}

TEST(Deliverable, HoldsBackOnlyACharacterThatCanStillBeFinished) {
  const struct {
    const char* what;
    std::string bytes;
    std::size_t take;
  } cases[] = {
      {"plain text", "abc", 3},
      {"a whole character at the end", "a\xC3\xA9", 3},
      {"the lead of a two-byte character", "a\xC3", 1},
      {"two of a four-byte character", "ab\xF0\x9F", 2},
      {"three of a four-byte character", "\xF0\x9F\x98", 0},
      {"a whole four-byte character", "\xF0\x9F\x98\x80", 4},
      {"a lead whose next byte cannot follow it", "a\xE0\x80", 3},
      {"a surrogate's start", "a\xED\xA0", 3},
      {"a byte that starts nothing", "a\xFF", 2},
      {"continuation bytes alone", "a\x80\x80\x80", 4},
      {"a lead followed by ASCII", "\xE2" "a", 2},
      {"nothing", "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvex_terminal::pty::deliverable(c.bytes), c.take) << c.what;
  }
}

TEST(PasteBytes, TurnsLineEndsIntoCarriageReturnsAndBracketsOnRequest) {
  const struct {
    std::string text;
    bool bracketed;
    std::string bytes;
  } cases[] = {
      {"a\r\nb\nc", false, "a\rb\rc"},
      {"a\r\nb\nc", true, "\x1b[200~a\rb\rc\x1b[201~"},
      {"\r\r\n\n\n\r", false, "\r\r\r\r\r"},
      {"", true, "\x1b[200~\x1b[201~"},
      {"tab\tand \xE2\x82\xAC stay", false, "tab\tand \xE2\x82\xAC stay"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paste_bytes(c.text, c.bracketed), c.bytes) << c.text;
  }
}

// The pump over a real pseudo-terminal: what the slave side writes reaches the pump as text, and
// closing the slave side ends the output.
TEST(PumpPty, DeliversWhatTheTerminalWritesUntilItsSlaveSideCloses) {
  std::expected<orvex_terminal::pty::PtyPair, std::string> pair =
      orvex_terminal::pty::PtyPair::open(orvex_terminal::pty::PtySize{});
  ASSERT_TRUE(pair) << pair.error();
  const int master = pair->master();
  int slave = ::open(pair->slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  termios raw{};
  ASSERT_EQ(::tcgetattr(slave, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);

  std::atomic<bool> bracketed{false};
  std::mutex mu;
  std::string text;
  std::thread pump([&] {
    pump_output(std::make_unique<orvex_terminal::pty::FdReader>(::fcntl(master, F_DUPFD_CLOEXEC, 0)), "pty-read-real",
                bracketed, [&](std::string piece) {
                  std::lock_guard lock(mu);
                  text += piece;
                });
  });
  // However the test ends, the slave side closes and the pump returns.
  struct Ending {
    int& slave;
    std::thread& pump;
    ~Ending() {
      if (slave >= 0) ::close(slave);
      if (pump.joinable()) pump.join();
    }
  } ending{slave, pump};
  std::string expected;
  for (int i = 0; i < 2000; ++i) expected += "r\xC3\xA9sultat " + std::to_string(i) + " \xF0\x9F\x98\x80\r\n";
  expected += "\x1b[?2004h$ ";
  // Written in pieces of 1 and 4093 bytes, so that characters are split between reads.
  for (std::size_t at = 0; at < expected.size();) {
    const std::size_t n = std::min<std::size_t>(at % 7 == 0 ? 1 : 4093, expected.size() - at);
    const ssize_t wrote = ::write(slave, expected.data() + at, n);
    ASSERT_GT(wrote, 0);
    at += static_cast<std::size_t>(wrote);
  }
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return text.size() >= expected.size();
  }));
  ::close(std::exchange(slave, -1));
  pump.join();
  EXPECT_EQ(text, expected);
  EXPECT_TRUE(bracketed.load());
}

// Real bash on a real terminal: its line editor switches bracketed paste on, the pump notices,
// and a paste framed for it lands in the line as one piece that runs on the Enter after it.
TEST(PumpPty, APasteIsFramedWhenBashHasBracketedPasteOn) {
  std::expected<orvex_terminal::pty::PtyPair, std::string> pair =
      orvex_terminal::pty::PtyPair::open(orvex_terminal::pty::PtySize{});
  ASSERT_TRUE(pair) << pair.error();
  const int master = pair->master();
  const int slave = ::open(pair->slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);

  orvex_process::Spawn bash{.program = "/bin/bash", .args = {"--norc", "--noprofile", "-i"}};
  bash.stdin_fd = bash.stdout_fd = bash.stderr_fd = slave;
  bash.env = {{"TERM", "xterm-256color"}, {"INPUTRC", "/dev/null"}, {"PS1", "$ "}, {"HISTFILE", "/dev/null"}};
  const std::expected<pid_t, std::error_code> pid = orvex_process::spawn(bash);
  ::close(slave);
  ASSERT_TRUE(pid) << pid.error().message();

  std::atomic<bool> bracketed{false};
  std::mutex mu;
  std::string text;
  std::thread pump([&] {
    pump_output(std::make_unique<orvex_terminal::pty::FdReader>(::fcntl(master, F_DUPFD_CLOEXEC, 0)), "pty-read-bash",
                bracketed, [&](std::string piece) {
                  std::lock_guard lock(mu);
                  text += piece;
                });
  });
  const auto output = [&] {
    std::lock_guard lock(mu);
    return text;
  };
  // However the test ends, bash goes and the pump returns.
  struct Ending {
    pid_t pid;
    std::thread& pump;
    ~Ending() {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        (void)orvex_process::wait_for(pid);
      }
      if (pump.joinable()) pump.join();
    }
  } ending{*pid, pump};
  {
    std::expected<orvex_terminal::pty::input::InputQueue, std::string> input =
        orvex_terminal::pty::input::InputQueue::spawn(
            std::make_unique<orvex_terminal::pty::FdWriter>(::fcntl(master, F_DUPFD_CLOEXEC, 0)), "pty-in-bash");
    ASSERT_TRUE(input);
    ASSERT_TRUE(eventually([&] { return bracketed.load(); })) << output();

    ASSERT_TRUE(input->send(paste_bytes("echo X$((40+2))\necho Y$((1+1))", bracketed.load())));
    ASSERT_TRUE(input->send("\r"));
    // Both lines ran as one input: no prompt between their outputs.
    ASSERT_TRUE(eventually([&] { return output().find("X42\r\nY2\r\n") != std::string::npos; })) << output();
    ASSERT_TRUE(input->send("exit\r"));
    pump.join();
  }
  EXPECT_FALSE(bracketed.load()) << "bash switches bracketed paste off as it leaves";
  const std::expected<int, std::error_code> status = orvex_process::wait_for(*pid);
  ending.pid = 0;
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status)) << *status;
}

}  // namespace
