#include "libs/agent/provider/orvexcode-provider/codex.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "libs/agent/provider/codex-auth/auth.h"
#include "libs/agent/provider/codex-client/responses.h"
#include "libs/agent/provider/orvexcode-provider/codex_convert.h"
#include "libs/agent/provider/orvexcode-provider/codex_models.h"
#include "libs/agent/provider/orvexcode-provider/codex_stream.h"
#include "libs/agent/provider/orvexcode-provider/codex_structured_output.h"
#include "libs/agent/provider/orvexcode-provider/registry.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/hash/siphash.h"
#include "libs/platform/log/log.h"
#include "libs/platform/thread/thread.h"

namespace orvexcode_provider::codex {

namespace {

using error::ProviderError;
using orvex_codex_client::CodexClient;
using orvex_codex_client::provider::Endpoints;
namespace pe = error::provider_error;
namespace requests = orvex_codex_client::requests;

constexpr std::string_view kLogTarget = stream::kLogTarget;
constexpr std::string_view kNotAuthenticated = "Not authenticated. Run 'codex login' or set OPENAI_API_KEY.";

std::uint64_t keyed_sum(std::string_view prefix, std::string_view text) {
  constexpr unsigned char kEnd = 0xFF;
  orvex_hash::SipHasher13 hasher;
  hasher.write(prefix);
  hasher.write(&kEnd, 1);
  hasher.write(text);
  hasher.write(&kEnd, 1);
  return hasher.finish();
}

// {"require_completion": true} among the provider options; any other value leaves it off.
bool requires_completion(const GenerateOptions& options) {
  if (!options.provider_options || !options.provider_options->is_object()) return false;
  const orvex_json::Value* flag = options.provider_options->find("require_completion");
  return flag != nullptr && flag->is_bool() && flag->as_bool();
}

// The provider options' "reasoning_effort" when it is a string, else the typed effort's name.
std::optional<std::string> reasoning_effort(const GenerateOptions& options) {
  if (options.provider_options && options.provider_options->is_object()) {
    const orvex_json::Value* effort = options.provider_options->find("reasoning_effort");
    if (effort != nullptr && effort->is_string()) return effort->as_string();
  }
  if (!options.reasoning_effort) return std::nullopt;
  switch (*options.reasoning_effort) {
    case ReasoningEffort::Low: return "low";
    case ReasoningEffort::Medium: return "medium";
    case ReasoningEffort::High: return "high";
  }
  return std::nullopt;
}

orvex_engine::Task<std::expected<ChunkStreamPtr, ProviderError>> run_generate(std::shared_ptr<const CodexProvider> self,
                                                                               std::vector<Message> conversation,
                                                                               GenerateOptions options) {
  auto text = structured_output::text_config(options.provider_options);
  if (!text) co_return std::unexpected(std::move(text.error()));

  auto loaded = co_await self->auth()->load();
  if (!loaded) ORVEX_LOG_WARN(kLogTarget, "Failed to load auth: {}", loaded.error().to_string());
  const bool signed_in = co_await self->auth()->is_authenticated();
  if (!signed_in) co_return std::unexpected(ProviderError::internal(kNotAuthenticated));

  const ModelInfo& model = self->model_info();
  requests::ResponsesApiRequest request = requests::ResponsesApiRequest::text(model.id, "");
  request.input = convert::convert_messages(conversation);
  if (options.system) {
    request.instructions = *options.system;
    request.prompt_cache_key = cache_key::prompt_cache_key(*options.system);
  }
  if (!options.tools.empty()) {
    std::vector<requests::Tool> tools;
    tools.reserve(options.tools.size());
    for (const auto& definition : options.tools) tools.push_back(requests::Tool::function_with_params(definition));
    request = std::move(request).with_tools(std::move(tools));
  }
  if (options.max_tokens) request.max_output_tokens = *options.max_tokens;
  if (std::optional<std::string> effort = reasoning_effort(options)) {
    request = std::move(request).with_reasoning_effort(std::move(*effort));
  }
  if (*text) request.text_format = std::move(**text);

  ORVEX_LOG_INFO(kLogTarget, "Sending Codex Responses API request model={} tools_count={}", model.id,
                 options.tools.size());
  ORVEX_LOG_TRACE(kLogTarget, "Codex request built input_items={} instructions_len={}", request.input.size(),
                  request.instructions ? request.instructions->size() : 0);

  const orvex_codex_client::ResponsesClient responses(self->client());
  auto events = co_await responses.stream(std::move(request), requests::ResponsesOptions{});
  if (!events) co_return std::unexpected(error::map_codex_api_error(std::move(events.error())));
  co_return stream::item_stream(std::move(*events), options.cancel, requires_completion(options));
}

orvex_engine::Task<std::expected<std::optional<std::vector<ModelInfo>>, ProviderError>> run_discover(
    std::shared_ptr<const CodexProvider> self) {
  auto listed = co_await self->client().models();
  if (!listed) co_return std::unexpected(error::map_codex_api_error(std::move(listed.error())));
  std::vector<ModelInfo> models;
  models.reserve(listed->size());
  for (const auto& entry : *listed) models.push_back(discovered_model(entry));
  co_return std::optional<std::vector<ModelInfo>>(std::move(models));
}

// The API-key sign-in, on a thread and an engine of its own.
std::expected<void, ProviderError> login_with_api_key(const AuthManagerPtr& auth, std::string key) {
  std::optional<std::expected<void, ProviderError>> result;
  std::thread login = orvex_thread::start("codex-login", [&result, auth, key = std::move(key)]() mutable {
    try {
      std::optional<orvex_engine::Engine> runtime;
      try {
        runtime.emplace(1, 1);
      } catch (const std::system_error& failure) {
        result = std::unexpected(
            ProviderError::internal(fmt::format("failed to initialize Codex auth runtime: {}", failure.what())));
        return;
      }
      auto logged_in = orvex_engine::block_on(*runtime, auth->login_with_api_key(std::move(key)));
      if (!logged_in) {
        result = std::unexpected(
            ProviderError{pe::InvalidApiKey{fmt::format("openai-codex ({})", logged_in.error().to_string())}});
        return;
      }
      result.emplace();
    } catch (...) {
      result.reset();
    }
  });
  login.join();
  if (!result) return std::unexpected(ProviderError::internal("Codex API-key login thread panicked"));
  return std::move(*result);
}

}  // namespace

std::filesystem::path codex_home() {
  const std::optional<std::string_view> chosen = orvex_fs::env_text(kCodexHomeEnv.data());
  if (chosen && !chosen->empty()) return std::filesystem::path(*chosen);
  return orvex_codex_auth::default_codex_home();
}

namespace cache_key {

std::string prompt_cache_key(std::string_view system) {
  const std::uint64_t h1 = keyed_sum("orvex-a", system);
  const std::uint64_t h2 = keyed_sum("orvex-b", system);
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", h1 >> 32, (h1 >> 16) & 0xFFFF, h1 & 0xFFFF, h2 >> 48,
                     h2 & 0xFFFF'FFFF'FFFFULL);
}

}  // namespace cache_key

