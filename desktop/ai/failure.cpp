#include "desktop/ai/failure.h"

#include "libs/platform/log/log.h"

namespace orvex_ai {

using media_generation::provider::Failure;

error::AiError FailureExt::into_error(const Failure& failure, task::Task kind, task::Tier tier) {
  ORVEX_LOG_WARN(kProvidersLogTarget, "{}", error::log_line(kind, tier, failure.message));
  switch (failure.kind) {
    case Failure::Kind::auth:
      return error::AiError::provider_auth(kind, tier);
    case Failure::Kind::rate_limited:
      return error::AiError::rate_limited(kind, tier, failure.retry_after);
    case Failure::Kind::rejected:
      return error::AiError::model_refused(kind, tier);
    case Failure::Kind::other:
      break;
  }
  return error::AiError::provider_failed(kind, tier);
}

}  // namespace orvex_ai
