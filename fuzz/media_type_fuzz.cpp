// The media-type reader on any bytes: nothing crashes or trips a sanitizer; what it reads has a
// type and a subtype that are tokens in lower case, and reading its essence again gives the same
// type and subtype without parameters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "libs/platform/http/client.h"
#include "libs/platform/http/media_type.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool lower_token(std::string_view text) {
  if (!orvex_http::is_token(text)) return false;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = orvex_http::parse_media_type(text);
  if (!read) {
    check(!read.error().empty());
    return 0;
  }
  check(lower_token(read->type) && lower_token(read->subtype));
  for (const auto& [name, value] : read->parameters) check(lower_token(name));
  const auto again = orvex_http::parse_media_type(read->essence());
  check(again && again->type == read->type && again->subtype == read->subtype && again->parameters.empty());
  return 0;
}
