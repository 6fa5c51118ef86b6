#include "libs/agent/provider/orvexcode-provider/google.h"

#include <map>
#include <utility>
#include <variant>

#include "libs/agent/provider/orvexcode-provider/convert.h"
#include "libs/platform/http/body.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/redact.h"

namespace orvexcode_provider::google {

namespace cp = orvexcode_message::conversation::content_part;
namespace pe = error::provider_error;
using error::ProviderError;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvexcode_message::conversation::Role;

namespace {

std::optional<std::string_view> role_of(Role role) {
  switch (role) {
    case Role::System: return std::nullopt;
    case Role::User: return "user";
    case Role::Assistant: return "model";
    case Role::Tool: return "function";
  }
  return std::nullopt;
}

// The Gemini parts of one message. The service reads a function response's "name" as the name of
// the function it answers, so each tool result names the function of the latest call with its
// id seen so far (`calls`, which this message's calls update in order), or keeps its id.
Array message_parts(const Message& message, std::map<std::string, std::string, std::less<>>& calls) {
  Array parts = convert::google_parts(message.content);
  for (std::size_t i = 0; i < message.content.size(); ++i) {
    if (const auto* call = std::get_if<cp::ToolUse>(&message.content[i])) {
      calls.insert_or_assign(call->id, call->name);
    } else if (const auto* result = std::get_if<cp::ToolResult>(&message.content[i])) {
      const auto named = calls.find(result->tool_use_id);
      if (named == calls.end()) continue;
      Object* response = parts[i].as_object().find("functionResponse")->if_object();
      if (response != nullptr) response->set("name", named->second);
    }
  }
  return parts;
}

std::expected<Object, ProviderError> generation_config(const GenerateOptions& options) {
  Object config;
  if (options.temperature) config.push_back("temperature", Value(static_cast<double>(*options.temperature)));
  if (options.top_p) config.push_back("topP", Value(static_cast<double>(*options.top_p)));
  if (options.presence_penalty) {
    config.push_back("presencePenalty", Value(static_cast<double>(*options.presence_penalty)));
  }
  if (options.max_tokens) config.push_back("maxOutputTokens", Value(*options.max_tokens));
  auto effort = options.explicit_reasoning_effort();
  if (!effort) return std::unexpected(ProviderError::internal(effort.error()));
  if (*effort) {
    config.push_back("thinkingConfig", **effort == "none" ? Object{{"thinkingBudget", 0}}
                                                          : Object{{"thinkingLevel", std::move(**effort)}});
  }
  return config;
}

// A refused reply: `Api` with its status and its body (read up to the limit, by its charset,
// masked), logged as a warning.
orvex_engine::Task<ProviderError> refused(orvex_http::native_watch::Answered reply,
                                          std::span<const std::string> secrets) {
  const int status = reply.head.status;
  auto read = co_await orvex_http::read_bounded(reply.response, kRefusalBodyLimit);
  std::string body = orvex_crash_reports::redact::redact_with(
      read ? orvex_http::body_text(read->bytes, reply.head.header("content-type")) : std::string(), secrets);
  ORVEX_LOG_WARN(kLogTarget, "Gemini error response: {} {} - {}", status, reply.head.reason, body);
  co_return ProviderError{pe::Api{static_cast<std::uint16_t>(status), std::move(body)}};
}

orvex_engine::Task<std::expected<ChunkStreamPtr, ProviderError>> run_generate(
    std::shared_ptr<const GoogleProvider> self, std::vector<Message> conversation, GenerateOptions options) {
  auto body = request_body(conversation, options);
  if (!body) co_return std::unexpected(std::move(body.error()));
  std::string text = orvex_json::to_string(*body);
  ORVEX_LOG_DEBUG(kLogTarget, "Gemini request: model={} num_messages={} request_bytes={}", self->model_info().id,
                  conversation.size(), text.size());

  const bool native = self->is_native();
  orvex_http::Request request = self->client().request("POST", self->endpoint());
  request.body = std::move(text);
  if (!native && self->tuning().read_timeout) request.read_timeout = *self->tuning().read_timeout;
  auto sent = co_await connectivity::send(std::move(request), native, self->tuning().clocks);
  if (!sent) co_return std::unexpected(masked(std::move(sent.error()), self->secrets()));
  if (sent->head.status < 200 || sent->head.status > 299) {
    ProviderError error = co_await refused(std::move(*sent), self->secrets());
    co_return std::unexpected(std::move(error));
  }
  ChunkStreamPtr stream =
      reply_stream(chat_completion_wire::response_lines(std::move(*sent), native, self->tuning().clocks),
                   options.cancel, self->secrets());
  co_return stream;
}

}  // namespace

std::expected<Value, ProviderError> request_body(std::span<const Message> conversation,
                                                 const GenerateOptions& options) {
  auto config = generation_config(options);
  if (!config) return std::unexpected(std::move(config.error()));
  Array contents;
  std::map<std::string, std::string, std::less<>> calls;
  for (const Message& message : conversation) {
    const std::optional<std::string_view> role = role_of(message.role);
    if (!role) continue;
    Array parts = message_parts(message, calls);
    if (parts.empty()) continue;
    contents.emplace_back(Object{{"role", *role}, {"parts", std::move(parts)}});
  }
  Object body{{"contents", std::move(contents)}, {"generationConfig", std::move(*config)}};
  if (options.system) {
    body.push_back("systemInstruction", Object{{"parts", Array{Object{{"text", *options.system}}}}});
  }
  if (!options.tools.empty()) {
    body.push_back("tools",
                   Array{Object{{"functionDeclarations", convert::google_function_declarations(options.tools)}}});
  }
  return Value(std::move(body));
}

GoogleProvider::Built GoogleProvider::build(std::string api_key, ModelInfo model, bool native, Tuning tuning) {
  return build(std::move(api_key), std::string(kDefaultBaseUrl), std::move(model), native, std::move(tuning));
}

GoogleProvider::Built GoogleProvider::build(std::string api_key, std::string base_url, ModelInfo model, bool native,
                                            Tuning tuning) {
  std::vector<connectivity::DefaultHeader> headers{{"content-type", "application/json"},
                                                   {"x-goog-api-key", api_key, true}};
  auto client = connectivity::client(std::move(headers), native);
  if (!client) return std::unexpected(std::move(client.error()));
  while (base_url.ends_with('/')) base_url.pop_back();
  std::vector<std::string> secrets{std::move(api_key)};
  return std::make_shared<GoogleProvider>(std::move(base_url), std::move(model), std::move(*client), std::move(secrets),
                                          std::move(tuning));
}

GoogleProvider::Built GoogleProvider::create(std::string api_key, ModelInfo model, Tuning tuning) {
  return build(std::move(api_key), std::move(model), false, std::move(tuning));
}

GoogleProvider::Built GoogleProvider::native(std::string api_key, ModelInfo model, Tuning tuning) {
  return build(std::move(api_key), std::move(model), true, std::move(tuning));
}

std::string GoogleProvider::endpoint() const {
  return base_url_ + "/v1beta/models/" + model_.id + ":streamGenerateContent?alt=sse";
}

orvex_engine::Task<std::expected<ChunkStreamPtr, ProviderError>> GoogleProvider::generate(
    std::vector<Message> conversation, GenerateOptions options) const {
  return run_generate(std::static_pointer_cast<const GoogleProvider>(shared_from_this()), std::move(conversation),
                      std::move(options));
}

}  // namespace orvexcode_provider::google
