#include "libs/agent/provider/orvexcode-provider/anthropic.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>
#include <variant>

#include "libs/agent/provider/orvexcode-provider/chat_completion_wire.h"
#include "libs/agent/provider/orvexcode-provider/convert.h"
#include "libs/platform/http/body.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/redact.h"

namespace orvexcode_provider::anthropic {

namespace {

namespace cp = orvexcode_message::conversation::content_part;
namespace tc = orvexcode_message::inference::tool_choice;
namespace pe = error::provider_error;
using error::ProviderError;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvexcode_message::conversation::ContentPart;
using orvexcode_message::conversation::Role;

// A segment of a model id read as a version number: digits with one optional leading "+", below
// 100.
std::optional<unsigned> version_number(std::string_view segment) {
  if (segment.starts_with('+')) segment.remove_prefix(1);
  if (segment.empty() || !std::ranges::all_of(segment, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  unsigned value = 0;
  for (const char c : segment) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value >= 100) return std::nullopt;
  }
  return value;
}

bool at_least(const ClaudeVersion& version, unsigned major, unsigned minor) {
  return version.major > major || (version.major == major && version.minor >= minor);
}

// The ids of the parts of kind `Part` (tool calls or tool results).
template <class Part>
std::set<std::string> ids_of(const Message& message, std::string Part::*id) {
  std::set<std::string> ids;
  for (const ContentPart& part : message.content) {
    if (const auto* typed = std::get_if<Part>(&part)) ids.insert(typed->*id);
  }
  return ids;
}

std::set<std::string> tool_call_ids(const Message& message) { return ids_of(message, &cp::ToolUse::id); }
std::set<std::string> tool_result_ids(const Message& message) { return ids_of(message, &cp::ToolResult::tool_use_id); }

// {"a", "b"}: the ids as a log line shows a set of them.
std::string id_set(const std::set<std::string>& ids) {
  std::string text = "{";
  for (const std::string& id : ids) {
    if (text.size() > 1) text += ", ";
    text += '"';
    text += id;
    text += '"';
  }
  text += '}';
  return text;
}

// `message` when none of its ids is in `known`; otherwise, with a warning, a copy without the
// parts of kind `Part` whose id is not.
template <class Part>
Message drop_orphans(const Message& message, std::size_t index, const std::set<std::string>& ids,
                     const std::set<std::string>& known, std::string Part::*id, std::string_view blocks,
                     std::string_view placeholder) {
  std::set<std::string> orphans;
  std::ranges::set_difference(ids, known, std::inserter(orphans, orphans.end()));
  if (orphans.empty()) return message;
  ORVEX_LOG_WARN(kLogTarget, "ANTHROPIC: Removing {} orphaned {} blocks from message {}: {}", orphans.size(), blocks,
                 index, id_set(orphans));
  std::vector<ContentPart> keep;
  for (const ContentPart& part : message.content) {
    const auto* typed = std::get_if<Part>(&part);
    if (typed == nullptr || !orphans.contains(typed->*id)) keep.push_back(part);
  }
  return replace_filtered_content(message, std::move(keep), placeholder);
}

// The conversation with every tool call that no later result answers, and every result that
// answers no call of the assistant message before it, taken out.
std::vector<Message> repair_tool_pairing(std::span<const Message> conversation) {
  std::vector<Message> repaired;
  repaired.reserve(conversation.size());
  for (std::size_t index = 0; index < conversation.size(); ++index) {
    const Message& message = conversation[index];
    if (message.role == Role::System) {
      repaired.push_back(message);
      continue;
    }
    if (message.role == Role::Assistant) {
      const std::set<std::string> calls = tool_call_ids(message);
      std::set<std::string> answered;
      for (std::size_t later = index + 1; !calls.empty() && later < conversation.size(); ++later) {
        if (conversation[later].role == Role::Assistant) break;
        if (conversation[later].role == Role::System) continue;
        answered.merge(tool_result_ids(conversation[later]));
      }
      repaired.push_back(
          drop_orphans(message, index, calls, answered, &cp::ToolUse::id, "tool_use", kToolCallsRemoved));
      continue;
    }
    const std::set<std::string> results = tool_result_ids(message);
    if (results.empty()) {
      repaired.push_back(message);
      continue;
    }
    std::set<std::string> known;
    for (auto before = repaired.rbegin(); before != repaired.rend(); ++before) {
      if (before->role == Role::Tool) continue;
      if (before->role == Role::Assistant) known = tool_call_ids(*before);
      break;
    }
    repaired.push_back(drop_orphans(message, index, results, known, &cp::ToolResult::tool_use_id, "tool_result",
                                    kToolResultsRemoved));
  }
  return repaired;
}

Value ephemeral() { return Object{{"type", "ephemeral"}}; }

Value wire_message(std::string_view role, Array content) {
  return Object{{"role", role}, {"content", std::move(content)}};
}

Value tool_choice_value(const orvexcode_message::inference::ToolChoice& choice) {
  if (std::holds_alternative<tc::Auto>(choice)) return Object{{"type", "auto"}};
  if (std::holds_alternative<tc::Required>(choice)) return Object{{"type", "any"}};
  return Object{{"type", "tool"}, {"name", std::get<tc::Named>(choice).name}};
}

bool has_control_character(std::string_view key) {
  return std::ranges::any_of(key, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

orvex_engine::Task<std::expected<ChunkStreamPtr, ProviderError>> run_generate(
    std::shared_ptr<const AnthropicProvider> self, std::vector<Message> conversation, GenerateOptions options) {
  const std::string& model = self->model_info().id;
  std::expected<AnthropicRequest, ProviderError> built = self->request(conversation, options);
  if (!built) co_return std::unexpected(std::move(built.error()));
  const std::size_t message_count = built->messages.size();
  const std::size_t tool_count = built->tools ? built->tools->size() : 0;
  if (built->tools) {
    ORVEX_LOG_INFO(kLogTarget, "Sending Anthropic API request model={} message_count={} tool_count={}", model,
                   message_count, tool_count);
  } else {
    ORVEX_LOG_INFO(kLogTarget, "Sending Anthropic API request model={} message_count={}", model, message_count);
  }
  ORVEX_LOG_DEBUG(kLogTarget, "Sending request to Anthropic model={} message_count={} has_tools={} tool_count={}",
                  model, message_count, built->tools.has_value(), tool_count);
  for (std::size_t index = 0; index < message_count; ++index) {
    const Value& message = built->messages[index];
    ORVEX_LOG_DEBUG(kLogTarget, "Request message index={} role={} content_blocks={}", index,
                    message.find("role")->as_string(), message.find("content")->as_array().size());
  }

  const bool native = self->is_native();
  orvex_http::Request request = self->client().request("POST", self->base_url() + "/v1/messages");
  request.headers.push_back({"content-type", "application/json"});
  request.body = built->to_json();
  if (!native && self->tuning().read_timeout) request.read_timeout = *self->tuning().read_timeout;
  auto sent = co_await connectivity::send(std::move(request), native, self->tuning().clocks);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  const int status = sent->head.status;
  ORVEX_LOG_INFO(kLogTarget, "Anthropic API response received status={}", status);
  if (status >= 200 && status <= 299) {
    co_return reply_stream(std::move(*sent), native, options.cancel, self->tuning().clocks);
  }

  const auto code = static_cast<std::uint16_t>(status);
  const std::optional<std::string> retry_after = chat_completion_wire::retry_after_of(sent->head);
  auto read = co_await orvex_http::read_bounded(sent->response, chat_completion_wire::kRefusalBodyLimit);
  std::string body = orvex_crash_reports::redact::redact_with(
      read ? orvex_http::body_text(read->bytes, sent->head.header("content-type")) : std::string(),
      std::span<const std::string>(self->secrets()));
  ORVEX_LOG_WARN(kLogTarget, "Anthropic request failed status={} body={}", status, body);
  co_return std::unexpected(
      ProviderError::from_status(code, retry_after, std::move(body), error::fallback::response_check(code)));
}

}  // namespace

std::optional<ClaudeVersion> claude_version(std::string_view model_id) {
  constexpr std::string_view kPrefix = "claude-";
  if (model_id.size() <= 6 || !model_id.starts_with(kPrefix)) return std::nullopt;
  std::vector<std::string_view> segments;
  std::string_view rest = model_id.substr(kPrefix.size());
  for (;;) {
    const std::size_t dash = rest.find('-');
    segments.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  const auto letters = [](std::string_view s) {
    return std::ranges::all_of(s, [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
  };
  const auto family = std::ranges::find_if(segments, letters);
  if (family == segments.end()) return std::nullopt;
  ClaudeVersion version{.family = std::string(*family)};
  std::size_t at = 0;
  for (; at < segments.size(); ++at) {
    if (auto major = version_number(segments[at])) {
      version.major = *major;
      break;
    }
  }
  if (at == segments.size()) return std::nullopt;
  for (++at; at < segments.size(); ++at) {
    if (auto minor = version_number(segments[at])) {
      version.minor = *minor;
      break;
    }
  }
  return version;
}

Message replace_filtered_content(const Message& message, std::vector<ContentPart> keep,
                                 std::string_view placeholder) {
  Message copy{.role = message.role, .content = std::move(keep), .provenance = message.provenance};
  if (copy.content.empty()) copy.content.emplace_back(cp::Text{std::string(placeholder)});
  return copy;
}

Value AnthropicRequest::to_value() const {
  Object body;
  if (thinking) body.push_back("thinking", *thinking);
  if (output_config) body.push_back("output_config", *output_config);
  body.push_back("model", model);
  body.push_back("messages", messages);
  body.push_back("max_tokens", max_tokens);
  if (system) body.push_back("system", *system);
  if (temperature) body.push_back("temperature", Value(static_cast<double>(*temperature)));
  if (top_p) body.push_back("top_p", Value(static_cast<double>(*top_p)));
  if (tools) body.push_back("tools", *tools);
  if (tool_choice) body.push_back("tool_choice", *tool_choice);
  body.push_back("stream", stream);
  return body;
}

std::string AnthropicRequest::to_json() const { return orvex_json::to_string(to_value()); }

AnthropicProvider::Built AnthropicProvider::build(std::string api_key, std::string base_url, ModelInfo model,
                                                  bool native, Tuning tuning) {
  if (has_control_character(api_key)) {
    return std::unexpected(ProviderError{pe::InvalidApiKey{std::string(kProviderId)}});
  }
  std::vector<connectivity::DefaultHeader> headers{
      {"x-api-key", api_key, true},
      {"anthropic-beta", std::string(kBetaFeatures)},
      {"anthropic-version", std::string(kApiVersion)},
  };
  ORVEX_LOG_DEBUG(kLogTarget, "Creating Anthropic provider model={}", model.id);
  auto client = connectivity::client(std::move(headers), native);
  if (!client) return std::unexpected(std::move(client.error()));
  while (base_url.ends_with('/')) base_url.pop_back();
  return std::make_shared<AnthropicProvider>(std::move(base_url), std::move(model), std::move(*client),
                                             std::vector<std::string>{std::move(api_key)}, std::move(tuning));
}

AnthropicProvider::Built AnthropicProvider::create(std::string api_key, ModelInfo model, Tuning tuning) {
  return build(std::move(api_key), std::string(kDefaultBaseUrl), std::move(model), false, std::move(tuning));
}

AnthropicProvider::Built AnthropicProvider::with_base_url(std::string api_key, std::string base_url, ModelInfo model,
                                                          Tuning tuning) {
  return build(std::move(api_key), std::move(base_url), std::move(model), false, std::move(tuning));
}

AnthropicProvider::Built AnthropicProvider::native(std::string api_key, std::optional<std::string> base_url,
                                                   ModelInfo model, Tuning tuning) {
  return build(std::move(api_key), std::move(base_url).value_or(std::string(kDefaultBaseUrl)), std::move(model), true,
               std::move(tuning));
}

std::expected<AnthropicRequest, ProviderError> AnthropicProvider::request(std::span<const Message> conversation,
                                                                          const GenerateOptions& options) const {
  AnthropicRequest body;
  std::expected<std::optional<std::string>, std::string> effort = options.explicit_reasoning_effort();
  if (!effort) return std::unexpected(ProviderError::internal(effort.error()));
  if (*effort == "none") {
    body.thinking = Object{{"type", "disabled"}};
  } else if (*effort) {
    body.output_config = Object{{"effort", **effort}};
  }
  body.model = model_.id;

  // The options' system prompt leads the system text: every adapter sends it, and dropping it here
  // would lose the instructions of callers that pass it there rather than as a message.
  std::optional<std::string> system_text;
  if (options.system && !options.system->empty()) system_text = *options.system;
  Array pending;
  const auto flush = [&] {
    if (pending.empty()) return;
    body.messages.push_back(wire_message("user", std::exchange(pending, {})));
  };
  for (const Message& message : repair_tool_pairing(conversation)) {
    switch (message.role) {
      case Role::System:
        flush();
        system_text = system_text ? *system_text + "\n\n" + message.text() : message.text();
        break;
      case Role::Tool:
        for (Value& block : convert::anthropic_content_blocks(message.content)) pending.push_back(std::move(block));
        break;
      case Role::User:
        flush();
        body.messages.push_back(wire_message("user", convert::anthropic_content_blocks(message.content)));
        break;
      case Role::Assistant:
        flush();
        body.messages.push_back(wire_message("assistant", convert::anthropic_content_blocks(message.content)));
        break;
    }
  }
  flush();
  if (body.messages.size() >= 3) {
    Array& content = body.messages[body.messages.size() - 2].as_object().find("content")->as_array();
    if (!content.empty() && content.back().is_object()) content.back().as_object().push_back("cache_control", ephemeral());
  }

  body.max_tokens = options.max_tokens.value_or(model_.limit.output);
  if (system_text) {
    body.system = Array{Object{{"type", "text"}, {"text", std::move(*system_text)}, {"cache_control", ephemeral()}}};
  }
  const std::optional<ClaudeVersion> version = claude_version(model_.id);
  if (model_.capabilities.temperature && !(version && at_least(*version, 4, 7))) {
    body.temperature = options.temperature;
    body.top_p = options.top_p;
  }
  if (!options.tools.empty()) body.tools = convert::anthropic_tools(options.tools);
  if (const auto choice = options.effective_tool_choice(conversation)) {
    const bool only_auto =
        version && (at_least(*version, 5, 5) || (version->family == "fable" && at_least(*version, 5, 1)));
    body.tool_choice = only_auto ? Value(Object{{"type", "auto"}}) : tool_choice_value(*choice);
  }
  return body;
}

orvex_engine::Task<std::expected<ChunkStreamPtr, ProviderError>> AnthropicProvider::generate(
    std::vector<Message> conversation, GenerateOptions options) const {
  return run_generate(std::static_pointer_cast<const AnthropicProvider>(shared_from_this()), std::move(conversation),
                      std::move(options));
}

}  // namespace orvexcode_provider::anthropic
