// The clipboard on GTK against another X client: text the program writes is what `xclip` reads,
// text `xclip` holds is what the program reads, and clearing empties the clipboard whoever held it.
#include "desktop/native-views/gtk/clipboard_gtk.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>

#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "libs/testing/processes.h"
#include "libs/testing/programs.h"

namespace orvex_native_views::gtk {
namespace {

using orvex_wm_types::error::Result;

// Text with a line break, non-ASCII letters, quotes and a tab, as a person copies it.
const std::string kText = "first line\nzweite Zeile: grüße ✓ \"quoted\" \t'single'";

class ClipboardGtkTest : public testing_support::StageTest {
 protected:
  void SetUp() override {
    StageTest::SetUp();
    if (!orvex_testing::find_program("xclip")) GTEST_SKIP() << "xclip is not installed";
    board_ = clipboard_board(views_);
  }

  void TearDown() override {
    for (pid_t pid : holders_) {
      if (!orvex_testing::process_ended(pid)) ::kill(pid, SIGTERM);
    }
    StageTest::TearDown();
  }

  // What `xclip -o` prints for the CLIPBOARD selection, or none when it holds no text; the
  // program's loop runs meanwhile, since it is the program that answers while it owns the text.
  std::optional<std::string> xclip_out() {
    std::optional<std::string> out;
    std::atomic<bool> done{false};
    std::thread reader([&] {
      out = orvex_testing::run_capture("xclip -o -selection clipboard 2>/dev/null");
      done = true;
    });
    const bool ended = until([&] { return done.load(); });
    reader.join();
    EXPECT_TRUE(ended);
    return out;
  }

  // Starts an `xclip` that holds `data` in the CLIPBOARD selection as `target` until another
  // client takes the selection.
  pid_t xclip_holds(const std::string& data, const std::string& target = "UTF8_STRING") {
    const std::filesystem::path file = home_.path() / ("held-" + std::to_string(holders_.size()));
    std::ofstream(file, std::ios::binary) << data;
    const std::string command = "xclip -quiet -i -selection clipboard -t " + target + " " +
                                orvex_testing::shell_quoted(file.string()) + " >/dev/null 2>&1 & echo $!";
    const std::optional<std::string> pid = orvex_testing::run_capture(command);
    EXPECT_TRUE(pid.has_value());
    const pid_t holder = pid ? static_cast<pid_t>(std::stol(*pid)) : 0;
    if (holder > 0) holders_.push_back(holder);
    return holder;
  }

  std::string read_text() {
    Result<std::string> got = run(clipboard::read(board_, clock_));
    EXPECT_TRUE(got.has_value()) << got.error();
    return got.value_or("<error>");
  }

  std::shared_ptr<clipboard::Board> board_;
  std::vector<pid_t> holders_;
};

TEST_F(ClipboardGtkTest, TextTheProgramWritesIsWhatAnotherClientReads) {
  ASSERT_TRUE(run(clipboard::write(board_, clock_, kText)).has_value());
  EXPECT_EQ(xclip_out(), kText);
  // A second write replaces the first.
  ASSERT_TRUE(run(clipboard::write(board_, clock_, "second")).has_value());
  EXPECT_EQ(xclip_out(), "second");
  EXPECT_EQ(read_text(), "second");
}

TEST_F(ClipboardGtkTest, TextAnotherClientHoldsIsWhatTheProgramReads) {
  const pid_t holder = xclip_holds(kText);
  ASSERT_GT(holder, 0);
  // xclip takes the selection a moment after it starts.
  std::string seen;
  EXPECT_TRUE(orvex_testing::eventually([&] { return (seen = read_text()) == kText; })) << seen;
  // Writing takes the clipboard from the other client, which then ends.
  ASSERT_TRUE(run(clipboard::write(board_, clock_, "mine")).has_value());
  EXPECT_TRUE(until([&] { return orvex_testing::process_ended(holder); }));
  EXPECT_EQ(read_text(), "mine");
}

TEST_F(ClipboardGtkTest, AClipboardHoldingOnlyAnImageReadsAsEmptyText) {
  const std::optional<std::string> png = orvex_testing::run_capture("convert -size 2x2 xc:red png:-");
  ASSERT_TRUE(png.has_value()) << "imagemagick's convert did not run";
  ASSERT_GT(xclip_holds(*png, "image/png"), 0);
  ASSERT_TRUE(orvex_testing::eventually([&] {
    std::optional<std::string> targets;
    std::atomic<bool> done{false};
    std::thread reader([&] {
      targets = orvex_testing::run_capture("xclip -o -selection clipboard -t TARGETS 2>/dev/null");
      done = true;
    });
    until([&] { return done.load(); });
    reader.join();
    return targets && targets->find("image/png") != std::string::npos;
  }));
  EXPECT_EQ(read_text(), "");
}

TEST_F(ClipboardGtkTest, ClearingEmptiesTheClipboardWhoeverHeldIt) {
  // Held by the program itself.
  ASSERT_TRUE(run(clipboard::write(board_, clock_, kText)).has_value());
  ASSERT_TRUE(run(clipboard::clear(board_, clock_)).has_value());
  EXPECT_EQ(xclip_out(), std::nullopt);
  EXPECT_EQ(read_text(), "");
  // Held by another client.
  const pid_t holder = xclip_holds("theirs");
  ASSERT_TRUE(orvex_testing::eventually([&] { return read_text() == "theirs"; }));
  ASSERT_TRUE(run(clipboard::clear(board_, clock_)).has_value());
  EXPECT_TRUE(until([&] { return orvex_testing::process_ended(holder); }));
  EXPECT_EQ(xclip_out(), std::nullopt);
  EXPECT_EQ(read_text(), "");
}

TEST_F(ClipboardGtkTest, ABoardWhoseLoopIsGoneDoesNotReachTheClipboard) {
  // The layer is gone: nothing can be posted to its loop.
  views_.reset();
  pump();
  Result<std::string> got = run(clipboard::read(board_, clock_));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "could not reach the clipboard: the main loop is not running");
}

}  // namespace
}  // namespace orvex_native_views::gtk
