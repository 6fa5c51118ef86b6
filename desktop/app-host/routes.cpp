#include "desktop/app-host/routes.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>

#include "desktop/app-host/ctx.h"
#include "desktop/app-host/offload.h"
#include "desktop/app-host/package_asks.h"
#include "libs/platform/clock/clock.h"
#include "desktop/settings/store.h"
#include "desktop/shared/text/privacy_scan.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/white_space.h"

namespace orvex_app_host::package_asks {

namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
namespace code = orvex_wm_types::error::code;
namespace scan = orvex_desktop_text::privacy::scan;

// The arguments of `routes.remove`.
struct RemoveArgs {
  std::string app_id;
  std::string key;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<RemoveArgs>("RemoveArgs", field("appId", &RemoveArgs::app_id),
                                          field("key", &RemoveArgs::key));
  }
};

// Characters, not bytes: the text is valid UTF-8, so every byte but a continuation byte starts one.
std::size_t code_points(std::string_view text) {
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool agent_char(char32_t c) { return scan::is_letter(c) || scan::is_numeric(c) || c == '-' || c == '_' || c == '/'; }

Value route_json(const PackageRoute& route) { return orvex_json::to_value(route); }

using orvex_v8::OpError;
using orvex_v8::OpResult;

constexpr std::string_view kRouteNotGranted = "agent.requestRoute: add \"assistant\": true to permissions";

// The request of `app.agent.requestRoute`; any other member is refused.
struct RouteArgs {
  std::string key;
  std::string workspace_id;
  std::optional<std::string> to;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<RouteArgs>("RouteArgs", field("key", &RouteArgs::key),
                                         field("workspaceId", &RouteArgs::workspace_id), field("to", &RouteArgs::to))
        .refuse_unknown();
  }
};

OpError invalid(std::string message) { return env::coded(ApiError(code::invalid_args, std::move(message))); }

OpResult answered(const Value& value) {
  std::expected<std::string, OpError> text = ask::json_out(value);
  if (!text) return std::unexpected(std::move(text.error()));
  return orvex_v8::Value(std::move(*text));
}

// The question of a route request, the person's answer, and the route stored on approval.
orvex_engine::Task<env::Result<Value>> ask_and_store(std::shared_ptr<env::AppHostEnv> host, std::string package_id,
                                                     std::string display_name, PackageRoute candidate,
                                                     std::string workspace) {
  const std::string agent = candidate.to ? *candidate.to : std::string("the assistant");
  AskArgs question{
      .title = "Let " + display_name + " send " + candidate.key + " to " + workspace + "?",
      .detail = {"What arrives under " + candidate.key + " becomes work for " + agent + " in " + workspace + ".",
                 "Remove it any time in Settings, Privacy, Connected accounts."},
      .actions = {AskAction{.value = "approve", .label = "Allow", .danger = false},
                  AskAction{.value = "reject", .label = "Don't allow", .danger = true}},
      .window_id = std::nullopt,
      .audit = AuditHint{.action = "route",
                         .recipient = workspace + " (" + agent + ")",
                         .subject = candidate.key,
                         .source = std::nullopt,
                         .body = std::nullopt},
  };
  env::Result<Value> reply = co_await ask(host, package_id, std::move(question), kAskLimit);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const Value* approved = reply->find("approved");
  if (approved == nullptr || !approved->is_bool() || !approved->as_bool()) {
    const Value* reason = reply->find("reason");
    co_return Value(Object{{"approved", Value(false)}, {"reason", reason != nullptr ? *reason : Value()}});
  }
  candidate.approved_at = orvex_clock::utc_seconds_text(orvex_clock::SystemClock().now());
  auto saved = host->settings().update([&](orvex_settings::settings::Settings& next) {
    orvex_settings::package_route::approve(next.package_routes, std::move(candidate));
  });
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_return Value(Object{{"approved", Value(true)}});
}

