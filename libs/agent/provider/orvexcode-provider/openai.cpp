#include "libs/agent/provider/orvexcode-provider/openai.h"

#include <charconv>
#include <utility>

#include "libs/agent/provider/codex-client/client.h"
#include "libs/agent/provider/orvexcode-provider/chat_completion_wire.h"
#include "libs/agent/provider/orvexcode-provider/openai_stream.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/ascii.h"
#include "libs/protocol/types/orvexcode-message/chat_message_wire.h"

namespace orvexcode_provider::openai {

using error::ProviderError;
namespace pe = error::provider_error;
namespace tool_choice = orvexcode_message::inference::tool_choice;

namespace {

constexpr std::string_view kLogTarget = "orvexcode_provider::openai";
constexpr std::string_view kNoToolCalls =
    " cannot call tools over the Chat Completions API; pick a model that can (GPT-6 Sol, GPT-6 Luna or GPT-5.6)";

// A float option as the double it widens to; NaN and infinity become null.
orvex_json::Value widened(float value) { return orvex_json::Value(static_cast<double>(value)); }

orvex_json::Value tool_choice_value(const orvexcode_message::inference::ToolChoice& choice) {
  if (std::holds_alternative<tool_choice::Auto>(choice)) return "auto";
  if (std::holds_alternative<tool_choice::Required>(choice)) return "required";
  return orvex_json::Object{{"type", "function"},
                            {"function", orvex_json::Object{{"name", std::get<tool_choice::Named>(choice).name}}}};
}

// {"require_completion": true} among the provider options; any other value leaves it off.
bool requires_completion(const GenerateOptions& options) {
  const orvex_json::Value* flag = options.provider_options ? options.provider_options->find("require_completion") : nullptr;
  return flag != nullptr && flag->is_bool() && flag->as_bool();
}

orvex_engine::Task<std::expected<ChunkStreamPtr, ProviderError>> run_generate(
    std::shared_ptr<const OpenAIProvider> self, std::vector<Message> conversation, GenerateOptions options) {
  auto prepared = self->request_for(conversation, options);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  const std::string& model_id = self->model_info().id;
  ORVEX_LOG_INFO(kLogTarget, "Sending OpenAI API request model={} message_count={} tool_count={}", model_id,
                 prepared->messages.size(), prepared->tools.size());
  ORVEX_LOG_DEBUG(kLogTarget, "Sending OpenAI request model={}", model_id);
  std::string body = prepared->to_json();
  ORVEX_LOG_TRACE(kLogTarget, "Full request request_bytes={}", body.size());

  const bool native = self->is_native();
  orvex_http::Request request = self->client().request("POST", self->base_url() + "/chat/completions");
  request.body = std::move(body);
  if (!native && self->tuning().read_timeout) request.read_timeout = *self->tuning().read_timeout;
  auto sent = co_await connectivity::send(std::move(request), native, self->tuning().clocks);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  ORVEX_LOG_INFO(kLogTarget, "OpenAI API response received status={}", sent->head.status);
  auto checked = co_await chat_completion_wire::check_response(std::move(*sent), "OpenAI API error",
                                                               "OpenAI API error", native, self->secrets());
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  ChunkStreamPtr stream = std::make_unique<OpenAIStream>(
      chat_completion_wire::response_lines(std::move(*checked), native, self->tuning().clocks), options.cancel,
      requires_completion(options));
  co_return stream;
}

}  // namespace

orvex_json::Value ChatRequest::to_value() const {
  orvex_json::Object body;
  body.push_back("model", model);
  body.push_back("messages", messages);
  if (max_tokens) body.push_back("max_tokens", *max_tokens);
  if (max_completion_tokens) body.push_back("max_completion_tokens", *max_completion_tokens);
  if (temperature) body.push_back("temperature", widened(*temperature));
  if (top_p) body.push_back("top_p", widened(*top_p));
  if (presence_penalty) body.push_back("presence_penalty", widened(*presence_penalty));
  if (reasoning_effort) body.push_back("reasoning_effort", *reasoning_effort);
  if (!tools.empty()) body.push_back("tools", tools);
  if (tool_choice) body.push_back("tool_choice", *tool_choice);
  body.push_back("stream", stream);
  if (stream_options) body.push_back("stream_options", orvex_json::to_value(*stream_options));
  return orvex_json::Value(std::move(body));
}

std::string ChatRequest::to_json() const { return orvex_json::to_string(to_value()); }

bool is_reasoning_model(std::string_view model_id) {
  const std::string id = orvex_text::ascii_lower(model_id);
  if (id.starts_with("o1") || id.starts_with("o3") || id.starts_with("o4")) return true;
  if (!id.starts_with("gpt-")) return false;
  const std::string_view rest = std::string_view(id).substr(4);
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  std::uint32_t number = 0;
  const auto [end, problem] = std::from_chars(rest.data(), rest.data() + digits, number);
  return digits > 0 && problem == std::errc() && end == rest.data() + digits && number > 4;
}

OpenAIProvider::Built OpenAIProvider::create(std::string api_key, ModelInfo model) {
  return build(std::move(api_key), std::string(kBaseUrl), std::move(model), {}, false);
}

OpenAIProvider::Built OpenAIProvider::with_base_url(std::string api_key, std::string base_url, ModelInfo model,
                                                    Tuning tuning) {
  return build(std::move(api_key), std::move(base_url), std::move(model), {}, false, std::move(tuning));
}

OpenAIProvider::Built OpenAIProvider::native(std::string api_key, std::optional<std::string> base_url,
                                             ModelInfo model, Tuning tuning) {
  return build(std::move(api_key), base_url ? std::move(*base_url) : std::string(kBaseUrl), std::move(model), {},
               true, std::move(tuning));
}

OpenAIProvider::Built OpenAIProvider::build(std::string api_key, std::string base_url, ModelInfo model,
                                            std::vector<orvex_http::Header> extra_headers, bool native,
                                            Tuning tuning) {
  std::string bearer = "Bearer " + api_key;
  if (!orvex_codex_client::is_valid_header_value(bearer)) {
    return std::unexpected(ProviderError{pe::InvalidApiKey{std::string(kProviderId)}});
  }
  orvex_codex_client::provider::Headers named;
  orvex_codex_client::set_header(named, "authorization", std::move(bearer));
  orvex_codex_client::set_header(named, "content-type", "application/json");
  for (orvex_http::Header& header : extra_headers) {
    orvex_codex_client::set_header(named, header.name, std::move(header.value));
  }
  // Only the content type shows in logs: the key, and any extra header (which may carry a
  // gateway's credential under a name of its own), do not.
  std::vector<connectivity::DefaultHeader> headers;
  headers.reserve(named.size());
  for (orvex_http::Header& header : named) {
    const bool sensitive = header.name != "content-type";
    headers.push_back({std::move(header.name), std::move(header.value), sensitive});
  }
  auto client = connectivity::client(std::move(headers), native);
  if (!client) return std::unexpected(std::move(client.error()));
  while (base_url.ends_with('/')) base_url.pop_back();
  std::vector<std::string> secrets;
  if (!api_key.empty()) secrets.push_back(std::move(api_key));
  return std::make_shared<OpenAIProvider>(std::move(base_url), std::move(model), std::move(*client),
                                          std::move(secrets), std::move(tuning));
}

std::expected<ChatRequest, ProviderError> OpenAIProvider::request_for(const std::vector<Message>& conversation,
                                                                      const GenerateOptions& options) const {
  auto explicit_effort = options.explicit_reasoning_effort();
  if (!explicit_effort) return std::unexpected(ProviderError::internal(explicit_effort.error()));
  const bool reasoning = explicit_effort->has_value() || is_reasoning_model(model_.id);
  const std::optional<orvexcode_message::inference::ToolChoice> choice = options.effective_tool_choice(conversation);
  if (!options.tools.empty() && !model_.capabilities.tool_call) {
    return std::unexpected(ProviderError::internal(model_.name + std::string(kNoToolCalls)));
  }

  ChatRequest request;
  request.model = model_.id;
  for (orvex_json::Value& message :
       orvexcode_message::chat_message_wire::convert_messages(conversation, options.system, reasoning)) {
    request.messages.push_back(std::move(message));
  }
  if (reasoning) {
    request.max_completion_tokens = options.max_tokens;
  } else {
    request.max_tokens = options.max_tokens;
    request.temperature = options.temperature;
    request.top_p = options.top_p;
    request.presence_penalty = options.presence_penalty;
  }
  if (*explicit_effort) {
    request.reasoning_effort = std::move(**explicit_effort);
  } else if (reasoning) {
    const std::string id = orvex_text::ascii_lower(model_.id);
    if (!options.tools.empty() && (id.starts_with("gpt-6-sol") || id.starts_with("gpt-6-luna"))) {
      request.reasoning_effort = "none";
    } else if (options.reasoning_effort) {
      request.reasoning_effort = orvex_json::to_value(*options.reasoning_effort).as_string();
    }
  }
  request.tools = chat_completion_wire::convert_tools(options.tools);
  if (choice) request.tool_choice = tool_choice_value(*choice);
  request.stream = true;
  request.stream_options = StreamOptions{.include_usage = true};
  return request;
}

orvex_engine::Task<std::expected<ChunkStreamPtr, ProviderError>> OpenAIProvider::generate(
    std::vector<Message> conversation, GenerateOptions options) const {
  return run_generate(std::static_pointer_cast<const OpenAIProvider>(shared_from_this()), std::move(conversation),
                      std::move(options));
}

}  // namespace orvexcode_provider::openai
