#include "desktop/wm-types/error.h"

#include "libs/platform/json/quote.h"

namespace orvex_wm_types::error {

std::string ApiError::debug_string() const {
  std::string out = "ApiError { code: ";
  orvex_json::append_quoted(out, code);
  out += ", message: ";
  orvex_json::append_quoted(out, message);
  out += " }";
  return out;
}

std::ostream& operator<<(std::ostream& os, const ApiError& e) { return os << e.debug_string(); }

}  // namespace orvex_wm_types::error
