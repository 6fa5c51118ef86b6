#include "desktop/app-host/fetch_response.h"

#include <utility>

#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/utf8_cut.h"
#include "libs/platform/text/white_space.h"

namespace orvex_app_host::fetch {

namespace {

using orvex_json::Object;
using orvex_json::Value;

bool shown(std::string_view value) {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

// The lines of one event: split at LF, a CR ending a line dropped.
bool holds_data_line(std::string_view event) {
  while (true) {
    const std::size_t end = event.find('\n');
    std::string_view line = event.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() >= 5 && line.starts_with("data:") && !orvex_text::trim(line.substr(5)).empty()) return true;
    if (end == std::string_view::npos) return false;
    event.remove_prefix(end + 1);
  }
}

}  // namespace

Object header_map(const std::vector<orvex_http::Header>& headers) {
  Object map;
  for (const orvex_http::Header& header : headers) {
    if (!shown(header.value)) continue;
    const std::string name = orvex_text::ascii_lower(header.name);
    if (Value* earlier = map.find(name)) {
      *earlier = Value(header.value);
    } else {
      map.push_back(name, Value(header.value));
    }
  }
  return map;
}

Mode mode_of(bool binary, const Object& headers) {
  if (binary) return Mode::binary;
  const Value* type = headers.find("content-type");
  if (type != nullptr && type->is_string() && type->as_string().find(kEventStream) != std::string::npos) {
    return Mode::event_stream;
  }
  return Mode::text;
}

std::string blob_media_type(const Object& headers) {
  const Value* type = headers.find("content-type");
  if (type == nullptr || !type->is_string()) return "application/octet-stream";
  const std::string_view value = type->as_string();
  return std::string(orvex_text::trim(value.substr(0, value.find(';'))));
}

bool has_data_event(std::string_view bytes) {
  std::string text = orvex_json::lossy_utf8(bytes);
  std::string joined;
  joined.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    joined += text[i];
  }
  const std::size_t last = joined.rfind("\n\n");
  if (last == std::string::npos) return false;
  std::string_view complete = std::string_view(joined).substr(0, last);
  while (true) {
    const std::size_t end = complete.find("\n\n");
    if (holds_data_line(complete.substr(0, end))) return true;
    if (end == std::string_view::npos) return false;
    complete.remove_prefix(end + 2);
  }
}

std::string text_answer(int status, Object headers, std::string body) {
  const bool truncated = orvex_text::truncate_bytes_on_char_boundary(body, kTextCap);
  Object answer;
  answer.push_back("status", Value(static_cast<std::int64_t>(status)));
  answer.push_back("headers", Value(std::move(headers)));
  answer.push_back("body", Value(std::move(body)));
  answer.push_back("truncated", Value(truncated));
  return orvex_json::to_string(Value(std::move(answer)));
}

std::string binary_answer(int status, Object headers, std::string_view handle, std::size_t bytes) {
  Object answer;
  answer.push_back("status", Value(static_cast<std::int64_t>(status)));
  answer.push_back("headers", Value(std::move(headers)));
  answer.push_back("blobHandle", Value(handle));
  answer.push_back("bytes", Value(static_cast<std::uint64_t>(bytes)));
  return orvex_json::to_string(Value(std::move(answer)));
}

}  // namespace orvex_app_host::fetch
