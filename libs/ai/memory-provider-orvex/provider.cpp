#include "libs/ai/memory-provider-orvex/provider.h"

#include <chrono>
#include <limits>

#include "libs/agent/provider/codex-auth/manager.h"
#include "libs/agent/provider/orvexcode-provider/anthropic.h"
#include "libs/agent/provider/orvexcode-provider/codex.h"
#include "libs/agent/provider/orvexcode-provider/google.h"
#include "libs/agent/provider/orvexcode-provider/openai.h"
#include "libs/agent/provider/orvexcode-provider/openai_compatible.h"
#include "libs/agent/provider/orvexcode-provider/openrouter.h"
#include "libs/agent/provider/orvexcode-provider/quillmark.h"
#include "libs/agent/provider/orvexcode-provider/registry.h"
#include "libs/agent/provider/orvexcode-provider/xai.h"
#include "libs/ai/memory-domain/text.h"
#include "libs/ai/memory-provider-orvex/mapping.h"
#include "libs/platform/json/read.h"
#include "libs/platform/log/log.h"
#include "libs/platform/span/span.h"

namespace memory_provider_orvex {

namespace {

using memory_llm::LlmError;
using memory_llm::LlmRequest;
using memory_llm::LlmResponse;
using memory_llm::Result;
using memory_llm::stream_observer::StreamObserver;
using orvexcode_provider::SharedLanguageModel;
using orvexcode_provider::error::ProviderError;
using orvexcode_message::stream::FinishReason;
namespace chunk = orvexcode_message::stream::stream_chunk;

constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();

std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a > kTop - b ? kTop : a + b; }

std::string_view finish_name(FinishReason reason) {
  switch (reason) {
    case FinishReason::EndTurn: return "EndTurn";
    case FinishReason::Stop: return "Stop";
    case FinishReason::MaxTokens: return "MaxTokens";
    case FinishReason::ToolUse: return "ToolUse";
    case FinishReason::ContentFilter: return "ContentFilter";
    case FinishReason::Other: return "Other";
  }
  return "Other";
}

std::uint64_t whole_ms(std::chrono::steady_clock::duration elapsed) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return ms <= 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// An unknown identifier, and a Codex sign-in that cannot be made.
ProviderError invalid_configuration() { return ProviderError::internal("invalid provider configuration"); }

bool is_codex(std::string_view id) { return id == "codex" || id == "chatgpt" || id == "openai-codex"; }

template <class Built>
Result<SharedLanguageModel> shared(Built built) {
  if (!built) return std::unexpected(mapping::error(built.error()));
  return SharedLanguageModel(std::move(*built));
}

bool binding_absent(const AccountBinding& b) { return b.provider.empty() && b.account_ref.empty(); }

std::optional<AccountBinding> attempt_binding(const orvexcode_message::attempt_record::CapturedAttempt& captured) {
  if (binding_absent(captured.attempt.binding)) return std::nullopt;
  return captured.attempt.binding;
}

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// The checks of a captured attempt against the request and the chosen model.
Result<void> check_captured(const orvexcode_message::attempt_record::CapturedAttempt& captured,
                            const std::optional<AccountBinding>& binding, const LlmRequest& request,
                            const orvexcode_provider::LanguageModel& model) {
  if (auto valid = captured.validate_scope(); !valid) return std::unexpected(LlmError::rejected(valid.error()));
  const auto& authority = captured.scope.authority;
  const bool same = captured.attempt.phase == orvexcode_message::attempt_record::Phase::Running &&
                    attempt_binding(captured) == binding && captured.attempt.model == request.model &&
                    authority.model == request.model && model.model_info().id == request.model &&
                    model.provider_id() == authority.provider && model.native_route_identity() == authority.route &&
                    model.supports_credential_admission();
  if (!same) return std::unexpected(LlmError::rejected("Resolved native authority does not match captured execution"));
  return {};
}

// Reads the stream into one response. The model, the request and the observer outlive it.
orvex_engine::Task<Result<LlmResponse>> run_stream(SharedLanguageModel model, mapping::AdapterRequest mapped,
                                                   const LlmRequest& request, StreamObserver& observer,
                                                   std::chrono::steady_clock::time_point started) {
  auto generated = co_await model->generate(std::move(mapped.messages), std::move(mapped.options));
  if (!generated) {
    co_return std::unexpected(mapping::logged(request.stage, request.model, "provider request failed", generated.error()));
  }
  orvexcode_provider::ChunkStreamPtr stream = std::move(*generated);
  LlmResponse response;
  response.model = model->model_info().id;
  Tally tally;
  bool finished = false;
  const bool checks = observer.checks();
  while (true) {
    auto item = co_await stream->next();
    if (!item) break;
    if (checks) {
      if (auto ok = co_await observer.checkpoint(); !ok) co_return std::unexpected(std::move(ok.error()));
    }
    if (!*item) {
      co_return std::unexpected(mapping::logged(request.stage, request.model, "provider stream error", item->error()));
    }
    ++tally.chunks;
    auto& value = **item;
    if (auto* text = std::get_if<chunk::TextDelta>(&value)) {
      tally.text_chars = add(tally.text_chars, memory_domain::text::char_len(text->delta));
      // Kept before it is observed; a refusal of the observer drops the whole answer anyway.
      response.text += text->delta;
      if (auto ok = co_await observer.observe(std::move(text->delta)); !ok) {
        co_return std::unexpected(std::move(ok.error()));
      }
    } else if (auto* reasoning = std::get_if<chunk::ReasoningDelta>(&value)) {
      tally.reasoning_chars = add(tally.reasoning_chars, memory_domain::text::char_len(reasoning->delta));
    } else if (auto* call = std::get_if<chunk::ToolCall>(&value)) {
      auto arguments = orvex_json::read(call->arguments);
      if (!arguments || !arguments->is_object()) {
        co_return std::unexpected(LlmError::invalid_output("Tool arguments must be a JSON object"));
      }
      response.tool_calls.push_back({call->id, call->name, std::move(*arguments)});
    } else if (auto* finish = std::get_if<chunk::Finish>(&value)) {
      tally.finish = std::string(finish_name(finish->reason));
      if (finish->reason == FinishReason::ContentFilter) {
        co_return std::unexpected(LlmError::rejected("Model output was filtered"));
      }
      if (finish->reason == FinishReason::MaxTokens) {
        co_return std::unexpected(LlmError::invalid_output("Model output exceeded its token limit"));
      }
      response.completion = memory_llm::CompletionEvidence{std::string(model->provider_id()), finish->reason};
      response.usage += memory_llm::Usage{finish->usage.input_tokens, finish->usage.output_tokens,
                                          finish->usage.reasoning_tokens};
      finished = true;
    } else if (std::holds_alternative<chunk::StreamError>(value)) {
      co_return std::unexpected(LlmError::unavailable("Provider stream failed"));
    }
  }
  tally.report(request, response);
  if (!finished) co_return std::unexpected(LlmError::unavailable("Provider stream ended before completion"));
  if (tally.text_chars == 0 && tally.reasoning_chars > 0 && response.tool_calls.empty()) {
    co_return std::unexpected(LlmError::invalid_output("The model spent its whole reply thinking and wrote no answer"));
  }
  if (auto ok = co_await observer.checkpoint(); !ok) co_return std::unexpected(std::move(ok.error()));
  response.latency_ms = whole_ms(std::chrono::steady_clock::now() - started);
  co_return response;
}

orvex_engine::Task<Result<SharedLanguageModel>> codex_model(Connection connection,
                                                            orvexcode_message::model::ModelInfo info) {
  if (!connection.codex_home) co_return std::unexpected(mapping::error(invalid_configuration()));
  auto manager = orvex_codex_auth::manager::AuthManager::create(*connection.codex_home, false, 0);
  if (connection.api_key) {
    auto signed_in = co_await manager->login_with_api_key(*connection.api_key);
    if (!signed_in) co_return std::unexpected(mapping::error(invalid_configuration()));
  }
  orvex_codex_client::provider::Endpoints endpoints;
  if (!connection.base_url.empty()) endpoints = {.chatgpt_origin = connection.base_url, .api_origin = connection.base_url};
  auto adapter = orvexcode_provider::codex::CodexProvider::with_auth_manager(std::move(manager), std::move(info),
                                                                            std::move(endpoints));
  auto recovering = orvexcode_provider::codex::CodexProvider::with_native_recovery(std::move(adapter));
  if (!recovering) co_return std::unexpected(mapping::error(invalid_configuration()));
  co_return SharedLanguageModel(std::move(*recovering));
}

Result<SharedLanguageModel> built_model(const Connection& c, orvexcode_message::model::ModelInfo info) {
  namespace op = orvexcode_provider;
  const std::string key = c.api_key.value_or("");
  const std::optional<std::string> base = c.base_url.empty() ? std::nullopt : std::optional<std::string>(c.base_url);
  const std::string& id = c.provider;
  if (id == "openai") return shared(op::openai::OpenAIProvider::native(key, base, std::move(info)));
  if (id == "anthropic") return shared(op::anthropic::AnthropicProvider::native(key, base, std::move(info)));
  if (id == "google" || id == "gemini") return shared(op::google::GoogleProvider::native(key, std::move(info)));
  if ((id == "xai" || id == "openrouter") && base) {
    return shared(op::openai_compatible::OpenAICompatibleProvider::native(*base, c.api_key, std::move(info)));
  }
  if (id == "xai") return shared(op::xai::XaiProvider::create(key, std::move(info)));
  if (id == "openrouter") return shared(op::openrouter::OpenRouterProvider::create(key, std::move(info)));
  if (id == "custom" || id == "ollama" || id == "openai-compatible") {
    // An identifier the registry gives no endpoint of its own ("ollama") keeps the given address.
    const auto resolved = op::registry::resolve_base_url(id, base);
    const std::optional<std::string> endpoint = resolved ? resolved : base;
    return shared(op::openai_compatible::OpenAICompatibleProvider::native(endpoint, c.api_key, std::move(info)));
  }
  if (id == "orvex" || id == "quillmark") {
    std::optional<std::string> trimmed = base;
    if (trimmed) {
      while (trimmed->ends_with('/')) trimmed->pop_back();
    }
    return shared(op::quillmark::QuillmarkProvider::native(key, std::move(info), trimmed));
  }
  return std::unexpected(mapping::error(invalid_configuration()));
}

}  // namespace

