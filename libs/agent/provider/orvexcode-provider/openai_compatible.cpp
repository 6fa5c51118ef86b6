#include "libs/agent/provider/orvexcode-provider/openai_compatible.h"

#include <algorithm>
#include <utility>

#include "libs/agent/provider/codex-client/client.h"
#include "libs/agent/provider/orvexcode-provider/chat_completion_wire.h"
#include "libs/agent/provider/orvexcode-provider/line_items.h"
#include "libs/agent/provider/orvexcode-provider/chat_request.h"
#include "libs/agent/provider/orvexcode-provider/native_catalog.h"
#include "libs/agent/provider/orvexcode-provider/native_endpoint.h"
#include "libs/agent/provider/orvexcode-provider/registry.h"
#include "libs/agent/provider/orvexcode-provider/stream_decoder.h"
#include "libs/platform/json/value.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/url/url.h"
#include "libs/protocol/types/orvexcode-message/chat_message_wire.h"

namespace orvexcode_provider::openai_compatible {

using chat_completion_wire::LineStream;
using chat_completion_wire::StreamDecoder;
using error::ProviderError;
namespace pe = error::provider_error;
namespace admission = orvex_request_phases::admission;

namespace {

constexpr std::string_view kLogTarget = "orvexcode_provider::openai_compatible";

// RFC 9110 token characters.
bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::ranges::all_of(name, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Sets `name` (lower case) to `value`, in the place of an earlier header of that name.
void set_header(std::vector<connectivity::DefaultHeader>& headers, connectivity::DefaultHeader header) {
  header.name = ascii_lower(header.name);
  const auto same = std::ranges::find(headers, header.name, &connectivity::DefaultHeader::name);
  if (same != headers.end()) {
    *same = std::move(header);
  } else {
    headers.push_back(std::move(header));
  }
}

// {"require_completion": true} among the provider options; any other value leaves the reply
// lenient.
bool requires_completion(const GenerateOptions& options) {
  if (!options.provider_options || !options.provider_options->is_object()) return false;
  const orvex_json::Value* flag = options.provider_options->find("require_completion");
  return flag != nullptr && flag->is_bool() && flag->as_bool();
}

// The reply as stream items: each line decoded in turn, then the decoder's closing items.
class ReplyStream final : public chat_completion_wire::LineItemStream {
 public:
  ReplyStream(LineStream lines, std::optional<orvex_engine::CancelToken> cancel, bool strict)
      : LineItemStream(std::move(lines), std::move(cancel)), decoder_(strict) {}

 private:
  std::expected<void, ProviderError> decode(std::string_view line, std::vector<StreamChunk>& out) override {
    decoder_.line(line, out);
    return {};
  }
  std::expected<void, ProviderError> finish(std::vector<StreamChunk>& out) override {
    auto closing = decoder_.end();
    if (!closing) return std::unexpected(std::move(closing.error()));
    out = std::move(*closing);
    return {};
  }

  StreamDecoder decoder_;
};

orvex_engine::Task<std::expected<ChunkStreamPtr, ProviderError>> run_generate(
    std::shared_ptr<const OpenAICompatibleProvider> self, std::vector<Message> conversation,
    GenerateOptions options) {
  const ModelInfo& model = self->model_info();
  orvex_json::Array messages;
  for (orvex_json::Value& message :
       orvexcode_message::chat_message_wire::convert_messages(conversation, options.system, false)) {
    messages.push_back(std::move(message));
  }
  orvex_json::Array tools = chat_completion_wire::convert_tools(options.tools);
  const std::string body =
      chat_completion_wire::ChatRequest::streaming(model.id, std::move(messages), std::move(tools), options)
          .to_json();
  ORVEX_LOG_DEBUG(kLogTarget, "Sending OpenAI-compatible request model={} num_messages={} base_url={}", model.id,
                  conversation.size(), self->base_url());
  ORVEX_LOG_TRACE(kLogTarget, "Full request request_bytes={}", body.size());

  const bool native = self->is_native();
  if (native) {
    // Each await in a statement of its own (GCC 12 miscompiles an await in both arms of ?:).
    admission::Admitted admitted;
    if (self->admission()) {
      admitted = co_await admission::admit(*self->admission());
    } else {
      admitted = co_await admission::admit_unidentified();
    }
    if (!admitted) co_return std::unexpected(ProviderError::internal(admitted.error()));
  }

  orvex_http::Request request = self->client().request("POST", self->base_url() + "/chat/completions");
  request.body = body;
  auto sent = co_await connectivity::send(std::move(request), native, self->tuning().clocks);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto checked = co_await chat_completion_wire::check_response(std::move(*sent), "API error",
                                                               "OpenAI-compatible API error", native, self->secrets());
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  ChunkStreamPtr stream = std::make_unique<ReplyStream>(
      chat_completion_wire::response_lines(std::move(*checked), native, self->tuning().clocks), options.cancel,
      requires_completion(options));
  co_return stream;
}

orvex_engine::Task<std::expected<std::optional<std::vector<ModelInfo>>, ProviderError>> run_discover(
    std::shared_ptr<const OpenAICompatibleProvider> self) {
  auto listed = co_await native_catalog::fetch_inner(self->client(), self->base_url(), self->tuning().catalog_limit,
                                                     self->tuning().clocks);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  std::vector<ModelInfo> models;
  models.reserve(listed->size());
  for (const auto& entry : *listed) {
    models.push_back(registry::get_model_info(entry.id, self->model_info().provider_id));
  }
  co_return std::optional<std::vector<ModelInfo>>(std::move(models));
}

}  // namespace

OpenAICompatibleProvider::OpenAICompatibleProvider(std::string base_url, ModelInfo model,
                                                   std::optional<admission::CredentialAuthority> admission,
                                                   connectivity::Client client, std::vector<std::string> secrets,
                                                   Tuning tuning)
    : base_url_(std::move(base_url)),
      model_(std::move(model)),
      admission_(std::move(admission)),
      client_(std::move(client)),
      secrets_(std::move(secrets)),
      tuning_(std::move(tuning)) {}

OpenAICompatibleProvider::Built OpenAICompatibleProvider::build(OpenAICompatibleConfig config, bool native,
                                                                Tuning tuning) {
  std::vector<connectivity::DefaultHeader> headers;
  std::vector<std::string> secrets;
  set_header(headers, {"content-type", "application/json"});
  if (config.api_key) {
    std::string bearer = "Bearer " + *config.api_key;
    if (!orvex_codex_client::is_valid_header_value(bearer)) {
      return std::unexpected(ProviderError{pe::InvalidApiKey{std::string(kProviderId)}});
    }
    set_header(headers, {"authorization", std::move(bearer), true});
    secrets.push_back(*config.api_key);
  }
  for (auto& [name, value] : config.headers) {
    if (!is_header_name(name)) return std::unexpected(ProviderError::internal("Invalid header name: invalid HTTP header name"));
    if (!orvex_codex_client::is_valid_header_value(value)) {
      return std::unexpected(ProviderError::internal("Invalid header value: failed to parse header value"));
    }
    // A configured header may carry a gateway's credential under any name: none is logged.
    set_header(headers, {name, std::move(value), true});
  }
  std::optional<admission::CredentialAuthority> admitted;
  if (native && std::ranges::find(headers, "authorization", &connectivity::DefaultHeader::name) != headers.end()) {
    admitted = admission::derive("configured", std::nullopt);
  }
  auto client = connectivity::client(std::move(headers), native);
  if (!client) return std::unexpected(std::move(client.error()));
  std::string base_url = std::move(config.base_url);
  while (base_url.ends_with('/')) base_url.pop_back();
  return std::make_shared<OpenAICompatibleProvider>(std::move(base_url), std::move(config.model),
                                                    std::move(admitted), std::move(*client), std::move(secrets),
                                                    std::move(tuning));
}

std::optional<std::string> key_refused_for(std::string_view endpoint) {
  const std::string_view given = orvex_text::trim(endpoint);
  if (!given.starts_with("http://")) return std::nullopt;
  const auto url = orvex_url::parse(given);
  if (url && url->host() && orvex_url::is_loopback_host(*url->host())) return std::nullopt;
  return std::string("the custom provider sends its key only over https (or to this machine)");
}

OpenAICompatibleProvider::Built OpenAICompatibleProvider::custom_policy(std::optional<std::string_view> endpoint,
                                                                        std::optional<std::string> api_key,
                                                                        ModelInfo model, bool native, Tuning tuning) {
  std::optional<std::string> resolved = registry::resolve_base_url("custom", endpoint);
  if (!resolved) return std::unexpected(ProviderError::internal("the custom provider has no endpoint configured"));
  if (!resolved->starts_with("http://") && !resolved->starts_with("https://")) {
    return std::unexpected(
        ProviderError::internal("the endpoint must start with http:// or https:// - got " + *resolved));
  }
  if (api_key && orvex_text::trim(*api_key).empty()) api_key.reset();
  // Every route to such an endpoint (the chat, the memory's stages, embeddings) refuses the same.
  if (api_key) {
    if (std::optional<std::string> refused = key_refused_for(*resolved)) {
      return std::unexpected(ProviderError::internal(std::move(*refused)));
    }
  }
  return build({.base_url = std::move(*resolved), .model = std::move(model), .api_key = std::move(api_key), .headers = {}}, native,
               std::move(tuning));
}

OpenAICompatibleProvider::Built OpenAICompatibleProvider::custom(std::optional<std::string_view> endpoint,
                                                                 std::optional<std::string> api_key, ModelInfo model,
                                                                 Tuning tuning) {
  return custom_policy(endpoint, std::move(api_key), std::move(model), false, std::move(tuning));
}

OpenAICompatibleProvider::Built OpenAICompatibleProvider::native(std::optional<std::string_view> endpoint,
                                                                 std::optional<std::string> api_key, ModelInfo model,
                                                                 Tuning tuning) {
  return custom_policy(endpoint, std::move(api_key), std::move(model), true, std::move(tuning));
}

orvex_engine::Task<std::expected<ChunkStreamPtr, ProviderError>> OpenAICompatibleProvider::generate(
    std::vector<Message> conversation, GenerateOptions options) const {
  return run_generate(std::static_pointer_cast<const OpenAICompatibleProvider>(shared_from_this()),
                      std::move(conversation), std::move(options));
}

std::optional<std::string> OpenAICompatibleProvider::native_route_identity() const {
  if (!is_native()) return std::nullopt;
  return native_endpoint::native_endpoint_identity(base_url_);
}

orvex_engine::Task<std::expected<std::optional<std::vector<ModelInfo>>, ProviderError>>
OpenAICompatibleProvider::discover_models() const {
  if (!is_native()) return LanguageModel::discover_models();
  return run_discover(std::static_pointer_cast<const OpenAICompatibleProvider>(shared_from_this()));
}

}  // namespace orvexcode_provider::openai_compatible
