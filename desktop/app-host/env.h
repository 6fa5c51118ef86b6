// What the host of package isolates offers them, and how a host failure becomes the error an op
// throws.
//
// Package isolates and their ops never reach the rest of the workbench directly: settings,
// secrets, grants and consent, the command dispatcher, terminals, windows, tabs, browser views,
// chat and inbox, diagrams, annotations and the start and end of isolates all go through
// `AppHostEnv`, which the core implements once and every isolate thread shares.
//
// An op error reaches the script as an Error whose message is framed: the byte 0x01, the error's
// code, the byte 0x01, the message; the framing is the only carrier of the code across the
// isolate boundary, and the package bootstrap decodes it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/apps/env.h"
#include "desktop/canvas/annotation_store.h"
#include "desktop/chat/chat.h"
#include "desktop/codemode/bounds.h"
#include "desktop/consent/broker.h"
#include "desktop/native-views/desk.h"
#include "desktop/shared/permissions/permission.h"
#include "desktop/tabs/ops.h"
#include "desktop/terminal/manager.h"
#include "desktop/wm-types/error.h"
#include "desktop/wm-types/not_built.h"
#include "desktop/wm-types/post.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_settings::settings {
class SettingsStore;
}
// The script engine's types are only named here (the users of these declarations include
// libs/platform/v8/ops.h), so that the program parts that include the core's headers need not
// see the engine's headers.
namespace orvex_v8 {
struct OpError;
struct Extension;
class OpState;
}  // namespace orvex_v8
namespace orvex_policy {
class PolicySlot;
}
namespace orvex_app_host::hook_tokens {
class Registry;
}

namespace orvex_app_host::env {

using orvex_wm_types::error::ApiError;
template <class T>
using Result = std::expected<T, ApiError>;

// The largest answer a package is handed in one piece (8 MiB of JSON text).
inline constexpr std::size_t kAnswerBound = 8'388'608;

// The op error (class Error) carrying the error's code and message.
orvex_v8::OpError coded(const ApiError& error);
// The value's JSON text, or, when that would pass `kAnswerBound`, the coded "too_large" error
// naming `label` (the text is never built past the bound).
std::expected<std::string, orvex_v8::OpError> answer(std::string_view label, const orvex_json::Value& value);
// The coded "denied" error with that message.
orvex_v8::OpError denied(std::string_view message);

// ---- the annotation store as packages see it ----

// An annotation's status: "open" or "resolved" in JSON.
using Status = orvex_canvas::annotations::Status;
// The id an annotation had in a package's own earlier storage: a JSON whole number or a text
// (42 and "42" differ).
using LegacyId = orvex_canvas::annotations::LegacyId;
// "open" or "resolved"; any other value is refused with the decoder's message.
std::expected<Status, std::string> status_from_json(const orvex_json::Value& value);
// A whole number (no fraction, exponent or sign) within 64 bits, or a text; anything else is
// refused with "data did not match any variant of untagged enum LegacyId".
std::expected<LegacyId, std::string> legacy_id_from_json(const orvex_json::Value& value);

// A reply handed to the store.
struct Reply {
  std::string text;
  std::string created;  // RFC 3339
  std::optional<std::string> operation_id;
  std::optional<std::string> author;
  friend bool operator==(const Reply&, const Reply&) = default;
};

// An annotation handed to the store: the resource it is about (its key and location), and the
// annotation. The anchor is the package's JSON, decoded by the store as "element", "region" or
// "resource".
struct NewAnnotation {
  std::string resource;
  std::string location;
  std::string text;
  std::optional<std::string> author;
  orvex_json::Value anchor;
  Status status = Status::open;
  std::optional<std::string> created;
  std::optional<LegacyId> legacy_id;
  std::vector<Reply> replies;
  std::optional<orvex_json::Object> context;
};

// The outcome of an import: the stored records, how many were skipped (their legacy id was held
// already), and where the backup went.
struct Imported {
  std::vector<orvex_json::Value> annotations;
  std::size_t skipped = 0;
  std::optional<std::string> backup;
};

// The shared annotation store, its records answered as JSON (the store's record plus its "key").
// `get`, `set_status` and `reply` answer none when no annotation has that id.
class AnnotationStore {
 public:
  virtual ~AnnotationStore() = default;
  virtual Result<std::vector<orvex_json::Value>> all() = 0;
  virtual Result<std::optional<orvex_json::Value>> get(std::string_view id) = 0;
  virtual Result<std::optional<orvex_json::Value>> set_status(std::string_view id, bool resolved) = 0;
  virtual Result<orvex_json::Value> add(NewAnnotation annotation) = 0;
  virtual Result<std::optional<orvex_json::Value>> reply(std::string_view id, Reply reply) = 0;
  // Writes `backup` first (a file named from the time and `label`), then stores the records whose
  // legacy id the store does not hold yet; the first bad anchor fails the whole import.
  virtual Result<Imported> import(std::string_view label, const orvex_json::Value& backup,
                                  std::vector<NewAnnotation> annotations) = 0;
};

// ---- code mode's isolate set-up, for package isolates ----

class WmIsolate {
 public:
  virtual ~WmIsolate() = default;
  // The command-API bootstrap script.
  virtual Result<std::string> bootstrap_js() = 0;
  // The extensions installed before the package's own (the command-API extension).
  virtual std::vector<orvex_v8::Extension> extensions() = 0;
  // Puts into the isolate's op state what the command-API ops need to run calls as the package:
  // its run context (caller "app:" + the package id), the host and the policy slot.
  virtual void install(orvex_v8::OpState& state, std::string_view package_id, std::string_view instance_key,
                       std::shared_ptr<orvex_policy::PolicySlot> policy) = 0;
};

// ---- the environment ----

// Who a grant is for: the requester ("app:" + the package id) and the workspace it runs in.
struct Grantee {
  std::string requester;
  std::optional<std::string> workspace;
};

// The agent status card of a window.
struct WindowCard {
  std::vector<std::string> lines;
  std::optional<std::string> state;
  std::optional<std::uint64_t> started_at;  // milliseconds since the Unix epoch
  friend bool operator==(const WindowCard&, const WindowCard&) = default;
};

// Where a package terminal's output goes; called on the terminal's output thread.
using PtySink = std::function<void(orvex_terminal::pty::PtyEvent)>;

// The package host's environment: the 51 operations of the package environment, then its own.
// Every operation may be called from any isolate thread and from the engine at once.
class AppHostEnv : public orvex_apps::env::AppsEnv {
 public:
  using PermissionRequest = orvex_desktop_permissions::PermissionRequest;
  using PermissionScope = orvex_desktop_permissions::PermissionScope;
  using Outcome = orvex_consent::security::Outcome;

