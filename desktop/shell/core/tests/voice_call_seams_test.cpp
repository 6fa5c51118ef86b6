// What the chat environment and the inbox ask of the voice call up now, with and without one.
#include <gtest/gtest.h>

#include <chrono>

#include "desktop/shell/core/tests/core_commands.h"
#include "libs/testing/eventually.h"

namespace orvex_desktop::api {
namespace {

class VoiceCallSeamsTest : public testing::CoreCommandsTest {
 protected:
  VoiceCallSeamsTest() : CoreCommandsTest("orvex-voice-call-seams") {}
  ~VoiceCallSeamsTest() override { core_->voice_calls()->take().reset(); }
};

TEST_F(VoiceCallSeamsTest, TheChatAndTheInboxAnswerFromTheCallUpNow) {
  auto chat = core_->chat_env();
  ASSERT_NE(chat, nullptr);
  EXPECT_FALSE(chat->voice_call_up());
  EXPECT_FALSE(chat->voice_hush());
  EXPECT_EQ(chat->voice_silent_ms(), std::nullopt);
  EXPECT_EQ(core_->call_state(std::chrono::seconds(0)), orvex_inbox::env::CallState::None);

  ASSERT_TRUE(core_->voice_calls()->start(*core_).has_value());
  EXPECT_TRUE(chat->voice_call_up());
  EXPECT_EQ(chat->voice_carry_fired(), std::optional<std::uint64_t>(0));
  EXPECT_EQ(chat->voice_carry_fired(), std::optional<std::uint64_t>(1));
  EXPECT_TRUE(chat->voice_silent_ms().has_value());
  EXPECT_EQ(core_->call_state(std::chrono::seconds(0)), orvex_inbox::env::CallState::Quiet);
  EXPECT_EQ(core_->call_state(std::chrono::hours(1)), orvex_inbox::env::CallState::Talking);
  EXPECT_TRUE(chat->voice_hush());
  EXPECT_FALSE(core_->call_muted());
  core_->voice_calls()->set_muted(true);
  EXPECT_TRUE(core_->call_muted());
}

// A call holds the core only during a round of its listening thread: the core goes while a call
// runs, and its end (which joins that thread) runs elsewhere.
class VoiceCallCoreEndTest : public testing::CoreCommandsTest {
 protected:
  VoiceCallCoreEndTest() : CoreCommandsTest("orvex-voice-call-core-end") {}
};

TEST_F(VoiceCallCoreEndTest, TheCoreGoesWhileACallRuns) {
  ASSERT_TRUE(core_->voice_calls()->start(*core_).has_value());
  const std::weak_ptr<orvex_voice_call::Calls> calls = core_->voice_calls();
  const std::weak_ptr<Core> weak = core_;
  core_.reset();
  EXPECT_TRUE(orvex_testing::eventually([&] { return weak.expired() && calls.expired(); }))
      << "the core's end ended the call";
}

}  // namespace
}  // namespace orvex_desktop::api
