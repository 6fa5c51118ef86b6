// The sign-in of a package to one of its OAuth providers: the authorization-code grant with a
// loopback redirect, PKCE when the client has no secret.
//
// `connect` chooses the client and the scopes, binds a listener on 127.0.0.1 (a free port with the
// path "/callback", or the port of the provider's declared `redirectUri`), sends the person's
// browser to the provider's consent page, waits up to 300 s for the redirect on the engine's
// blocking pool, exchanges the code and stores the tokens, replacing any earlier record whole. A
// failure anywhere leaves the earlier record as it was.
//
// A waiting sign-in lets its listener go at once when a newer sign-in of the same package and
// provider starts (it ends "cancelled"), when the op that waits for it is dropped (its isolate
// ended), and at the end of the program (`stop_sign_ins`).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app-host/env.h"
#include "desktop/app-host/oauth.h"
#include "desktop/host/loopback.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"

namespace orvex_app_host::oauth {

// How long a sign-in waits for the browser to come back.
inline constexpr std::chrono::seconds kRedirectWait{300};
// The path of the redirect on a port the system chose.
inline constexpr std::string_view kCallbackPath = "/callback";
// How long a new sign-in waits for the one it replaces to let its listener go.
inline constexpr std::chrono::seconds kReplaceWait{2};

// Signs the person in and stores the new record, which it answers.
orvex_engine::Task<Result<Tokens>> connect(std::shared_ptr<env::AppHostEnv> env, std::string package_id,
                                           std::string name, OAuthProvider provider,
                                           std::vector<std::string> extra_scopes);
// The same, the new token's expiry counted on `clock`.
orvex_engine::Task<Result<Tokens>> connect(std::shared_ptr<env::AppHostEnv> env, std::string package_id,
                                           std::string name, OAuthProvider provider,
                                           std::vector<std::string> extra_scopes,
                                           std::shared_ptr<const orvex_clock::Clock> clock);

// The port of a declared `redirectUri` this flow can serve: http, the host "localhost" or
// "127.0.0.1", and a port of its own that is neither the default one nor 0.
std::optional<std::uint16_t> fixed_loopback(std::string_view redirect_uri);

// The provider's authorization URL with the sign-in's query parameters appended after any query
// it has: response_type, client_id, redirect_uri, the PKCE challenge and its method when given,
// state, scope (the effective scopes, when there are any), access_type, prompt and, with extra
// scopes declared, include_granted_scopes.
Result<std::string> authorize_url(const OAuthProvider& provider, std::string_view client_id,
                                  std::string_view redirect_uri, std::optional<std::string_view> code_challenge,
                                  std::string_view state);

// Hands the URL to the person's browser through the environment; never waits for it.
void open_browser(env::AppHostEnv& env, std::string_view url);

// What the redirect brought: the authorization code, once the provider's error, the state (compared
// in constant time) and the code have been checked, in that order.
Result<std::string> parse_redirect(const orvex_host::loopback::Redirect& redirect, std::string_view state);
// Waits for the redirect on the listener (blocking; the host's loopback capture) and answers the
// code; `stop`, when raised, ends the wait at once.
Result<std::string> capture_redirect(const orvex_host::loopback::Socket& listener,
                                     std::optional<std::string_view> expected_path, std::string_view state,
                                     const orvex_host::loopback::Stop* stop = nullptr);

// Exchanges the code at the provider's token endpoint, the verifier sent when given and a client
// secret only as HTTP Basic authentication.
orvex_engine::Task<Result<Tokens>> exchange_code(OAuthProvider provider, Client client, std::string code,
                                                 std::string redirect_uri, std::optional<std::string> verifier,
                                                 std::shared_ptr<const orvex_clock::Clock> clock);

// Stops every sign-in still waiting for its redirect and waits up to `limit` for each to let its
// listener go; answers whether all did. For the end of the program.
bool stop_sign_ins(std::chrono::milliseconds limit = std::chrono::seconds(2));

}  // namespace orvex_app_host::oauth
