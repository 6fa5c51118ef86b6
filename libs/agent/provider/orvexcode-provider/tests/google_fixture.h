// What the Gemini tests share: a model, a key long enough to be masked, and a fixture with an
// engine and a scripted server that runs one call and renders every item as a short text.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/google.h"
#include "libs/agent/provider/orvexcode-provider/tests/collected_items.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/fake_suspend_source.h"
#include "libs/testing/scripted_server.h"

namespace orvexcode_provider::google::testing_gemini {

inline constexpr std::string_view kKey = "AIzaSyTest-gemini-key-0123456789";

inline ModelInfo gemini_model() {
  ModelInfo info;
  info.id = "gemini-2.5-flash";
  info.provider_id = "google";
  info.name = "Gemini 2.5 Flash";
  return info;
}

using testing_items::AfterItem;
using testing_items::collect;

class GeminiTest : public ::testing::Test {
 protected:
  std::shared_ptr<GoogleProvider> made(bool native = false, std::string key = std::string(kKey)) {
    auto built = GoogleProvider::build(std::move(key), server_.url("/"), gemini_model(), native,
                                       {.clocks = clocks_, .read_timeout = read_timeout_});
    EXPECT_TRUE(built.has_value()) << built.error().to_string();
    return built ? *built : nullptr;
  }

  std::vector<std::string> items(SharedLanguageModel adapter, std::vector<Message> conversation,
                                 GenerateOptions options = {}, AfterItem after_item = {}) {
    return orvex_engine::block_on(
        engine_, collect(std::move(adapter), std::move(conversation), std::move(options), std::move(after_item)));
  }
  std::vector<std::string> items(SharedLanguageModel adapter, GenerateOptions options = {}, AfterItem after_item = {}) {
    return items(std::move(adapter), {Message::user("hi")}, std::move(options), std::move(after_item));
  }

  std::optional<std::chrono::seconds> read_timeout_;
  orvex_engine::Engine engine_{2};
  orvex_testing::ScriptedServer server_;
  std::shared_ptr<orvex_testing::FakeSuspendSource> clocks_ = std::make_shared<orvex_testing::FakeSuspendSource>();
};

}  // namespace orvexcode_provider::google::testing_gemini
