#include "desktop/shell/core/routing.h"

#include <array>
#include <string>

#include "desktop/wm-types/not_built.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_desktop::api::routing {
namespace {

namespace code = orvex_wm_types::error::code;

// A namespace that is only partly served ("system.", "agents.", "inbox.") lists its missing names
// one by one.
constexpr auto kMissing = std::to_array<Missing>({
    {"delivery.", "the inbox"},
    {"panel.", "the panels and clipboard"},
    {"system.latency", "the diagnostics"},
});

static_assert(orvex_text::strictly_sorted(kMissing, &Missing::prefix), "kMissing stays in byte order, each prefix once");

// A prefix ending in "." covers its namespace; any other is one exact name.
bool covers(const Missing& group, std::string_view name) {
  return group.prefix.ends_with('.') ? name.starts_with(group.prefix) && name.size() > group.prefix.size()
                                     : name == group.prefix;
}

constexpr auto kAiSettings =
    std::to_array<std::string_view>({"ai.capabilities", "ai.setRoute", "ai.settings", "ai.useSuggested"});
static_assert(orvex_text::strictly_sorted(kAiSettings), "the AI settings commands stay in byte order");

}  // namespace

bool is_ai_setting(std::string_view name) { return orvex_text::find_sorted(kAiSettings, name) != nullptr; }

std::span<const std::string_view> ai_settings() { return kAiSettings; }

std::span<const Missing> missing() { return kMissing; }

orvex_wm_types::error::ApiError not_built(std::string_view name, std::string_view what) {
  return orvex_wm_types::error::not_built(name, what);
}

std::optional<orvex_wm_types::error::ApiError> unavailable(std::string_view name) {
  for (const Missing& group : kMissing) {
    if (covers(group, name)) return not_built(name, group.what);
  }
  return std::nullopt;
}

orvex_wm_types::error::ApiError unknown(std::string_view name) {
  return orvex_wm_types::error::ApiError(code::unknown_command, "unknown command " + std::string(name));
}

}  // namespace orvex_desktop::api::routing
