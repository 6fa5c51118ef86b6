// The package host's environment, for the commands it serves.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/app-host/env.h"
#include "desktop/shell/core/core.h"
#include "desktop/wm-types/error.h"

namespace orvex_desktop {

// The running package host's environment, or "unavailable" naming `command` when none runs.
inline std::expected<std::shared_ptr<orvex_app_host::env::AppHostEnv>, orvex_wm_types::error::ApiError> package_host(
    api::Core& core, std::string_view command) {
  using Env = std::shared_ptr<orvex_app_host::env::AppHostEnv>;
  const Env* held = orvex_host::host::state<Env>(core);
  if (held == nullptr || !*held) {
    return std::unexpected(orvex_wm_types::error::ApiError(
        orvex_wm_types::error::code::unavailable,
        std::string(command) + " is not available: the package host is not running"));
  }
  return *held;
}

}  // namespace orvex_desktop
