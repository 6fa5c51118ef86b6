// The first-run path on the real program: the windowed `orvex-desktop` in a fresh profile on the
// test's X display, on the isolated test route so that its port client may choose a model as the
// person would. The stages start at the model with the first question blocked and the assistant's
// own name in their texts; a milestone marked over the port lands in the settings file; a
// connection test is the model stage's check until the provider changes; and an answered
// `chat.send` to a self-hosted endpoint on 127.0.0.1 marks the first task done.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "desktop/shell/startup/tests/window_fixture.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "desktop/chat-lanes/testing/fake_lanes_core.h"
#include "libs/testing/files.h"
#include "libs/testing/scripted_server.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

using orvex_json::Value;
using orvex_startup_testing::flag_at;
using orvex_startup_testing::text_at;

class OnboardingProgramTest : public orvex_startup_testing::PortProgramTest {
 protected:
  OnboardingProgramTest() : PortProgramTest("orvex-onboarding-program") { mark_test_profile(); }

  static Value stage_of(const Value& status, std::string_view id) {
    const Value* stages = status.find("stages");
    if (stages == nullptr || !stages->is_array()) return Value();
    for (const Value& stage : stages->as_array()) {
      if (text_at(stage, "id") == id) return stage;
    }
    return Value();
  }
  // The milestones the settings file holds.
  std::vector<std::string> stored_marks() const {
    auto file = orvex_json::read(orvex_testing::read_file(home() / ".orvex-desktop" / "settings.json"));
    std::vector<std::string> marks;
    if (!file) return marks;
    const Value* setup = file->find("setup");
    const Value* path = setup != nullptr ? setup->find("goldenPath") : nullptr;
    if (path == nullptr || !path->is_array()) return marks;
    for (const Value& mark : path->as_array()) marks.push_back(mark.is_string() ? mark.as_string() : "?");
    return marks;
  }
};

TEST_F(OnboardingProgramTest, AFreshProfileIsLedFromTheModelToTheFirstAnswer) {
  orvex_testing::ScriptedServer server;
  server.always("GET", "/v1/models", orvex_testing::models_reply({"local-model"}));
  server.always("POST", "/v1/chat/completions",
                orvex_testing::chat_completions_reply("<say>Hello there.</say><stop/>"));
  ASSERT_TRUE(launch(true));

  const std::string name = text_at(ok("chat.behavior"), "name");
  ASSERT_FALSE(name.empty());
  ASSERT_NE(name, "Vidir") << "the fresh profile's assistant goes by a name of its own";

  // A fresh profile runs in demo mode: the model is ready and the first question may be asked.
  const Value fresh = ok("system.onboardingStatus");
  const std::string fresh_text = orvex_json::to_string(fresh);
  EXPECT_TRUE(flag_at(stage_of(fresh, "model"), "done")) << fresh_text;
  EXPECT_EQ(text_at(stage_of(fresh, "first-task"), "detail"),
            "Ready. In demo mode the answer is canned, which still proves the path works end to end.");
  EXPECT_FALSE(flag_at(fresh, "complete"));
  EXPECT_FALSE(flag_at(fresh, "onboarded"));
  EXPECT_EQ(fresh_text.find("Vidir"), std::string::npos) << fresh_text;

  // A real provider without a key: no model yet, so the path leads to the model and the first
  // question waits on it.
  ok("providers.select", R"({"providerId": "openai", "demo": false})");
  const Value keyless = ok("system.onboardingStatus");
  const std::string keyless_text = orvex_json::to_string(keyless);
  EXPECT_EQ(text_at(keyless, "next"), "model") << keyless_text;
  const Value blocked = stage_of(keyless, "first-task");
  EXPECT_TRUE(flag_at(blocked, "blocked")) << keyless_text;
  EXPECT_EQ(text_at(blocked, "detail"), "Waiting on a model.");
  EXPECT_EQ(text_at(blocked, "title"), "Ask " + name + " something");
  EXPECT_EQ(keyless_text.find("Vidir"), std::string::npos) << keyless_text;

  const Value marked = ok("system.onboardingMark", R"({"id": "permissions"})");
  EXPECT_TRUE(flag_at(stage_of(marked, "permissions"), "done")) << orvex_json::to_string(marked);
  EXPECT_EQ(text_at(stage_of(marked, "first-task"), "title"), "Ask " + name + " something");
  EXPECT_EQ(orvex_json::to_string(marked).find("Vidir"), std::string::npos) << orvex_json::to_string(marked);
  EXPECT_EQ(stored_marks(), std::vector<std::string>{"permissions"});
  const Value unknown = call("system.onboardingMark", R"({"id": "welcome"})");
  EXPECT_FALSE(flag_at(unknown, "ok")) << orvex_json::to_string(unknown);

  // A self-hosted endpoint, chosen and tested as the person would: the test's answer is the model
  // stage's check until the selection changes again.
  const std::string select = R"({"providerId": "custom", "baseUrl": )" + orvex_json::quoted(server.url("/v1")) +
                             R"(, "modelId": "local-model", "demo": false})";
  ok("providers.select", select);
  ok("providers.saveKey", R"({"key": "sk-onboarding-e2e-0123456789"})");
  const Value tested = ok("providers.test");
  ASSERT_TRUE(flag_at(tested, "ok")) << orvex_json::to_string(tested);
  const std::string check = text_at(tested, "message");
  EXPECT_EQ(text_at(stage_of(ok("system.onboardingStatus"), "model"), "detail"), check);
  ok("providers.select", select);
  EXPECT_NE(text_at(stage_of(ok("system.onboardingStatus"), "model"), "detail"), check)
      << "a provider change forgets the check";

  const Value sent = ok("chat.send", R"({"message": "hello"})");
  ASSERT_EQ(text_at(sent, "answer"), "Hello there.") << orvex_json::to_string(sent);
  const Value after = ok("system.onboardingStatus");
  const Value first_task = stage_of(after, "first-task");
  EXPECT_TRUE(flag_at(first_task, "done")) << orvex_json::to_string(after);
  EXPECT_EQ(text_at(first_task, "detail"), "Done \u2014 " + name + " answered.");
  EXPECT_EQ(stored_marks(), (std::vector<std::string>{"permissions", "first-task"}));
}

}  // namespace
