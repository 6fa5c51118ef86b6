#include "desktop/workspaces/bridge.h"

#include <utility>

#include "desktop/wm-types/caller.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"

namespace orvex_workspaces::bridge {

namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
namespace code = orvex_wm_types::error::code;

const Caller& system_caller() {
  static const Caller caller = Caller::System{};
  return caller;
}

// Paths travel as their text, invalid UTF-8 replaced.
std::string path_text(const std::filesystem::path& path) { return orvex_json::lossy_utf8(path.native()); }

// What a port made of a verb: none when there is no port or it does not know the verb.
orvex_host::ports::Dispatched ask(Host& host, Port* port, std::string_view verb, Value args) {
  if (port == nullptr) return std::nullopt;
  return port->dispatch(host, system_caller(), verb, std::move(args));
}

void log_error(std::string_view verb, const ApiError& error) {
  ORVEX_LOG_DEBUG(kLogTarget, "{}: {}", verb, error.message);
}

Value with_window(std::string_view window_id) { return Value(Object{{"windowId", Value(window_id)}}); }

Value optional_text(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

Value optional_bool(std::optional<bool> on) { return on ? Value(*on) : Value(); }

Value stamp_args(std::string_view id, const std::filesystem::path& bundled, const std::filesystem::path& installed,
                 const std::filesystem::path& stamps) {
  return Value(Object{{"id", Value(id)},
                      {"bundled", Value(path_text(bundled))},
                      {"installed", Value(path_text(installed))},
                      {"stamps", Value(path_text(stamps))}});
}

Value manifest_args(const orvex_wm_types::manifest::AppManifest& manifest) {
  return Value(Object{{"manifest", orvex_json::to_value(manifest)}});
}

template <class T>
T or_empty(std::optional<T> value) {
  return value ? std::move(*value) : T{};
}

// A toggle's answer: the new state when the port answered a boolean, else false.
Result<bool> toggled(Result<Value> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return answer->is_bool() && answer->as_bool();
}

}  // namespace

ApiError unavailable(std::string_view verb) {
  std::string message = "nothing on this workbench answers ";
  message.append(verb);
  return ApiError(code::unavailable, std::move(message));
}

std::optional<Value> read_value(Host& host, Port* port, std::string_view verb, Value args) {
  auto answer = ask(host, port, verb, std::move(args));
  if (!answer) return std::nullopt;
  if (!*answer) {
    log_error(verb, answer->error());
    return std::nullopt;
  }
  return std::move(**answer);
}

void notify(Host& host, Port* port, std::string_view verb, Value args) {
  auto answer = ask(host, port, verb, std::move(args));
  if (answer && !*answer) log_error(verb, answer->error());
}

Result<Value> require(Host& host, Port* port, std::string_view verb, Value args) {
  auto answer = ask(host, port, verb, std::move(args));
  if (!answer) return std::unexpected(unavailable(verb));
  return std::move(*answer);
}

void trace(Host& host, std::string_view boundary, std::string_view event, const Value& detail) {
  ORVEX_LOG_DEBUG(kLogTarget, "[{}] {}: {}", boundary, event, orvex_json::to_string(detail));
  notify(host, host.diagnostics(), "trace",
         Value(Object{{"boundary", Value(boundary)}, {"event", Value(event)}, {"detail", detail}}));
}

namespace storage {

std::optional<ApiError> preflight(Host& host, bool build, const std::filesystem::path& target) {
  Value args(Object{{"op", Value(build ? "build" : "worktree")}, {"target", Value(path_text(target))}});
  auto answer = ask(host, host.diagnostics(), "storage.preflight", std::move(args));
  if (!answer || *answer) return std::nullopt;
  return std::move(answer->error());
}

}  // namespace storage

// ---- windows ----
namespace windows {

std::vector<orvex_desktop_model::WindowInfo> list(Host& host) {
  return or_empty(read<std::vector<orvex_desktop_model::WindowInfo>>(host, host.windows(), "list", Value()));
}

void push_state(Host& host) { notify(host, host.windows(), "pushState", Value()); }
void insets_changed(Host& host) { notify(host, host.windows(), "insetsChanged", Value()); }
void apply_workspace_visibility(Host& host) { notify(host, host.windows(), "applyWorkspaceVisibility", Value()); }

void indicators_arrived(Host& host, std::string_view workspace_id) {
  notify(host, host.windows(), "indicatorsArrived", Value(Object{{"workspaceId", Value(workspace_id)}}));
}

Result<Value> close_window(Host& host, std::string_view window_id) {
  return require(host, host.windows(), "close", with_window(window_id));
}

Result<Value> focus_window(Host& host, std::string_view window_id) {
  return require(host, host.windows(), "focus", with_window(window_id));
}

bool dirty(Host& host, std::string_view window_id) {
  return read<bool>(host, host.windows(), "dirty", with_window(window_id)).value_or(false);
}

Result<Value> open_window(Host& host, orvex_desktop_model::WindowKind kind, std::optional<std::string> url) {
  Value args(Object{{"kind", orvex_json::to_value(kind)}, {"url", optional_text(url)}});
  return require(host, host.windows(), "open", std::move(args));
}

Result<void> place_stored(Host& host, std::string_view window_id, const orvex_desktop_chrome::WindowRect& rect) {
  Value args(Object{{"windowId", Value(window_id)}, {"rect", orvex_json::to_value(rect)}});
  auto answer = require(host, host.windows(), "placeStored", std::move(args));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

std::optional<UiState> ui_state(Host& host) { return read<UiState>(host, host.windows(), "uiState", Value()); }

namespace sticky {

std::vector<std::string> rehome(Host& host, std::string_view workspace_id) {
  Value args(Object{{"workspaceId", Value(workspace_id)}});
  return or_empty(read<std::vector<std::string>>(host, host.windows(), "sticky.rehome", std::move(args)));
}

Result<bool> set_sticky(Host& host, std::string_view window_id, std::optional<bool> on) {
  Value args(Object{{"windowId", Value(window_id)}, {"on", optional_bool(on)}});
  return toggled(require(host, host.windows(), "sticky.set", std::move(args)));
}

}  // namespace sticky

namespace gadget {

bool is_gadget(Host& host, std::string_view window_id) {
  return read<bool>(host, host.windows(), "gadget.is", with_window(window_id)).value_or(false);
}

Result<bool> set_gadget(Host& host, std::string_view window_id, std::optional<bool> on) {
  Value args(Object{{"windowId", Value(window_id)}, {"on", optional_bool(on)}});
  return toggled(require(host, host.windows(), "gadget.set", std::move(args)));
}

void adopt(Host& host, std::string_view window_id, const orvex_desktop_chrome::WindowRect& normal) {
  Value args(Object{{"windowId", Value(window_id)}, {"normal", orvex_json::to_value(normal)}});
  notify(host, host.windows(), "gadget.adopt", std::move(args));
}

}  // namespace gadget

}  // namespace windows

namespace session {

std::optional<Snapshot> snapshot(Host& host) {
  return read<Snapshot>(host, host.windows(), "session.snapshot", Value());
}

}  // namespace session

// ---- apps ----
namespace apps {

Result<Value> install(Host& host, std::string_view from) {
  return require(host, host.apps(), "install", Value(Object{{"from", Value(from)}}));
}

std::filesystem::path app_dir(Host& host, std::string_view app_id) {
  auto dir = read<std::string>(host, host.apps(), "appDir", Value(Object{{"appId", Value(app_id)}}));
  return dir ? std::filesystem::path(*dir) : std::filesystem::path();
}

Result<Value> link(Host& host, const std::filesystem::path& folder, bool flow) {
  Value args(Object{{"path", Value(path_text(folder))}, {"flow", Value(flow)}});
  return require(host, host.apps(), "link", std::move(args));
}

std::vector<orvex_wm_types::manifest::AppManifest> installed(Host& host) {
  return or_empty(read<std::vector<orvex_wm_types::manifest::AppManifest>>(host, host.apps(), "installed", Value()));
}

std::map<std::string, std::string> linked_sources(Host& host) {
  return or_empty(read<std::map<std::string, std::string>>(host, host.apps(), "linkedSources", Value()));
}

Value provider_catalogue(Host& host, orvex_wm_types::manifest::ProviderKind kind) {
  const auto manifests = or_empty(
      read<std::vector<orvex_wm_types::manifest::AppManifest>>(host, host.apps(), "installedManifests", Value()));
  Array providers;
  for (const auto& manifest : manifests) {
    if (auto entry = orvex_wm_types::manifest::provider_entry(manifest, kind)) providers.push_back(std::move(*entry));
  }
  return Value(Object{{"providers", Value(std::move(providers))}});
}

namespace seed_stamp {

std::string path(Host& host) { return or_empty(read<std::string>(host, host.apps(), "seedStamp.path", Value())); }

void remember_copy(Host& host, std::string_view id, const std::filesystem::path& bundled,
                   const std::filesystem::path& installed, const std::filesystem::path& stamps) {
  notify(host, host.apps(), "seedStamp.rememberCopy", stamp_args(id, bundled, installed, stamps));
}

bool content_changed(Host& host, std::string_view id, const std::filesystem::path& bundled,
                     const std::filesystem::path& installed, const std::filesystem::path& stamps) {
  return read<bool>(host, host.apps(), "seedStamp.contentChanged", stamp_args(id, bundled, installed, stamps))
      .value_or(false);
}

}  // namespace seed_stamp

namespace registry {

std::optional<BuiltIn> built_in(Host& host) { return read<BuiltIn>(host, host.apps(), "registry.builtIn", Value()); }

std::vector<RegistryEntry> built_in_entries(Host& host) {
  return or_empty(read<std::vector<RegistryEntry>>(host, host.apps(), "registry.builtInEntries", Value()));
}

std::optional<std::string> content_digest(Host& host, const std::filesystem::path& dir) {
  if (!orvex_json::valid_utf8(dir.native())) return std::nullopt;
  return read<std::string>(host, host.apps(), "registry.contentDigest", Value(Object{{"dir", Value(dir.native())}}));
}

std::vector<std::string> permission_keys(Host& host, const orvex_wm_types::manifest::AppManifest& manifest) {
  return or_empty(
      read<std::vector<std::string>>(host, host.apps(), "registry.permissionKeys", manifest_args(manifest)));
}

std::vector<std::string> permission_lines(Host& host, const orvex_wm_types::manifest::AppManifest& manifest) {
  return or_empty(
      read<std::vector<std::string>>(host, host.apps(), "registry.permissionLines", manifest_args(manifest)));
}

}  // namespace registry

orvex_engine::Task<void> stop_for_workspace(Host& host, std::string workspace_id) {
  Value args(Object{{"workspaceId", Value(std::move(workspace_id))}});
  orvex_engine::Task<DispatchResult> sent = host.dispatch_as(system_caller(), "app.stopForWorkspace", std::move(args));
  DispatchResult answer = co_await std::move(sent);
  if (!answer) ORVEX_LOG_DEBUG(kAppsLogTarget, "app.stopForWorkspace: {}", answer.error().message);
}

orvex_engine::Task<DispatchResult> open_named(Host& host, std::string app_id, std::optional<std::string> agent,
                                              std::optional<std::string> role) {
  Value args(
      Object{{"appId", Value(std::move(app_id))}, {"agent", optional_text(agent)}, {"role", optional_text(role)}});
  return host.dispatch_as(system_caller(), "app.openNamed", std::move(args));
}

orvex_engine::Task<DispatchResult> reload(Host& host, std::string app_id) {
  return host.dispatch_as(system_caller(), "app.reload", Value(Object{{"appId", Value(std::move(app_id))}}));
}

orvex_engine::Task<DispatchResult> call_command(Host& host, std::string package_id, std::string verb, Value args) {
  std::string name = "apps.";
  name.append(package_id).append(".").append(verb);
  return host.dispatch_as(system_caller(), std::move(name), std::move(args));
}

}  // namespace apps

// ---- other ports ----
namespace inbox {

Result<Value> post(Host& host, std::string_view sender, const orvex_wm_types::post::PostArgs& post) {
  Object args;
  args.push_back("sender", Value(sender));
  args.push_back("kind", Value(post.kind));
  args.push_back("to", Value(post.to));
  args.push_back("subject", optional_text(post.subject));
  args.push_back("body", Value(post.body));
  args.push_back("payload", post.payload ? *post.payload : Value());
  args.push_back("wake", Value(post.wake));
  args.push_back("hops", post.hops ? Value(*post.hops) : Value());
  args.push_back("dedupeKey", optional_text(post.dedupe_key));
  args.push_back("replyTo", optional_text(post.reply_to));
  args.push_back("workspaceId", optional_text(post.workspace_id));
  args.push_back("expectReply", optional_bool(post.expect_reply));
  return require(host, host.inbox(), "post", Value(std::move(args)));
}

}  // namespace inbox

namespace provider {
std::optional<Status> status(Host& host) { return read<Status>(host, host.provider(), "status", Value()); }
}  // namespace provider

namespace speech {
std::optional<Status> status(Host& host) { return read<Status>(host, host.speech(), "status", Value()); }
}  // namespace speech

namespace consent {
std::vector<AuditRecord> audit(Host& host) {
  return or_empty(read<std::vector<AuditRecord>>(host, host.consent(), "audit", Value()));
}
}  // namespace consent

}  // namespace orvex_workspaces::bridge

namespace orvex_workspaces::packages {

orvex_engine::Task<void> reload_if_running(std::shared_ptr<orvex_host::host::Host> host, std::string app_id) {
  orvex_engine::Task<orvex_host::host::DispatchResult> sent = bridge::apps::reload(*host, app_id);
  orvex_host::host::DispatchResult answer = co_await std::move(sent);
  if (!answer)
    ORVEX_LOG_DEBUG("orvex_workspaces::packages", "reload {} after re-link: {}", app_id, answer.error().message);
}

}  // namespace orvex_workspaces::packages
