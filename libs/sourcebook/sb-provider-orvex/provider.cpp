#include "libs/sourcebook/sb-provider-orvex/provider.h"

#include <cstdint>
#include <limits>

namespace sb_provider_orvex {

namespace mapping {

namespace {

std::int64_t capped(std::uint64_t n) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(n > kMax ? kMax : n);
}

memory_llm::Role role(sb_llm::Role r) {
  switch (r) {
    case sb_llm::Role::User: return memory_llm::Role::User;
    case sb_llm::Role::Assistant: return memory_llm::Role::Assistant;
    case sb_llm::Role::Tool: return memory_llm::Role::Tool;
  }
  return memory_llm::Role::User;
}

sb_llm::Result<memory_llm::ChatMessage> message(const sb_llm::Message& m) {
  memory_llm::ChatMessage out;
  out.role = role(m.role);
  out.content = m.content;
  out.call_id = m.tool_call_id;
  out.tool_calls.reserve(m.tool_calls.size());
  for (const auto& call : m.tool_calls) {
    orvex_json::Value arguments;
    if (call.arguments.is_object()) {
      arguments = call.arguments;
    } else if (call.arguments.is_null()) {
      arguments = orvex_json::Object{};
    } else {
      return std::unexpected(sb_llm::LlmError::invalid("Tool arguments must be a JSON object"));
    }
    out.tool_calls.push_back({call.id, call.name, std::move(arguments)});
  }
  return out;
}

}  // namespace

sb_llm::Result<memory_llm::LlmRequest> request(const sb_llm::Request& request, const StageModel& stage) {
  std::vector<memory_llm::ChatMessage> messages;
  messages.reserve(request.messages.size());
  for (const auto& m : request.messages) {
    auto converted = message(m);
    if (!converted) return std::unexpected(std::move(converted.error()));
    messages.push_back(std::move(*converted));
  }
  auto out = memory_llm::LlmRequest::make(request.purpose.empty() ? "sourcebook" : "sourcebook." + request.purpose,
                                          request.system, std::move(messages), stage.model, stage.effort);
  if (request.schema) {
    out.schema_name = request.schema->name;
    out.json_schema = request.schema->value;
  }
  out.tools.reserve(request.tools.size());
  for (const auto& tool : request.tools) out.tools.push_back({tool.name, tool.description, tool.parameters});
  return out;
}

sb_llm::Reply reply(const memory_llm::LlmResponse& response) {
  sb_llm::Reply out;
  out.text = response.text;
  out.tool_calls.reserve(response.tool_calls.size());
  for (const auto& call : response.tool_calls) out.tool_calls.push_back({call.id, call.name, call.arguments});
  out.input_tokens = capped(response.usage.input_tokens);
  out.output_tokens = capped(response.usage.output_tokens);
  return out;
}

sb_llm::LlmError error(const memory_llm::LlmError& error) {
  using K = memory_llm::LlmError::Kind;
  switch (error.kind) {
    case K::Auth:
    case K::Unavailable: return sb_llm::LlmError::unavailable(error.message);
    case K::InvalidOutput:
    case K::Other: return sb_llm::LlmError::invalid(error.message);
    case K::Rejected: break;
  }
  return sb_llm::LlmError::refused(error.message, 400);
}

}  // namespace mapping

std::string OrvexSourcebookProvider::name() const { return "orvex:" + stage_.model; }

orvex_engine::Task<sb_llm::ProviderStatus> OrvexSourcebookProvider::status() {
  orvex_json::Value status = co_await llm_->status();
  sb_llm::ProviderStatus out;
  out.provider = "orvex";
  out.model = stage_.model;
  if (const std::string* error = status.string_at("error")) out.error = *error;
  const orvex_json::Value* ok = status.find("ok");
  out.ready = !(ok != nullptr && ok->is_bool() && !ok->as_bool());
  co_return out;
}

orvex_engine::Task<sb_llm::Result<sb_llm::Reply>> OrvexSourcebookProvider::complete(sb_llm::Request request,
                                                                                   sb_llm::OnText on_text) {
  auto converted = mapping::request(request, stage_);
  if (!converted) co_return std::unexpected(std::move(converted.error()));
  memory_llm::stream_observer::Sink sink = [on_text](const std::optional<std::string>& piece) {
    if (on_text && piece) (*on_text)(*piece);
  };
  auto response = co_await llm_->complete_streaming(*converted, std::move(sink));
  if (!response) co_return std::unexpected(mapping::error(response.error()));
  co_return mapping::reply(*response);
}

}  // namespace sb_provider_orvex