std::expected<orvex_engine::Task<OpResult>, OpError> op_app_agent_request_route(app_ext::Call& call) {
  ask::PackageContext context = ask::from_state(call.state);
  if (!context.assistant) return app_ext::rejected(env::denied(kRouteNotGranted));
  auto decoded = orvex_json::from_text<RouteArgs>(call.args.text(0));
  if (!decoded) return app_ext::rejected(OpError::error("agent.requestRoute: " + decoded.error().to_string()));
  std::optional<std::string> key = valid_key(decoded->key);
  if (!key) return app_ext::rejected(invalid("requestRoute: a key of 1 to 120 characters"));
  std::optional<std::string> to;
  if (decoded->to) {
    auto checked = valid_to(*decoded->to);
    if (!checked) return app_ext::rejected(invalid(std::move(checked.error())));
    to = std::move(*checked);
  }
  std::optional<std::string> workspace = workspace_name(*context.env, decoded->workspace_id);
  if (!workspace) {
    return app_ext::rejected(invalid("requestRoute: no workspace " + orvex_json::quoted(decoded->workspace_id)));
  }
  PackageRoute candidate{.app_id = context.package_id,
                         .key = std::move(*key),
                         .workspace_id = std::move(decoded->workspace_id),
                         .to = std::move(to),
                         .approved_at = ""};
  for (const PackageRoute& held : routes_of(*context.env, context.package_id)) {
    if (held.key == candidate.key && held.workspace_id == candidate.workspace_id && held.to == candidate.to) {
      auto already = answered(Value(Object{{"approved", Value(true)}, {"already", Value(true)}}));
      return [](OpResult result) -> orvex_engine::Task<OpResult> { co_return result; }(std::move(already));
    }
  }
  auto ended = offload::off_isolate(call.state, ask_and_store(std::move(context.env), std::move(context.package_id),
                                                              std::move(context.display_name), std::move(candidate),
                                                              std::move(*workspace)));
  return [](orvex_engine::Task<offload::Ended<env::Result<Value>>> waiting) -> orvex_engine::Task<OpResult> {
    offload::Ended<env::Result<Value>> ended = co_await std::move(waiting);
    if (!ended) co_return std::unexpected(env::coded(ApiError(code::internal, std::move(ended.error()))));
    if (!*ended) co_return std::unexpected(env::coded(ended->error()));
    co_return answered(**ended);
  }(std::move(ended));
}

}  // namespace

std::vector<PackageRoute> routes_of(env::AppHostEnv& env, std::string_view package_id) {
  const std::shared_ptr<const orvex_settings::settings::Settings> now = env.settings().get();
  std::vector<PackageRoute> out;
  for (const PackageRoute& route : now->package_routes) {
    if (route.app_id == package_id) out.push_back(route);
  }
  return out;
}

std::optional<std::string> check_route(const std::vector<PackageRoute>& routes, std::string_view package_id,
                                       std::optional<std::string_view> fallback,
                                       std::optional<std::string_view> workspace_id,
                                       std::optional<std::string_view> to) {
  if (!workspace_id && !to) return std::nullopt;
  const std::optional<std::string_view> workspace = workspace_id ? workspace_id : fallback;
  if (workspace && orvex_settings::package_route::allows(routes, package_id, *workspace, to)) return std::nullopt;
  std::string message = "agent.notify: ";
  message.append(package_id);
  message.append(" has no approved route to workspace ");
  message.append(orvex_json::quoted(workspace ? *workspace : std::string_view("(none)")));
  if (to) {
    message.append(" for ");
    message.append(*to);
  }
  message.append("; ask the person with app.agent.requestRoute first");
  return message;
}

std::optional<std::string> workspace_name(env::AppHostEnv& env, std::string_view workspace_id) {
  const std::shared_ptr<const orvex_settings::settings::Settings> now = env.settings().get();
  for (const orvex_desktop_model::Workspace& workspace : now->workspaces) {
    if (workspace.id != workspace_id) continue;
    if (orvex_text::trim(workspace.name).empty()) return workspace.id;
    return workspace.name;
  }
  return std::nullopt;
}

