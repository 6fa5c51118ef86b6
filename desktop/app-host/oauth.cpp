#include "desktop/app-host/oauth.h"

#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "desktop/apps/lookup.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/http/body.h"
#include "libs/platform/http/client.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/base64.h"
#include "libs/platform/text/redact.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/url/url.h"

namespace orvex_app_host::oauth {
namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Object;
using orvex_json::Value;
using Form = std::vector<std::pair<std::string, std::string>>;

std::unexpected<ApiError> fail(std::string_view code, std::string message) {
  return std::unexpected(ApiError(code, std::move(message)));
}

std::shared_ptr<const orvex_clock::Clock> system_clock() {
  static const auto clock = std::make_shared<const orvex_clock::SystemClock>();
  return clock;
}

// Whole seconds since the Unix epoch; 0 when the clock reads before it.
std::uint64_t epoch_seconds(const orvex_clock::Clock& clock) {
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Whether the record's token is good for more than the margin.
bool current(const Tokens& tokens, const orvex_clock::Clock& clock) {
  return !tokens.expires_at || *tokens.expires_at > saturating_add(epoch_seconds(clock), kRefreshMarginSeconds);
}

std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view inner = orvex_text::trim(*text);
  if (inner.empty()) return std::nullopt;
  return std::string(inner);
}

bool has_builtin(const OAuthProvider& provider) { return trimmed(provider.client_id).has_value(); }

std::string form_body(const Form& form) {
  std::string body;
  for (const auto& [name, value] : form) {
    if (!body.empty()) body.push_back('&');
    body.append(orvex_url::form_encode(name)).append("=").append(orvex_url::form_encode(value));
  }
  return body;
}

// The values a refused answer must not echo back: what the form sent as credentials, and the
// client secret.
std::vector<std::string> secrets_of(const Form& form, const Client& client) {
  std::vector<std::string> secrets;
  for (const auto& [name, value] : form) {
    if (name == "refresh_token" || name == "code" || name == "code_verifier") secrets.push_back(value);
  }
  if (client.secret) secrets.push_back(*client.secret);
  return secrets;
}

ApiError not_connected(std::string_view name) {
  const std::string n(name);
  return ApiError(code::unauthorized, "not connected to " + n + ": call app.oauth.connect(\"" + n + "\") first");
}

ApiError no_refresh_token(std::string_view name) {
  return ApiError(code::unauthorized, "the " + std::string(name) + " token expired and has no refresh token; reconnect");
}

// ---- the refreshes in flight ----

using Refreshed = Result<std::string>;

// The refreshes in flight in this process, one per connection of one environment, each with the
// callers waiting for its outcome. An entry exists exactly while its refresh runs.
struct Flights {
  std::mutex mu;
  std::map<std::pair<const void*, std::string>, std::vector<orvex_engine::OneShotSender<Refreshed>>> waiting;
};

Flights& flights() {
  static Flights* const all = new Flights();
  return *all;
}

// Ends a flight however its leader ends: the entry goes and the waiters get the outcome, or, when
// the leader was dropped before it had one, see their wait closed.
class FlightEnd {
 public:
  using Key = std::pair<const void*, std::string>;
  explicit FlightEnd(Key key) : key_(std::move(key)) {}
  FlightEnd(const FlightEnd&) = delete;
  FlightEnd& operator=(const FlightEnd&) = delete;
  ~FlightEnd() { take(); }

  void finish(const Refreshed& outcome) {
    for (auto& waiter : take()) waiter.send(outcome);
  }

 private:
  std::vector<orvex_engine::OneShotSender<Refreshed>> take() {
    Flights& all = flights();
    std::lock_guard lock(all.mu);
    auto node = all.waiting.extract(key_);
    if (node.empty()) return {};
    return std::move(node.mapped());
  }
  Key key_;
};

// The refresh itself, run by the caller that leads the flight, on the record as it is stored now.
orvex_engine::Task<Refreshed> run_refresh(std::shared_ptr<env::AppHostEnv> env, std::string package_id,
                                          std::string name, OAuthProvider provider,
                                          std::shared_ptr<const orvex_clock::Clock> clock) {
  const std::optional<Tokens> stored = load(*env, package_id, name);
  if (!stored) co_return std::unexpected(not_connected(name));
  // A refresh that ended after this caller looked left its token: the refresh token it would send
  // now is spent.
  if (current(*stored, *clock)) co_return stored->access_token;
  if (!stored->refresh_token) co_return std::unexpected(no_refresh_token(name));
  Result<Client> chosen = client(*env, package_id, provider);
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));
  Result<std::string> url = provider.token_endpoint();
  if (!url) co_return std::unexpected(std::move(url.error()));
  Form form{{"grant_type", "refresh_token"}, {"refresh_token", *stored->refresh_token}, {"client_id", chosen->id}};
  Result<Tokens> fresh = co_await post_token(std::move(*url), std::move(form), std::move(*chosen), clock);
  if (!fresh) co_return std::unexpected(std::move(fresh.error()));
  Tokens merged = merge_refreshed(*stored, std::move(*fresh));
  if (Result<void> kept = store(*env, package_id, name, merged); !kept) co_return std::unexpected(std::move(kept.error()));
  co_return std::move(merged.access_token);
}

}  // namespace

