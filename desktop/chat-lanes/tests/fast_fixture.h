// The fast lane's tests: a real chat-completions server on 127.0.0.1 as every lane's model, a
// real chat, settings and task store in a temporary home, a task registry of its own, and every
// wait timed on a watched manual clock.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/chat-lanes/fast_turn.h"
#include "desktop/chat-lanes/registry.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "desktop/chat-lanes/testing/fake_lanes_core.h"
#include "libs/testing/scripted_server.h"
#include "libs/testing/watched_clock.h"

namespace orvex_chat_lanes::lanes::fast {

namespace provenance = orvex_desktop_permissions::provenance;
namespace rm = rurodi_model::model;
using orvex_json::Value;
using orvex_testing::Step;

// One streamed delta of a chat-completions reply.
inline std::string delta(std::string_view text) {
  return orvex_testing::sse_event(fmt::format(R"({{"choices":[{{"index":0,"delta":{{"content":{}}},"finish_reason":null}}]}})",
                                              orvex_json::to_string(Value(text))));
}

class FastTurnTest : public ::testing::Test {
 protected:
  FastTurnTest() {
    orvex_testing::captured_log().take();
    env_->set_registry(&registry_);
    env_->set_chat_completions_model(server_.url("/v1"), *clock_);
  }
  ~FastTurnTest() override { engine_.shutdown(); }

  orvex_chat::chat::TurnResult run(std::string text, std::uint8_t kind = 0) {
    return orvex_engine::block_on(engine_, turn(provenance::Origin::host(provenance::Surface::Chat), env_, std::move(text),
                                                timeline_, recall::Recalled{}, false, 0, kind));
  }
  std::vector<std::string> assistant_lines() const {
    std::vector<std::string> out;
    for (const rm::Message& message : env_->chat().snapshot()) {
      if (const auto* said = std::get_if<rm::AssistantMessage>(&message)) out.push_back(said->content.value_or(""));
    }
    return out;
  }
  std::string front() const { return std::string(env_->settings().get()->prompt.behavior.name()); }
  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const auto& line : orvex_testing::captured_log().take()) {
      if (line.target == "orvex_chat_lanes::lanes::fast" && line.level == orvex_log::Level::warn) out.push_back(line.text);
    }
    return out;
  }

  orvex_engine::Engine engine_{2};
  orvex_testing::ScriptedServer server_;
  std::shared_ptr<orvex_testing::WatchedClock> clock_ =
      std::make_shared<orvex_testing::WatchedClock>(orvex_clock::WallTime{} + std::chrono::hours(24));
  std::shared_ptr<orvex_testing::FakeLanesCore> env_ = orvex_testing::FakeLanesCore::make(*clock_);
  registry::Registry registry_{clock_};
  std::shared_ptr<orvex_telemetry::latency::Timeline> timeline_ =
      orvex_telemetry::latency::Timeline::started_ms_ago(false, 0, *clock_);
};

}  // namespace orvex_chat_lanes::lanes::fast
