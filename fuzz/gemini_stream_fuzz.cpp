// The streamed Gemini reply from any bytes, cut into lines as the line reader cuts a body.
// Nothing crashes; every text is UTF-8; text opens and closes in order; each function call comes
// as a start and then its whole call with the same identity and name, numbered in stream order,
// with arguments that read back as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz/stream_items.h"
#include "libs/agent/provider/orvexcode-provider/google_stream.h"
#include "libs/platform/json/read.h"

namespace {

namespace stream = orvexcode_message::stream;
namespace item = orvexcode_message::stream::stream_chunk;
using fuzz_stream::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::vector<std::string_view> lines =
      fuzz_stream::body_lines(std::string_view(reinterpret_cast<const char*>(bytes), size));
  orvexcode_provider::google::GeminiStreamDecoder decoder({"AIzaSyFuzzKey0123456789"});
  fuzz_stream::BlockOrder order;
  std::uint64_t calls = 0;
  std::optional<item::ToolCallStart> started;
  for (std::string_view line : lines) {
    for (const stream::StreamChunk& chunk : decoder.line(line)) {
      fuzz_stream::check_texts(chunk);
      order.see(chunk);
      // A start is followed at once by its call.
      if (started) check(std::holds_alternative<item::ToolCall>(chunk));
      if (const auto* start = std::get_if<item::ToolCallStart>(&chunk)) {
        check(start->id == "call_" + std::to_string(calls++));
        started = *start;
      } else if (const auto* call = std::get_if<item::ToolCall>(&chunk)) {
        check(started && call->id == started->id && call->name == started->name);
        check(orvex_json::read(call->arguments).has_value());
        started.reset();
      }
    }
  }
  check(!started);
  return 0;
}