std::string_view kind_text(Client::Kind kind) noexcept { return kind == Client::Kind::own ? "own" : "orvex"; }

std::string secret_namespace(std::string_view package_id, std::string_view name) {
  std::string ns;
  ns.reserve(7 + package_id.size() + name.size());
  ns.append("oauth:").append(package_id).append(":").append(name);
  return ns;
}

std::optional<Tokens> load(env::AppHostEnv& env, std::string_view package_id, std::string_view name) {
  const std::optional<std::string> text = env.secret_get(secret_namespace(package_id, name), kTokensKey);
  if (!text) return std::nullopt;
  auto tokens = orvex_json::from_text<Tokens>(*text);
  if (!tokens) return std::nullopt;
  return std::move(*tokens);
}

Result<void> store(env::AppHostEnv& env, std::string_view package_id, std::string_view name, const Tokens& tokens) {
  return env.secret_set(secret_namespace(package_id, name), kTokensKey, orvex_json::to_json(tokens));
}

std::optional<std::string> pasted(env::AppHostEnv& env, std::string_view package_id,
                                  const std::optional<std::string>& slot) {
  if (!slot) return std::nullopt;
  return trimmed(env.secret_get("app:" + std::string(package_id), *slot));
}

Result<Client> choose(std::optional<std::string> pasted_id, std::optional<std::string> pasted_secret,
                      const OAuthProvider& provider) {
  if (pasted_id) return Client{std::move(*pasted_id), std::move(pasted_secret), Client::Kind::own};
  if (std::optional<std::string> id = trimmed(provider.client_id)) {
    return Client{std::move(*id), trimmed(provider.client_secret), Client::Kind::orvex};
  }
  return fail(code::unauthorized, "add the app's client id before connecting");
}

Result<Client> client(env::AppHostEnv& env, std::string_view package_id, const OAuthProvider& provider) {
  return choose(pasted(env, package_id, provider.client_id_secret), pasted(env, package_id, provider.client_secret_secret),
                provider);
}

Result<std::vector<std::string>> requested_scopes(const OAuthProvider& provider, std::span<const std::string> extra,
                                                  std::optional<std::string_view> granted) {
  const auto declared = [&provider](std::string_view scope) {
    for (const std::string& s : provider.extra_scopes) {
      if (s == scope) return true;
    }
    return false;
  };
  for (const std::string& scope : extra) {
    if (!declared(scope)) {
      return fail(code::invalid_args, "oauth: scope " + orvex_json::quoted(scope) + " is not declared under extraScopes");
    }
  }
  std::vector<std::string> scopes;
  const auto add = [&scopes](std::string_view scope) {
    for (const std::string& s : scopes) {
      if (s == scope) return;
    }
    scopes.emplace_back(scope);
  };
  for (const std::string& scope : provider.scopes) add(scope);
  for (const std::string& scope : extra) add(scope);
  if (granted) {
    for (const std::string_view scope : orvex_text::words(*granted)) {
      if (declared(scope)) add(scope);
    }
  }
  return scopes;
}

Result<Tokens> parse_token_body(std::string_view body, const orvex_clock::Clock& clock) {
  std::expected<Value, orvex_json::Error> read = orvex_json::read(body);
  if (!read) return fail(code::internal, "token body not JSON: " + read.error().to_string());
  const Value& json = *read;
  const std::string* access = json.string_at("access_token");
  if (access == nullptr) return fail(code::internal, "token response had no access_token");
  Tokens tokens;
  tokens.access_token = *access;
  if (const std::string* refresh = json.string_at("refresh_token")) tokens.refresh_token = *refresh;
  if (const std::string* scope = json.string_at("scope")) tokens.scope = *scope;
  // A whole number of seconds, not negative; anything else leaves the expiry open.
  if (const Value* expires_in = json.find("expires_in")) {
    if (const std::optional<std::uint64_t> seconds = expires_in->to_u64()) {
      tokens.expires_at = saturating_add(epoch_seconds(clock), *seconds);
    }
  }
  return tokens;
}

