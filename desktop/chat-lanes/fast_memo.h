// What the fast lane keeps from one turn to the next, per environment (`LanesCore::fast_memo`):
// the system prompt with the settings snapshot it was built from (with and without voice), and
// the renderings of the long replies the last view used. Any thread; one lock.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "desktop/settings/settings.h"

namespace orvex_chat_lanes::lanes::prompt {

struct FastMemo {
  struct Prompt {
    std::shared_ptr<const orvex_settings::settings::Settings> from;
    std::string text;
  };

  std::mutex mu;
  std::array<Prompt, 2> prompts;                              // [voice]; guarded by mu
  std::unordered_map<std::string, std::string> renderings;  // reply text → rendering; guarded by mu
};

}  // namespace orvex_chat_lanes::lanes::prompt
