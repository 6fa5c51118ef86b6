#include "desktop/app-host/fetch.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "desktop/app-host/ctx.h"
#include "desktop/app-host/fetch_response.h"
#include "desktop/consent/broker.h"
#include "desktop/app-host/oauth.h"
#include "desktop/app-host/offload.h"
#include "desktop/app-host/pump.h"
#include "desktop/host/loopback.h"
#include "desktop/settings/store.h"
#include "desktop/windows/urls.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/url/url.h"

namespace orvex_app_host::fetch {

namespace {

namespace trace = orvex_telemetry::trace;
using orvex_v8::OpError;
using orvex_v8::OpResult;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::manifest::AppManifest;
using Answer = std::expected<std::string, OpError>;
using PermissionScope = env::AppHostEnv::PermissionScope;

std::unexpected<OpError> plain(std::string message) { return std::unexpected(OpError::error(std::move(message))); }

// The host of a URL as the URL parser reads it; none when it has none or does not parse.
std::optional<std::string> host_of(std::string_view url) {
  auto parsed = orvex_url::parse(url);
  if (!parsed || !parsed->host() || parsed->host()->empty()) return std::nullopt;
  return *parsed->host();
}

// The consent card of a fetch to `host`.
env::AppHostEnv::PermissionRequest card_for(const std::string& requester, const std::string& host,
                                            std::string_view url) {
  env::AppHostEnv::PermissionRequest request;
  request.requester = requester;
  request.capability = "net.fetch";
  request.subject = host;
  request.reason = "fetch " + std::string(url);
  request.suggested_scopes = {PermissionScope::Once, PermissionScope::Session, PermissionScope::Workspace,
                              PermissionScope::Persistent};
  return request;
}

namespace urls = orvex_windows::urls;

// The addresses a connection to the target may go to, for the own-ports rule: none is looked up
// unless the port is one of the program's own (the only case the rule refuses).
struct OwnPortCheck {
  std::optional<std::string> refusal;  // "fetch denied: …"
  std::optional<std::string> pinned;   // the address checked, for a name on an own port
};

// May block on the system's resolver: call it off the engine's workers.
OwnPortCheck own_port_check(std::string_view url) {
  std::expected<orvex_http::Target, std::string> target = orvex_http::target_of(url);
  if (!target) return {};
  const urls::OwnPorts own = orvex_host::loopback::own_ports();
  if (!own || std::ranges::find(*own, target->port) == own->end()) return {};
  std::vector<urls::IpAddress> addresses;
  const std::optional<urls::IpAddress> literal = urls::IpAddress::parse(target->host);
  if (literal) {
    addresses.push_back(*literal);
  } else if (urls::class_domain(target->host) == urls::HostClass::ThisMachine) {
    addresses.push_back(urls::IpAddress::v4(127, 0, 0, 1));
  } else {
    urls::SystemResolver resolver;
    addresses = resolver.resolve(target->host, target->port).value_or(std::vector<urls::IpAddress>{});
  }
  OwnPortCheck check;
  if (std::optional<std::string> own_port = urls::own_port_refusal("app.fetch", target->host, target->port, addresses, own)) {
    check.refusal = "fetch denied: " + *own_port;
  } else if (!literal && !addresses.empty()) {
    // Connected to as checked: a name that answers otherwise a moment later reaches nothing else.
    check.pinned = addresses.front().text();
  }
  return check;
}

// Where a redirect of this call may lead: a host the manifest lists, one a stored grant of the
// person covers, or the host the person allowed for this very call. No card is raised for a hop;
// the package may fetch such a host itself, which asks.
class HopCheck {
 public:
  HopCheck(std::shared_ptr<env::AppHostEnv> env, std::shared_ptr<const AppManifest> manifest, env::Grantee grantee,
           std::optional<std::string> allowed_now)
      : env_(std::move(env)), manifest_(std::move(manifest)), grantee_(std::move(grantee)),
        allowed_now_(std::move(allowed_now)) {}

