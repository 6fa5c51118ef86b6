#include "libs/agent/provider/codex-auth/manager.h"

#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"

namespace orvex_codex_auth {

bool CodexAuth::is_authenticated(const CodexAuth& auth) {
  if (const ApiKey* key = auth.api_key()) return !key->key.empty();
  // A token holder is only ever made with a token set and nothing takes it away again.
  return true;
}

namespace manager {
namespace {

using error::AuthError;
using orvex_clock::WallTime;
using orvex_engine::Task;
using token::AuthDotJson;
using token::TokenData;

WallTime wall_time(const token::Stamp& stamp) {
  return std::chrono::time_point_cast<WallTime::duration>(stamp.utc) + std::chrono::nanoseconds(stamp.nanos);
}

std::optional<WallTime> wall_time(const std::optional<token::Stamp>& stamp) {
  if (!stamp) return std::nullopt;
  return wall_time(*stamp);
}

bool stale_at(const std::optional<WallTime>& last_refresh, const orvex_clock::Clock& clock) {
  return last_refresh && *last_refresh < clock.now() - oauth::kRefreshAge;
}

// A token set and the time of its last refresh, as a refresh (or the file) left them.
struct Fresh {
  TokenData tokens;
  std::optional<WallTime> last_refresh;
};
using Outcome = std::expected<Fresh, AuthError>;

// The refreshes in flight in this process, one per Codex home (its canonical path), each with the
// callers waiting for its outcome. An entry exists exactly while its refresh runs.
struct Flights {
  std::mutex mu;
  std::map<std::string, std::vector<orvex_engine::OneShotSender<Outcome>>> waiting;
};

Flights& flights() {
  static Flights* const all = new Flights();
  return *all;
}

// Ends a flight when the refresh is over, however it ends: the entry goes, and the waiters get the
// outcome (or, when the refresh ended without one, see their wait closed).
class FlightEnd {
 public:
  explicit FlightEnd(std::string key) : key_(std::move(key)) {}
  FlightEnd(const FlightEnd&) = delete;
  FlightEnd& operator=(const FlightEnd&) = delete;
  ~FlightEnd() { take(); }

  void finish(const Outcome& outcome) {
    for (auto& waiter : take()) waiter.send(outcome);
  }