void Tally::report(const LlmRequest& request, const LlmResponse& response) const {
  const std::string_view finished = finish ? std::string_view(*finish) : std::string_view("none");
  orvex_span::record_current("llm.reasoning_chars", reasoning_chars);
  orvex_span::record_current("llm.finish", finished);
  const std::string_view schema = request.schema_name ? std::string_view(*request.schema_name) : std::string_view();
  if (text_chars != 0 || !response.tool_calls.empty()) {
    ORVEX_LOG_DEBUG(kTarget,
                    "model reply streamed stage={} model={} schema={} finish={} chunks={} text_chars={} "
                    "reasoning_chars={} tool_calls={}",
                    request.stage, request.model, schema, finished, chunks, text_chars, reasoning_chars,
                    response.tool_calls.size());
  } else {
    ORVEX_LOG_WARN(kTarget,
                   "model reply has no text and no tool calls stage={} model={} effort={} schema={} finish={} "
                   "chunks={} reasoning_chars={} output_tokens={} reasoning_tokens={}",
                   request.stage, request.model, request.effort, schema, finished, chunks, reasoning_chars,
                   response.usage.output_tokens, response.usage.reasoning_tokens);
  }
}

orvex_engine::Task<Result<SharedLanguageModel>> OrvexProvider::model(std::string requested) const {
  if (parts_.model) {
    if (requested.empty() || requested == parts_.model->model_info().id) co_return parts_.model;
    auto switched = parts_.model->with_model(requested);
    if (!switched) co_return std::unexpected(mapping::error(switched.error()));
    if (!*switched) co_return std::unexpected(LlmError::rejected("Model is unavailable on this connection"));
    co_return std::move(*switched);
  }
  if (!parts_.connection) co_return std::unexpected(LlmError::unavailable("Provider is not configured"));
  const Connection& connection = *parts_.connection;
  auto info = orvexcode_provider::registry::get_model_info(requested, connection.provider);
  if (is_codex(connection.provider)) co_return co_await codex_model(connection, std::move(info));
  co_return built_model(connection, std::move(info));
}

