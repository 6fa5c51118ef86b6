#include "libs/agent/provider/orvexcode-provider/openrouter.h"

#include <utility>

#include "libs/agent/provider/codex-client/client.h"
#include "libs/agent/provider/orvexcode-provider/chat_completion_wire.h"
#include "libs/agent/provider/orvexcode-provider/line_items.h"
#include "libs/agent/provider/orvexcode-provider/chat_request.h"
#include "libs/agent/provider/orvexcode-provider/openrouter_stream.h"
#include "libs/platform/http/body.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/redact.h"
#include "libs/protocol/types/orvexcode-message/chat_message_wire.h"

namespace orvexcode_provider::openrouter {

using chat_completion_wire::LineStream;
using error::ProviderError;
namespace pe = error::provider_error;

namespace {

// The reply as stream items, one line at a time; the cancellation is read after each line comes.
class ReplyStream final : public chat_completion_wire::LineItemStream {
 public:
  ReplyStream(LineStream lines, std::optional<orvex_engine::CancelToken> cancel)
      : LineItemStream(std::move(lines), std::move(cancel)) {}

 private:
  std::expected<void, ProviderError> decode(std::string_view line,
                                            std::vector<orvexcode_message::stream::StreamChunk>& out) override {
    out = decoder_.line(line);
    return {};
  }

  ReplyDecoder decoder_;
};

orvex_engine::Task<std::expected<ChunkStreamPtr, ProviderError>> run_generate(
    std::shared_ptr<const OpenRouterProvider> self, std::vector<Message> conversation, GenerateOptions options) {
  const ModelInfo& model = self->model_info();
  orvex_json::Array messages;
  for (orvex_json::Value& message :
       orvexcode_message::chat_message_wire::convert_messages(conversation, options.system, false)) {
    messages.push_back(std::move(message));
  }
  const std::string body =
      chat_completion_wire::ChatRequest::streaming(model.id, std::move(messages),
                                                   chat_completion_wire::convert_tools(options.tools), options)
          .to_json();
  ORVEX_LOG_DEBUG(kLogTarget, "Sending OpenRouter request model={}", model.id);
  ORVEX_LOG_TRACE(kLogTarget, "Full request request_bytes={}", body.size());

  orvex_http::Request request = self->client().request("POST", self->base_url() + "/chat/completions");
  request.body = body;
  if (self->tuning().read_timeout) request.read_timeout = *self->tuning().read_timeout;
  auto sent = co_await connectivity::send(std::move(request), false);
  if (!sent) co_return std::unexpected(std::move(sent.error()));

  const int status = sent->head.status;
  if (status < 200 || status > 299) {
    auto read = co_await orvex_http::read_bounded(sent->response, chat_completion_wire::kRefusalBodyLimit);
    std::string refused = orvex_crash_reports::redact::redact_with(
        read ? orvex_http::body_text(read->bytes, sent->head.header("content-type")) : std::string(),
        self->secrets());
    ORVEX_LOG_WARN(kLogTarget, "OpenRouter API error status={} error={}", status, refused);
    const auto code = static_cast<std::uint16_t>(status);
    co_return std::unexpected(error::fallback::labelled("OpenRouter API error", code)(std::move(refused)));
  }
  ChunkStreamPtr stream =
      std::make_unique<ReplyStream>(chat_completion_wire::response_lines(std::move(*sent), false), options.cancel);
  co_return stream;
}

}  // namespace

OpenRouterProvider::Built OpenRouterProvider::create(std::string api_key, ModelInfo model, Tuning tuning) {
  return create(std::move(api_key), std::move(model), kApiBase, tuning);
}

OpenRouterProvider::Built OpenRouterProvider::create(std::string api_key, ModelInfo model, std::string_view base_url,
                                                     Tuning tuning) {
  std::string bearer = "Bearer " + api_key;
  if (!orvex_codex_client::is_valid_header_value(bearer)) {
    return std::unexpected(ProviderError{pe::InvalidApiKey{std::string(kProviderId)}});
  }
  auto client = connectivity::client({{"authorization", std::move(bearer), true},
                                      {"content-type", "application/json"},
                                      {"HTTP-Referer", std::string(kReferer)},
                                      {"X-Title", std::string(kTitle)}},
                                     false);
  if (!client) return std::unexpected(std::move(client.error()));
  std::string root(base_url);
  while (root.ends_with('/')) root.pop_back();
  return std::make_shared<OpenRouterProvider>(std::move(root), std::move(model), std::move(*client),
                                              std::vector<std::string>{std::move(api_key)}, tuning);
}

orvex_engine::Task<std::expected<ChunkStreamPtr, ProviderError>> OpenRouterProvider::generate(
    std::vector<Message> conversation, GenerateOptions options) const {
  return run_generate(std::static_pointer_cast<const OpenRouterProvider>(shared_from_this()), std::move(conversation),
                      std::move(options));
}

}  // namespace orvexcode_provider::openrouter
