// The error of a command whose subsystem this build lacks.
#pragma once

#include <string_view>

#include "desktop/wm-types/error.h"

namespace orvex_wm_types::error {

// "unavailable" with "<name> is not available: this build does not have <what> yet" (`what` a
// phrase: "the chat").
ApiError not_built(std::string_view name, std::string_view what);

}  // namespace orvex_wm_types::error
