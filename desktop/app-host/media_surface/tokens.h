// Where a media surface's token requests are answered: the package's OAuth access tokens.
#pragma once

#include <string>

#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"

namespace orvex_app_host::media_surface {

// Built for one package; shared across threads.
class Tokens {
 public:
  virtual ~Tokens() = default;

  // The current access token of the package's OAuth provider `name`, or the refusal whose code
  // and message reach the surface.
  virtual orvex_engine::Task<orvex_wm_types::error::Result<std::string>> token(std::string name) = 0;
};

}  // namespace orvex_app_host::media_surface
