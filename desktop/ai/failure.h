// A media provider's failure as the `AiError` a package sees: the fixed text of its kind, the
// rate limit with its wait. The provider's own message goes to the log only.
#pragma once

#include <string_view>

#include "desktop/ai/error.h"
#include "libs/ai/media-generation/provider.h"

namespace orvex_ai {

inline constexpr std::string_view kProvidersLogTarget = "orvex_ai::providers";

struct FailureExt {
  // Logs the failure's message as a warning (keys and tokens masked) and answers its error.
  static error::AiError into_error(const media_generation::provider::Failure& failure, task::Task kind, task::Tier tier);
};

}  // namespace orvex_ai
