// A core's conversation that records the person turns it is handed instead of running them, for
// tests of what reaches the chat as the person.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "desktop/shell/core/core.h"

namespace orvex_desktop::api::testing {

struct PersonTurns {
  std::mutex mu;
  std::vector<std::pair<std::string, orvex_chat::chat::stamp::Entry>> sent;
  std::vector<std::pair<std::string, orvex_chat::chat::stamp::Entry>> taken() {
    std::lock_guard lock(mu);
    return sent;
  }
};

// From now on every person turn of `core` is recorded in the answer and ends at once, with no steps.
inline std::shared_ptr<PersonTurns> record_person_turns(Core& core) {
  auto turns = std::make_shared<PersonTurns>();
  core.conversation().set_person_turn(std::make_shared<const orvex_chat::chat::PersonTurn>(
      [turns](std::shared_ptr<orvex_chat::core::ChatCore>, std::string text, orvex_chat::chat::stamp::Entry entry,
              bool, std::shared_ptr<orvex_telemetry::latency::Timeline>)
          -> orvex_engine::Task<orvex_chat::chat::TurnResult> {
        {
          std::lock_guard lock(turns->mu);
          turns->sent.emplace_back(std::move(text), entry);
        }
        co_return orvex_json::Value(orvex_json::Object{{"steps", 0}});
      }));
  return turns;
}

}  // namespace orvex_desktop::api::testing
