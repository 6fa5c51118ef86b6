#include "desktop/app-host/fetch_response.h"

#include <utility>

#include "desktop/app-host/env.h"
#include "libs/platform/http/body.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/charset.h"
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

bool DataEvents::feed(std::string_view piece) {
  for (const char c : piece) {
    if (found_) return true;
    if (carried_cr_) {
      carried_cr_ = false;
      if (c == '\n') {  // CR LF is LF
        line_ended();
        continue;
      }
      line_ += '\r';
    }
    if (c == '\r') {
      carried_cr_ = true;
    } else if (c == '\n') {
      line_ended();
    } else {
      line_ += c;
    }
  }
  return found_;
}

// A blank line ends an event; a line of it counts as data when it begins "data:" with something
// other than white space after the colon (read as UTF-8, invalid stretches replaced), a CR that
// ends it dropped.
void DataEvents::line_ended() {
  std::string_view line = line_;
  if (line.empty()) {
    found_ = event_has_data_;
    event_has_data_ = false;
    return;
  }
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() >= 5 && line.starts_with("data:") &&
      !orvex_text::trim(orvex_json::lossy_utf8(line.substr(5))).empty()) {
    event_has_data_ = true;
  }
  line_.clear();
}

bool has_data_event(std::string_view bytes) { return DataEvents().feed(bytes); }

std::string text_answer(int status, Object headers, std::string body, bool cut_on_reading) {
  const bool truncated = orvex_text::truncate_bytes_on_char_boundary(body, kTextCap) || cut_on_reading;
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

namespace {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

orvex_v8::OpError read_failed(const orvex_http::Error& error) {
  return orvex_v8::OpError::error("read body failed: " + error.text);
}

// The event stream up to its first complete data event, more than the cap, or its end.
orvex_engine::Task<std::expected<std::string, orvex_http::Error>> read_events(orvex_http::Response& response,
                                                                            Deadline deadline) {
  std::string buffer;
  DataEvents events;
  for (;;) {
    std::optional<orvex_http::Chunk> next;
    if (deadline) {
      next = co_await response.next_chunk_until(*deadline);
      if (!next) {
        co_return std::unexpected(
            orvex_http::Error{orvex_http::Error::Kind::timeout, "the body did not end within its time limit", 0});
      }
    } else {
      next = co_await response.next_chunk();
    }
    if (next->is_end()) co_return buffer;
    if (next->is_error()) co_return std::unexpected(next->error());
    buffer.append(next->bytes());
    if (events.feed(next->bytes()) || buffer.size() > kTextCap) co_return buffer;
  }
}

}  // namespace

orvex_engine::Task<std::expected<std::string, orvex_v8::OpError>> answer(orvex_http::Response& response,
                                                                        const orvex_http::Head& head, bool binary,
                                                                        std::string owner,
                                                                        orvex_host::blobs::BlobStore& blobs,
                                                                        Deadline deadline) {
  Object headers = header_map(head.headers);
  switch (mode_of(binary, headers)) {
    case Mode::binary: {
      auto body = co_await orvex_http::read_bounded(response, kBinaryReadBytes, deadline);
      if (!body) co_return std::unexpected(read_failed(body.error()));
      const std::size_t size = body->bytes.size();
      auto handle = blobs.put(owner, blob_media_type(headers),
                              orvex_host::blobs::Bytes(body->bytes.begin(), body->bytes.end()));
      if (!handle) co_return std::unexpected(env::coded(handle.error()));
      co_return binary_answer(head.status, std::move(headers), *handle, size);
    }
    case Mode::event_stream: {
      auto body = co_await read_events(response, deadline);
      if (!body) co_return std::unexpected(read_failed(body.error()));
      co_return text_answer(head.status, std::move(headers), orvex_json::lossy_utf8(*body));
    }
    case Mode::text:
      break;
  }
  auto body = co_await orvex_http::read_bounded(response, kTextReadBytes, deadline);
  if (!body) co_return std::unexpected(read_failed(body.error()));
  const std::optional<std::string_view> type = head.header("content-type");
  std::string text = orvex_text::decode_labelled(body->bytes, type ? orvex_http::charset_of(*type) : std::string());
  co_return text_answer(head.status, std::move(headers), std::move(text), body->cut);
}

}  // namespace orvex_app_host::fetch
