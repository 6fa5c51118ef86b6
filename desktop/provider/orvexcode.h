// Picking and building the language-model adapter for a provider id (`build`), the same for
// other users of plain language models (`language_model_for`), the context window of the main
// model (`context_limit`) and the slot through which the desktop supplies the `wm` API
// declarations (`install_wm_declarations`).
//
// `build` may block (finding a command-line program, signing a Codex API key in): callers run
// it where blocking is allowed.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/provider/chatgpt_signin.h"
#include "desktop/provider/profiles.h"
#include "libs/agent/provider/orvexcode-provider/language_model.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_provider::orvexcode {

inline constexpr std::string_view kNeedsKeySuffix =
    " needs an API key. Add one in Settings, or pick a provider that signs in with a subscription.";
inline constexpr std::string_view kUnknownProvider = "this workbench does not know the provider ";

// What building reads of the world besides its arguments.
struct BuildSources {
  // Environment (PATH, HOME, ORVEX_CUSTOM_BASE_URL, key variables), saved keys, sign-in flags.
  Sources sources{};
  // The ChatGPT sign-in whose expiry note counts and which a refused sign-in is marked on; null:
  // the process-wide one (`codex_auth::state`).
  std::shared_ptr<codex_auth::CodexAuth> codex_auth{};
};

// The adapter for `provider_id` (compared exactly) and `model`, or the error text. `base_url` is
// the settings' address for that provider (`base_url_for`), used only by "custom" (its endpoint)
// and "quillmark" (the service's root, `quillmark_base_url`).
std::expected<orvexcode_provider::SharedLanguageModel, std::string> build(std::string_view provider_id,
                                                                          orvexcode_provider::ModelInfo model,
                                                                          std::optional<std::string> api_key,
                                                                          std::optional<std::string> base_url,
                                                                          const BuildSources& from = {});

// The adapter of a profiled provider with its resolved key, for users of plain language models;
// errors masked against the saved keys.
std::expected<orvexcode_provider::SharedLanguageModel, std::string> language_model_for(
    std::string_view provider_id, std::string_view model_id, std::optional<std::string> base_url,
    const BuildSources& from = {});

// The context window of the model the settings name, when the catalogue knows one; else
// `fallback`.
std::uint32_t context_limit(orvex_host::host::Host& host, std::uint32_t fallback);

// A function answering the `wm` API declarations as TypeScript text.
using WmDeclarations = std::function<std::string()>;

// A set-once slot: the first function installed stays.
class WmDeclarationsSlot {
 public:
  // True when this call installed `declarations`; false when one was there already.
  bool install(WmDeclarations declarations);
  // The installed function's text; empty when none is installed.
  std::string text() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const WmDeclarations> declarations_;
};

// The process's slot, empty when the process starts and never cleared.
extern WmDeclarationsSlot WM_DECLARATIONS;

// `install` on the process's slot.
bool install_wm_declarations(WmDeclarations declarations);

}  // namespace orvex_provider::orvexcode
