#include "libs/agent/provider/orvexcode-provider/google_stream.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "libs/agent/provider/orvexcode-provider/line_items.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/redact.h"
#include "libs/platform/text/white_space.h"

namespace orvexcode_provider::google {

namespace {

namespace stream = orvexcode_message::stream;
namespace item = orvexcode_message::stream::stream_chunk;
namespace pe = error::provider_error;
using error::ProviderError;
using orvex_json::field;

// One streamed event as read; members not listed are ignored, and every member but a function
// call's name may be missing.
struct GeminiFunctionCall {
  std::string name;
  std::optional<orvex_json::Value> args;
  static auto json_record() {
    return orvex_json::record<GeminiFunctionCall>("GeminiFunctionCall", field("name", &GeminiFunctionCall::name),
                                                  field("args", &GeminiFunctionCall::args));
  }
};

struct GeminiPart {
  std::optional<std::string> text;
  std::optional<GeminiFunctionCall> function_call;
  static auto json_record() {
    return orvex_json::record<GeminiPart>("GeminiPart", field("text", &GeminiPart::text),
                                          field("functionCall", &GeminiPart::function_call));
  }
};

struct GeminiContent {
  std::optional<std::vector<GeminiPart>> parts;
  std::optional<std::string> role;
  static auto json_record() {
    return orvex_json::record<GeminiContent>("GeminiContent", field("parts", &GeminiContent::parts),
                                             field("role", &GeminiContent::role));
  }
};

struct GeminiCandidate {
  std::optional<GeminiContent> content;
  std::optional<std::string> finish_reason;
  static auto json_record() {
    return orvex_json::record<GeminiCandidate>("GeminiCandidate", field("content", &GeminiCandidate::content),
                                               field("finishReason", &GeminiCandidate::finish_reason));
  }
};

struct GeminiUsageMetadata {
  std::optional<std::uint32_t> prompt_token_count;
  std::optional<std::uint32_t> candidates_token_count;
  std::optional<std::uint32_t> total_token_count;
  static auto json_record() {
    using U = GeminiUsageMetadata;
    return orvex_json::record<U>("GeminiUsageMetadata", field("promptTokenCount", &U::prompt_token_count),
                                 field("candidatesTokenCount", &U::candidates_token_count),
                                 field("totalTokenCount", &U::total_token_count));
  }
};

struct GeminiStreamResponse {
  std::optional<std::vector<GeminiCandidate>> candidates;
  std::optional<GeminiUsageMetadata> usage_metadata;
  static auto json_record() {
    using R = GeminiStreamResponse;
    return orvex_json::record<R>("GeminiStreamResponse", field("candidates", &R::candidates),
                                 field("usageMetadata", &R::usage_metadata));
  }
};

stream::FinishReason finish_reason_of(std::string_view reason) {
  if (reason == "SAFETY") return stream::FinishReason::ContentFilter;
  if (reason == "MAX_TOKENS") return stream::FinishReason::MaxTokens;
  return stream::FinishReason::Stop;
}

stream::Usage usage_of(const std::optional<GeminiUsageMetadata>& metadata) {
  if (!metadata) return {};
  stream::Usage usage;
  usage.input_tokens = metadata->prompt_token_count.value_or(0);
  usage.output_tokens = metadata->candidates_token_count.value_or(0);
  usage.reported = true;
  return usage;
}

void mask(std::string& text, std::span<const std::string> secrets) {
  text = orvex_crash_reports::redact::redact_with(text, secrets);
}

// The items of one line, until a read error or a cancellation ends them; a cancellation ends the
// reply without an item, and a read error's text is masked.
class ReplyStream final : public chat_completion_wire::LineItemStream {
 public:
  ReplyStream(chat_completion_wire::LineStream lines, std::optional<orvex_engine::CancelToken> cancel,
              std::vector<std::string> secrets)
      : LineItemStream(std::move(lines), std::move(cancel)), decoder_(std::move(secrets)) {}

 private:
  std::expected<void, ProviderError> decode(std::string_view line, std::vector<StreamChunk>& out) override {
    out = decoder_.line(line);
    return {};
  }
  std::optional<ProviderError> cancelled() override { return std::nullopt; }
  ProviderError read_failed(error::IoError error) override {
    return masked(ProviderError{pe::Io{std::move(error)}}, decoder_.secrets());
  }

  GeminiStreamDecoder decoder_;
};

}  // namespace

std::vector<StreamChunk> GeminiStreamDecoder::line(std::string_view text) {
  std::vector<StreamChunk> items;
  const std::string_view trimmed = orvex_text::trim(text);
  if (trimmed.empty() || trimmed == "data: [DONE]") return items;
  const std::string_view payload = trimmed.starts_with("data: ") ? trimmed.substr(6) : trimmed;
  if (payload.empty()) return items;
  auto event = orvex_json::from_text<GeminiStreamResponse>(payload);
  if (!event) {
    ORVEX_LOG_TRACE(kLogTarget, "Failed to parse Gemini chunk error={} data_len={}",
                    orvex_crash_reports::redact::redact_with(event.error().to_string(), secrets_), payload.size());
    return items;
  }
  if (!event->candidates) return items;
  for (GeminiCandidate& candidate : *event->candidates) {
    if (candidate.content && candidate.content->parts) {
      for (GeminiPart& part : *candidate.content->parts) {
        if (part.text) {
          if (!text_open_) {
            items.emplace_back(item::TextStart{});
            text_open_ = true;
          }
          items.emplace_back(item::TextDelta{std::move(*part.text)});
        }
        if (part.function_call) {
          std::string id = "call_" + std::to_string(calls_++);
          items.emplace_back(item::ToolCallStart{id, part.function_call->name});
          const orvex_json::Value arguments = part.function_call->args.value_or(orvex_json::Object{});
          items.emplace_back(
              item::ToolCall{std::move(id), std::move(part.function_call->name), orvex_json::to_string(arguments)});
        }
      }
    }
    if (candidate.finish_reason) {
      if (text_open_) {
        items.emplace_back(item::TextEnd{});
        text_open_ = false;
      }
      items.emplace_back(item::Finish{.context = std::nullopt,
                                      .usage = usage_of(event->usage_metadata),
                                      .reason = finish_reason_of(*candidate.finish_reason)});
    }
  }
  return items;
}

ChunkStreamPtr reply_stream(chat_completion_wire::LineStream lines, std::optional<orvex_engine::CancelToken> cancel,
                            std::vector<std::string> secrets) {
  return std::make_unique<ReplyStream>(std::move(lines), std::move(cancel), std::move(secrets));
}

ProviderError masked(ProviderError error, std::span<const std::string> secrets) {
  std::visit(
      [&](auto& value) {
        using V = std::decay_t<decltype(value)>;
        if constexpr (requires { value.message; }) mask(value.message, secrets);
        if constexpr (requires { value.error.text; }) mask(value.error.text, secrets);
        if constexpr (requires { value.error.message; }) mask(value.error.message, secrets);
        if constexpr (std::is_same_v<V, pe::InvalidUrl>) mask(value.error, secrets);
      },
      error.value);
  return error;
}

}  // namespace orvexcode_provider::google
