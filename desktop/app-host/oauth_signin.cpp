#include "desktop/app-host/oauth_signin.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include "desktop/wm-types/manifest.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/hash/pkce.h"
#include "libs/platform/hash/random.h"
#include "libs/platform/log/log.h"
#include "libs/platform/thread/finished.h"
#include "libs/platform/url/url.h"

namespace orvex_app_host::oauth {
namespace {

namespace code = orvex_wm_types::error::code;
namespace loopback = orvex_host::loopback;

constexpr std::string_view kLogTarget = "orvex_app_host::oauth";

std::unexpected<ApiError> fail(std::string_view code, std::string message) {
  return std::unexpected(ApiError(code, std::move(message)));
}

std::shared_ptr<const orvex_clock::Clock> system_clock() {
  static const auto clock = std::make_shared<const orvex_clock::SystemClock>();
  return clock;
}

// The host's listener failure in this flow's words: "oauth listener: " or "oauth addr: " and the
// system's error.
ApiError listener_failure(const ApiError& error) {
  constexpr std::string_view kAddress = "loopback address: ";
  constexpr std::string_view kListener = "loopback listener: ";
  const std::string_view message = error.message;
  if (message.starts_with(kAddress)) return ApiError(code::internal, "oauth addr: " + std::string(message.substr(kAddress.size())));
  if (message.starts_with(kListener)) {
    return ApiError(code::internal, "oauth listener: " + std::string(message.substr(kListener.size())));
  }
  return ApiError(code::internal, "oauth listener: " + error.message);
}

// ---- the sign-ins waiting for their redirect ----

// One sign-in's listener while it waits: the stop that ends the wait, and whether the listener has
// been let go.
struct Waiting {
  std::string key;  // package id, NUL, provider name
  loopback::Stop stop;
  loopback::Socket listener;
  orvex_thread::Finished finished;
};

// The waiting sign-ins of the process. A sign-in whose flow and capture are both gone is gone
// (its listener closed with it), whatever the list says.
struct Registry {
  std::mutex mu;
  std::vector<std::weak_ptr<Waiting>> waiting;
};

Registry& registry() {
  static Registry* const made = new Registry();
  return *made;
}

void enlist(const std::shared_ptr<Waiting>& waiting) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  std::erase_if(r.waiting, [](const std::weak_ptr<Waiting>& w) { return w.expired(); });
  r.waiting.push_back(waiting);
}

// Stops the waiting sign-ins `which` picks and waits up to `limit` for each to let its listener
// go; answers whether all did. Blocks the calling thread.
template <class Which>
bool stop_waiting(Which which, std::chrono::milliseconds limit) {
  std::vector<std::shared_ptr<Waiting>> picked;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    for (const std::weak_ptr<Waiting>& entry : r.waiting) {
      if (std::shared_ptr<Waiting> held = entry.lock(); held && which(*held)) picked.push_back(std::move(held));
    }
  }
  bool all = true;
  for (const std::shared_ptr<Waiting>& w : picked) {
    w->stop.raise();
    all = w->finished.wait(limit) && all;
  }
  return all;
}

std::string waiting_key(std::string_view package_id, std::string_view name) {
  std::string key(package_id);
  key.push_back('\0');
  key.append(name);
  return key;
}

// The flow's hold on its listener: when the flow ends, however it ends (its op dropped included),
// a wait still running is stopped, and a listener never handed to a capture is let go.
class Hold {
 public:
  explicit Hold(std::shared_ptr<Waiting> waiting) : waiting_(std::move(waiting)) {}
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() {
    waiting_->stop.raise();
    if (!handed_) {
      waiting_->listener.close();
      waiting_->finished.mark();
    }
  }
  const std::shared_ptr<Waiting>& waiting() const noexcept { return waiting_; }
  void handed() noexcept { handed_ = true; }

 private:
  std::shared_ptr<Waiting> waiting_;
  bool handed_ = false;
};

// The capture on the blocking pool, as a task of its own so that the flow can be dropped while it
// waits: the capture owns the listener and lets it go before its outcome is seen.
orvex_engine::Task<Result<std::string>> capture_job(std::shared_ptr<Waiting> waiting,
                                                    std::optional<std::string> expected_path, std::string state) {
  auto wait = [waiting, expected_path = std::move(expected_path), state = std::move(state)] {
    Result<std::string> code = capture_redirect(waiting->listener, expected_path, state, &waiting->stop);
    waiting->listener.close();
    waiting->finished.mark();
    return code;
  };
  co_return co_await orvex_engine::blocking(std::move(wait));
}

