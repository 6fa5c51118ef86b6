#include "libs/agent/provider/orvexcode-provider/anthropic.h"

#include <fmt/format.h>

#include <algorithm>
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

// Why a tool part is left out of the request.
enum class Unpaired : unsigned char { kept, no_result, no_call, answered_already };

// A part of the conversation: the index of its message and its index there.
struct PartAt {
  std::size_t message;
  std::size_t part;
};

// What pairing decided: for each message, the fate of each part, and for each assistant message,
// the results that answer its calls in the order they came.
struct Pairing {
  std::vector<std::vector<Unpaired>> fates;
  std::vector<std::vector<PartAt>> answers;
};

// A tool result answers the latest earlier tool call with its id, unless an earlier result
// answered that call already; then, and when no earlier call has its id, it answers nothing. A
// call that no result answers stays unanswered.
Pairing pair_tool_parts(std::span<const Message> conversation) {
  Pairing pairing{.fates = std::vector<std::vector<Unpaired>>(conversation.size()),
                  .answers = std::vector<std::vector<PartAt>>(conversation.size())};
  struct Call {
    PartAt at;
    const std::string* id;
    bool answered = false;
  };
  std::vector<Call> calls;
  for (std::size_t index = 0; index < conversation.size(); ++index) {
    const Message& message = conversation[index];
    pairing.fates[index].assign(message.content.size(), Unpaired::kept);
    if (message.role == Role::System) continue;
    for (std::size_t part = 0; part < message.content.size(); ++part) {
      const ContentPart& content = message.content[part];
      if (message.role == Role::Assistant) {
        if (const auto* use = std::get_if<cp::ToolUse>(&content)) calls.push_back({{index, part}, &use->id});
        continue;
      }
      const auto* result = std::get_if<cp::ToolResult>(&content);
      if (result == nullptr) continue;
      const auto call = std::ranges::find_if(calls.rbegin(), calls.rend(),
                                             [&](const Call& c) { return *c.id == result->tool_use_id; });
      if (call == calls.rend()) {
        pairing.fates[index][part] = Unpaired::no_call;
      } else if (call->answered) {
        pairing.fates[index][part] = Unpaired::answered_already;
      } else {
        call->answered = true;
        pairing.answers[call->at.message].push_back({index, part});
      }
    }
  }
  for (const Call& call : calls) {
    if (!call.answered) pairing.fates[call.at.message][call.at.part] = Unpaired::no_result;
  }
  return pairing;
}

// One debug line naming the call id of a part left out.
void log_unpaired(Unpaired why, std::string_view id, std::size_t index) {
  switch (why) {
    case Unpaired::kept: return;
    case Unpaired::no_result:
      ORVEX_LOG_DEBUG(kLogTarget, "ANTHROPIC: Dropping tool_use {} of message {}: no tool_result answers it", id,
                      index);
      return;
    case Unpaired::no_call:
      ORVEX_LOG_DEBUG(kLogTarget,
                      "ANTHROPIC: Dropping tool_result for {} in message {}: no earlier tool_use has that id", id,
                      index);
      return;
    case Unpaired::answered_already:
      ORVEX_LOG_DEBUG(kLogTarget,
                      "ANTHROPIC: Dropping tool_result for {} in message {}: an earlier tool_result answered that call",
                      id, index);
      return;
  }
}

// The conversation as the service takes it: every tool call answered in the user turn right
// after its assistant message, ahead of anything else there, and every result answering a call
// of the assistant message right before it. The results of an assistant message lead the first
// user or tool message after it (system messages are not turns of their own), or, when another
// assistant message comes first, a tool message of their own right after it; a result found
// elsewhere is moved there. Unpaired calls and results are dropped, with a warning per message
// and a debug line per part; a message left empty by dropping holds a placeholder text instead,
// one left empty by moving goes.
std::vector<Message> repair_tool_pairing(std::span<const Message> conversation) {
  const Pairing pairing = pair_tool_parts(conversation);
  // By the index of a message: the assistant message whose results lead it; and whether an
  // assistant message's results get a tool message of their own.
  std::vector<std::optional<std::size_t>> leads(conversation.size());
  std::vector<bool> answered_alone(conversation.size(), false);
  for (std::size_t index = 0; index < conversation.size(); ++index) {
    if (pairing.answers[index].empty()) continue;
    std::size_t next = index + 1;
    while (next < conversation.size() && conversation[next].role == Role::System) ++next;
    if (next < conversation.size() && conversation[next].role != Role::Assistant) {
      leads[next] = index;
    } else {
      answered_alone[index] = true;
    }
  }
  const auto results_of = [&](std::size_t assistant) {
    std::vector<ContentPart> results;
    for (const PartAt& at : pairing.answers[assistant]) results.push_back(conversation[at.message].content[at.part]);
    return results;
  };

  std::vector<Message> repaired;
  repaired.reserve(conversation.size());
  for (std::size_t index = 0; index < conversation.size(); ++index) {
    const Message& message = conversation[index];
    if (message.role == Role::System) {
      repaired.push_back(message);
      continue;
    }
    const bool assistant = message.role == Role::Assistant;
    std::vector<ContentPart> keep;
    if (leads[index]) keep = results_of(*leads[index]);
    std::set<std::string> dropped;
    for (std::size_t part = 0; part < message.content.size(); ++part) {
      const ContentPart& content = message.content[part];
      const Unpaired why = pairing.fates[index][part];
      if (why != Unpaired::kept) {
        const std::string& id = assistant ? std::get<cp::ToolUse>(content).id
                                          : std::get<cp::ToolResult>(content).tool_use_id;
        log_unpaired(why, id, index);
        dropped.insert(id);
        continue;
      }
      // A paired result of a user or tool message is placed with its call.
      if (!assistant && std::holds_alternative<cp::ToolResult>(content)) continue;
      keep.push_back(content);
    }
    if (!dropped.empty()) {
      ORVEX_LOG_WARN(kLogTarget, "ANTHROPIC: Removing {} orphaned {} blocks from message {}: {}", dropped.size(),
                     assistant ? "tool_use" : "tool_result", index, id_set(dropped));
      repaired.push_back(
          replace_filtered_content(message, std::move(keep), assistant ? kToolCallsRemoved : kToolResultsRemoved));
    } else if (keep == message.content) {
      repaired.push_back(message);
    } else if (!keep.empty()) {
      repaired.push_back(Message{.role = message.role, .content = std::move(keep), .provenance = message.provenance});
    }
    if (answered_alone[index]) {
      const Message& first = conversation[pairing.answers[index].front().message];
      repaired.push_back(Message{.role = Role::Tool, .content = results_of(index), .provenance = first.provenance});
    }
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
