#include "libs/ai/dudo-memory-runtime/manage.h"

#include <cstddef>

#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"

namespace dudo_memory_runtime::manage {

std::expected<std::string, std::string> valid_name(std::string_view name) {
  const std::string_view trimmed = orvex_text::trim(name);
  std::size_t count = 0;
  for (std::size_t at = 0; at < trimmed.size();) {
    const auto [c, length] = orvex_json::decode_utf8_at(trimmed, at);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return std::unexpected(std::string(kInvalidName));
    at += length == 0 ? 1 : length;
    ++count;
  }
  if (count < 1 || count > 80) return std::unexpected(std::string(kInvalidName));
  return std::string(trimmed);
}

}  // namespace dudo_memory_runtime::manage
