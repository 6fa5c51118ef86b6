#include "libs/protocol/types/models-api/inference_options.h"

#include <algorithm>

namespace models_api::inference_options {

bool is_capability_slug(std::string_view text) noexcept {
  if (text.empty() || text.size() > 64) return false;
  return std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

std::expected<void, std::string> InferenceOptions::validate() const {
  if (cached_input_per_million && cached_input_per_million->is_negative())
    return std::unexpected(std::string(kNegativePrice));
  for (const auto* list : {&service_tiers, &routing_providers, &reasoning_efforts}) {
    if (list->size() > kMaxDeclaredOptions) return std::unexpected(std::string(kTooManyOptions));
    for (auto entry = list->begin(); entry != list->end(); ++entry) {
      if (!is_capability_slug(*entry) || std::find(list->begin(), entry, *entry) != entry)
        return std::unexpected(std::string(kBadSlugs));
    }
  }
  return {};
}

}  // namespace models_api::inference_options
