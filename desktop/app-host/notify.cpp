#include "desktop/app-host/notify.h"

#include <utility>

#include "desktop/app-host/offload.h"
#include "desktop/settings/behavior.h"
#include "desktop/settings/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/white_space.h"

namespace orvex_app_host::notify {

namespace {

using orvex_json::Value;
using orvex_v8::OpError;
using orvex_wm_types::error::ApiError;

constexpr std::string_view kNotGranted = "agent.notify: add \"assistant\": true to permissions";

// The package id, a point and at least one more character, each a lower-case ASCII letter, a
// digit or "_".
bool in_namespace(std::string_view kind, std::string_view package_id) {
  if (!kind.starts_with(package_id) || kind.size() < package_id.size() + 2 || kind[package_id.size()] != '.') {
    return false;
  }
  for (const char c : kind.substr(package_id.size() + 1)) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

std::string_view stream_mode_word(orvex_settings::behavior::StreamMode mode) {
  using enum orvex_settings::behavior::StreamMode::Value;
  switch (mode.value) {
    case Fun: return "fun";
    case Quiet: return "quiet";
    case Debug: return "debug";
    case Off: break;
  }
  return "off";
}

// The post handed to the inbox from the isolate's thread, which is no engine worker and so may wait
// for the engine's task.
orvex_wm_types::error::Result<Value> post(orvex_engine::Engine& engine, env::AppHostEnv& host, std::string sender,
                                          orvex_wm_types::post::PostArgs args) {
  if (orvex_engine::Engine::current() != nullptr) {
    return std::unexpected(ApiError(orvex_wm_types::error::code::internal,
                                    "agent.notify: cannot wait for the inbox on an engine worker"));
  }
  return orvex_engine::block_on(engine, host.post_inbox(std::move(sender), std::move(args)));
}

}  // namespace

std::expected<orvex_wm_types::post::PostArgs, std::string> prepare(
    std::string_view package_id, std::optional<std::string_view> workspace, const NotifyArgs& args,
    const std::vector<package_asks::PackageRoute>& routes) {
  const auto given = [](const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
  };
  if (auto refused =
          package_asks::check_route(routes, package_id, workspace, given(args.workspace_id), given(args.to))) {
    return std::unexpected(std::move(*refused));
  }
  if (!in_namespace(args.kind, package_id)) {
    return std::unexpected("agent.notify: kind " + orvex_json::quoted(args.kind) + " must be " +
                           std::string(package_id) + ".<name>, the name in lowercase letters, digits and _");
  }
  orvex_wm_types::post::PostArgs out;
  out.kind = args.kind;
  out.to = args.to.value_or("system");
  out.subject = args.subject;
  out.body = args.body.value_or("");
  out.payload = args.payload;
  out.wake = args.wake;
  if (args.dedupe_key && !orvex_text::trim(*args.dedupe_key).empty()) {
    out.dedupe_key = std::string(package_id) + ":" + *args.dedupe_key;
  }
  if (args.workspace_id) {
    out.workspace_id = args.workspace_id;
  } else if (workspace) {
    out.workspace_id = std::string(*workspace);
  }
  return out;
}

std::expected<std::string, OpError> op_app_agent_notify(const AppCtx& ctx, std::string_view event,
                                                        orvex_engine::Engine& engine) {
  if (!ctx.manifest.permissions.assistant.requested()) return std::unexpected(env::denied(kNotGranted));
  auto decoded = orvex_json::from_text<NotifyArgs>(event);
  if (!decoded) return std::unexpected(OpError::error("agent.notify: " + decoded.error().to_string()));
  env::AppHostEnv& host = *ctx.env;
  const std::vector<package_asks::PackageRoute> routes = package_asks::routes_of(host, ctx.manifest.id);
  const std::optional<std::string_view> workspace =
      ctx.workspace ? std::optional<std::string_view>(ctx.workspace->id) : std::nullopt;
  auto prepared = prepare(ctx.manifest.id, workspace, *decoded, routes);
  if (!prepared) {
    if (prepared.error().find("no approved route") != std::string::npos) {
      return std::unexpected(env::denied(prepared.error()));
    }
    return std::unexpected(OpError::error(std::move(prepared.error())));
  }
  auto stored = post(engine, host, ctx.manifest.id, std::move(*prepared));
  if (!stored) return std::unexpected(env::coded(stored.error()));
  if (orvex_json::Object* members = stored->if_object()) {
    const auto mode = host.settings().get()->prompt.behavior.stream_mode;
    members->set("streamMode", Value(stream_mode_word(mode)));
  }
  return env::answer("op_app_agent_notify", *stored);
}

void add_to(app_ext::Bodies& bodies) {
  bodies.sync("op_app_agent_notify", [](app_ext::Call& call) -> orvex_v8::OpResult {
    auto answer = op_app_agent_notify(*call.state.get<AppCtx>(), call.args.text(0),
                                      call.state.get<offload::Calls>()->engine());
    if (!answer) return std::unexpected(std::move(answer.error()));
    return orvex_v8::Value(std::move(*answer));
  });
}

}  // namespace orvex_app_host::notify
