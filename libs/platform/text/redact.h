// Masking secrets in texts that leave the machine: crash reports and logs in support bundles,
// performance exports, and provider error texts that might echo a saved API key. It lives among
// the text helpers so that the provider libraries reach it too; its namespace keeps the name the
// crash reports gave it.
//
// Two passes. First every occurrence of a caller's secret (trimmed, at least 12 bytes) becomes
// "[redacted key]". Then every token (a maximal run of ASCII letters, digits, "*", "-" and "_")
// that begins with a known key prefix and goes on past it becomes that prefix in lower case
// followed by "[redacted]"; a token that is only the prefix stays.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_crash_reports::redact {

inline constexpr std::string_view kSecretMask = "[redacted key]";
inline constexpr std::string_view kTokenMask = "[redacted]";
// A secret shorter than this (white space trimmed) is ignored: masking short texts would blot out
// ordinary words.
inline constexpr std::size_t kMinSecretBytes = 12;

// One known shape of API keys and tokens: what it is and its prefix in lower case.
struct KeyShape {
  std::string_view form;
  std::string_view prefix;
};

// Checked in this order; the first prefix that fits decides, so the more specific prefixes come
// before the generic "sk-".
inline constexpr std::array<KeyShape, 9> kKeyShapes{{
    {"Anthropic API key", "sk-ant-"},
    {"OpenAI project key", "sk-proj-"},
    {"secret key, live mode", "sk-live-"},
    {"secret key, test mode", "sk-test-"},
    {"secret key", "sk-"},
    {"Slack bot token", "xoxb-"},
    {"Slack user token", "xoxp-"},
    {"GitHub personal access token (classic)", "ghp_"},
    {"GitHub fine-grained personal access token", "github_pat_"},
}};

// ASCII letters and digits, "*", "-" and "_". The star counts so that a key already partly
// starred out is still masked as a whole.
constexpr bool is_token_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '_';
}

// The text with the secrets and the key-shaped tokens masked. Never fails.
std::string redact_with(std::string_view text, std::span<const std::string_view> secrets);
std::string redact_with(std::string_view text, std::span<const std::string> secrets);

// The same with the secrets taken from the values of a map (such as the stored provider keys).
template <class Map>
  requires requires(const Map& m) {
    { m.begin()->second } -> std::convertible_to<std::string_view>;
  }
std::string redact_with(std::string_view text, const Map& secrets) {
  std::vector<std::string_view> values;
  values.reserve(secrets.size());
  for (const auto& [key, value] : secrets) values.emplace_back(value);
  return redact_with(text, std::span<const std::string_view>(values));
}

}  // namespace orvex_crash_reports::redact