 private:
  std::vector<orvex_engine::OneShotSender<Outcome>> take() {
    Flights& all = flights();
    std::lock_guard lock(all.mu);
    auto node = all.waiting.extract(key_);
    if (node.empty()) return {};
    return std::move(node.mapped());
  }
  std::string key_;
};

// The home folder as the flights know it: the same folder under two spellings is one key.
std::string flight_key(const std::filesystem::path& home) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(home, ec);
  if (ec) canonical = std::filesystem::absolute(home, ec);
  if (ec) canonical = home;
  return canonical.lexically_normal().string();
}

// auth.json as it stood when read: its text (to notice a later change), its JSON value (to write
// back with other keys kept) and the record in it. All absent when there is no readable file.
struct FileState {
  std::optional<std::string> text;
  std::optional<orvex_json::Value> value;
  std::optional<AuthDotJson> record;
};

FileState read_file_state(const storage::AuthStorage& storage) {
  FileState state;
  if (storage.store_mode == storage::AuthStorage::kMemoryOnly) return state;
  auto text = orvex_fs::read_file(storage.auth_file());
  if (!text) return state;
  state.text = std::move(*text);
  auto value = orvex_json::read(*state.text);
  if (!value) return state;
  if (auto record = orvex_json::from_value<AuthDotJson>(*value)) state.record = std::move(*record);
  state.value = std::move(*value);
  return state;
}

// Writes the refreshed tokens and time into the JSON value read before the refresh, when the file
// still holds exactly what was read then. The comparison and the write are made under the file's
// lock, so that another process refreshing the same home cannot slip its tokens in between and
// have them overwritten.
void write_back(const storage::AuthStorage& storage, const FileState& before, const Fresh& fresh) {
  if (!before.text || !before.value || !before.value->is_object() || !fresh.last_refresh) return;
  orvex_json::Value value = *before.value;
  value.as_object().set("tokens", orvex_json::to_value(fresh.tokens));
  value.as_object().set("last_refresh", orvex_json::to_value(token::Stamp::at(*fresh.last_refresh)));
  const std::string text = orvex_json::to_pretty_string(value);
  bool changed = false;
  auto written = orvex_fs::update_locked(storage.auth_file(), orvex_fs::ExistingFolder::keep,
                                         [&](const std::optional<std::string>& now) {
                                           orvex_fs::Rewrite rewrite;
                                           changed = !now || *now != *before.text;
                                           if (!changed) rewrite.bytes = text;
                                           return rewrite;
                                         });
  if (!written) {
    ORVEX_LOG_WARN(kLogTarget, "Could not save the refreshed tokens to auth.json: {}", written.error().error.message());
  } else if (changed) {
    ORVEX_LOG_DEBUG(kLogTarget, "auth.json changed during the token refresh; leaving it as it is");
  }
}

// The refresh itself, run by the one caller that leads a flight: tokens another party saved since
// they were loaded are taken as they are; otherwise the newest refresh token is spent and the
// answer saved.
Task<Outcome> run_refresh(storage::AuthStorage storage, oauth::OAuthClient client, std::string issuer,
                          std::shared_ptr<const orvex_clock::Clock> clock, Fresh seen) {
  FileState before = co_await orvex_engine::blocking([&storage] { return read_file_state(storage); });
  Fresh base = std::move(seen);
  if (before.record && before.record->tokens) {
    Fresh saved{*before.record->tokens, wall_time(before.record->last_refresh)};
    if (saved.tokens != base.tokens || saved.last_refresh != base.last_refresh) {
      base = std::move(saved);
      if (!stale_at(base.last_refresh, *clock)) {
        ORVEX_LOG_DEBUG(kLogTarget, "Using the newer tokens found in auth.json");
        co_return base;
      }
    }
  }
  if (base.tokens.refresh_token.empty()) co_return std::unexpected(AuthError{error::auth::NotAuthenticated{}});

  auto refreshed = co_await oauth::request_refresh(std::move(client), std::move(issuer), base.tokens.refresh_token);
  if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
  refreshed->apply(base.tokens);
  base.last_refresh = clock->now();
  co_await orvex_engine::blocking([&storage, &before, &base] { write_back(storage, before, base); });
  co_return base;
}

}  // namespace

std::optional<std::string> reauth_reason(const AuthError& error) {
  const auto* failed = std::get_if<error::auth::RefreshFailed>(&error.value);
  if (failed == nullptr) return std::nullopt;
  const auto& cause = failed->error.value;
  if (std::holds_alternative<error::refresh::Expired>(cause) || std::holds_alternative<error::refresh::Reused>(cause) ||
      std::holds_alternative<error::refresh::Revoked>(cause)) {
    return failed->error.to_string();
  }
  return std::nullopt;
}

std::size_t refresh_waiters(const std::filesystem::path& codex_home) {
  const std::string key = flight_key(codex_home);
  Flights& all = flights();
  std::lock_guard lock(all.mu);
  auto found = all.waiting.find(key);
  return found == all.waiting.end() ? 0 : found->second.size();
}

AuthManager::AuthManager(std::filesystem::path codex_home, bool use_env_key, std::uint8_t store_mode,
                         Options options)
    : storage_{std::move(codex_home), store_mode},
      use_env_key_(use_env_key),
      options_(std::move(options)),
      client_(oauth::build_oauth_client()) {}

std::shared_ptr<AuthManager> AuthManager::create(std::filesystem::path codex_home, bool use_env_key,
                                                 std::uint8_t store_mode, Options options) {
  return std::make_shared<AuthManager>(std::move(codex_home), use_env_key, store_mode, std::move(options));
}

AuthManager::Cached AuthManager::cached() const {
  std::shared_lock lock(cache_mu_);
  return cache_;
}

void AuthManager::set_cached(std::optional<CodexAuth> auth) {
  std::unique_lock lock(cache_mu_);
  cache_.auth = std::move(auth);
  ++cache_.generation;
}

void AuthManager::set_pending(std::optional<std::string> reason) {
  std::unique_lock lock(reauth_mu_);
  pending_reauth_ = std::move(reason);
}

std::optional<std::string> AuthManager::pending_reauth() const {
  std::shared_lock lock(reauth_mu_);
  return pending_reauth_;
}

CodexAuth AuthManager::chatgpt_auth(TokenData tokens, std::optional<WallTime> last_refresh) const {
  return {oauth::DeviceCodeAuth::with_tokens(std::move(tokens), last_refresh)};
}

bool AuthManager::stale(const CodexAuth::Chatgpt& auth) const {
  return stale_at(auth.last_refresh(), *options_.clock);
}

std::expected<CodexAuth, AuthError> AuthManager::auth_from_data(AuthDotJson data) const {
  const bool api_key = data.auth_mode == AuthMode::ApiKey || (!data.auth_mode && data.openai_api_key);
  if (api_key) {
    if (!data.openai_api_key) return std::unexpected(AuthError{error::auth::InvalidApiKey{}});
    const std::uint8_t origin = storage_.store_mode == storage::AuthStorage::kMemoryOnly ? CodexAuth::ApiKey::kFromMemory
                                                                                         : CodexAuth::ApiKey::kFromFile;
    return CodexAuth{CodexAuth::ApiKey{std::move(*data.openai_api_key), origin}};
  }
  if (!data.tokens) return std::unexpected(AuthError{error::auth::NotAuthenticated{}});
  return chatgpt_auth(std::move(*data.tokens), wall_time(data.last_refresh));
}

Task<std::expected<std::optional<CodexAuth>, AuthError>> AuthManager::load() {
  const std::shared_ptr<AuthManager> self = shared_from_this();
  if (use_env_key_) {
    if (auto key = read_api_key_from_env()) {
      ORVEX_LOG_DEBUG(kLogTarget, "Using API key from environment");
      CodexAuth auth{CodexAuth::ApiKey{std::move(*key), CodexAuth::ApiKey::kFromEnvironment}};
      set_cached(auth);
      co_return auth;
    }
  }
  auto stored = co_await orvex_engine::blocking([this] { return storage_.load(); });
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (!*stored) {
    ORVEX_LOG_DEBUG(kLogTarget, "No stored auth data found");
    co_return std::nullopt;
  }
  const AuthDotJson& record = **stored;
  std::optional<std::string> access;
  if (record.tokens) access = record.tokens->access_token;
  std::optional<std::string> chosen;
  if (record.auth_mode == AuthMode::ApiKey) {
    chosen = record.openai_api_key;
  } else if (record.auth_mode) {
    chosen = access;
  } else {
    chosen = record.openai_api_key ? record.openai_api_key : access;
  }
  if (!chosen || chosen->empty()) {
    ORVEX_LOG_DEBUG(kLogTarget, "Stored auth data is invalid");
    co_return std::nullopt;
  }
  auto auth = auth_from_data(std::move(**stored));
  if (!auth) co_return std::unexpected(std::move(auth.error()));
  set_cached(*auth);
  co_return std::move(*auth);
}

Task<std::expected<CodexAuth, AuthError>> AuthManager::refresh(Cached seen) {
  const std::shared_ptr<AuthManager> self = shared_from_this();
  const CodexAuth::Chatgpt& held = *seen.auth->chatgpt();
  auto tokens = co_await held.get_tokens();
  if (!tokens) co_return std::unexpected(AuthError{error::auth::NotAuthenticated{}});
  Fresh current{std::move(*tokens), held.last_refresh()};

  const std::string key = co_await orvex_engine::blocking([this] { return flight_key(storage_.codex_home); });
  auto channel = orvex_engine::one_shot<Outcome>();
  bool leader = false;
  {
    Flights& all = flights();
    std::lock_guard lock(all.mu);
    auto found = all.waiting.find(key);
    if (found == all.waiting.end()) {
      all.waiting.emplace(key, std::vector<orvex_engine::OneShotSender<Outcome>>{});
      leader = true;
    } else {
      found->second.push_back(std::move(channel.first));
    }
  }

  Outcome outcome = std::unexpected(AuthError{error::auth::Network{"the token refresh ended without an answer"}});
  if (leader) {
    FlightEnd end(key);
    // A flight that ended between this caller's look at the cache and its taking the lead left
    // its tokens there: they are taken as they are, since the refresh token it would send now is
    // spent.
    const Cached now = cached();
    std::optional<Fresh> replaced;
    if (now.generation != seen.generation && now.auth && now.auth->chatgpt() != nullptr &&
        !stale(*now.auth->chatgpt())) {
      auto tokens_now = co_await now.auth->chatgpt()->get_tokens();
      if (tokens_now) replaced = Fresh{std::move(*tokens_now), now.auth->chatgpt()->last_refresh()};
    }
    if (replaced) {
      outcome = std::move(*replaced);
    } else {
      outcome = co_await run_refresh(storage_, client_, options_.issuer, options_.clock, std::move(current));
    }
    end.finish(outcome);
  } else {
    auto got = co_await channel.second.wait(*options_.clock, std::nullopt);
    if (got) outcome = std::move(*got);
  }
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));

  CodexAuth fresh = chatgpt_auth(std::move(outcome->tokens), outcome->last_refresh);
  {
    std::unique_lock lock(cache_mu_);
    if (cache_.generation == seen.generation) {
      cache_.auth = fresh;
      ++cache_.generation;
    }
  }
  co_return fresh;
}