  // 1. The shared host handle.
  virtual std::shared_ptr<Host> host_arc() = 0;
  // 2. The hook tokens of packages that run an agent.
  virtual hook_tokens::Registry& hook_tokens() = 0;
  // 3.
  virtual orvex_settings::settings::SettingsStore& settings() = 0;
  // 4. The local command port once the command server has bound it.
  virtual std::optional<std::uint16_t> ws_port() = 0;
  // 5. The folder of installed command-line tools.
  virtual std::filesystem::path installed_tools_dir();
  // 6.–8. The secret store.
  virtual std::optional<std::string> secret_get(std::string_view ns, std::string_view key) = 0;
  virtual Result<void> secret_set(std::string_view ns, std::string_view key, std::string_view value) = 0;
  virtual Result<void> secret_delete(std::string_view ns, std::string_view key) = 0;
  // 9. Runs one command as the package `package_id` (never as the person).
  virtual orvex_engine::Task<Result<orvex_json::Value>> dispatch(std::string_view package_id, std::string_view command,
                                                                 orvex_json::Value args) = 0;
  // 10.–14. Stored grants.
  virtual bool allows_host(const Grantee& grantee, std::string_view host) = 0;
  // True when the grant is kept for good (the person chose "persistent").
  virtual bool record_host_grant(const Grantee& grantee, std::string_view host, PermissionScope scope) = 0;
  virtual bool allows_literal(const Grantee& grantee, std::string_view kind, std::string_view text) = 0;
  virtual void record_literal_grant(const Grantee& grantee, std::string_view kind, std::string_view text,
                                    PermissionScope scope) = 0;
  virtual void record_denied(const Grantee& grantee, std::string_view capability, std::string_view subject) = 0;
  // A request refused without a card, the package having as many waiting as it may: audited as
  // refused without asking, never as the person's refusal.
  virtual void record_refused_unasked(const Grantee& grantee, std::string_view capability,
                                      std::string_view subject) = 0;
  // 15. Asks the person through the permission broker.
  virtual orvex_engine::Task<Outcome> request_permission(PermissionRequest request) = 0;
  // 16. Whether an equal request (same requester and subject) already waits for the person.
  virtual bool permission_pending(std::string_view requester, std::string_view subject) = 0;
  // 17. A question card from `from`, answered within `limit`.
  virtual orvex_engine::Task<Result<orvex_json::Value>> raise_ask(std::string from, std::string title,
                                                                  orvex_json::Value fields,
                                                                  std::optional<std::string> window_id,
                                                                  std::chrono::nanoseconds limit) = 0;
  // 18. Opens a shell under `pty_id` whose output goes to `sink`; `agent` runs it as background
  // work. An error text when it cannot start.
  virtual std::expected<void, std::string> pty_open(std::string pty_id, PtySink sink, std::optional<std::string> cwd,
                                                    std::optional<std::string> command, bool agent,
                                                    std::vector<std::pair<std::string, std::string>> env) = 0;
  // 19. The folder of the private files handed to package terminals: hooks/pty in
  // ~/.orvex-desktop; none without HOME.
  virtual std::optional<std::filesystem::path> pty_files_root();
  // 20.–22. Terminal failures are dropped; `pty_close` answers whether a session was open.
  virtual void pty_write(std::string_view pty_id, std::string_view data) = 0;
  virtual void pty_resize(std::string_view pty_id, std::uint16_t cols, std::uint16_t rows) = 0;
  virtual bool pty_close(std::string_view pty_id) = 0;
  // 23. Adds the attachment to the chat's next turn, stamped as coming from the package.
  virtual void attach_to_chat(std::string_view package_id, orvex_chat::chat::Attachment attachment,
                              std::string_view note) = 0;
  // 24. Posts an inbox event; the stored event.
  virtual orvex_engine::Task<Result<orvex_json::Value>> post_inbox(std::string sender,
                                                                   orvex_wm_types::post::PostArgs args) = 0;
  // 25.–27. Windows.
  virtual void set_window_card(std::string_view package_id, std::string_view window_id, WindowCard card) = 0;
  virtual void post_to_window(std::string_view window_id, std::string message) = 0;
  virtual void set_attention(std::string_view window_id, bool on) = 0;
  // 28.–32. Tabs.
  virtual Result<orvex_tabs::windows::tabs::ops::Opened> tabs_open_in(std::string_view window_id,
                                                                       std::optional<orvex_json::Value> params,
                                                                       bool activate, std::string_view reason) = 0;
  virtual Result<orvex_json::Value> tabs_set(std::string_view window_id, std::string_view package_id,
                                             const orvex_json::Value& fields) = 0;
  virtual Result<orvex_json::Value> tabs_activate(std::string_view window_id) = 0;
  virtual Result<orvex_json::Value> tabs_close(std::string_view window_id, bool force) = 0;
  virtual orvex_json::Value tabs_list(std::string_view package_id, std::optional<std::string_view> host_id) = 0;
  // 33.–40. Browser windows owned by a package window.
  virtual Result<std::string> open_browser_for_app(std::string_view package_window, std::string_view url) = 0;
  virtual bool app_owns_browser(std::string_view package_window, std::string_view browser_window) = 0;
  virtual Result<void> browser_navigate(std::string_view view_id, std::string_view url) = 0;
  virtual Result<void> browser_history(std::string_view view_id, std::string_view direction) = 0;
  // The address the view's history step in `direction` would go to; none when there is no entry.
  virtual Result<std::optional<std::string>> browser_history_entry(std::string_view view_id,
                                                                   std::string_view direction) = 0;
  virtual Result<void> browser_reload(std::string_view view_id) = 0;
  virtual Result<void> browser_set_hidden(std::string_view view_id, bool hidden) = 0;
  virtual Result<void> browser_close(std::string_view view_id) = 0;
  virtual orvex_engine::Task<Result<orvex_json::Value>> browser_eval(std::string view_id, std::string script) = 0;
  // 41. Null when there is none.
  virtual AnnotationStore* annotations() = 0;
  // 42. None for a language it does not know ("d2" and "mermaid" it knows).
  virtual std::optional<Result<orvex_json::Value>> render_diagram(std::string_view language,
                                                                  std::string_view source) = 0;
  // 43.–44. The start (or its failure) and the end of an isolate.
  virtual void isolate_started(std::string_view package_id, std::optional<std::string_view> workspace,
                               std::optional<std::string_view> error) = 0;
  virtual void isolate_ended(std::string_view package_id, std::optional<std::string_view> workspace,
                             std::string_view text) = 0;
  // 45. Null when there is none.
  virtual WmIsolate* wm_isolate() = 0;
  // 46. Hands the link to the person's web browser (the desktop's link opener), without waiting
  // for it; a browser that cannot be started is not reported. By default nothing is opened.
  virtual void open_link(std::string_view url);
  // 47. The desktop's screen grabber, now-playing display and Save chooser, each empty where the
  // program has none (the headless program has none of them). By default all are empty.
  virtual orvex_native_views::DeskServices desk();
  // 48. Whether a press or key of the person (never input a program posted) reached the window
  // within the last `within`. By default (and where nothing watches the input): false.
  virtual bool person_acted(std::string_view window_id, std::chrono::nanoseconds within) {
    (void)window_id;
    (void)within;
    return false;
  }
  // 49. Runs one command as the person at the console: only for what the person started in the
  // package's own window, which the package host has checked first. By default "unavailable".
  virtual orvex_engine::Task<Result<orvex_json::Value>> dispatch_console(std::string command,
                                                                         std::optional<orvex_json::Value> args) {
    (void)args;
    co_return std::unexpected(orvex_wm_types::error::not_built(command, "commands run as the console for packages"));
  }
  // 50. The bounds of every package isolate: its heap and its ArrayBuffers (and, apart, its
  // WebAssembly memory). By default those of a code-mode script.
  virtual orvex_codemode_host::codemode::heap::Bounds isolate_bounds() { return {}; }
  // 51. The clock an instance's requests wait on (their time limit). By default the system's.
  virtual std::shared_ptr<const orvex_clock::Clock> instance_clock();
};

}  // namespace orvex_app_host::env
