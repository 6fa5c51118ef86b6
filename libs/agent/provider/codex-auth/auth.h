// The sign-in kind recorded in the credentials file, the API key from the environment and the
// Codex home folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "libs/platform/json/record.h"

namespace orvex_codex_auth {

enum class AuthMode : std::uint8_t { ApiKey, Chatgpt, ChatgptAuthTokens };

inline auto json_words(std::type_identity<AuthMode>) {
  return orvex_json::words<AuthMode>({{AuthMode::ApiKey, "api_key"},
                                      {AuthMode::Chatgpt, "chatgpt"},
                                      {AuthMode::ChatgptAuthTokens, "chatgpt_auth_tokens"}});
}

// The mode's name as the code spells it ("ApiKey"), which error texts show.
std::string_view debug_name(AuthMode mode);

// "CODEX_API_KEY", else "OPENAI_API_KEY", trimmed of white space; a variable that is unset, not
// valid UTF-8 or blank counts as absent.
std::optional<std::string> read_api_key_from_env();

// The user's home folder joined with ".codex" ("./.codex" without a usable HOME). No override is
// read here: callers that allow one choose the folder themselves.
std::filesystem::path default_codex_home();

}  // namespace orvex_codex_auth