orvex_engine::Task<Result<Tokens>> post_token(std::string url, Form form, Client client,
                                              std::shared_ptr<const orvex_clock::Clock> clock) {
  std::expected<orvex_http::Client, std::string> http = orvex_http::Client::create();
  if (!http) co_return fail(code::internal, "oauth http client: " + http.error());
  orvex_http::Request request{.method = "POST", .url = std::move(url)};
  request.headers.push_back({"Accept", "application/json"});
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  if (client.secret) {
    request.headers.push_back(
        {"Authorization", "Basic " + orvex_text::base64_encode(client.id + ":" + *client.secret)});
  }
  request.body = form_body(form);
  request.transfer_timeout = kTokenTimeout;
  request.max_redirects = 0;
  orvex_http::Response response = http->send(std::move(request));

  std::expected<orvex_http::Head, orvex_http::Error> head = co_await response.head();
  if (!head) co_return fail(code::internal, "token request failed: " + head.error().text);
  const bool success = head->status >= 200 && head->status <= 299;
  std::expected<orvex_http::BoundedBody, orvex_http::Error> read =
      co_await orvex_http::read_bounded(response, success ? kAnswerBodyLimit : kRefusalBodyLimit);
  if (!read) co_return fail(code::internal, "token read failed: " + read.error().text);
  if (success && read->cut) {
    co_return fail(code::internal, "token read failed: the answer is longer than " +
                                       std::to_string(kAnswerBodyLimit) + " bytes");
  }
  const std::string text = orvex_http::body_text(read->bytes, head->header("Content-Type"));
  if (!success) {
    const std::vector<std::string> secrets = secrets_of(form, client);
    co_return fail(code::unauthorized, "token endpoint returned " + std::to_string(head->status) + ": " +
                                           orvex_crash_reports::redact::redact_with(text, std::span(secrets)));
  }
  co_return parse_token_body(text, *clock);
}

Tokens merge_refreshed(const Tokens& stored, Tokens fresh) {
  if (!fresh.refresh_token) fresh.refresh_token = stored.refresh_token;
  if (!fresh.scope) fresh.scope = stored.scope;
  return fresh;
}

orvex_engine::Task<env::Result<std::string>> access_token(std::shared_ptr<env::AppHostEnv> env, std::string package_id,
                                                          std::string name, OAuthProvider provider) {
  return access_token(std::move(env), std::move(package_id), std::move(name), std::move(provider), system_clock());
}

orvex_engine::Task<Result<std::string>> access_token(std::shared_ptr<env::AppHostEnv> env, std::string package_id,
                                                     std::string name, OAuthProvider provider,
                                                     std::shared_ptr<const orvex_clock::Clock> clock) {
  std::optional<Tokens> stored = load(*env, package_id, name);
  if (!stored) co_return std::unexpected(not_connected(name));
  if (current(*stored, *clock)) co_return std::move(stored->access_token);
  if (!stored->refresh_token) co_return std::unexpected(no_refresh_token(name));
  co_return co_await refresh_token(std::move(env), std::move(package_id), std::move(name), std::move(provider),
                                   std::move(clock));
}

orvex_engine::Task<Result<std::string>> refresh_token(std::shared_ptr<env::AppHostEnv> env, std::string package_id,
                                                      std::string name, OAuthProvider provider,
                                                      std::shared_ptr<const orvex_clock::Clock> clock) {
  const FlightEnd::Key key{env.get(), secret_namespace(package_id, name)};
  // A leader dropped before its outcome (its isolate ended) closes its followers' waits; they then
  // look again and one of them leads a new refresh.
  for (int round = 0; round < 3; ++round) {
    auto [sender, receiver] = orvex_engine::one_shot<Refreshed>();
    bool leader = false;
    {
      Flights& all = flights();
      std::lock_guard lock(all.mu);
      auto found = all.waiting.find(key);
      if (found == all.waiting.end()) {
        all.waiting.emplace(key, std::vector<orvex_engine::OneShotSender<Refreshed>>{});
        leader = true;
      } else {
        found->second.push_back(std::move(sender));
      }
    }
    if (leader) {
      FlightEnd end(key);
      Refreshed outcome = co_await run_refresh(env, package_id, name, provider, clock);
      end.finish(outcome);
      co_return outcome;
    }
    std::expected<Refreshed, orvex_engine::OneShotEnd> got = co_await receiver.wait(*clock, std::nullopt);
    if (got) co_return std::move(*got);
  }
  co_return fail(code::internal, "the " + name + " token refresh ended without an answer; try again");
}

