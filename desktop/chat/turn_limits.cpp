#include "desktop/chat/turn_limits.h"

#include <expected>
#include <string>
#include <utility>

#include "desktop/chat/settings_change.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "desktop/settings/turn_limits.h"
#include "libs/platform/log/log.h"

namespace orvex_chat::chat::turn_limits {

namespace {

namespace limits = orvex_settings::turn_limits;

constexpr std::string_view kTarget = "orvex_chat::chat::turn_limits";

}  // namespace

orvex_json::Value get(core::ChatCore& core) { return limits::describe(core.settings().get()->turn_limits); }

orvex_wm_types::error::Result<orvex_json::Value> set(core::ChatCore& core, orvex_json::Value args) {
  const orvex_json::Value wanted = orvex_wm_types::error::optional(std::move(args));
  auto stored = settings_change::refusable(
      core.settings(),
      [&](orvex_settings::settings::Settings& document) -> std::expected<limits::TurnLimits, std::string> {
        if (auto done = limits::change(document.turn_limits, wanted); !done)
          return std::unexpected(std::move(done.error()));
        return document.turn_limits;
      });
  if (!stored) return std::unexpected(std::move(stored.error()));
  ORVEX_LOG_INFO(kTarget, "chat: turn limits now {} per request, {} per task", stored->assistant(), stored->subagent());
  return limits::describe(*stored);
}

}  // namespace orvex_chat::chat::turn_limits
