#include "desktop/wm-types/error.h"

#include "desktop/wm-types/not_built.h"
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

ApiError not_built(std::string_view name, std::string_view what) {
  return ApiError(code::unavailable,
                  std::string(name) + " is not available: this build does not have " + std::string(what) + " yet");
}

}  // namespace orvex_wm_types::error
