#include "desktop/settings/provider.h"

#include <algorithm>
#include <array>

namespace orvex_settings::provider {

namespace {

constexpr std::array<NonChatFamily, 1> kNonChatFamilies{{
    {"fal", "fal", "fal.ai", "FAL_KEY", "https://queue.fal.run"},
}};

}  // namespace

void ProviderSettings::select_provider(std::string_view id, const Profiles& profiles) {
  provider_id.assign(id);
  const std::optional<Profile> found = profiles.profile(id);
  if (found && model_id) {
    const bool keep = found->custom_models ? !profiles.catalogue_knows(*model_id)
                                           : std::ranges::find(found->models, *model_id) != found->models.end();
    if (keep) return;
  }
  if (found && !found->models.empty()) {
    model_id = found->models.front();
  } else {
    model_id.reset();
  }
}

std::optional<NonChatFamily> non_chat_family(std::string_view provider_id) {
  for (const NonChatFamily& family : kNonChatFamilies) {
    if (family.provider_id == provider_id) return family;
  }
  return std::nullopt;
}

}  // namespace orvex_settings::provider