Value status(env::AppHostEnv& env, std::string_view package_id, std::string_view name, const OAuthProvider* provider) {
  Value client_kind;
  bool builtin = false;
  Value redirect_uri;
  if (provider != nullptr) {
    if (Result<Client> chosen = choose(pasted(env, package_id, provider->client_id_secret), std::nullopt, *provider)) {
      client_kind = Value(kind_text(chosen->kind));
    }
    builtin = has_builtin(*provider);
    if (provider->redirect_uri) redirect_uri = Value(*provider->redirect_uri);
  }
  Object out;
  if (const std::optional<Tokens> stored = load(env, package_id, name)) {
    out.reserve(7);
    out.push_back("connected", Value(true));
    out.push_back("expiresAt", stored->expires_at ? Value(*stored->expires_at) : Value());
    out.push_back("scope", stored->scope ? Value(*stored->scope) : Value());
    out.push_back("canRefresh", Value(stored->refresh_token.has_value()));
  } else {
    out.reserve(4);
    out.push_back("connected", Value(false));
  }
  out.push_back("client", std::move(client_kind));
  out.push_back("builtin", Value(builtin));
  out.push_back("redirectUri", std::move(redirect_uri));
  return Value(std::move(out));
}

Value accounts(env::AppHostEnv& env) {
  orvex_json::Array entries;
  for (const orvex_wm_types::manifest::AppManifest& manifest : orvex_apps::installed()) {
    for (const auto& [name, provider] : manifest.oauth) {
      Value entry = status(env, manifest.id, name, &provider);
      Object& fields = entry.as_object();
      fields.push_back("appId", Value(manifest.id));
      fields.push_back("appName", Value(manifest.name.value_or(manifest.id)));
      fields.push_back("provider", Value(name));
      fields.push_back("revocable", Value(provider.revoke_url.has_value()));
      entries.push_back(std::move(entry));
    }
  }
  return Value(Object{{"accounts", Value(std::move(entries))}});
}

orvex_engine::Task<Result<Value>> disconnect(std::shared_ptr<env::AppHostEnv> env, std::string package_id,
                                             std::string name, std::optional<OAuthProvider> provider) {
  const std::optional<Tokens> stored = load(*env, package_id, name);
  std::optional<Result<void>> revoked;
  if (provider && provider->revoke_url && stored) {
    std::string token = stored->refresh_token.value_or(stored->access_token);
    revoked = co_await revoke(*provider->revoke_url, std::move(token));
  }
  if (Result<void> gone = env->secret_delete(secret_namespace(package_id, name), kTokensKey); !gone) {
    co_return std::unexpected(std::move(gone.error()));
  }
  Object out{{"connected", Value(false)}, {"revoked", Value(revoked && revoked->has_value())}};
  if (revoked && !revoked->has_value()) out.push_back("remoteError", Value(revoked->error().message));
  co_return Value(std::move(out));
}

orvex_engine::Task<Result<void>> revoke(std::string url, std::string token) {
  std::expected<orvex_http::Client, std::string> http = orvex_http::Client::create();
  if (!http) co_return fail(code::internal, "oauth http client: " + http.error());
  orvex_http::Request request{.method = "POST", .url = std::move(url)};
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body = form_body(Form{{"token", std::move(token)}});
  request.transfer_timeout = kRevokeTimeout;
  request.max_redirects = 0;
  orvex_http::Response response = http->send(std::move(request));
  std::expected<orvex_http::Head, orvex_http::Error> head = co_await response.head();
  if (!head) co_return fail(code::unavailable, "revoke request failed: " + head.error().text);
  if ((head->status >= 200 && head->status <= 299) || head->status == 400) co_return Result<void>();
  co_return fail(code::unavailable, "the provider answered the revoke with " + std::to_string(head->status));
}

}  // namespace orvex_app_host::oauth
