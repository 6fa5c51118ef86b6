// The streamed chat-completions replies from any bytes, cut into lines as the line readers cut a
// body: the decoder of the compatible endpoints, the OpenAI adapter's and OpenRouter's, each fed
// every line. Nothing crashes and no error escapes as an exception; every text is UTF-8; text and
// reasoning open and close in order; every whole tool call has an identity and a name. A decoder
// that requires a complete answer and accepts the reply gives exactly what the lenient one gives
// (the finish reason aside, which the lenient one reads as the end of the turn when unknown).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz/stream_items.h"
#include "libs/agent/provider/orvexcode-provider/openai_stream.h"
#include "libs/agent/provider/orvexcode-provider/openrouter_stream.h"
#include "libs/agent/provider/orvexcode-provider/stream_decoder.h"

namespace {

namespace stream = orvexcode_message::stream;
namespace item = orvexcode_message::stream::stream_chunk;
using fuzz_stream::check;
using Items = std::vector<stream::StreamChunk>;

void check_items(const Items& items) {
  fuzz_stream::BlockOrder order;
  for (const stream::StreamChunk& chunk : items) {
    fuzz_stream::check_texts(chunk);
    order.see(chunk);
    if (const auto* call = std::get_if<item::ToolCall>(&chunk)) check(!call->id.empty() && !call->name.empty());
  }
}

// The reply through the compatible endpoints' decoder, or none when it fails the reply.
std::optional<Items> compatible(const std::vector<std::string_view>& lines, bool strict) {
  orvexcode_provider::chat_completion_wire::StreamDecoder decoder(strict);
  Items items;
  for (std::string_view line : lines) decoder.line(line, items);
  const std::uint64_t unreadable = decoder.unreadable_count();
  auto closing = decoder.end();
  if (!closing) {
    check(!closing.error().to_string().empty());
    return std::nullopt;
  }
  if (strict) check(unreadable == 0);
  const std::size_t finishes = std::count_if(closing->begin(), closing->end(), [](const stream::StreamChunk& c) {
    return std::holds_alternative<item::Finish>(c);
  });
  check(finishes <= 1 && (finishes == 0 || std::holds_alternative<item::Finish>(closing->back())));
  for (stream::StreamChunk& chunk : *closing) items.push_back(std::move(chunk));
  check_items(items);
  return items;
}

// The reply through the OpenAI adapter's decoder, or none when it fails the reply.
std::optional<Items> openai(const std::vector<std::string_view>& lines, bool require_completion) {
  orvexcode_provider::openai::ChunkDecoder decoder(require_completion);
  Items items;
  for (std::string_view line : lines) {
    if (auto fed = decoder.line(line, items); !fed) {
      check(require_completion && !fed.error().to_string().empty());
      return std::nullopt;
    }
  }
  if (auto ended = decoder.end(); !ended) {
    check(require_completion && !ended.error().to_string().empty());
    return std::nullopt;
  }
  check_items(items);
  return items;
}

// The finish reason as the lenient decoder reads it.
Items lenient_reasons(Items items) {
  for (stream::StreamChunk& chunk : items) {
    if (auto* finish = std::get_if<item::Finish>(&chunk); finish && finish->reason == stream::FinishReason::Other) {
      finish->reason = stream::FinishReason::EndTurn;
    }
  }
  return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::vector<std::string_view> lines =
      fuzz_stream::body_lines(std::string_view(reinterpret_cast<const char*>(bytes), size));

  const std::optional<Items> lenient = compatible(lines, false);
  if (const std::optional<Items> strict = compatible(lines, true)) {
    check(lenient && lenient_reasons(*strict) == *lenient);
  }

  const std::optional<Items> loose = openai(lines, false);
  check(loose.has_value());
  if (const std::optional<Items> complete = openai(lines, true)) check(*complete == *loose);

  orvexcode_provider::openrouter::ReplyDecoder router;
  bool text_started = false;
  for (std::string_view line : lines) {
    for (const stream::StreamChunk& chunk : router.line(line)) {
      fuzz_stream::check_texts(chunk);
      if (std::holds_alternative<item::TextStart>(chunk)) {
        check(!text_started);  // one text block for the whole reply
        text_started = true;
      } else if (std::holds_alternative<item::TextDelta>(chunk) || std::holds_alternative<item::TextEnd>(chunk)) {
        check(text_started);
      } else if (const auto* call = std::get_if<item::ToolCall>(&chunk)) {
        check(!call->id.empty() && !call->name.empty());
      }
    }
  }
  return 0;
}
