#include "desktop/shell/core/routing.h"

#include <array>
#include <string>

#include "libs/platform/text/sorted_table.h"

namespace orvex_desktop::api::routing {
namespace {

namespace code = orvex_wm_types::error::code;

constexpr auto kAiSettings =
    std::to_array<std::string_view>({"ai.capabilities", "ai.setRoute", "ai.settings", "ai.useSuggested"});
static_assert(orvex_text::strictly_sorted(kAiSettings), "the AI settings commands stay in byte order");

}  // namespace

std::span<const std::string_view> ai_settings() { return kAiSettings; }

orvex_wm_types::error::ApiError unknown(std::string_view name) {
  return orvex_wm_types::error::ApiError(code::unknown_command, "unknown command " + std::string(name));
}

}  // namespace orvex_desktop::api::routing
