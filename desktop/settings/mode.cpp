#include "desktop/settings/mode.h"

#include <string>

#include "libs/platform/json/utf8.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_settings::mode {

std::optional<ResponseMode> ResponseMode::parse(std::string_view text) {
  if (!orvex_json::valid_utf8(text)) return std::nullopt;
  const std::string word = orvex_text::ascii_lower(orvex_text::trim(text));
  if (word == "casual" || word == "normal" || word == "concise") return ResponseMode(Casual);
  if (word == "debug" || word == "verbose") return ResponseMode(Debug);
  return std::nullopt;
}

std::string_view ResponseMode::word() const { return orvex_json::word_of(value); }

}  // namespace orvex_settings::mode