// The listener and redirect URI of a sign-in, with the path the redirect must come to.
struct Bound {
  loopback::Socket listener;
  std::string redirect_uri;
  std::string path;
};

Result<Bound> bind_listener(const OAuthProvider& provider) {
  if (!provider.redirect_uri) {
    std::expected<loopback::Listening, ApiError> listening = loopback::listen();
    if (!listening) return std::unexpected(listener_failure(listening.error()));
    return Bound{std::move(listening->listener),
                 "http://127.0.0.1:" + std::to_string(listening->port) + std::string(kCallbackPath),
                 std::string(kCallbackPath)};
  }
  const std::string& declared = *provider.redirect_uri;
  const std::optional<std::uint16_t> port = fixed_loopback(declared);
  if (!port) return fail(code::invalid_args, "bad redirectUri " + declared);
  std::expected<loopback::Listening, ApiError> listening = loopback::listen(*port);
  if (!listening) {
    return fail(code::busy, "Something else on this Mac is using port " + std::to_string(*port) +
                                ", where the sign-in has to come back. Close it and connect again.");
  }
  return Bound{std::move(listening->listener), declared, orvex_url::parse(declared)->path()};
}

}  // namespace

std::optional<std::uint16_t> fixed_loopback(std::string_view redirect_uri) {
  const std::optional<std::uint16_t> port = orvex_wm_types::manifest::oauth::fixed_loopback(redirect_uri);
  if (!port || *port == 0) return std::nullopt;
  return port;
}

Result<std::string> authorize_url(const OAuthProvider& provider, std::string_view client_id,
                                  std::string_view redirect_uri, std::optional<std::string_view> code_challenge,
                                  std::string_view state) {
  Result<std::string> endpoint = provider.authorize_endpoint();
  if (!endpoint) return std::unexpected(std::move(endpoint.error()));
  std::expected<orvex_url::Url, std::string> url = orvex_url::parse(*endpoint);
  if (!url) return fail(code::invalid_args, "bad authorizeUrl: " + url.error());

  std::string out = url->href();
  if (url->fragment()) out.resize(out.size() - url->fragment()->size() - 1);
  bool first = !url->query() || url->query()->empty();
  if (!url->query()) out.push_back('?');
  const auto add = [&out, &first](std::string_view name, std::string_view value) {
    if (!first) out.push_back('&');
    first = false;
    out.append(orvex_url::form_encode(name)).append("=").append(orvex_url::form_encode(value));
  };
  add("response_type", "code");
  add("client_id", client_id);
  add("redirect_uri", redirect_uri);
  if (code_challenge) {
    add("code_challenge", *code_challenge);
    add("code_challenge_method", "S256");
  }
  add("state", state);
  if (!provider.scopes.empty()) {
    std::string joined;
    for (const std::string& scope : provider.scopes) {
      if (!joined.empty()) joined.push_back(' ');
      joined.append(scope);
    }
    add("scope", joined);
  }
  add("access_type", "offline");
  add("prompt", "consent");
  if (!provider.extra_scopes.empty()) add("include_granted_scopes", "true");
  if (url->fragment()) out.append("#").append(*url->fragment());
  return out;
}

void open_browser(env::AppHostEnv& env, std::string_view url) { env.open_link(url); }

Result<std::string> parse_redirect(const loopback::Redirect& redirect, std::string_view state) {
  if (std::optional<std::string> error = redirect.get("error")) {
    return fail(*error == "access_denied" ? code::denied : code::internal, "OAuth provider returned error: " + *error);
  }
  const std::optional<std::string> offered = redirect.get("state");
  if (!offered || !orvex_hash::equal_in_constant_time(*offered, state)) {
    return fail(code::internal, "OAuth state mismatch \u2014 request rejected");
  }
  std::optional<std::string> authorization = redirect.get("code");
  if (!authorization) return fail(code::internal, "OAuth redirect carried no code");
  return std::move(*authorization);
}

Result<std::string> capture_redirect(const loopback::Socket& listener, std::optional<std::string_view> expected_path,
                                     std::string_view state, const loopback::Stop* stop) {
  Result<std::string> code = loopback::capture(
      listener, expected_path, kRedirectWait,
      [state](const loopback::Redirect& redirect) { return parse_redirect(redirect, state); }, stop);
  if (!code && code.error().code == code::timeout) {
    return fail(code::timeout, "no OAuth redirect arrived \u2014 the consent window may have been closed");
  }
  if (!code && code.error().code == code::cancelled) {
    return fail(code::cancelled, "a newer sign-in to the same provider took the place of this one");
  }
  return code;
}

