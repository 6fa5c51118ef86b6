// The adapter for the provider "openai-codex": models reached through the Responses API with a
// ChatGPT sign-in (tokens kept by the Codex auth manager in the Codex home folder) or an OpenAI
// API key. The adapter holds its model, a Responses client and the auth manager that client
// uses; everything that changes (credentials, refreshes) lives in the shared manager. Nothing is
// retried: every error is returned once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/agent/provider/codex-auth/manager.h"
#include "libs/agent/provider/codex-client/client.h"
#include "libs/agent/provider/orvexcode-provider/language_model.h"

namespace orvexcode_provider::codex {

inline constexpr std::string_view kProviderId = "openai-codex";
// The variable that names the Codex home folder of the desktop's sign-in.
inline constexpr std::string_view kCodexHomeEnv = "VAVOVEZ_ER_CODEX_HOME";
// The auth manager's mode of each way in.
inline constexpr std::uint8_t kLocalAuthMode = 1;
inline constexpr std::uint8_t kApiKeyMode = 2;

// The Codex home folder every sign-in of the desktop uses: $VAVOVEZ_ER_CODEX_HOME when it is set
// and not empty, else `orvex_codex_auth::default_codex_home`.
std::filesystem::path codex_home();

namespace cache_key {
// The request's cache key for a system text: two SipHash-1-3 sums (all-zero key) of
// "orvex-a" and "orvex-b", each followed by the text, every string ending in a 0xFF byte, written
// as 36 lowercase hexadecimal characters in UUID shape. Stable across runs and processes.
std::string prompt_cache_key(std::string_view system);
}  // namespace cache_key

using AuthManagerPtr = std::shared_ptr<orvex_codex_auth::manager::AuthManager>;

class CodexProvider final : public LanguageModel {
 public:
  using Built = std::expected<std::shared_ptr<CodexProvider>, error::ProviderError>;

  // A manager on `codex_home()` with the two settings, and a client for the OpenAI API over it.
  // `endpoints` replaces the real hosts (tests). Never fails.
  static std::shared_ptr<CodexProvider> from_auth_settings(ModelInfo model, bool use_env_key, std::uint8_t mode,
                                                           orvex_codex_client::provider::Endpoints endpoints = {});
  // The ChatGPT sign-in: succeeds even when no one is signed in (`generate` says so later).
  static std::shared_ptr<CodexProvider> with_local_auth(ModelInfo model,
                                                        orvex_codex_client::provider::Endpoints endpoints = {});
  // Signs in with `key` (byte for byte) on a thread of its own and waits for it; a refused key is
  // `InvalidApiKey` "openai-codex (<why>)".
  static Built with_api_key(std::string key, ModelInfo model, orvex_codex_client::provider::Endpoints endpoints = {});
  // Over a manager the caller already holds. Never fails.
  static std::shared_ptr<CodexProvider> with_auth_manager(AuthManagerPtr auth, ModelInfo model,
                                                          orvex_codex_client::provider::Endpoints endpoints = {});
  // The adapter with a client whose transport recovers native requests; model and manager kept.
  static Built with_native_recovery(std::shared_ptr<const CodexProvider> adapter);

  // The options' "response_format" is checked first; then the sign-in; then one streamed call.
  orvex_engine::Task<std::expected<ChunkStreamPtr, error::ProviderError>> generate(
      std::vector<Message> conversation, GenerateOptions options) const override;
  const ModelInfo& model_info() const override { return model_; }
  std::string_view provider_id() const override { return kProviderId; }
  // True when the client recovers native requests.
  bool supports_credential_admission() const override;
  // The models the signed-in account may use, as Codex model records.
  orvex_engine::Task<std::expected<std::optional<std::vector<ModelInfo>>, error::ProviderError>> discover_models()
      const override;

  const orvex_codex_client::CodexClient& client() const noexcept { return client_; }
  const AuthManagerPtr& auth() const noexcept { return auth_; }

  // Made only through the constructors above (with std::make_shared).
  CodexProvider(ModelInfo model, orvex_codex_client::CodexClient client, AuthManagerPtr auth);

 private:
  ModelInfo model_;
  orvex_codex_client::CodexClient client_;
  AuthManagerPtr auth_;
};

// A discovered catalogue entry as a Codex model record: the built-in display name of a known id
// (else the id), the entry's context window and image input when it gives them.
ModelInfo discovered_model(const models_api::openai_compat::OpenAIModel& entry);

}  // namespace orvexcode_provider::codex
