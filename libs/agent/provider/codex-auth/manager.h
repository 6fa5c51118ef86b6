// The Codex credentials of one Codex home folder for the whole process: loaded lazily from
// auth.json (or the environment), cached, kept fresh, and replaced by logins and logout.
//
// The manager is the only refresher of ChatGPT tokens (the token holders never refresh), and it
// hands out no stale token set. Refreshing is coordinated across the process and with other
// programs sharing auth.json: the ChatGPT refresh tokens rotate, so a token that two parties each
// refresh would be spent once and refused the second time. For each Codex home at most one
// refresh is in flight in the process and every caller that finds the tokens stale waits for that
// one. Before sending, the refresher reads
// auth.json again and takes newer tokens another party wrote there (then nothing is sent); after a
// successful refresh it writes the new tokens and the time into the file's own JSON (other keys
// and their order kept), unless the file changed in the meantime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "libs/agent/provider/codex-auth/error.h"
#include "libs/agent/provider/codex-auth/oauth.h"
#include "libs/agent/provider/codex-auth/storage.h"
#include "libs/agent/provider/codex-auth/token.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"

namespace orvex_codex_auth {

// The credentials in use. Copies of `Chatgpt` credentials share their token set.
struct CodexAuth {
  struct ApiKey {
    std::string key;
    // Where the key came from.
    std::uint8_t origin = 0;
    static constexpr std::uint8_t kFromEnvironment = 0;
    static constexpr std::uint8_t kFromFile = 1;
    static constexpr std::uint8_t kFromMemory = 2;
  };
  using Chatgpt = oauth::DeviceCodeAuth;

  std::variant<ApiKey, Chatgpt> value;

  const ApiKey* api_key() const { return std::get_if<ApiKey>(&value); }
  const Chatgpt* chatgpt() const { return std::get_if<Chatgpt>(&value); }

  // An API key that is not empty, or ChatGPT credentials (which always hold a token set). Never
  // waits.
  static bool is_authenticated(const CodexAuth& auth);
};

namespace manager {

inline constexpr std::string_view kLogTarget = "orvex_codex_auth::manager";

// The reason shown to the person when `error` means they must sign in again (a refresh token
// that expired, was used already or was revoked); nothing for every other error.
std::optional<std::string> reauth_reason(const error::AuthError& error);

// How many callers wait for the token refresh in flight for this Codex home (the one sending it
// not counted); 0 when none is in flight.
std::size_t refresh_waiters(const std::filesystem::path& codex_home);

// What a manager talks to besides its folder; tests replace both.
struct Options {
  std::shared_ptr<const orvex_clock::Clock> clock = std::make_shared<orvex_clock::SystemClock>();
  std::string issuer = std::string(oauth::kDefaultIssuer);
};

struct AccountInfo {
  std::optional<CodexAuth> auth;
  std::optional<std::string> pending_reauth;
  bool authenticated = false;
};

// Held through a shared handle (`create`); every operation may run from any task at once. The
// file operations run on the engine's blocking pool; the locks below are held only to copy or
// replace a value, never across a wait.
class AuthManager : public std::enable_shared_from_this<AuthManager> {
 public:
  // An empty cache and no pending reason; no file is touched.
  static std::shared_ptr<AuthManager> create(std::filesystem::path codex_home, bool use_env_key,
                                             std::uint8_t store_mode, Options options = {});

  // Reads the credentials (environment first when `use_env_key`, else auth.json) into the cache.
  orvex_engine::Task<std::expected<std::optional<CodexAuth>, error::AuthError>> load();
  // The cached credentials, loaded when the cache is empty, ChatGPT tokens refreshed when stale
  // (loaded ones too). Nothing (and a pending reason) when the sign-in must be renewed. A passing
  // refresh failure is answered as the error and leaves the cached credentials as they were, so
  // that the next call starts one new refresh.
  orvex_engine::Task<std::expected<std::optional<CodexAuth>, error::AuthError>> auth();
  // The credentials of a record; no file or network access.
  std::expected<CodexAuth, error::AuthError> auth_from_data(token::AuthDotJson data) const;

  orvex_engine::Task<std::expected<void, error::AuthError>> login_with_api_key(std::string key);
  orvex_engine::Task<std::expected<void, error::AuthError>> login_with_tokens(token::TokenData tokens);
  // Whether no auth.json remains.
  orvex_engine::Task<std::expected<bool, error::AuthError>> logout();

  // `auth()` with the pending reason; after a passing refresh failure the cached credentials,
  // still signed in, to show the account by (a request takes its tokens from `auth()` alone).
  orvex_engine::Task<AccountInfo> account_info();
  // No file or network access: false while a reason is pending or nothing is cached.
  orvex_engine::Task<bool> is_authenticated();

  const storage::AuthStorage& storage() const { return storage_; }
  std::optional<std::string> pending_reauth() const;

  AuthManager(std::filesystem::path codex_home, bool use_env_key, std::uint8_t store_mode, Options options);

 private:
  struct Cached {
    std::optional<CodexAuth> auth;
    // Counts every replacement, so that a refresh finishing late does not undo a login or logout.
    std::uint64_t generation = 0;
  };
  Cached cached() const;
  void set_cached(std::optional<CodexAuth> auth);
  void set_pending(std::optional<std::string> reason);
  CodexAuth chatgpt_auth(token::TokenData tokens, std::optional<orvex_clock::WallTime> last_refresh) const;
  bool stale(const CodexAuth::Chatgpt& auth) const;
  // Runs or joins the refresh of this home's tokens; the credentials to use afterwards.
  orvex_engine::Task<std::expected<CodexAuth, error::AuthError>> refresh(Cached seen);

  storage::AuthStorage storage_;
  bool use_env_key_;
  Options options_;
  oauth::OAuthClient client_;

  mutable std::shared_mutex cache_mu_;
  Cached cache_;
  mutable std::shared_mutex reauth_mu_;
  std::optional<std::string> pending_reauth_;
};

}  // namespace manager
}  // namespace orvex_codex_auth
