#include "desktop/browser/api.h"

namespace orvex_browser::api {

orvex_wm_types::error::ApiError NoParityState::to_api_error() const {
  return orvex_wm_types::error::ApiError(orvex_wm_types::error::code::internal, kText);
}

std::ostream& operator<<(std::ostream& os, const NoParityState& e) { return os << e.text(); }

}  // namespace orvex_browser::api
