// The Anthropic Messages reply from any bytes, as a server-sent event body. The event buffer cuts
// the same events however the body is split into pieces (at the point the first byte names, and
// in pieces of a few bytes, so characters and blank lines are split too); on UTF-8 bodies it cuts
// what the one-shot cutter cuts. Decoding the events in order gives items or one error value, never
// a crash or a sanitizer report; every text is UTF-8, and a tool call ends with the identity of
// its start and the argument pieces streamed since.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/stream_items.h"
#include "libs/agent/provider/orvexcode-provider/anthropic_stream.h"

namespace {

namespace anthropic = orvexcode_provider::anthropic;
namespace item = orvexcode_message::stream::stream_chunk;
using fuzz_stream::check;

// Drains every complete event the buffer holds.
void drain(anthropic::SseBuffer& buffer, std::vector<anthropic::SseEvent>& out) {
  for (;;) {
    auto next = buffer.next();
    check(next.has_value());  // far below the bound of an event block
    if (!*next) return;
    out.push_back({std::string((*next)->event), std::string((*next)->data)});
  }
}

// The events of the body fed in pieces that end at `cuts` (ascending, the last one the size).
std::vector<anthropic::SseEvent> events_of(std::string_view body, const std::vector<std::size_t>& cuts) {
  anthropic::SseBuffer buffer;
  std::vector<anthropic::SseEvent> out;
  std::size_t at = 0;
  for (const std::size_t cut : cuts) {
    buffer.feed(body.substr(at, cut - at));
    at = cut;
    drain(buffer, out);
  }
  return out;
}

std::vector<std::size_t> every(std::size_t step, std::size_t size) {
  std::vector<std::size_t> cuts;
  for (std::size_t at = step; at < size; at += step) cuts.push_back(at);
  cuts.push_back(size);
  return cuts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(bytes), size);
  const std::vector<anthropic::SseEvent> whole = events_of(body, {size});
  const std::size_t split = size == 0 ? 0 : bytes[0] % (size + 1);
  check(events_of(body, {split, size}) == whole);
  check(events_of(body, every(size == 0 ? 1 : 1 + bytes[0] % 7, size)) == whole);

  if (orvex_json::valid_utf8(body)) {
    std::string buffer(body);
    std::vector<anthropic::SseEvent> cut;
    while (std::optional<anthropic::SseEvent> event = anthropic::extract_sse_event(buffer)) cut.push_back(*event);
    check(cut == whole);
  }

  anthropic::OpenToolCall call;
  std::optional<item::ToolCallStart> open;
  std::string streamed;
  for (const anthropic::SseEvent& event : whole) {
    check(orvex_json::valid_utf8(event.event) && orvex_json::valid_utf8(event.data));
    const anthropic::ParsedEvent parsed = anthropic::parse_sse_event(event, call);
    if (!parsed) {
      check(!parsed.error().to_string().empty());
      break;  // the error ends the reply
    }
    if (!*parsed) continue;
    const orvexcode_message::stream::StreamChunk& chunk = **parsed;
    fuzz_stream::check_texts(chunk);
    if (const auto* start = std::get_if<item::ToolCallStart>(&chunk)) {
      open = *start;
      streamed.clear();
    } else if (const auto* delta = std::get_if<item::ToolCallDelta>(&chunk)) {
      check(open && delta->id == open->id);
      streamed += delta->delta;
    } else if (const auto* done = std::get_if<item::ToolCall>(&chunk)) {
      check(open && done->id == open->id && done->name == open->name && done->arguments == streamed);
      open.reset();
    }
  }
  return 0;
}
