// The clipboard operations over a fake clipboard: what each answers, the errors of a clipboard that
// fails, cannot be reached or does not answer in time.
#include "desktop/native-views/clipboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"
#include "desktop/native-views/testing/fake_clipboard.h"

namespace orvex_native_views::clipboard {
namespace {

using orvex_testing::FakeClipboard;
using Stage = Failure::Stage;

// An operation's answer in one comparable line: "ok", "ok <text>" or "<code>: <message>".
template <class T>
std::string describe(const Result<T>& result) {
  if (!result) return result.error().code + ": " + result.error().message;
  if constexpr (std::is_same_v<T, std::string>) return "ok " + *result;
  return "ok";
}

class ClipboardTest : public ::testing::Test {
 protected:
  std::string run(std::string_view op) {
    if (op == "read") return describe(orvex_engine::block_on(engine_, read(board_, clock_)));
    if (op == "write") return describe(orvex_engine::block_on(engine_, write(board_, clock_, "new text")));
    return describe(orvex_engine::block_on(engine_, clear(board_, clock_)));
  }

  std::shared_ptr<FakeClipboard> board_ = std::make_shared<FakeClipboard>();
  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>();
  orvex_engine::Engine engine_{2};
};

TEST_F(ClipboardTest, ReadsWritesAndClearsTheText) {
  board_->set_contents("held");
  EXPECT_EQ(run("read"), "ok held");
  EXPECT_EQ(run("write"), "ok");
  EXPECT_EQ(board_->contents(), "new text");
  EXPECT_EQ(run("read"), "ok new text");
  EXPECT_EQ(run("clear"), "ok");
  EXPECT_EQ(board_->contents(), std::nullopt);
  EXPECT_EQ((std::vector<std::string>{"read", "write new text", "read", "clear"}), board_->seen());
}

TEST_F(ClipboardTest, AClipboardWithoutTextReadsAsEmptyText) {
  // Nothing on it, or only an image: the board answers no text, which is no error.
  board_->set_contents(std::nullopt);
  EXPECT_EQ(run("read"), "ok ");
}

TEST_F(ClipboardTest, FailuresNameTheStepThatFailed) {
  struct Case {
    std::string op;
    FakeClipboard::Mode mode;
    Failure failure;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"read", FakeClipboard::Mode::fail, {Stage::act, "refused"}, "internal: could not read from the clipboard: refused"},
      {"write", FakeClipboard::Mode::fail, {Stage::act, "refused"}, "internal: could not write to the clipboard: refused"},
      {"clear", FakeClipboard::Mode::fail, {Stage::act, "refused"}, "internal: could not clear the clipboard: refused"},
      {"read", FakeClipboard::Mode::fail, {Stage::reach, "there is no display"},
       "internal: could not reach the clipboard: there is no display"},
      {"write", FakeClipboard::Mode::fail, {Stage::reach, "there is no display"},
       "internal: could not reach the clipboard: there is no display"},
      {"clear", FakeClipboard::Mode::fail, {Stage::reach, "there is no display"},
       "internal: could not reach the clipboard: there is no display"},
      // The step was dropped before it ran (the main loop went away): never reached.
      {"read", FakeClipboard::Mode::drop, {}, "internal: could not reach the clipboard: the clipboard went away before it answered"},
      {"write", FakeClipboard::Mode::drop, {}, "internal: could not reach the clipboard: the clipboard went away before it answered"},
      {"clear", FakeClipboard::Mode::drop, {}, "internal: could not reach the clipboard: the clipboard went away before it answered"},
  };
  for (const Case& c : cases) {
    board_->set_mode(c.mode, c.failure);
    EXPECT_EQ(run(c.op), c.expected) << c.op;
  }
}

TEST_F(ClipboardTest, AClipboardThatDoesNotAnswerTimesOutAndItsLateAnswerIsDropped) {
  board_->set_contents("held");
  board_->set_mode(FakeClipboard::Mode::keep);
  for (const std::string op : {"read", "write", "clear"}) {
    std::optional<std::string> answer;
    std::atomic<bool> done{false};
    std::thread caller([&] {
      answer = run(op);
      done = true;
    });
    ASSERT_TRUE(orvex_testing::eventually([&] { return clock_->alarms() > 0; })) << op;
    clock_->advance(kLimit - std::chrono::milliseconds(1));
    EXPECT_FALSE(done.load()) << op << ": gave up before the limit";
    clock_->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(orvex_testing::eventually([&] { return done.load(); })) << op;
    caller.join();
    const std::string verb = op == "read" ? "read from" : op == "write" ? "write to" : "clear";
    EXPECT_EQ(answer, "internal: could not " + verb + " the clipboard: no answer within 5s");
    board_->answer_kept();  // the late answer reaches no one
  }
}

}  // namespace
}  // namespace orvex_native_views::clipboard