orvex_engine::Task<Result<Tokens>> exchange_code(OAuthProvider provider, Client client, std::string code,
                                                 std::string redirect_uri, std::optional<std::string> verifier,
                                                 std::shared_ptr<const orvex_clock::Clock> clock) {
  Result<std::string> url = provider.token_endpoint();
  if (!url) co_return std::unexpected(std::move(url.error()));
  std::vector<std::pair<std::string, std::string>> form{{"grant_type", "authorization_code"},
                                                        {"code", std::move(code)},
                                                        {"redirect_uri", std::move(redirect_uri)},
                                                        {"client_id", client.id}};
  if (verifier) form.emplace_back("code_verifier", std::move(*verifier));
  co_return co_await post_token(std::move(*url), std::move(form), std::move(client), std::move(clock));
}

orvex_engine::Task<Result<Tokens>> connect(std::shared_ptr<env::AppHostEnv> env, std::string package_id,
                                           std::string name, OAuthProvider provider,
                                           std::vector<std::string> extra_scopes) {
  return connect(std::move(env), std::move(package_id), std::move(name), std::move(provider), std::move(extra_scopes),
                 system_clock());
}

orvex_engine::Task<Result<Tokens>> connect(std::shared_ptr<env::AppHostEnv> env, std::string package_id,
                                           std::string name, OAuthProvider provider,
                                           std::vector<std::string> extra_scopes,
                                           std::shared_ptr<const orvex_clock::Clock> clock) {
  // The effective declaration: the scopes to ask for in place of the base ones.
  const std::optional<Tokens> stored = load(*env, package_id, name);
  std::optional<std::string_view> granted;
  if (stored && stored->scope) granted = *stored->scope;
  Result<std::vector<std::string>> scopes = requested_scopes(provider, extra_scopes, granted);
  if (!scopes) co_return std::unexpected(std::move(scopes.error()));
  provider.scopes = std::move(*scopes);
  Result<Client> chosen = client(*env, package_id, provider);
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));

  // A sign-in of the same connection still waiting lets its listener go first (a declared port is
  // then free for this one).
  std::string key = waiting_key(package_id, name);
  auto replace = [key] {
    return stop_waiting([&key](const Waiting& w) { return w.key == key; }, kReplaceWait);
  };
  if (!co_await orvex_engine::blocking(std::move(replace))) {
    ORVEX_LOG_WARN(kLogTarget, "an earlier {} sign-in of app {} did not let its listener go in time", name, package_id);
  }
  Result<Bound> bound = bind_listener(provider);
  if (!bound) co_return std::unexpected(std::move(bound.error()));
  auto waiting = std::make_shared<Waiting>();
  waiting->key = std::move(key);
  waiting->listener = std::move(bound->listener);
  Hold hold(waiting);
  enlist(waiting);

  std::optional<orvex_hash::pkce::PkceCodes> pkce;
  if (!chosen->secret) pkce = orvex_hash::pkce::PkceCodes::generate();
  const std::string state = orvex_hash::pkce::generate_state();
  std::optional<std::string_view> challenge;
  if (pkce) challenge = pkce->code_challenge;
  Result<std::string> url = authorize_url(provider, chosen->id, bound->redirect_uri, challenge, state);
  if (!url) co_return std::unexpected(std::move(url.error()));
  open_browser(*env, *url);

  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) co_return fail(code::internal, "oauth capture thread died");
  hold.handed();
  orvex_engine::JoinHandle<Result<std::string>> capture =
      orvex_engine::spawn(*engine, capture_job(waiting, bound->path, state));
  std::optional<Result<std::string>> captured;
  try {
    captured = co_await std::move(capture);
  } catch (...) {
    captured.reset();
  }
  if (!captured) co_return fail(code::internal, "oauth capture thread died");
  if (!*captured) co_return std::unexpected(std::move(captured->error()));

  std::optional<std::string> verifier;
  if (pkce) verifier = std::move(pkce->code_verifier);
  Result<Tokens> tokens = co_await exchange_code(std::move(provider), std::move(*chosen), std::move(**captured),
                                                 bound->redirect_uri, std::move(verifier), std::move(clock));
  if (!tokens) co_return std::unexpected(std::move(tokens.error()));
  if (Result<void> kept = store(*env, package_id, name, *tokens); !kept) co_return std::unexpected(std::move(kept.error()));
  co_return std::move(*tokens);
}

bool stop_sign_ins(std::chrono::milliseconds limit) {
  return stop_waiting([](const Waiting&) { return true; }, limit);
}

}  // namespace orvex_app_host::oauth
