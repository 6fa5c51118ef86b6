// The error values of the ChatGPT sign-in: AuthError and the refresh failures inside it, with
// their display texts.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "libs/agent/provider/codex-auth/auth.h"

namespace orvex_codex_auth::error {

namespace refresh {
struct Expired {
  friend bool operator==(const Expired&, const Expired&) = default;
};
struct Reused {
  friend bool operator==(const Reused&, const Reused&) = default;
};
struct Revoked {
  friend bool operator==(const Revoked&, const Revoked&) = default;
};
// The body of a refused refresh that does not read as an OAuth error.
struct Network {
  std::string text;
  friend bool operator==(const Network&, const Network&) = default;
};
// The server's error description of a code this client does not know.
struct Unknown {
  std::string text;
  friend bool operator==(const Unknown&, const Unknown&) = default;
};
}  // namespace refresh

struct RefreshTokenError {
  using Variant = std::variant<refresh::Expired, refresh::Reused, refresh::Revoked, refresh::Network, refresh::Unknown>;
  Variant value;

  // The error of an OAuth error code, compared without regard to ASCII case; an unknown code
  // keeps the message.
  static RefreshTokenError from_error_code(std::string_view code, std::string_view message);

  std::string to_string() const;
  friend bool operator==(const RefreshTokenError&, const RefreshTokenError&) = default;
};

namespace auth {
struct NotAuthenticated {};
struct InvalidApiKey {};
struct TokenExpired {};
struct RefreshTokenRevoked {};
struct RefreshFailed {
  RefreshTokenError error;
};
// The HTTP client's error text.
struct Network {
  std::string text;
};
struct Io {
  std::error_code error;
};
// The JSON reader's or writer's error text.
struct Json {
  std::string text;
};
struct WorkspaceMismatch {
  std::string expected;
  std::string found;
};
struct AuthMethodNotAllowed {
  AuthMode used;
  AuthMode required;
};
struct DeviceCode {
  std::string text;
};
struct DeviceCodeExpired {};
struct AuthorizationPending {};
struct Keyring {
  std::string text;
};
}  // namespace auth

struct AuthError {
  using Variant =
      std::variant<auth::NotAuthenticated, auth::InvalidApiKey, auth::TokenExpired, auth::RefreshTokenRevoked,
                   auth::RefreshFailed, auth::Network, auth::Io, auth::Json, auth::WorkspaceMismatch,
                   auth::AuthMethodNotAllowed, auth::DeviceCode, auth::DeviceCodeExpired, auth::AuthorizationPending,
                   auth::Keyring>;
  Variant value;

  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
  std::string to_string() const;
};

}  // namespace orvex_codex_auth::error
