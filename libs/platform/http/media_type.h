// Reading a media type (RFC 9110, section 8.3.1): type "/" subtype, then any number of
// ";" parameters, each name "=" a token or a quoted string, optional white space (spaces and tabs)
// around each ";". Type, subtype and parameter names are case-insensitive and come out in lower
// case; values come out as written, a quoted string unquoted.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvex_http {

struct MediaType {
  std::string type;
  std::string subtype;
  std::vector<std::pair<std::string, std::string>> parameters;

  // "type/subtype".
  std::string essence() const { return type + "/" + subtype; }
  friend bool operator==(const MediaType&, const MediaType&) = default;
};

// A header value (a Content-Type as received) when it holds only tabs and visible ASCII (32 to
// 126); empty when it holds any other byte or is missing.
std::string visible_header_value(std::optional<std::string_view> value);

// The media type, or a sentence saying what is wrong with the text ("the subtype is missing", ...).
std::expected<MediaType, std::string> parse_media_type(std::string_view text);

}  // namespace orvex_http
