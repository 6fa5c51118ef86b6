#include "libs/agent/provider/orvexcode-provider/language_model.h"

#include <utility>

namespace orvexcode_provider {

namespace {

// The session clearing of the default `reset_session`; `model` keeps the adapter alive for as
// long as the task runs.
orvex_engine::Task<void> clear_session(SharedLanguageModel model) {
  co_await model->set_cli_session_id(std::nullopt);
}

orvex_engine::Task<std::expected<std::optional<std::vector<ModelInfo>>, error::ProviderError>> no_model_list() {
  co_return std::optional<std::vector<ModelInfo>>();
}

orvex_engine::Task<std::optional<std::string>> no_session_id() { co_return std::nullopt; }

orvex_engine::Task<void> drop_session_id(std::optional<std::string>) { co_return; }

}  // namespace

bool LanguageModel::supports_credential_admission() const { return false; }

std::optional<std::string> LanguageModel::native_route_identity() const { return std::nullopt; }

orvex_engine::Task<std::expected<std::optional<std::vector<ModelInfo>>, error::ProviderError>>
LanguageModel::discover_models() const {
  return no_model_list();
}

std::expected<SharedLanguageModel, error::ProviderError> LanguageModel::with_model(std::string_view) const {
  return SharedLanguageModel();
}

const models_api::inference_options::InferenceOptions* LanguageModel::declared_inference_options() const {
  return nullptr;
}

std::optional<std::string_view> LanguageModel::lowest_reasoning_effort_name() const {
  if (model_info().capabilities.reasoning) return std::string_view("low");
  return std::nullopt;
}

std::optional<ReasoningEffort> LanguageModel::lowest_reasoning_effort() const {
  if (model_info().capabilities.reasoning) return ReasoningEffort::Low;
  return std::nullopt;
}

bool LanguageModel::is_stateful() const { return false; }

orvex_engine::Task<void> LanguageModel::reset_session() const { return clear_session(shared_from_this()); }

orvex_engine::Task<std::optional<std::string>> LanguageModel::get_cli_session_id() const { return no_session_id(); }

orvex_engine::Task<void> LanguageModel::set_cli_session_id(std::optional<std::string> session_id) const {
  return drop_session_id(std::move(session_id));
}

std::optional<std::chrono::milliseconds> LanguageModel::tool_timeout() const { return std::nullopt; }

}  // namespace orvexcode_provider
