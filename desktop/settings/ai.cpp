#include "desktop/settings/ai.h"

#include <algorithm>
#include <cstddef>
#include <ranges>

namespace orvex_settings::ai {

namespace {

bool serves(const AiRoute& r, std::string_view task, std::string_view tier) { return r.task == task && r.tier == tier; }

}  // namespace

std::optional<AiRoute> AiSettings::route(std::string_view task, std::string_view tier) const {
  for (const AiRoute& r : std::views::reverse(routes)) {
    if (serves(r, task, tier)) return r;
  }
  return std::nullopt;
}

void AiSettings::set_route(std::string_view task, std::string_view tier, const std::optional<RouteChoice>& choice) {
  auto first = std::ranges::find_if(routes, [&](const AiRoute& r) { return serves(r, task, tier); });
  if (!choice) {
    std::erase_if(routes, [&](const AiRoute& r) { return serves(r, task, tier); });
    return;
  }
  AiRoute updated{std::string(task), std::string(tier), choice->provider_id, choice->model_id};
  if (first == routes.end()) {
    routes.push_back(std::move(updated));
    return;
  }
  // Drop the pair's later routes, then overwrite the first one where it stands.
  const auto kept = static_cast<std::size_t>(first - routes.begin());
  for (std::size_t i = routes.size(); i-- > kept + 1;) {
    if (serves(routes[i], task, tier)) routes.erase(routes.begin() + static_cast<std::ptrdiff_t>(i));
  }
  routes[kept] = std::move(updated);
}

}  // namespace orvex_settings::ai