  // Asked on the HTTP client's thread.
  std::optional<std::string> refusal(std::string_view next_url) {
    // The program's own ports are never reached, whatever the manifest lists.
    if (std::optional<std::string> own = own_port_check(next_url).refusal) return refused(std::move(*own));
    if (manifest_->http_allowed(next_url)) return std::nullopt;
    const std::optional<std::string> host = host_of(next_url);
    if (host) {
      if (allowed_now_ && orvex_text::ascii_iequal(*host, *allowed_now_)) return std::nullopt;
      if (env_->allows_host(grantee_, *host)) return std::nullopt;
    }
    return refused("fetch denied: a redirect to " + host.value_or(std::string(next_url)) +
                   " is not allowed for this package");
  }

  std::optional<std::string> refused() const {
    const std::lock_guard lock(mu_);
    return refused_;
  }

 private:
  std::string refused(std::string text) {
    const std::lock_guard lock(mu_);
    refused_ = text;
    return text;
  }

  std::shared_ptr<env::AppHostEnv> env_;
  std::shared_ptr<const AppManifest> manifest_;
  env::Grantee grantee_;
  std::optional<std::string> allowed_now_;
  mutable std::mutex mu_;
  std::optional<std::string> refused_;  // guarded by mu_
};

bool has_header(const std::vector<orvex_http::Header>& headers, std::string_view name) {
  for (const orvex_http::Header& header : headers) {
    if (orvex_text::ascii_iequal(header.name, name)) return true;
  }
  return false;
}

orvex_engine::Task<OpResult> answered(orvex_engine::Task<offload::Ended<Answer>> call) {
  offload::Ended<Answer> ended = co_await std::move(call);
  if (!ended) co_return std::unexpected(env::coded(ApiError("internal", std::move(ended.error()))));
  if (!*ended) co_return std::unexpected(std::move(ended->error()));
  co_return orvex_v8::Value(std::move(**ended));
}

}  // namespace

Options options_of(std::string_view init) {
  Options options;
  std::expected<orvex_json::Value, orvex_json::Error> read = orvex_json::read(init);
  if (!read) return options;
  const orvex_json::Object* object = read->if_object();
  if (object == nullptr) return options;
  if (const orvex_json::Value* method = object->find("method"); method != nullptr && method->is_string()) {
    options.method = orvex_text::upper(method->as_string());
  }
  if (const orvex_json::Value* headers = object->find("headers"); headers != nullptr && headers->is_object()) {
    for (const auto& [name, value] : headers->as_object()) {
      if (value.is_string()) options.headers.push_back({name, value.as_string()});
    }
  }
  if (const orvex_json::Value* body = object->find("body"); body != nullptr && body->is_string()) {
    options.body = body->as_string();
  }
  if (const orvex_json::Value* auth = object->find("auth"); auth != nullptr && auth->is_string()) {
    options.auth = auth->as_string();
  }
  if (const orvex_json::Value* binary = object->find("binary"); binary != nullptr && binary->is_bool()) {
    options.binary = binary->as_bool();
  }
  return options;
}

std::string with_causes(const orvex_http::Error& error) {
  std::string text = error.text;
  if (error.os_errno != 0) {
    const std::string cause = std::strerror(error.os_errno);
    if (text.find(cause) == std::string::npos) text.append(": ").append(cause);
  }
  return text;
}

orvex_engine::Task<Answer> run(Call call) {
  std::optional<trace::SpanGuard> span;
  if (call.trace) span.emplace(trace::span_in(*call.trace, "app.fetch"));
  const AppManifest& manifest = *call.manifest;
  const env::Grantee grantee{"app:" + manifest.id, call.workspace};

  // The program's own ports come first: no card is raised for an address never reached.
  OwnPortCheck own = co_await orvex_engine::blocking([url = call.url] { return own_port_check(url); });
  if (own.refusal) co_return plain(std::move(*own.refusal));

  // The host check. The person's answer is the only wait; the isolate's other ops go on.
  std::optional<std::string> allowed_now;
  if (!manifest.http_allowed(call.url)) {
    const std::optional<std::string> host = host_of(call.url);
    if (!host) co_return plain("fetch denied: " + call.url + " has no host");
    if (!call.env->allows_host(grantee, *host)) {
      const env::AppHostEnv::Outcome outcome =
          co_await call.env->request_permission(card_for(grantee.requester, *host, call.url));
      if (outcome.too_many) {
        // No card was raised: the package has as many waiting as it may. Its refusal says so.
        call.env->record_refused_unasked(grantee, "net.fetch", *host);
        co_return plain("fetch denied: " + orvex_consent::security::too_many_text(grantee.requester));
      }
      if (!outcome.granted) {
        call.env->record_denied(grantee, "net.fetch", *host);
        co_return plain("fetch denied: " + call.url + " is not in the manifest's http allowlist");
      }
      if (call.env->record_host_grant(grantee, *host, outcome.scope.value_or(PermissionScope::Once))) {
        // Kept for the next start; a settings file that cannot be saved loses only that.
        (void)orvex_settings::settings::keep_granted(call.env->settings(),
                                                     &orvex_settings::settings::Settings::granted_hosts, *host);
      }
      allowed_now = *host;
    }
  }

  Options options = options_of(call.init);
  std::optional<std::string> bearer;
  if (options.auth) {
    const std::string& name = *options.auth;
    if (!manifest.secret_allowed(name)) {
      co_return plain("fetch auth denied: " + orvex_json::quoted(name) + " is not a declared, approved credential");
    }
    const orvex_wm_types::manifest::OAuthProvider* provider = manifest.oauth_provider(name);
    if (provider == nullptr) co_return plain("fetch auth: no oauth provider named " + orvex_json::quoted(name));
    env::Result<std::string> token = co_await oauth::access_token(call.env, manifest.id, name, *provider);
    if (!token) co_return std::unexpected(env::coded(ApiError(token.error().code, "fetch auth: " + token.error().message)));
    bearer = "Bearer " + *token;
  }

  // A client of its own: nothing of one call (connections, cookies) reaches another.
  std::expected<orvex_http::Client, std::string> client = orvex_http::Client::create();
  if (!client) co_return plain("http client failed: " + client.error());
  if (!orvex_http::is_token(options.method)) co_return plain("bad method " + options.method);

  orvex_http::Request request;
  request.method = options.method;
  request.url = call.url;
  request.headers = std::move(options.headers);
  if (!has_header(request.headers, "Accept")) request.headers.push_back({"Accept", "*/*"});
  if (bearer) request.headers.push_back({"Authorization", std::move(*bearer)});
  request.body = std::move(options.body);
  request.transfer_timeout = kTimeLimit;
  request.max_redirects = kMaxRedirects;
  if (own.pinned) request.resolve_to = std::move(*own.pinned);
  auto hops = std::make_shared<HopCheck>(call.env, call.manifest, grantee, std::move(allowed_now));
  request.redirect_check = [hops](std::string_view next) { return hops->refusal(next); };

  orvex_http::Response response = client->send(std::move(request));
  std::expected<orvex_http::Head, orvex_http::Error> head = co_await response.head();
  if (!head) {
    if (std::optional<std::string> refused = hops->refused()) co_return plain(std::move(*refused));
    co_return plain("fetch failed: " + with_causes(head.error()));
  }
  co_return co_await answer(response, *head, options.binary, grantee.requester, call.env->blobs(), std::nullopt);
}

void add_to(app_ext::Bodies& bodies) {
  bodies.async("op_app_fetch", [](app_ext::Call& op) -> std::expected<orvex_engine::Task<OpResult>, OpError> {
    const std::shared_ptr<AppCtx> ctx = op.state.get<AppCtx>();
    Call call{.env = ctx->env,
              .manifest = std::make_shared<const AppManifest>(ctx->manifest),
              .workspace = ctx->workspace ? std::optional<std::string>(ctx->workspace->id) : std::nullopt,
              .trace = pump::inflight(op.state)->traces.sole(),
              .url = op.args.take_text(0),
              .init = op.args.take_text(1)};
    return answered(offload::off_isolate(op.state, run(std::move(call))));
  });
}

}  // namespace orvex_app_host::fetch
