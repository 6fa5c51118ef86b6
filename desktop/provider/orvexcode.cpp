#include "desktop/provider/orvexcode.h"

#include <filesystem>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/provider/codex_catalog.h"
#include "desktop/settings/store.h"
#include "libs/agent/provider/orvexcode-provider/anthropic.h"
#include "libs/agent/provider/orvexcode-provider/claude_cli.h"
#include "libs/agent/provider/orvexcode-provider/codex.h"
#include "libs/agent/provider/orvexcode-provider/grok_cli.h"
#include "libs/agent/provider/orvexcode-provider/openai.h"
#include "libs/agent/provider/orvexcode-provider/openai_compatible.h"
#include "libs/agent/provider/orvexcode-provider/quillmark.h"
#include "libs/agent/provider/orvexcode-provider/registry.h"
#include "libs/agent/provider/orvexcode-provider/xai.h"
#include "libs/platform/text/white_space.h"

namespace orvex_provider::orvexcode {

namespace {

namespace op = orvexcode_provider;
using Built = std::expected<op::SharedLanguageModel, std::string>;

// The adapter, or `prefix` followed by the adapter's error text.
template <class Made>
Built started(Made made, std::string_view prefix) {
  if (!made) return std::unexpected(std::string(prefix) + made.error().to_string());
  return op::SharedLanguageModel(std::move(*made));
}

Built needs_key(std::string_view display_name) {
  return std::unexpected(std::string(display_name) + std::string(kNeedsKeySuffix));
}

// PATH and HOME of the given environment; the system's search path when it has no PATH.
op::grok_cli::ProgramLookup grok_lookup(const op::registry::EnvLookup& env) {
  op::grok_cli::ProgramLookup lookup = op::grok_cli::ProgramLookup::from_environment();
  if (std::optional<std::string> path = env("PATH")) lookup.path = std::move(*path);
  std::optional<std::string> home = env("HOME");
  lookup.home = home && !home->empty() ? std::optional<std::filesystem::path>(std::move(*home)) : std::nullopt;
  return lookup;
}

Built grok_cli_adapter(op::ModelInfo model, const Sources& sources) {
  return started(op::grok_cli::GrokCliProvider::create(std::move(model), grok_lookup(sources.env)),
                 "could not start Grok CLI: ");
}

Built codex_adapter(op::ModelInfo model, std::optional<std::string> api_key, const BuildSources& from) {
  codex_auth::CodexAuth& auth = from.codex_auth ? *from.codex_auth : codex_auth::state();
  if (auth.expired_cached()) return std::unexpected(std::string(codex_signin::kExpiredMessage));
  if (local_auth(op::codex::kProviderId, from.sources).state == LocalAuth::State::SignedIn || !api_key) {
    codex_signin::Watched::Callback on_rejected = codex_signin::mark_rejected;
    if (from.codex_auth) on_rejected = [shared = from.codex_auth] { (void)shared->rejected(); };
    return op::SharedLanguageModel(
        codex_signin::Watched::wrap(op::codex::CodexProvider::with_auth_manager(auth.manager(), std::move(model)),
                                    std::move(on_rejected)));
  }
  return started(op::codex::CodexProvider::with_api_key(std::move(*api_key), std::move(model)),
                 "could not start Codex: ");
}

}  // namespace

Built build(std::string_view provider_id, op::ModelInfo model, std::optional<std::string> api_key,
            std::optional<std::string> base_url, const BuildSources& from) {
  if (provider_id == "anthropic") {
    if (!api_key) return needs_key("Anthropic");
    return started(op::anthropic::AnthropicProvider::create(std::move(*api_key), std::move(model)),
                   "could not start Anthropic: ");
  }
  if (provider_id == "anthropic-cli") {
    return started(op::claude_cli::ClaudeCliProvider::create(std::move(model)), "could not start Claude CLI: ");
  }
  if (provider_id == "openai") {
    if (!api_key) return needs_key("OpenAI");
    return started(op::openai::OpenAIProvider::create(std::move(*api_key), std::move(model)),
                   "could not start OpenAI: ");
  }
  if (provider_id == "openai-codex") return codex_adapter(std::move(model), std::move(api_key), from);
  if (provider_id == "xai") {
    if (!api_key || local_auth(provider_id, from.sources).state == LocalAuth::State::SignedIn) {
      return grok_cli_adapter(std::move(model), from.sources);
    }
    return started(op::xai::XaiProvider::create(std::move(*api_key), std::move(model)), "could not start xAI: ");
  }
  if (provider_id == "grok-cli") return grok_cli_adapter(std::move(model), from.sources);
  if (provider_id == "quillmark") {
    if (!api_key) return needs_key("Quillmark");
    return started(op::quillmark::QuillmarkProvider::with_base_url(std::move(*api_key), std::move(model),
                                                                   quillmark_base_url(base_url)),
                   "could not start Quillmark: ");
  }
  if (provider_id == "custom") {
    // The endpoint resolved against the injected environment; the adapter resolves it again
    // unchanged.
    const std::optional<std::string> endpoint =
        op::registry::resolve_base_url(provider_id, base_url, from.sources.env);
    if (api_key && !orvex_text::trim(*api_key).empty() && endpoint) {
      if (std::optional<std::string> refused = key_refused_for(*endpoint)) return std::unexpected(std::move(*refused));
    }
    return started(op::openai_compatible::OpenAICompatibleProvider::custom_policy(endpoint, std::move(api_key),
                                                                                  std::move(model), false),
                   "could not reach that endpoint: ");
  }
  return std::unexpected(std::string(kUnknownProvider) + std::string(provider_id));
}

Built language_model_for(std::string_view provider_id, std::string_view model_id, std::optional<std::string> base_url,
                         const BuildSources& from) {
  const std::optional<ProviderProfile> found = profile(provider_id, from.sources);
  if (!found || found->id == "demo") return std::unexpected(std::string(kUnknownProvider) + std::string(provider_id));
  std::optional<std::string> key;
  if (std::optional<ResolvedKey> resolved = resolve_key(*found, from.sources)) key = std::move(resolved->key);
  std::expected<std::string, std::string> model = codex_catalog::resolve_for(provider_id, model_id);
  if (!model) return std::unexpected(std::move(model.error()));
  Built built = build(provider_id, op::registry::get_model_info(*model, provider_id), std::move(key),
                      std::move(base_url), from);
  if (!built) return std::unexpected(redact(built.error(), from.sources));
  return built;
}

std::uint32_t context_limit(orvex_host::host::Host& host, std::uint32_t fallback) {
  const std::shared_ptr<const orvex_settings::settings::Settings> settings = host.settings().get();
  const ProviderSettings& provider = settings->provider;
  if (!provider.model_id) return fallback;
  const std::uint32_t limit = op::registry::get_model_info(*provider.model_id, provider.provider_id).limit.context;
  return limit != 0 ? limit : fallback;
}

bool WmDeclarationsSlot::install(WmDeclarations declarations) {
  std::lock_guard lock(mu_);
  if (declarations_) return false;
  declarations_ = std::make_shared<const WmDeclarations>(std::move(declarations));
  return true;
}

std::string WmDeclarationsSlot::text() const {
  std::shared_ptr<const WmDeclarations> declarations;
  {
    std::lock_guard lock(mu_);
    declarations = declarations_;
  }
  // Called outside the lock: the function may take its time, and may even read the slot.
  return declarations && *declarations ? (*declarations)() : std::string();
}

WmDeclarationsSlot WM_DECLARATIONS;

bool install_wm_declarations(WmDeclarations declarations) { return WM_DECLARATIONS.install(std::move(declarations)); }

}  // namespace orvex_provider::orvexcode
