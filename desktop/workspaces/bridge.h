// The one way the workspace code reaches the rest of the workbench: named verbs with JSON
// arguments sent to the host's namespace ports as the System caller, and a few whole commands
// sent through the host's dispatcher.
//
// Three disciplines carry every verb, each a synchronous call on the caller's thread:
//   read     a typed answer; nothing when there is no port, the port does not know the verb, it
//            answers an error (one debug line: the verb, ": ", the message) or its answer does not
//            decode as the type (silently);
//   notify   fire and forget: nothing when there is no port or the verb is unknown, one debug line
//            when the port answers an error, the value dropped;
//   require  the port's answer or its error unchanged; no port or an unknown verb fails with
//            "unavailable" "nothing on this workbench answers <verb>".
// A port that answers a verb with an error (such as a core whose owner of the verb is not built
// yet, which says "unavailable") is an error answer: reads fall back, requires pass it on.
//
// Arguments are JSON null or an object whose keys stand in the order given per verb; an absent
// optional value goes as null under its key. The bridge keeps no state: every call asks the host
// for the port anew.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/host/host.h"
#include "desktop/host/ports.h"
#include "desktop/shared/chrome/rect.h"
#include "desktop/shared/model/window.h"
#include "desktop/wm-types/error.h"
#include "desktop/wm-types/manifest.h"
#include "desktop/wm-types/post.h"
#include "desktop/workspaces/session.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_workspaces::bridge {

using orvex_host::host::DispatchResult;
using orvex_host::host::Host;
using orvex_host::ports::Port;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

inline constexpr std::string_view kLogTarget = "orvex_workspaces::bridge";
inline constexpr std::string_view kAppsLogTarget = "orvex_workspaces::bridge::apps";

// The error of a required call that nothing answers.
ApiError unavailable(std::string_view verb);

// The answer of a verb as a JSON value, by the read discipline (see above).
std::optional<orvex_json::Value> read_value(Host& host, Port* port, std::string_view verb, orvex_json::Value args);

