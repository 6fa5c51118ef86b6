// The clipboard commands and the person's file chooser through the real dispatcher of a real core:
// what the windowed shell hands over answers them; without it (headless) they say so.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/consent/broker.h"
#include "desktop/consent/consent.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/core_commands.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "desktop/native-views/testing/fake_clipboard.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/json.h"

namespace orvex_desktop::api {
namespace {

using orvex_testing::json;
using orvex_wm_types::caller::Caller;

class ClipboardCommandsTest : public testing::CoreCommandsTest {
 protected:
  ClipboardCommandsTest() : CoreCommandsTest("orvex-clipboard-commands") {}

  orvex_consent::security::PermissionBroker& broker() { return *core_->consent_state().security; }

  // Starts a read by `caller`; answers the wait and the card it raised once the card is up.
  std::pair<orvex_engine::JoinHandle<DispatchResult>, orvex_desktop_permissions::PermissionRequest> raise_read(
      Caller caller, std::string_view args) {
    auto waiting = orvex_engine::spawn(engine_, Core::dispatch_as(core_, std::move(caller), "clipboard.read", json(args)));
    EXPECT_TRUE(orvex_testing::eventually([&] { return broker().snapshot().size() == 1; }));
    const auto cards = broker().snapshot();
    return {std::move(waiting), cards.empty() ? orvex_desktop_permissions::PermissionRequest{} : cards.front()};
  }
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

// Any caller but the console (a command-port client too, without the isolated test route) reads
// only once the person approved the card "Read the clipboard", which shows the caller's reason and
// offers at most the session; a refusal or a card nobody answers is "permission_denied".
TEST_F(ClipboardCommandsTest, AReadByAnyoneButTheConsoleWaitsForThePersonsCard) {
  auto board = std::make_shared<orvex_testing::FakeClipboard>();
  core_->set_clipboard(board);
  board->set_contents("s3cret");
  struct Case {
    Caller caller;
    std::string requester;
    bool expire;  // the card is taken back unanswered instead of declined
    std::string answer;
  };
  const std::string declined = "permission_denied: the clipboard was not read — the person declined";
  const std::string unanswered =
      "permission_denied: the clipboard was not read — nobody answered in time, so it was refused — ask again if it "
      "is still wanted";
  const std::vector<Case> cases = {
      {Caller::Task{"t1"}, Caller(Caller::Task{"t1"}).address(), false, declined},
      {Caller::Package{"notes"}, Caller(Caller::Package{"notes"}).address(), true, unanswered},
      {Caller::External{}, Caller(Caller::External{}).address(), false, declined},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requester);
    auto [waiting, card] = raise_read(c.caller, R"({"reason":"paste the link you copied"})");
    EXPECT_EQ(card.title, "Read the clipboard");
    EXPECT_EQ(card.capability, "cmd:clipboard.read");
    EXPECT_EQ(card.reason, "paste the link you copied");
    EXPECT_EQ(card.requester, c.requester);
    EXPECT_EQ(orvex_json::to_string(orvex_json::to_value(card.suggested_scopes)), R"(["once","session"])");
    EXPECT_TRUE(orvex_consent::security::is_card_only(card.capability)) << "no spoken answer counts";
    if (c.expire) {
      EXPECT_EQ(broker().withdraw([](const auto&) { return true; }, "the test took it back"), 1u);
    } else {
      ASSERT_TRUE(broker().resolve(card.id, false, std::nullopt));
    }
    EXPECT_EQ(text_of(waiting.get()), c.answer);
  }
  EXPECT_EQ(board->contents(), std::optional<std::string>("s3cret"));
}

// A session grant lets the same requester read again without a card; once covers only that read;
// the console never sees a card.
TEST_F(ClipboardCommandsTest, AGrantOfTheSessionCoversTheNextReadAndTheConsoleIsNeverAsked) {
  auto board = std::make_shared<orvex_testing::FakeClipboard>();
  core_->set_clipboard(board);
  board->set_contents("one");
  EXPECT_EQ(run("clipboard.read"), R"({"text":"one"})");
  EXPECT_TRUE(broker().snapshot().empty());

  {
    auto [waiting, card] = raise_read(Caller::Package{"notes"}, "{}");
    EXPECT_EQ(card.reason, "") << "a read without a reason still asks";
    ASSERT_TRUE(broker().resolve(card.id, true, orvex_desktop_permissions::PermissionScope::Once));
    EXPECT_EQ(text_of(waiting.get()), R"({"text":"one"})");
  }
  {
    auto [waiting, card] = raise_read(Caller::Package{"notes"}, "{}");
    ASSERT_TRUE(broker().resolve(card.id, true, orvex_desktop_permissions::PermissionScope::Session));
    EXPECT_EQ(text_of(waiting.get()), R"({"text":"one"})") << "a once grant covered only the read it answered";
  }
  board->set_contents("two");
  const DispatchResult again = orvex_engine::block_on(
      engine_, Core::dispatch_as(core_, Caller::Package{"notes"}, "clipboard.read", json("{}")));
  EXPECT_EQ(text_of(again), R"({"text":"two"})");
  EXPECT_TRUE(broker().snapshot().empty()) << "the session grant answered without a card";
  {
    auto [waiting, card] = raise_read(Caller::Package{"other"}, "{}");
    EXPECT_EQ(card.requester, Caller(Caller::Package{"other"}).address()) << "another requester is asked afresh";
    ASSERT_TRUE(broker().resolve(card.id, false, std::nullopt));
    (void)waiting.get();
  }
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
