// What the browser tools say when the host does not give them their state.
#pragma once

#include <ostream>
#include <string_view>

#include "desktop/wm-types/error.h"

namespace orvex_browser::api {

// The host keeps no browser tool state: the program's start-up did not insert it.
struct NoParityState {
  static constexpr std::string_view kText = "the host keeps no browser_parity::State (main inserts it at setup)";
  std::string_view text() const noexcept { return kText; }
  // "internal" with the text.
  orvex_wm_types::error::ApiError to_api_error() const;
};

std::ostream& operator<<(std::ostream& os, const NoParityState& e);

}  // namespace orvex_browser::api
