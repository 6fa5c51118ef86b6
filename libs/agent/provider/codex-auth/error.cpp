#include "libs/agent/provider/codex-auth/error.h"

#include <fmt/format.h>

#include "libs/platform/text/ascii.h"

namespace orvex_codex_auth::error {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

RefreshTokenError RefreshTokenError::from_error_code(std::string_view code, std::string_view message) {
  const std::string lower = orvex_text::ascii_lower(code);
  if (lower == "refresh_token_expired") return {refresh::Expired{}};
  if (lower == "refresh_token_reused") return {refresh::Reused{}};
  if (lower == "refresh_token_invalidated" || lower == "refresh_token_revoked") return {refresh::Revoked{}};
  return {refresh::Unknown{std::string(message)}};
}

std::string RefreshTokenError::to_string() const {
  return std::visit(
      Overloaded{
          [](const refresh::Expired&) -> std::string { return "Refresh token expired. Please log in again."; },
          [](const refresh::Reused&) -> std::string { return "Refresh token already used. Please log in again."; },
          [](const refresh::Revoked&) -> std::string { return "Refresh token revoked. Please log in again."; },
          [](const refresh::Network& e) { return "Network error: " + e.text; },
          [](const refresh::Unknown& e) { return "Unknown refresh error: " + e.text; },
      },
      value);
}

std::string AuthError::to_string() const {
  return std::visit(
      Overloaded{
          [](const auth::NotAuthenticated&) -> std::string {
            return "Not authenticated. Please run 'codex login' first.";
          },
          [](const auth::InvalidApiKey&) -> std::string { return "Invalid API key"; },
          [](const auth::TokenExpired&) -> std::string { return "Access token has expired. Please log in again."; },
          [](const auth::RefreshTokenRevoked&) -> std::string {
            return "Refresh token has been revoked. Please log in again.";
          },
          [](const auth::RefreshFailed& e) { return "Failed to refresh token: " + e.error.to_string(); },
          [](const auth::Network& e) { return "Network error: " + e.text; },
          [](const auth::Io& e) { return "IO error: " + e.error.message(); },
          [](const auth::Json& e) { return "JSON error: " + e.text; },
          [](const auth::WorkspaceMismatch& e) {
            return fmt::format("Workspace mismatch: expected {}, found {}", e.expected, e.found);
          },
          [](const auth::AuthMethodNotAllowed& e) {
            return fmt::format("Authentication method {} not allowed. Required: {}", debug_name(e.used),
                               debug_name(e.required));
          },
          [](const auth::DeviceCode& e) { return "Device code error: " + e.text; },
          [](const auth::DeviceCodeExpired&) -> std::string { return "Device code expired. Please try again."; },
          [](const auth::AuthorizationPending&) -> std::string {
            return "Authorization pending. Please complete login in browser.";
          },
          [](const auth::Keyring& e) { return "Keyring error: " + e.text; },
      },
      value);
}

}  // namespace orvex_codex_auth::error
