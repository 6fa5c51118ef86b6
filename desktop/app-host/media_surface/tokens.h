// Where a media surface's token requests are answered: the package's OAuth access tokens.
#pragma once

#include <string>
#include <string_view>

#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/quote.h"

namespace orvex_app_host::media_surface {

// Built for one package; shared across threads.
class Tokens {
 public:
  virtual ~Tokens() = default;

  // The current access token of the package's OAuth provider `name`, or the refusal whose code
  // and message reach the surface.
  virtual orvex_engine::Task<orvex_wm_types::error::Result<std::string>> token(std::string name) = 0;
};

// The refusal of a token for a provider that `permissions.mediaSurface.oauth` does not list.
inline orvex_wm_types::error::ApiError not_approved(std::string_view name) {
  return orvex_wm_types::error::ApiError(
      orvex_wm_types::error::code::denied,
      orvex_json::quoted(name) + " is not an approved oauth provider listed under permissions.mediaSurface.oauth");
}

}  // namespace orvex_app_host::media_surface