CodexProvider::CodexProvider(ModelInfo model, CodexClient client, AuthManagerPtr auth)
    : model_(std::move(model)), client_(std::move(client)), auth_(std::move(auth)) {}

std::shared_ptr<CodexProvider> CodexProvider::from_auth_settings(ModelInfo model, bool use_env_key, std::uint8_t mode,
                                                                 Endpoints endpoints) {
  AuthManagerPtr auth = orvex_codex_auth::manager::AuthManager::create(codex_home(), use_env_key, mode);
  return with_auth_manager(std::move(auth), std::move(model), std::move(endpoints));
}

std::shared_ptr<CodexProvider> CodexProvider::with_local_auth(ModelInfo model, Endpoints endpoints) {
  return from_auth_settings(std::move(model), false, kLocalAuthMode, std::move(endpoints));
}

CodexProvider::Built CodexProvider::with_api_key(std::string key, ModelInfo model, Endpoints endpoints) {
  std::shared_ptr<CodexProvider> adapter =
      from_auth_settings(std::move(model), false, kApiKeyMode, std::move(endpoints));
  auto logged_in = login_with_api_key(adapter->auth(), std::move(key));
  if (!logged_in) return std::unexpected(std::move(logged_in.error()));
  return adapter;
}

std::shared_ptr<CodexProvider> CodexProvider::with_auth_manager(AuthManagerPtr auth, ModelInfo model,
                                                                Endpoints endpoints) {
  CodexClient client = CodexClient::create(auth, std::move(endpoints));
  return std::make_shared<CodexProvider>(std::move(model), std::move(client), std::move(auth));
}

CodexProvider::Built CodexProvider::with_native_recovery(std::shared_ptr<const CodexProvider> adapter) {
  CodexClient fresh = CodexClient::with_provider(adapter->auth(), adapter->client().provider(),
                                                 adapter->client().endpoints());
  auto recovering = CodexClient::with_native_recovery(std::move(fresh));
  if (!recovering) return std::unexpected(error::map_codex_api_error(std::move(recovering.error())));
  return std::make_shared<CodexProvider>(adapter->model_info(), std::move(*recovering), adapter->auth());
}

orvex_engine::Task<std::expected<ChunkStreamPtr, ProviderError>> CodexProvider::generate(
    std::vector<Message> conversation, GenerateOptions options) const {
  return run_generate(std::static_pointer_cast<const CodexProvider>(shared_from_this()), std::move(conversation),
                      std::move(options));
}

bool CodexProvider::supports_credential_admission() const { return client_.transport().native_recovery(); }

orvex_engine::Task<std::expected<std::optional<std::vector<ModelInfo>>, ProviderError>>
CodexProvider::discover_models() const {
  return run_discover(std::static_pointer_cast<const CodexProvider>(shared_from_this()));
}

ModelInfo discovered_model(const models_api::openai_compat::OpenAIModel& entry) {
  std::string_view name = entry.id;
  for (const registry::ModelEntry* row : registry::get_models_for_provider(kProviderId)) {
    if (row->id == entry.id) {
      name = row->display_name;
      break;
    }
  }
  ModelInfo model = models::gpt_5_codex_model(entry.id, name);
  if (entry.context_window) {
    // A window past the 32-bit limit field is as large as the field can say.
    model.limit.context = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(*entry.context_window, std::numeric_limits<std::uint32_t>::max()));
  }
  if (entry.supports_vision) model.capabilities.input.image = *entry.supports_vision;
  return model;
}

}  // namespace orvexcode_provider::codex
