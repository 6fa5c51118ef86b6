// Streamed replies and model catalogues from any bytes. The bytes as a server-sent event body
// frame into the same items however they are chunked (the separator search resumes mid-buffer),
// with native tool identities checked or not; the same bytes as a model catalogue give a list or
// an error, never a crash or a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "libs/agent/provider/codex-client/models.h"
#include "libs/agent/provider/codex-client/sse.h"

using orvex_codex_client::streaming::Item;
using orvex_codex_client::streaming::SseStream;

namespace {

// What an item was, enough to compare two framings.
std::string describe(const Item& item) {
  if (!item) return "error " + item.error().to_string();
  return "event " + std::to_string(item->value.index());
}

std::vector<std::string> frame(std::string_view body, std::size_t chunk, bool native) {
  SseStream stream = SseStream::detached(native);
  std::vector<std::string> seen;
  for (std::size_t at = 0; at < body.size(); at += chunk) {
    if (!stream.push(body.substr(at, chunk))) std::abort();  // far below the buffer's bound
    while (std::optional<Item> item = stream.parse_buffered_event()) seen.push_back(describe(*item));
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  for (const bool native : {false, true}) {
    const std::vector<std::string> whole = frame(input, input.size() + 1, native);
    const std::size_t chunk = size == 0 ? 1 : 1 + bytes[0] % 7;
    if (frame(input, chunk, native) != whole) std::abort();
  }
  (void)orvex_codex_client::models::parse(input);
  return 0;
}