Task<std::expected<std::optional<CodexAuth>, AuthError>> AuthManager::auth() {
  const std::shared_ptr<AuthManager> self = shared_from_this();
  Cached seen = cached();
  if (!seen.auth) {
    auto loaded = co_await load();
    if (!loaded || !*loaded) co_return loaded;
    // Loaded tokens are as old as the file says: they pass the same age check as cached ones.
    seen = cached();
    if (!seen.auth) co_return std::nullopt;
  }
  if (seen.auth->api_key() != nullptr) co_return seen.auth;

  std::expected<CodexAuth, AuthError> current = *seen.auth;
  if (stale(*seen.auth->chatgpt())) current = co_await refresh(seen);
  if (current) {
    auto tokens = co_await current->chatgpt()->get_tokens();
    if (!tokens) current = std::unexpected(AuthError{error::auth::NotAuthenticated{}});
  }
  if (current) {
    set_pending(std::nullopt);
    co_return std::move(*current);
  }
  if (auto reason = reauth_reason(current.error())) {
    ORVEX_LOG_INFO(kLogTarget, "Codex credentials need signing in again: {}", *reason);
    set_pending(std::move(reason));
    co_return std::nullopt;
  }
  // A passing network or server failure does not take the sign-in away, but the stale tokens are
  // not handed out either: the caller learns why, and the next one starts a new refresh.
  co_return std::unexpected(std::move(current.error()));
}

