#include "libs/agent/provider/codex-auth/auth.h"

#include "libs/platform/fs/profile.h"
#include "libs/platform/text/white_space.h"

namespace orvex_codex_auth {

std::string_view debug_name(AuthMode mode) {
  switch (mode) {
    case AuthMode::ApiKey: return "ApiKey";
    case AuthMode::Chatgpt: return "Chatgpt";
    case AuthMode::ChatgptAuthTokens: return "ChatgptAuthTokens";
  }
  return "Unknown";
}

std::optional<std::string> read_api_key_from_env() {
  for (const char* name : {"CODEX_API_KEY", "OPENAI_API_KEY"}) {
    const std::optional<std::string_view> value = orvex_fs::env_text(name);
    if (!value) continue;
    const std::string_view key = orvex_text::trim(*value);
    if (!key.empty()) return std::string(key);
  }
  return std::nullopt;
}

std::filesystem::path default_codex_home() {
  const std::optional<std::string_view> home = orvex_fs::env_text("HOME");
  const std::filesystem::path base = home && !home->empty() ? std::filesystem::path(*home) : ".";
  return base / ".codex";
}

}  // namespace orvex_codex_auth