// The read discipline over an answer type: nothing also when the value does not decode as T.
template <class T>
std::optional<T> read(Host& host, Port* port, std::string_view verb, orvex_json::Value args) {
  std::optional<orvex_json::Value> value = read_value(host, port, verb, std::move(args));
  if (!value) return std::nullopt;
  auto decoded = orvex_json::from_value<T>(std::move(*value));
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

void notify(Host& host, Port* port, std::string_view verb, orvex_json::Value args);

Result<orvex_json::Value> require(Host& host, Port* port, std::string_view verb, orvex_json::Value args);

// Leaves a line in the diagnostics trace: first one debug line "[<boundary>] <event>: <detail as
// compact JSON>", then "trace" {"boundary", "event", "detail"} notified to the diagnostics port.
void trace(Host& host, std::string_view boundary, std::string_view event, const orvex_json::Value& detail);

namespace storage {

// Whether storage allows writing a large folder at `target` (a build folder when `build`, else a
// worktree): the diagnostics port's refusal, or nothing when it agrees, does not know the verb,
// or there is no diagnostics port.
std::optional<ApiError> preflight(Host& host, bool build, const std::filesystem::path& target);

}  // namespace storage

// ---- the windows port ----
namespace windows {

// {"windows": [...]}, the part of the window registry's UI state the workspace code reads.
struct UiState {
  std::vector<orvex_desktop_model::WindowInfo> windows;

  static auto json_record() {
    using orvex_json::field;
    using S = UiState;
    return orvex_json::record<S>("UiState", field("windows", &S::windows, orvex_json::defaulted));
  }
  friend bool operator==(const UiState&, const UiState&) = default;
};

// The live windows; empty when nothing answers.
std::vector<orvex_desktop_model::WindowInfo> list(Host& host);
void push_state(Host& host);
void insets_changed(Host& host);
void apply_workspace_visibility(Host& host);
void indicators_arrived(Host& host, std::string_view workspace_id);
Result<orvex_json::Value> close_window(Host& host, std::string_view window_id);
Result<orvex_json::Value> focus_window(Host& host, std::string_view window_id);
// Whether the window has unsaved changes; false when nothing answers.
bool dirty(Host& host, std::string_view window_id);
// The opened window as the port answers it.
Result<orvex_json::Value> open_window(Host& host, orvex_desktop_model::WindowKind kind, std::optional<std::string> url);
Result<void> place_stored(Host& host, std::string_view window_id, const orvex_desktop_chrome::WindowRect& rect);
// Absent when nothing answers.
std::optional<UiState> ui_state(Host& host);

namespace sticky {
// The texts the port answers for the sticky windows it moved to the workspace; empty when nothing
// answers.
std::vector<std::string> rehome(Host& host, std::string_view workspace_id);
// `on` null toggles. The new state: the answer when it is a JSON boolean, else false.
Result<bool> set_sticky(Host& host, std::string_view window_id, std::optional<bool> on);
}  // namespace sticky

namespace gadget {
bool is_gadget(Host& host, std::string_view window_id);
Result<bool> set_gadget(Host& host, std::string_view window_id, std::optional<bool> on);
void adopt(Host& host, std::string_view window_id, const orvex_desktop_chrome::WindowRect& normal);
}  // namespace gadget

}  // namespace windows

namespace session {
// The window session's records of all current windows; absent when nothing answers.
std::optional<Snapshot> snapshot(Host& host);
}  // namespace session

// ---- the apps port and package commands ----
namespace apps {

Result<orvex_json::Value> install(Host& host, std::string_view from);
// The package's installed folder; an empty path when nothing answers.
std::filesystem::path app_dir(Host& host, std::string_view app_id);
Result<orvex_json::Value> link(Host& host, const std::filesystem::path& folder, bool flow);
// Every installed package's manifest; empty when nothing answers.
std::vector<orvex_wm_types::manifest::AppManifest> installed(Host& host);
// Linked package ids with their source folders; empty when nothing answers.
std::map<std::string, std::string> linked_sources(Host& host);

// {"providers": [{"id", "label", "subsystems", "verbs", "complete"}, ...]}: the installed packages
// that declare a provider of that kind, in the order the port lists them.
orvex_json::Value provider_catalogue(Host& host, orvex_wm_types::manifest::ProviderKind kind);

namespace seed_stamp {
// The seed stamps file; empty when nothing answers.
std::string path(Host& host);
void remember_copy(Host& host, std::string_view id, const std::filesystem::path& bundled,
                   const std::filesystem::path& installed, const std::filesystem::path& stamps);
// Whether the shipped copy changed since the package was last seeded from it; a change of the
// installed copy alone does not count, so the person's own edits are never seeded over. False when
// nothing answers.
bool content_changed(Host& host, std::string_view id, const std::filesystem::path& bundled,
                     const std::filesystem::path& installed, const std::filesystem::path& stamps);
}  // namespace seed_stamp

namespace registry {

// The folder of the packages shipped with the program (absent when none was found) and the
// folders searched.
struct BuiltIn {
  std::optional<std::string> dir;
  std::vector<std::string> searched;

  static auto json_record() {
    using orvex_json::field;
    using S = BuiltIn;
    return orvex_json::record<S>("BuiltIn", field("dir", &S::dir),
                                 field("searched", &S::searched, orvex_json::defaulted));
  }
  friend bool operator==(const BuiltIn&, const BuiltIn&) = default;
};

// One shipped package; an entry without one of the texts other than "gitRef" does not read.
struct RegistryEntry {
  std::string id;
  std::string name;
  std::string icon;
  std::string source;
  std::optional<std::string> git_ref;
  std::string version;
  std::string description;

  static auto json_record() {
    using orvex_json::field;
    using S = RegistryEntry;
    return orvex_json::record<S>("RegistryEntry", field("id", &S::id), field("name", &S::name), field("icon", &S::icon),
                                 field("source", &S::source), field("gitRef", &S::git_ref),
                                 field("version", &S::version), field("description", &S::description));
  }
  friend bool operator==(const RegistryEntry&, const RegistryEntry&) = default;
};

std::optional<BuiltIn> built_in(Host& host);
std::vector<RegistryEntry> built_in_entries(Host& host);
// The package store's digest of a folder's content; none when nothing answers or the path is not
// valid UTF-8 (it cannot travel as JSON text unchanged).
std::optional<std::string> content_digest(Host& host, const std::filesystem::path& dir);
std::vector<std::string> permission_keys(Host& host, const orvex_wm_types::manifest::AppManifest& manifest);
std::vector<std::string> permission_lines(Host& host, const orvex_wm_types::manifest::AppManifest& manifest);

}  // namespace registry

// Commands through the host's dispatcher as the System caller. `host` must outlive the task.
//
// "app.stopForWorkspace" {"workspaceId"}: an error is logged at debug level (target
// "orvex_workspaces::bridge::apps", "app.stopForWorkspace: " and the message), not returned.
orvex_engine::Task<void> stop_for_workspace(Host& host, std::string workspace_id);
// "app.openNamed" {"appId", "agent", "role"}.
orvex_engine::Task<DispatchResult> open_named(Host& host, std::string app_id, std::optional<std::string> agent,
                                              std::optional<std::string> role);
// "app.reload" {"appId"}.
orvex_engine::Task<DispatchResult> reload(Host& host, std::string app_id);
// "apps." + package id + "." + verb with the arguments.
orvex_engine::Task<DispatchResult> call_command(Host& host, std::string package_id, std::string verb,
                                                orvex_json::Value args);

}  // namespace apps

// ---- the other ports ----
namespace inbox {
// "post" {"sender", "kind", "to", "subject", "body", "payload", "wake", "hops", "dedupeKey",
// "replyTo", "workspaceId", "expectReply"}, absent values as null.
Result<orvex_json::Value> post(Host& host, std::string_view sender, const orvex_wm_types::post::PostArgs& post);
}  // namespace inbox

namespace provider {
struct Status {
  bool ready = false;
  bool demo = false;
  std::string message;
  std::optional<std::string> action;
  std::string display_name;

  static auto json_record() {
    using orvex_json::field;
    using S = Status;
    return orvex_json::record<S>("Status", field("ready", &S::ready, false), field("demo", &S::demo, false),
                                 field("message", &S::message, std::string()), field("action", &S::action),
                                 field("displayName", &S::display_name, std::string()));
  }
  friend bool operator==(const Status&, const Status&) = default;
};
std::optional<Status> status(Host& host);
}  // namespace provider

namespace speech {
struct Status {
  bool ready = false;
  std::string message;

  static auto json_record() {
    using orvex_json::field;
    using S = Status;
    return orvex_json::record<S>("Status", field("ready", &S::ready, false),
                                 field("message", &S::message, std::string()));
  }
  friend bool operator==(const Status&, const Status&) = default;
};
std::optional<Status> status(Host& host);
}  // namespace speech

namespace consent {
struct AuditRecord {
  std::string capability;
  std::string subject;
  bool granted = false;

  static auto json_record() {
    using orvex_json::field;
    using S = AuditRecord;
    return orvex_json::record<S>("AuditRecord", field("capability", &S::capability), field("subject", &S::subject),
                                 field("granted", &S::granted));
  }
  friend bool operator==(const AuditRecord&, const AuditRecord&) = default;
};
// The stored grants' audit records; empty when nothing answers.
std::vector<AuditRecord> audit(Host& host);
}  // namespace consent

}  // namespace orvex_workspaces::bridge

namespace orvex_workspaces::packages {

// Reloads a relinked package that may be running ("app.reload"), so it picks up its relinked
// files; a failure (it was not running, say) is logged at debug level under
// "orvex_workspaces::packages": "reload <id> after re-link: <message>".
orvex_engine::Task<void> reload_if_running(std::shared_ptr<orvex_host::host::Host> host, std::string app_id);

}  // namespace orvex_workspaces::packages
