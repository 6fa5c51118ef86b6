#include "desktop/settings/lanes.h"

namespace orvex_settings::lanes {

std::optional<Lane> Lane::parse(std::string_view word) {
  if (word == "fast") return Lane(Fast);
  if (word == "task") return Lane(Task);
  return std::nullopt;
}

void LaneModels::set(Lane lane, std::optional<ModelChoice> choice) {
  (lane == Lane::Fast ? fast : task) = std::move(choice);
}

}  // namespace orvex_settings::lanes