std::expected<std::optional<std::string>, std::string> valid_to(std::string_view to) {
  const std::string_view name = orvex_text::trim(to);
  if (name.empty()) return std::optional<std::string>();
  for (std::size_t at = 0; at < name.size();) {
    const auto [c, length] = orvex_json::decode_utf8_at(name, at);
    if (length == 0 || !agent_char(c)) {
      return std::unexpected("requestRoute: " + orvex_json::quoted(to) + " is not an agent name");
    }
    at += length;
  }
  return std::optional<std::string>(std::string(name));
}

std::optional<std::string> valid_key(std::string_view key) {
  const std::string_view trimmed = orvex_text::trim(key);
  const std::size_t chars = code_points(trimmed);
  if (chars == 0 || chars > kKeyChars) return std::nullopt;
  return std::string(trimmed);
}

Value for_package(env::AppHostEnv& env, std::string_view package_id) {
  const std::shared_ptr<const orvex_settings::settings::Settings> now = env.settings().get();
  Array routes;
  for (const PackageRoute& route : now->package_routes) {
    if (route.app_id == package_id) routes.push_back(route_json(route));
  }
  Array workspaces;
  for (const orvex_desktop_model::Workspace& workspace : now->workspaces) {
    workspaces.emplace_back(Object{{"id", Value(workspace.id)}, {"name", Value(workspace.name)}});
  }
  return Value(Object{{"routes", Value(std::move(routes))}, {"workspaces", Value(std::move(workspaces))}});
}

Value list(env::AppHostEnv& env) {
  const std::shared_ptr<const orvex_settings::settings::Settings> now = env.settings().get();
  Array routes;
  for (const PackageRoute& route : now->package_routes) {
    Value workspace;  // null: no workspace of that id is left
    for (const orvex_desktop_model::Workspace& held : now->workspaces) {
      if (held.id == route.workspace_id) {
        workspace = Value(held.name);
        break;
      }
    }
    routes.emplace_back(Object{{"appId", Value(route.app_id)},
                               {"key", Value(route.key)},
                               {"workspaceId", Value(route.workspace_id)},
                               {"workspace", std::move(workspace)},
                               {"to", route.to ? Value(*route.to) : Value()},
                               {"approvedAt", Value(route.approved_at)}});
  }
  return Value(Object{{"routes", Value(std::move(routes))}});
}

orvex_wm_types::error::Result<Value> remove(env::AppHostEnv& env, const orvex_wm_types::caller::Caller& caller,
                                            const Value& args) {
  if (!caller.holds<orvex_wm_types::caller::Caller::Console>()) {
    return std::unexpected(ApiError(code::forbidden, "removing a route is the person's, from Settings"));
  }
  auto decoded = orvex_json::from_value<RemoveArgs>(args.is_null() ? Value(Object{}) : args);
  if (!decoded) return std::unexpected(ApiError(code::invalid_args, "routes.remove: " + decoded.error().message));
  auto removed = env.settings().update([&](orvex_settings::settings::Settings& next) {
    return std::erase_if(next.package_routes, [&](const PackageRoute& route) {
      return route.app_id == decoded->app_id && route.key == decoded->key;
    });
  });
  if (!removed) return std::unexpected(std::move(removed.error()));
  return Value(Object{{"removed", Value(static_cast<std::uint64_t>(*removed))}});
}

void add_routes_to(app_ext::Bodies& bodies) {
  bodies.async("op_app_agent_request_route", op_app_agent_request_route);
  bodies.sync("op_app_agent_routes", [](app_ext::Call& call) -> orvex_v8::OpResult {
    const AppCtx& ctx = *call.state.get<AppCtx>();
    auto answered = env::answer("op_app_agent_routes", for_package(*ctx.env, ctx.manifest.id));
    if (!answered) return std::unexpected(std::move(answered.error()));
    return orvex_v8::Value(std::move(*answered));
  });
}

}  // namespace orvex_app_host::package_asks
