// What a package fetch answers once the response's head is in: the status, the response headers
// as a map and the body, read as bytes for the blob store when the script asked for binary, as an
// event stream cut at its first complete data event when the server streams events, and otherwise
// as text, capped at 256 KiB.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/host/blobs.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/http/client.h"
#include "libs/platform/json/value.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::fetch {

// The most body text an answer holds, cut on a character boundary; an event stream is read no
// further once more than this has arrived.
inline constexpr std::size_t kTextCap = 262'144;

inline constexpr std::string_view kEventStream = "text/event-stream";

// The response headers as the answer shows them: names lower-cased; a value holding a byte other
// than tab or 0x20–0x7E left out; a repeated name keeps its last value at the place the name first
// appeared.
orvex_json::Object header_map(const std::vector<orvex_http::Header>& headers);

enum class Mode : unsigned char { binary, event_stream, text };

// Binary when the script asked for it; else an event stream when the map's "content-type" holds
// "text/event-stream" (exactly, letter case included); else text.
Mode mode_of(bool binary, const orvex_json::Object& headers);

// The media type a binary body is kept under: the "content-type" up to its first ";", trimmed
// (possibly empty); "application/octet-stream" without one.
std::string blob_media_type(const orvex_json::Object& headers);

// Whether the bytes hold a complete server-sent event with a data line that is not blank: only
// what comes before the last blank line counts (an event still arriving does not), CR LF counts
// as LF.
bool has_data_event(std::string_view bytes);

// `has_data_event` over bytes that arrive in pieces, each byte looked at once: true from the piece
// that completes such an event on.
class DataEvents {
 public:
  bool feed(std::string_view piece);

 private:
  void line_ended();

  std::string line_;          // the line so far, CR LF already LF
  bool carried_cr_ = false;   // a CR ended the last piece: it may begin a CR LF
  bool event_has_data_ = false;
  bool found_ = false;
};

// The most bytes read of a text body (the answer keeps 256 KiB of its text; a longer body is cut
// here and answers `truncated`), and of a binary one (one byte more than a blob may hold, so that
// the store refuses it).
inline constexpr std::size_t kTextReadBytes = 16 * 1'048'576;
inline constexpr std::size_t kBinaryReadBytes = orvex_host::blobs::kMaxBlobBytes + 1;

// The answer of the fetch whose head is `head`: its JSON text, or the failure ("read body failed:
// " and the error's text, plain; the blob store's refusal, coded). A binary body is kept in
// `blobs` under `owner`. Reading stops at `deadline`.
orvex_engine::Task<std::expected<std::string, orvex_v8::OpError>> answer(
    orvex_http::Response& response, const orvex_http::Head& head, bool binary, std::string owner,
    orvex_host::blobs::BlobStore& blobs, std::optional<std::chrono::steady_clock::time_point> deadline);

// {"status", "headers", "body", "truncated"}: the body cut to `kTextCap` bytes on a character
// boundary, `truncated` telling whether it was longer (or was already cut on reading).
std::string text_answer(int status, orvex_json::Object headers, std::string body, bool cut_on_reading = false);
// {"status", "headers", "blobHandle", "bytes"}.
std::string binary_answer(int status, orvex_json::Object headers, std::string_view handle, std::size_t bytes);

}  // namespace orvex_app_host::fetch