orvex_engine::Task<Result<LlmResponse>> OrvexProvider::complete(const LlmRequest& request) {
  co_return co_await complete_streaming(request, nullptr);
}

orvex_engine::Task<Result<LlmResponse>> OrvexProvider::complete_streaming_checked(const LlmRequest& request,
                                                                                  StreamObserver& observer) {
  if (auto ok = co_await observer.checkpoint(); !ok) co_return std::unexpected(std::move(ok.error()));
  if (parts_.authority) {
    // The memory and account the call runs for: the captured attempt's, else the binding's scope.
    auto captured = observer.captured_attempt();
    std::string memory_id;
    std::optional<AccountBinding> account;
    if (captured) {
      if (auto valid = captured->validate_scope(); !valid) co_return std::unexpected(LlmError::rejected(valid.error()));
      if (parts_.scope &&
          (captured->scope.memory_id != parts_.scope->memory_id || attempt_binding(*captured) != parts_.scope->account)) {
        co_return std::unexpected(LlmError::rejected("Execution belongs to another memory/account"));
      }
      memory_id = captured->scope.memory_id;
      account = attempt_binding(*captured);
    } else {
      if (!parts_.scope) co_return std::unexpected(LlmError::rejected("Memory authority is required"));
      memory_id = parts_.scope->memory_id;
      account = parts_.scope->account;
    }
    if (blank(memory_id) || !account || blank(account->provider) || blank(account->account_ref)) {
      co_return std::unexpected(LlmError::rejected("Memory has no valid account binding"));
    }
    auto resolved = co_await parts_.authority->resolve(*account, request.model);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    if (auto ok = co_await observer.checkpoint(); !ok) co_return std::unexpected(std::move(ok.error()));
    auto bound = OrvexProvider::create(Parts{.binding = std::move(account), .model = std::move(*resolved)});
    co_return co_await bound->complete_streaming_checked(request, observer);
  }

  const auto started = std::chrono::steady_clock::now();
  auto mapped = mapping::request(request);
  if (!mapped) co_return std::unexpected(std::move(mapped.error()));
  auto chosen = co_await model(request.model);
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));
  SharedLanguageModel adapter = std::move(*chosen);
  if (request.json_schema && !mapping::carries_response_format(adapter->provider_id())) {
    std::string system = mapped->options.system.value_or("");
    if (!system.empty()) system += "\n\n";
    system += mapping::schema_instruction(*request.json_schema);
    mapped->options.system = std::move(system);
  }
  if (auto ok = co_await observer.checkpoint(); !ok) co_return std::unexpected(std::move(ok.error()));
  auto captured = observer.captured_attempt();
  if (!captured) co_return co_await run_stream(std::move(adapter), std::move(*mapped), request, observer, started);
  if (auto checked = check_captured(*captured, parts_.binding, request, *adapter); !checked) {
    co_return std::unexpected(std::move(checked.error()));
  }
  auto admission = observer.request_admission();
  if (!admission) co_return std::unexpected(LlmError::rejected("Captured execution requires actual credential admission"));
  auto stream = run_stream(std::move(adapter), std::move(*mapped), request, observer, started);
  co_return co_await orvex_request_phases::admission::scope(std::move(admission), std::move(stream));
}

orvex_engine::Task<orvex_json::Value> OrvexProvider::status() {
  orvex_json::Object out;
  if (parts_.model) {
    out.push_back("provider", std::string(parts_.model->provider_id()));
  } else if (parts_.connection) {
    out.push_back("provider", parts_.connection->provider);
  }
  out.push_back("ok", true);
  co_return orvex_json::Value(std::move(out));
}

}  // namespace memory_provider_orvex
