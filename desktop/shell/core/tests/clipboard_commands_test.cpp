// The clipboard commands and the person's file chooser through the real dispatcher of a real core:
// what the windowed shell hands over answers them; without it (headless) they say so.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/fake_clipboard.h"
#include "libs/testing/fake_host.h"
#include "libs/testing/json.h"

namespace orvex_desktop::api {
namespace {

using orvex_testing::json;
using orvex_wm_types::caller::Caller;

class ClipboardCommandsTest : public ::testing::Test {
 protected:
  ClipboardCommandsTest() {
    orvex_engine::Engine::install(engine_);
    core_ = Core::new_arc();
  }
  ~ClipboardCommandsTest() override {
    core_.reset();
    engine_.shutdown();
  }
  // The answer as JSON text, or "code: message".
  std::string run(std::string name, std::string_view args = "{}") {
    DispatchResult answer =
        orvex_engine::block_on(engine_, Core::dispatch_as(core_, Caller::Console{}, std::move(name), json(args)));
    return answer ? orvex_json::to_string(*answer) : answer.error().code + ": " + answer.error().message;
  }

  testing::TempProfile profile_{"orvex-clipboard-commands"};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<Core> core_;
};

TEST_F(ClipboardCommandsTest, TheBoardAnswersReadWriteAndClear) {
  auto board = std::make_shared<orvex_testing::FakeClipboard>();
  core_->set_clipboard(board);
  board->set_contents("before");
  EXPECT_EQ(run("clipboard.read", R"({"reason":"ignored"})"), R"({"text":"before"})");
  EXPECT_EQ(run("clipboard.write", R"({"text":"h\u00e9llo \ud83d\ude00"})"), R"({"written":7})");
  EXPECT_EQ(board->contents(), std::optional<std::string>("h\xc3\xa9llo \xf0\x9f\x98\x80"));
  EXPECT_EQ(run("clipboard.clear"), R"({"cleared":true})");
  EXPECT_EQ(board->contents(), std::nullopt);
  EXPECT_EQ(run("clipboard.read"), R"({"text":""})");
  EXPECT_EQ(run("clipboard.write", "{}").substr(0, 14), "invalid_args: ");
  board->set_mode(orvex_testing::FakeClipboard::Mode::fail,
                  orvex_testing::FakeClipboard::Failure{orvex_testing::FakeClipboard::Failure::Stage::act, "busy"});
  EXPECT_EQ(run("clipboard.write", R"({"text":"x"})"), "internal: could not write to the clipboard: busy");
}

TEST_F(ClipboardCommandsTest, WithoutAClipboardEachSaysItCannotReachIt) {
  EXPECT_EQ(run("clipboard.read"), "internal: could not reach the clipboard: there is no display");
  EXPECT_EQ(run("clipboard.write", R"({"text":"x"})"), "internal: could not reach the clipboard: there is no display");
  EXPECT_EQ(run("clipboard.clear"), "internal: could not reach the clipboard: there is no display");
}

// `system.pickPath` opens the picker of the parsed kind in the start folder over the main window,
// and a cancel is a null path.
TEST_F(ClipboardCommandsTest, PickPathAsksThePickerOnceThereIsAWindow) {
  EXPECT_EQ(run("system.pickPath"), "internal: no app handle");
  core_->set_app(std::make_shared<orvex_testing::RecordingApp>());
  EXPECT_EQ(run("system.pickPath"), "unavailable: no folder picker in this build");
  std::vector<std::string> asked;
  std::optional<std::string> answer = "/home/ann/notes.txt";
  core_->set_picker([&](orvex_native_views::dialog::PickKind kind,
                        std::optional<std::string> start) -> orvex_engine::Task<orvex_native_views::dialog::Picked> {
    asked.push_back(std::string(kind == orvex_native_views::dialog::PickKind::Folder ? "folder" : "file") + " in " +
                    start.value_or("(none)"));
    co_return answer;
  });
  EXPECT_EQ(run("system.pickPath", R"({"kind":"dir","startDir":"/home/ann"})"), R"({"path":"/home/ann/notes.txt"})");
  answer.reset();
  EXPECT_EQ(run("system.pickPath"), R"({"path":null})");
  EXPECT_EQ(asked, (std::vector<std::string>{"folder in /home/ann", "file in (none)"}));
  EXPECT_EQ(run("system.pickPath", R"({"kind":3})").substr(0, 14), "invalid_args: ");
}

}  // namespace
}  // namespace orvex_desktop::api
