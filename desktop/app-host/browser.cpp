#include "desktop/app-host/browser.h"

#include <memory>
#include <utility>

#include "desktop/app-host/offload.h"
#include "desktop/shared/protocol/repl.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/url/url.h"

namespace orvex_app_host::browser {

namespace {

using orvex_v8::OpError;
using orvex_v8::OpResult;
using orvex_wm_types::error::ApiError;
namespace code = orvex_wm_types::error::code;

using Checked = std::expected<void, OpError>;

bool web_granted(const AppCtx& ctx) { return ctx.manifest.permissions.web.requested(); }

// The host of an absolute URL, none when it does not parse or has none.
std::optional<std::string> host_of(std::string_view url) {
  std::expected<orvex_url::Url, std::string> parsed = orvex_url::parse(url);
  if (!parsed || !parsed->host() || parsed->host()->empty()) return std::nullopt;
  return *parsed->host();
}

bool listed(const std::vector<std::string>& hosts, std::string_view host) {
  for (const std::string& entry : hosts) {
    if (orvex_text::ascii_iequal(entry, host)) return true;
  }
  return false;
}

OpError off_scope(std::string_view where) {
  return OpError::error("browser denied: the view is on " + std::string(where));
}

// A denial the guarded script threw from inside the page becomes the same error as the record's.
OpError eval_failed(const ApiError& error) {
  if (error.code == code::script_error && std::string_view(error.message).starts_with(kOffScope)) {
    return off_scope(std::string_view(error.message).substr(kOffScope.size()));
  }
  return env::coded(error);
}

const AppCtx& context_of(app_ext::Call& call) { return *call.state.get<AppCtx>(); }

OpResult nothing(env::Result<void> done) {
  if (!done) return std::unexpected(env::coded(done.error()));
  return orvex_v8::Value(nullptr);
}

orvex_engine::Task<OpResult> evaluated(orvex_engine::Task<offload::Ended<env::Result<orvex_json::Value>>> running) {
  offload::Ended<env::Result<orvex_json::Value>> ended = co_await std::move(running);
  if (!ended) co_return std::unexpected(env::coded(ApiError(code::internal, std::move(ended.error()))));
  if (!*ended) co_return std::unexpected(eval_failed(ended->error()));
  std::expected<std::string, OpError> answer = env::answer("browser.eval", **ended);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return orvex_v8::Value(std::move(*answer));
}

}  // namespace

std::optional<std::vector<std::string>> scope_hosts(const AppCtx& ctx) {
  const auto* scope = ctx.manifest.permissions.web.scope();
  if (scope == nullptr || scope->hosts.empty()) return std::nullopt;
  std::vector<std::string> hosts;
  hosts.reserve(scope->hosts.size());
  for (const std::string& entry : scope->hosts) hosts.emplace_back(orvex_text::trim(entry));
  return hosts;
}

Checked web_host_allowed(const AppCtx& ctx, std::string_view url) {
  const std::optional<std::vector<std::string>> hosts = scope_hosts(ctx);
  if (!hosts) return {};
  const std::optional<std::string> host = host_of(url);
  if (host && listed(*hosts, *host)) return {};
  return std::unexpected(
      OpError::error("browser denied: " + std::string(url) + " is not in this app's web host scope"));
}

Checked browser_guard(const AppCtx& ctx, std::string_view view_id) {
  if (!web_granted(ctx)) return std::unexpected(env::denied("browser control: needs \"web\" permission"));
  if (!ctx.env->app_owns_browser(ctx.manifest.id, view_id)) {
    return std::unexpected(OpError::error("browser control denied: view " + orvex_json::quoted(view_id) +
                                          " is not one this app opened"));
  }
  return {};
}

Checked view_in_scope(const AppCtx& ctx, std::string_view view_id) {
  const std::optional<std::vector<std::string>> hosts = scope_hosts(ctx);
  if (!hosts) return {};
  const std::optional<orvex_desktop_model::WindowInfo> window = ctx.env->window(view_id);
  const std::string address = window && window->url ? *window->url : std::string("about:blank");
  const std::optional<std::string> host = host_of(address);
  if (host && listed(*hosts, *host)) return {};
  return std::unexpected(off_scope(host ? *host : address));
}

std::string guarded_script(const std::vector<std::string>& hosts, std::string_view script) {
  // Only the page's own `location` is read, and compared with `===`: nothing the page may have
  // replaced (a prototype's method) takes part. A script that shadows `location` makes the check
  // fail, never pass.
  std::string text = "const __orvexViewHost = location.hostname;\nif (";
  for (const std::string& host : hosts) {
    text += "__orvexViewHost !== ";
    text += orvex_json::quoted(orvex_text::ascii_lower(host));
    text += " && ";
  }
  text += "true) throw ";
  text += orvex_json::quoted(kOffScope);
  text += " + (__orvexViewHost || location.href);\nreturn (function () {\n";
  text += orvex_desktop_protocol::repl::as_repl_source(script);
  text += "\n}).call(this);";
  return text;
}

void add_to(app_ext::Bodies& bodies) {
  bodies.sync("op_app_browser_open", [](app_ext::Call& call) -> OpResult {
    const AppCtx& ctx = context_of(call);
    if (!web_granted(ctx)) return std::unexpected(env::denied("browser.open: add \"web\": true to permissions"));
    const std::string& url = call.args.text(0);
    if (Checked allowed = web_host_allowed(ctx, url); !allowed) return std::unexpected(std::move(allowed.error()));
    env::Result<std::string> opened = ctx.env->open_browser_for_app(ctx.manifest.id, url);
    if (!opened) return std::unexpected(env::coded(opened.error()));
    const orvex_json::Value answer(orvex_json::Object{{"viewId", orvex_json::Value(std::move(*opened))}});
    return orvex_v8::Value(orvex_json::to_string(answer));
  });
  bodies.sync("op_app_browser_navigate", [](app_ext::Call& call) -> OpResult {
    const AppCtx& ctx = context_of(call);
    const std::string& view = call.args.text(0);
    if (Checked guarded = browser_guard(ctx, view); !guarded) return std::unexpected(std::move(guarded.error()));
    const std::string& url = call.args.text(1);
    if (Checked allowed = web_host_allowed(ctx, url); !allowed) return std::unexpected(std::move(allowed.error()));
    return nothing(ctx.env->browser_navigate(view, url));
  });
  bodies.sync("op_app_browser_history", [](app_ext::Call& call) -> OpResult {
    const AppCtx& ctx = context_of(call);
    const std::string& view = call.args.text(0);
    if (Checked guarded = browser_guard(ctx, view); !guarded) return std::unexpected(std::move(guarded.error()));
    if (Checked here = view_in_scope(ctx, view); !here) return std::unexpected(std::move(here.error()));
    const std::string& direction = call.args.text(1);
    // The step goes where navigating would have to be allowed to: the entry it goes to is held
    // to the hosts as a navigation's target is.
    if (scope_hosts(ctx)) {
      env::Result<std::optional<std::string>> entry = ctx.env->browser_history_entry(view, direction);
      if (!entry) return std::unexpected(env::coded(entry.error()));
      if (*entry) {
        if (Checked allowed = web_host_allowed(ctx, **entry); !allowed) return std::unexpected(std::move(allowed.error()));
      }
    }
    return nothing(ctx.env->browser_history(view, direction));
  });
  bodies.sync("op_app_browser_reload", [](app_ext::Call& call) -> OpResult {
    const AppCtx& ctx = context_of(call);
    const std::string& view = call.args.text(0);
    if (Checked guarded = browser_guard(ctx, view); !guarded) return std::unexpected(std::move(guarded.error()));
    if (Checked here = view_in_scope(ctx, view); !here) return std::unexpected(std::move(here.error()));
    return nothing(ctx.env->browser_reload(view));
  });
  bodies.sync("op_app_browser_set_hidden", [](app_ext::Call& call) -> OpResult {
    const AppCtx& ctx = context_of(call);
    const std::string& view = call.args.text(0);
    if (Checked guarded = browser_guard(ctx, view); !guarded) return std::unexpected(std::move(guarded.error()));
    return nothing(ctx.env->browser_set_hidden(view, call.args.boolean(1)));
  });
  bodies.sync("op_app_browser_close", [](app_ext::Call& call) -> OpResult {
    const AppCtx& ctx = context_of(call);
    const std::string& view = call.args.text(0);
    if (Checked guarded = browser_guard(ctx, view); !guarded) return std::unexpected(std::move(guarded.error()));
    return nothing(ctx.env->browser_close(view));
  });
  bodies.async("op_app_browser_eval",
               [](app_ext::Call& call) -> std::expected<orvex_engine::Task<OpResult>, OpError> {
                 const std::shared_ptr<AppCtx> ctx = call.state.get<AppCtx>();
                 std::string view = call.args.take_text(0);
                 if (Checked guarded = browser_guard(*ctx, view); !guarded) {
                   return app_ext::rejected(std::move(guarded.error()));
                 }
                 std::string script = call.args.take_text(1);
                 if (const std::optional<std::vector<std::string>> hosts = scope_hosts(*ctx)) {
                   if (Checked here = view_in_scope(*ctx, view); !here) {
                     return app_ext::rejected(std::move(here.error()));
                   }
                   script = guarded_script(*hosts, script);
                 }
                 auto running = ctx->env->browser_eval(std::move(view), std::move(script));
                 return evaluated(offload::off_isolate(call.state, std::move(running)));
               });
}

}  // namespace orvex_app_host::browser
