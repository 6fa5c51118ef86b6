// The page call `wm_call` as a page makes it: through the real IPC guard, with a real core in a
// temporary profile, the gesture ledger on a manual clock and the fake native views acting as the
// calling page.
#include "desktop/shell/core/page_call.h"

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/chat/chat.h"
#include "desktop/chat/stamp.h"
#include "desktop/native-views/input_provenance.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/page_invoke.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "desktop/shell/ipc/guard.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "desktop/shell/core/tests/person_turns.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "desktop/native-views/testing/fake_native_views.h"

namespace orvex_desktop::page_call {
namespace {

using Reply = std::expected<std::string, std::string>;
using orvex_chat::chat::stamp::Entry;

constexpr std::string_view kNotChrome = "a page may only use its window's chrome buttons";


class PageCallTest : public ::testing::Test {
 protected:
  PageCallTest() {
    orvex_testing::captured_log().take();
    orvex_engine::Engine::install(engine_);
    core_ = api::Core::new_arc();
    turns_ = api::testing::record_person_turns(*core_);
    guard_ = std::make_shared<ipc_guard::Guard>(core_->trace_log(), ipc_guard::Hooks{});
    registered_ = guard_->register_body("wm_call", wm_call(core_, gestures_));
    views_->set_invoke_handler(ipc_guard::Guard::handler(guard_));
  }
  ~PageCallTest() override {
    views_->set_invoke_handler({});
    guard_.reset();
    core_.reset();
    engine_.shutdown();
  }

  // The page `label` calls `wm_call` with these arguments; its one answer.
  Reply call(std::string label, std::string args_json) {
    return api::testing::invoke_as_page(*views_, std::move(label), "wm_call", std::move(args_json));
  }

  // The warn lines of the page call since the last look.
  static std::vector<std::string> warnings() { return api::testing::warnings_of(kLogTarget); }

  api::testing::TempProfile profile_{"orvex-page-call"};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>();
  std::shared_ptr<orvex_native_views::gestures::Ledger> gestures_ =
      std::make_shared<orvex_native_views::gestures::Ledger>(clock_);
  std::shared_ptr<api::testing::PersonTurns> turns_;
  std::shared_ptr<api::Core> core_;
  std::shared_ptr<ipc_guard::Guard> guard_;
  std::expected<void, std::string> registered_;
  std::shared_ptr<orvex_testing::FakeNativeViews> views_ = std::make_shared<orvex_testing::FakeNativeViews>();
};

TEST_F(PageCallTest, TheGuardAdmitsTheHostUiAndContentPagesAndTheirCallsReachTheDispatcher) {
  ASSERT_TRUE(registered_.has_value()) << registered_.error();
  const Reply pong = call("host-ui", R"({"cmd":"system.ping","args":{}})");
  ASSERT_TRUE(pong.has_value()) << pong.error();
  EXPECT_TRUE(orvex_json::read(*pong).has_value()) << *pong;
  // A content page's own chrome button passes both the guard and the page check; what the
  // dispatcher then answers is the window manager's business.
  const Reply gadget = call("wm-content-7", R"({"cmd":"window.gadget","args":{"windowId":"7"}})");
  EXPECT_FALSE(!gadget.has_value() && gadget.error().starts_with("forbidden: ")) << gadget.error();
  EXPECT_TRUE(warnings().empty());
}

TEST_F(PageCallTest, AContentPageOutsideItsChromeIsRefusedAndNothingIsDispatched) {
  const Reply refused = call("wm-content-7", R"({"cmd":"chat.send","args":{"message":"hi"}})");
  const std::string why = R"(webview "wm-content-7" may not run "chat.send": )" + std::string(kNotChrome);
  EXPECT_EQ(refused, Reply(std::unexpected("forbidden: " + why)));
  EXPECT_EQ(warnings(), std::vector<std::string>{"wm_call refused: " + why});
  EXPECT_TRUE(turns_->taken().empty());

  // The same call from the workbench's own page reaches the conversation, as the person's.
  const Reply sent = call("host-ui", R"({"cmd":"chat.send","args":{"message":"hi"}})");
  ASSERT_TRUE(sent.has_value()) << sent.error();
  EXPECT_EQ(turns_->taken(), (std::vector<std::pair<std::string, Entry>>{{"hi", Entry::Person}}));
  EXPECT_TRUE(warnings().empty());
}

TEST_F(PageCallTest, APersonOnlyCommandRightAfterPostedInputIsNotThePersonsAnswer) {
  constexpr std::string_view kApprove = R"({"cmd":"permissions.approve","args":{"id":"perm-none"}})";
  gestures_->note(true);
  const Reply posted = call("host-ui", std::string(kApprove));
  ASSERT_FALSE(posted.has_value());
  EXPECT_TRUE(posted.error().starts_with("not_the_persons_answer: permissions.approve came from Orvex's own page"))
      << posted.error();
  const std::string message = posted.error().substr(std::string_view("not_the_persons_answer: ").size());
  EXPECT_EQ(warnings(), std::vector<std::string>{"wm_call refused permissions.approve from host-ui: " + message});

  // The person's own click among the recent gestures: the permissions handler answers.
  gestures_->note(false);
  const Reply person = call("host-ui", std::string(kApprove));
  ASSERT_FALSE(person.has_value());
  EXPECT_FALSE(person.error().starts_with("not_the_persons_answer")) << person.error();
  EXPECT_TRUE(person.error().starts_with("not_found: ")) << person.error();
  EXPECT_TRUE(warnings().empty());

  // Posted input that is no longer recent stands behind nothing.
  clock_->advance(orvex_native_views::gestures::Ledger::kRecent + std::chrono::seconds(1));
  gestures_->note(true);
  EXPECT_TRUE(call("host-ui", std::string(kApprove)).error().starts_with("not_the_persons_answer: "));
  clock_->advance(orvex_native_views::gestures::Ledger::kRecent + std::chrono::seconds(1));
  EXPECT_TRUE(call("host-ui", std::string(kApprove)).error().starts_with("not_found: "));
}

TEST_F(PageCallTest, PostedInputDoesNotStopCommandsThatAreNotThePersons) {
  gestures_->note(true);
  const Reply pong = call("host-ui", R"({"cmd":"system.ping","args":{}})");
  EXPECT_TRUE(pong.has_value()) << pong.error();
  EXPECT_TRUE(warnings().empty());
}

TEST_F(PageCallTest, ACallWithoutItsTwoArgumentsDoesNotRun) {
  struct Case {
    std::string_view args;
    std::string_view answer;
  };
  const std::vector<Case> cases = {
      {R"({"args":{"message":"hi"}})", R"(invalid args for wm_call: missing argument "cmd")"},
      {R"({"cmd":7,"args":{}})", R"(invalid args for wm_call: argument "cmd" is not text)"},
      {R"({"cmd":"chat.send"})", R"(invalid args for wm_call: missing argument "args")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("host-ui", std::string(c.args)), Reply(std::unexpected(std::string(c.answer)))) << c.args;
  }
  EXPECT_TRUE(turns_->taken().empty());
}

}  // namespace
}  // namespace orvex_desktop::page_call
