#include "libs/ai/memory-provider-orvex/mapping.h"

#include <array>

#include <fmt/format.h>

#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"

namespace memory_provider_orvex::mapping {

namespace {

using memory_llm::LlmError;
using orvexcode_provider::error::ProviderError;
namespace pe = orvexcode_provider::error::provider_error;

constexpr std::array<std::string_view, std::variant_size_v<ProviderError::Variant>> kKindLabels = {
    "request_failed",   "request_not_sent",    "invalid_response", "model_not_found", "missing_api_key",
    "invalid_api_key",  "rate_limited",        "context_length_exceeded", "content_filtered",
    "stream_interrupted", "stream_cut",        "cancelled",        "json",            "invalid_url",
    "io",               "internal",            "api_error"};

constexpr std::string_view kBusy = "The orvex service is busy (rate limited). Try again in a minute.";
constexpr std::string_view kRejected = "Provider rejected the request";
constexpr std::string_view kAuth = "Provider authentication is required";
constexpr std::string_view kIncomplete = "Provider request could not complete";

LlmError transfer(const orvex_http::Error& e) {
  if (e.is_timeout()) return LlmError::unavailable("The orvex service did not answer in time. Try again.");
  if (e.is_connect()) {
    return LlmError::unavailable("Could not reach the orvex service. Check your connection and try again.");
  }
  if (e.kind == orvex_http::Error::Kind::other) {
    return LlmError::unavailable("The connection to the orvex service dropped mid-reply. Try again.");
  }
  return LlmError::unavailable("The request to the orvex service failed. Try again.");
}

LlmError status(std::uint16_t code) {
  if (code == 401 || code == 403) return LlmError::auth(std::string(kAuth));
  if (code == 402) return LlmError::rejected("You're out of credits. Top up your orvex account to keep chatting.");
  if (code == 429) return LlmError::unavailable(std::string(kBusy));
  if (code >= 400 && code <= 499) return LlmError::rejected(std::string(kRejected));
  if (code >= 500) {
    return LlmError::unavailable(
        fmt::format("The orvex service had a server error (HTTP {}). Try again shortly.", code));
  }
  return LlmError::unavailable(std::string(kIncomplete));
}

}  // namespace

memory_llm::Result<AdapterRequest> request(const memory_llm::LlmRequest& request) {
  AdapterRequest out;
  out.messages.reserve(request.messages.size());
  for (const auto& message : request.messages) {
    auto projected = memory_llm::message_projection::to_message(message);
    if (!projected) return std::unexpected(std::move(projected.error()));
    out.messages.push_back(std::move(*projected));
  }
  orvex_json::Object options;
  options.push_back("require_completion", true);
  if (!request.effort.empty()) options.push_back("reasoning_effort", request.effort);
  if (request.json_schema) {
    orvex_json::Object schema;
    schema.push_back("name", request.schema_name.value_or("response"));
    schema.push_back("strict", true);
    schema.push_back("schema", *request.json_schema);
    orvex_json::Object format;
    format.push_back("type", "json_schema");
    format.push_back("json_schema", orvex_json::Value(std::move(schema)));
    options.push_back("response_format", orvex_json::Value(std::move(format)));
  }
  out.options.system = request.system;
  for (const auto& tool : request.tools) out.options.tools.push_back({tool.name, tool.description, tool.parameters});
  using orvexcode_provider::ReasoningEffort;
  if (request.effort == "low") out.options.reasoning_effort = ReasoningEffort::Low;
  if (request.effort == "medium") out.options.reasoning_effort = ReasoningEffort::Medium;
  if (request.effort == "high") out.options.reasoning_effort = ReasoningEffort::High;
  out.options.provider_options = orvex_json::Value(std::move(options));
  return out;
}

bool carries_response_format(std::string_view provider_id) noexcept {
  return provider_id == "openai-compatible" || provider_id == "openrouter" || provider_id == "quillmark" ||
         provider_id == "openai-codex";
}

std::string schema_instruction(const orvex_json::Value& schema) {
  return "Answer with one JSON value that matches this JSON Schema: " + orvex_json::to_string(schema);
}

std::string_view kind_label(const ProviderError& error) noexcept { return kKindLabels[error.value.index()]; }

LlmError error(const ProviderError& error) {
  struct Visit {
    LlmError operator()(const pe::RequestFailed& e) const { return transfer(e.error); }
    LlmError operator()(const pe::ConnectionUnavailable& e) const { return transfer(e.error); }
    LlmError operator()(const pe::InvalidResponse&) const { return invalid(); }
    LlmError operator()(const pe::Json&) const { return invalid(); }
    LlmError operator()(const pe::ModelNotFound&) const { return LlmError::rejected(std::string(kRejected)); }
    LlmError operator()(const pe::ContextLengthExceeded&) const { return LlmError::rejected(std::string(kRejected)); }
    LlmError operator()(const pe::ContentFiltered&) const { return LlmError::rejected(std::string(kRejected)); }
    LlmError operator()(const pe::MissingApiKey&) const { return LlmError::auth(std::string(kAuth)); }
    LlmError operator()(const pe::InvalidApiKey&) const { return LlmError::auth(std::string(kAuth)); }
    LlmError operator()(const pe::RateLimited&) const { return LlmError::unavailable(std::string(kBusy)); }
    LlmError operator()(const pe::StreamInterrupted&) const { return cut(); }
    LlmError operator()(const pe::ReplyCutOff&) const { return cut(); }
    LlmError operator()(const pe::Cancelled&) const { return LlmError::unavailable("The request was cancelled"); }
    LlmError operator()(const pe::Io&) const {
      return LlmError::unavailable("The connection to the orvex service dropped. Try again.");
    }
    LlmError operator()(const pe::InvalidUrl&) const { return LlmError::unavailable(std::string(kIncomplete)); }
    LlmError operator()(const pe::Provider&) const { return LlmError::unavailable(std::string(kIncomplete)); }
    LlmError operator()(const pe::Api& e) const { return status(e.status); }

    static LlmError invalid() { return LlmError::invalid_output("Provider returned an invalid response"); }
    static LlmError cut() { return LlmError::unavailable("The reply was cut off part-way. Try again."); }
  };
  return std::visit(Visit{}, error.value);
}

LlmError logged(std::string_view stage, std::string_view model, std::string_view context, const ProviderError& e) {
  if (const auto* api = e.get<pe::Api>()) {
    ORVEX_LOG_WARN(kTarget, "{} stage={} model={} kind={} status={}", context, stage, model, kind_label(e),
                   api->status);
  } else {
    ORVEX_LOG_WARN(kTarget, "{} stage={} model={} kind={}", context, stage, model, kind_label(e));
  }
  return error(e);
}

}  // namespace memory_provider_orvex::mapping
