#include "desktop/memory-engine/llm.h"

#include "desktop/host/host.h"
#include "desktop/provider/lanes.h"
#include "desktop/provider/profiles.h"
#include "desktop/settings/store.h"

namespace orvex_memory_engine::llm {

std::optional<orvex_settings::lanes::Lane> lane_of(std::string_view text) {
  constexpr std::string_view kPrefix = "lane:";
  if (text.size() < kPrefix.size() || !text.starts_with(kPrefix)) return std::nullopt;
  return orvex_settings::lanes::Lane::parse(text.substr(kPrefix.size()));
}

std::expected<orvexcode_provider::SharedLanguageModel, std::string> LaneRouting::model(std::string_view text) const {
  const auto settings = host_->settings().get();
  const orvex_provider::lanes::LaneRoute routed = orvex_provider::lanes::route(*settings, lane_of(text), from_.sources);
  if (routed.connection.demo) return std::unexpected(std::string(kDemoMode));
  if (!routed.connection.model_id) return std::unexpected(std::string(kNoModel));
  return orvex_provider::orvexcode::language_model_for(routed.connection.provider_id, *routed.connection.model_id,
                                                       orvex_provider::base_url_for(routed.connection), from_);
}

}  // namespace orvex_memory_engine::llm