Task<std::expected<void, AuthError>> AuthManager::login_with_api_key(std::string key) {
  const std::shared_ptr<AuthManager> self = shared_from_this();
  if (key.size() < 10) co_return std::unexpected(AuthError{error::auth::InvalidApiKey{}});
  AuthDotJson record{AuthMode::ApiKey, key, std::nullopt, std::nullopt};
  auto saved = co_await orvex_engine::blocking([this, &record] { return storage_.save(record); });
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  auto auth = auth_from_data(std::move(record));
  set_cached(std::move(*auth));
  ORVEX_LOG_INFO(kLogTarget, "Logged in with API key");
  co_return std::expected<void, AuthError>{};
}

Task<std::expected<void, AuthError>> AuthManager::login_with_tokens(TokenData tokens) {
  const std::shared_ptr<AuthManager> self = shared_from_this();
  AuthDotJson record = AuthDotJson::from_chatgpt_tokens(tokens, *options_.clock);
  auto saved = co_await orvex_engine::blocking([this, &record] { return storage_.save(record); });
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  set_cached(chatgpt_auth(std::move(tokens), wall_time(record.last_refresh)));
  set_pending(std::nullopt);
  ORVEX_LOG_INFO(kLogTarget, "Logged in with ChatGPT tokens");
  co_return std::expected<void, AuthError>{};
}

Task<std::expected<bool, AuthError>> AuthManager::logout() {
  const std::shared_ptr<AuthManager> self = shared_from_this();
  const bool removed = co_await orvex_engine::blocking([this] { return storage_.remove(); });
  set_cached(std::nullopt);
  set_pending(std::nullopt);
  if (removed) ORVEX_LOG_INFO(kLogTarget, "Logged out");
  co_return removed;
}

Task<AccountInfo> AuthManager::account_info() {
  const std::shared_ptr<AuthManager> self = shared_from_this();
  auto current = co_await auth();
  AccountInfo info;
  if (current) {
    info.auth = std::move(*current);
  } else if (!pending_reauth()) {
    // A passing refresh failure: the account is still the one signed in.
    info.auth = cached().auth;
  }
  info.pending_reauth = pending_reauth();
  info.authenticated = info.auth && CodexAuth::is_authenticated(*info.auth);
  co_return info;
}

Task<bool> AuthManager::is_authenticated() {
  const std::shared_ptr<AuthManager> self = shared_from_this();
  if (pending_reauth()) co_return false;
  const Cached seen = cached();
  co_return seen.auth && CodexAuth::is_authenticated(*seen.auth);
}

}  // namespace manager
}  // namespace orvex_codex_auth
