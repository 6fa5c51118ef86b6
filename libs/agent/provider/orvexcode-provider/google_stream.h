// Reading a streamed Gemini reply (`streamGenerateContent` with server-sent events): the decoder
// that turns each line of the body into stream items, and the reply stream over the body's lines.
//
// Text parts open one text block that stays open until a candidate finishes; each function call
// is numbered in the order of the stream ("call_0", "call_1", ...) and delivered whole; a finish
// reason closes the text and ends the candidate with the usage of the same event. An event that
// does not decode is skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/chat_completion_wire.h"
#include "libs/agent/provider/orvexcode-provider/language_model.h"
#include "libs/platform/engine/cancel.h"

namespace orvexcode_provider::google {

inline constexpr std::string_view kLogTarget = "orvexcode_provider::google";

// Decodes one reply. Give it every line of the body in order.
class GeminiStreamDecoder {
 public:
  // `secrets` (the adapter's key) are masked out of what the decoder logs.
  explicit GeminiStreamDecoder(std::vector<std::string> secrets = {}) : secrets_(std::move(secrets)) {}

  // The items of one line (without its terminator). A line that is blank, "data: [DONE]" or does
  // not decode gives none; an undecodable one is logged at trace level with the reader's error
  // and the payload's length.
  std::vector<StreamChunk> line(std::string_view text);

  const std::vector<std::string>& secrets() const noexcept { return secrets_; }

 private:
  std::vector<std::string> secrets_;
  bool text_open_ = false;
  // How many tool calls were delivered: the number of the next one.
  std::uint64_t calls_ = 0;
};

// The reply as a stream over its lines. A read error (of the body, an invalid UTF-8 line, a line
// over 10 MiB, an interruption of a watched body) is one `Io` item, its text masked against
// `secrets`, and then the end; a cancelled token ends the stream silently before the next line
// is decoded; the end of the body ends it without made-up closing items.
ChunkStreamPtr reply_stream(chat_completion_wire::LineStream lines, std::optional<orvex_engine::CancelToken> cancel,
                            std::vector<std::string> secrets);

// The error with every text it carries (the HTTP client's included) masked against `secrets`.
error::ProviderError masked(error::ProviderError error, std::span<const std::string> secrets);

}  // namespace orvexcode_provider::google
