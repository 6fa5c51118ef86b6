// The wiring between the core and the components that may not name it.
//
// Components hold the core as a `Host` (or as an environment interface of their own); the way back
// is typed state: the core answers `state_any` for its own type, and `core_of` uses that. The
// wiring record `Wired` and the task view `CoreTasks` hold only weak references, so none of them
// keeps the core alive; once the core is gone their operations give their empty answers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app-host/canvas_annotations.h"
#include "desktop/app-host/env.h"
#include "desktop/apps/env.h"
#include "desktop/browser/seams.h"
#include "desktop/canvas/seams.h"
#include "desktop/codemode/hooks.h"
#include "desktop/computer-use/seams/leaves.h"
#include "desktop/consent/workbench.h"
#include "desktop/diagnostics/sources.h"
#include "desktop/host/hooks.h"
#include "desktop/host/host.h"
#include "desktop/tabs/seams.h"
#include "desktop/windows/seams.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/serial.h"

namespace orvex_desktop::api {
class Core;
}

namespace orvex_desktop::wiring {

// The host handed to the wiring is not this program's core.
struct NotCore {
  static constexpr std::string_view kText = "the host is not this binary's Core (every Core keeps itself as typed state)";
  std::string_view text() const noexcept { return kText; }
  // "internal" with the text.
  orvex_wm_types::error::ApiError to_api_error() const;
};

// The core behind a host, or null after one error line (target "orvex_desktop::wiring") with the
// `NotCore` text when the host is not the core.
api::Core* core_of(orvex_host::host::Host& host);

// The wiring record: one weak reference to the core. Registered once in the core's window-hook set,
// kept as code mode's hooks, as the window manager's, the tabs', the canvas's, computer use's and
// the browser tools' leaves.
class Wired final : public orvex_host::hooks::WindowHooks,
                    public orvex_codemode_host::codemode::hooks::CodeHooks,
                    public orvex_windows::seams::WindowLeaves,
                    public orvex_app_host::env::AppHostEnv,
                    public orvex_app_host::env::WmIsolate,
                    public orvex_canvas::seams::CanvasLeaves,
                    public orvex_tabs::seams::TabLeaves,
                    public orvex_computer_use::seams::ComputerLeaves,
                    public orvex_browser::seams::BrowserLeaves {
 public:
  using Caller = orvex_wm_types::caller::Caller;
  using Host = orvex_host::host::Host;

  explicit Wired(std::weak_ptr<api::Core> core) : core_(std::move(core)) {}
  // Window events reach the windows' subsystems through here, with the core held for the one call
  // (nothing once it is gone). A navigation goes to the browser tools, which note when the window
  // reached the page's site and let its page open windows only on a user gesture.
  void navigated(std::string_view window_id, std::string_view url) override;
  // A closed window's page-input memory (its injector and key layer) is dropped, and so is the
  // browser tools' note of its site, so that the notes do not grow with every window ever opened.
  void closed(std::string_view window_id) override;

  // ---- the window manager's leaves (window_leaves.cpp) ----
  // The leaves given a host find the core behind it (`core_of`: one error line when the host is
  // not the core, then the empty answer); the leaves without one reach it through the weak
  // reference and are silent once it is gone. The tab and browser slots go to a
  // `TabWindowLeaves` over the core's tab sidebars state (without that state: one error line, the
  // empty chrome, and "internal" for an activation). What the agents, packages and terminals would
  // answer is empty while those are not built, except that opening a terminal and opening a PDF
  // answer "unavailable" naming what is missing.
  orvex_json::Value tab_chrome(Host& host, std::string_view window_id) override;
  void tab_shown(const orvex_windows::windows::WindowState& state, orvex_desktop_model::WindowInfo& record) override;
  void tab_after_close(Host& host, std::string_view host_id, std::string_view closed_id, bool was_shown) override;
  std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> tab_activate(Host& host,
                                                                                 std::string_view tab_id) override;
  void tab_ensure_built(Host& host, std::string_view tab_id) override;
  std::optional<orvex_windows::seams::PagePlan> tab_page_plan(Host& host, std::string_view window_id,
                                                              const orvex_desktop_chrome::WindowRect& frame) override;
  bool tab_sidebar_docked(const orvex_desktop_model::WindowInfo& record) override;
  void tab_forget(std::string_view window_id) override;
  bool browser_on_new_window(Host& host, std::string_view opener_id, std::string_view url, bool sized) override;
  void browser_set_page_title(Host& host, std::string_view window_id, std::string_view title) override;
  bool browser_claims_before_keymap(Host& host, const orvex_windows::seams::KeyEvent& key) override;
  bool browser_on_key(Host& host, const orvex_windows::seams::KeyEvent& key) override;
  bool package_allows_pin(std::string_view package_id) override;
  void annotate_url_changed(Host& host, std::string_view window_id, std::string_view url) override;
  std::optional<orvex_desktop_model::CanvasBackground> background(Host& host) override;
  std::expected<orvex_windows::seams::PdfOpening, orvex_wm_types::error::ApiError> pdf_prepare_open(
      std::optional<std::string> source, const orvex_json::Value& details) override;
  // {"url": the source}: there is no PDF layer to describe the document.
  orvex_json::Value pdf_describe(std::string_view window_id, std::string_view url, std::string_view third) override;
  // A viewer's report with a non-null "error" becomes one warning (target
  // "orvex_desktop::wiring::windows"): "pdf window <id> cannot show <url>: <message> (<kind>)",
  // each missing or non-text piece empty. Nothing is kept.
  void pdf_report(std::string_view window_id, const orvex_json::Value& report) override;
  // The settings' workspaces, as the window manager has always had them.
  std::vector<orvex_desktop_model::Workspace> workspaces(Host& host) override;
  std::expected<orvex_desktop_model::Workspace, orvex_wm_types::error::ApiError> active_or_default_workspace(
      Host& host) override;
  std::optional<std::string> agent_window(Host& host, std::string_view agent) override;
  bool agent_name_taken(Host& host, std::string_view agent) override;
  std::string agent_next_name(Host& host) override;
  void agent_forget(Host& host, std::string_view agent) override;
  std::vector<std::string> installed_app_ids() override;
  void app_notify_closed(Host& host, std::string_view package_id, std::string_view window_id,
                         std::optional<std::string> workspace_id) override;
  void app_forget_instance_state(std::string_view package_id, std::string_view agent) override;
  // The window session changed: the autosave writes it soon.
  void session_mark_dirty() override;
  // The consent state's public mode: titles redacted while it is on; an empty state for a host
  // that is not the core.
  orvex_desktop_model::UiState privacy_for_display(Host& host, orvex_desktop_model::UiState state) override;
  std::string privacy_initial_json(Host& host) override;
  std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> pty_open(Host& host, std::string_view window_id,
                                                                             const orvex_json::Value& start) override;
  void pty_close(Host& host, std::string_view window_id) override;
  // The inbox badge's count of the core's wake state.
  std::uint32_t inbox_pending(Host& host) override;
  // The consent state's waiting cards, in queue order.
  std::vector<orvex_desktop_permissions::waiting::Waiting> pending_cards(Host& host) override;
  // Whether the core's activity text is exactly "live".
  bool call_live(Host& host) override;
  // One entry of the core's trace log, its labels interned.
  void trace(Host& host, std::string_view kind, std::string_view event, const orvex_json::Value& details) override;
  // Hands the keys to the core's shortcut runner (`orvex_desktop::dispatch_shortcut`): true once
  // handed over; false (the keys dropped) for a host that is not the core or a core going away.
  bool dispatch_shortcut(std::shared_ptr<Host> host, std::string shortcut, std::string_view source) override;

  // ---- code mode's hooks (code_hooks.cpp) ----
  // The hooks given a host find the core behind it (`core_of`); the others reach it through the
  // weak reference, holding it for the one call. A host that is not this program's core refuses
  // the deciding hooks with the `NotCore` text and leaves the other host hooks empty; once the core
  // is gone the others answer false, none or nothing.
  //
  // The review gate and terminal admission of the chat lane's runs, on the core's workbench.
  orvex_engine::Task<orvex_codemode_host::codemode::hooks::GateVerdict> review_gate(
      Host& host, orvex_policy::TaskPolicy policy, std::string requester, std::string command,
      orvex_json::Value args, std::optional<std::string> job_id) override;
  orvex_engine::Task<orvex_codemode_host::codemode::hooks::TerminalAdmission> terminal_admit(
      Host& host, orvex_policy::TaskPolicy policy, Caller caller, std::string command, orvex_json::Value args,
      std::optional<std::string> job_id) override;
  // The workbench's approved manifest of the package (none in this build).
  orvex_codemode_host::codemode::hooks::PackageForRead package_for_read(Host& host, std::string_view package_id,
                                                                        const orvex_json::Value& args) override;
  // A workspace id (or any reference naming one workspace) as "<display name> (<id>)"; any other
  // subject unchanged.
  std::string display_ref(Host& host, std::string_view subject) override;
  // The grant store's answers and records.
  bool allows_path(std::string_view capability, const std::filesystem::path& path,
                   const std::optional<std::string>& workspace) override;
  bool allows_host(std::string_view host_name, const std::optional<std::string>& workspace) override;
  bool allows_command(std::string_view capability, std::string_view subject, std::string_view grant_requester,
                      const std::optional<std::string>& workspace) override;
  void record_denied(std::string_view capability, std::string_view subject, std::string_view requester,
                     const std::optional<std::string>& workspace) override;
  bool record_grant(orvex_desktop_permissions::PermissionScope scope, std::string_view capability,
                    const std::filesystem::path& path, std::string_view requester,
                    const std::optional<std::string>& workspace) override;
  bool record_host_grant(orvex_desktop_permissions::PermissionScope scope, std::string_view host_name,
                         std::string_view requester, const std::optional<std::string>& workspace) override;
  bool record_command_grant(orvex_desktop_permissions::PermissionScope scope, std::string_view capability,
                            std::string_view subject, std::string_view grant_requester,
                            const std::optional<std::string>& workspace) override;
  // The permission card, raised through the core's permission broker and awaited with its time
  // limit. A host that is not the core drops the request unasked: not approved, not expired.
  orvex_engine::Task<orvex_codemode_host::codemode::hooks::AskAnswer> ask(
      Host& host, orvex_desktop_permissions::PermissionRequest request) override;
  // One entry of the core's trace log, its labels interned.
  void trace(std::string_view kind, std::string_view name, const orvex_json::Object& fields) override;
  // The chat's person-turn number; 0 once the core is gone.
  std::uint64_t person_turn() override;
  // Each run's durable record: started, waiting for a permission, that wait over, settled. The
  // writes wait for the task database, so they are queued in order and run off the engine's
  // workers. A host that is not this program's core gets a log line and nothing more.
  void job_started(Host& host, std::string_view job_id, const Caller& caller, std::string_view preview) override;
  void job_parked(Host& host, std::string_view job_id, std::string_view capability,
                  std::string_view subject) override;
  void job_resumed(Host& host, std::string_view job_id) override;
  void job_settled(Host& host, std::string_view job_id, const orvex_codemode_host::codemode::RunOutcome& outcome,
                   const std::vector<std::string>& logs, const orvex_json::Value& calls, bool cancelled) override;
  // A run that settled after its caller stopped waiting is told to the assistant: its notice is
  // posted to "system" as "job_done" from "orvex", after the run's record (a task's own runs are
  // left to the task).
  void job_done_detached(Host& host, std::string_view job_id, std::uint64_t person_turn,
                         const orvex_codemode_host::codemode::RunOutcome& outcome) override;
  // Each command a run dispatches runs with the run's origin carried, where the commands that
  // record provenance (the inbox's posts, the chat's attachments) read it.
  orvex_codemode_host::codemode::hooks::CommandTask carrying(
      std::optional<orvex_codemode_host::codemode::hooks::Origin> origin,
      orvex_codemode_host::codemode::hooks::CommandTask command) override;
  // The same with the run's diagnostics mode, and with the run's job as the run tie of the questions
  // the command raises (the future unchanged without a job).
  orvex_codemode_host::codemode::hooks::CommandTask in_mode(
      orvex_policy::diagnostics::Mode mode, orvex_codemode_host::codemode::hooks::CommandTask command) override;
  orvex_codemode_host::codemode::hooks::CommandTask in_run(
      std::optional<std::string> job_id, orvex_codemode_host::codemode::hooks::CommandTask command) override;

  // ---- the tabs' environment (tab_leaves.cpp) ----
  // Grants, asking the person, workspace switches, gadgets, sticky windows, the web view builders
  // and page input forward to their owners. Packages, agents and terminals are not part of this
  // build: after finding the core (`core_of`) those keep the tabs' defaults, and for a
  // host that is not the core they answer none, false, nothing or JSON null, and opening or
  // starting a package answers the `NotCore` error from its future. `agent_window` (above) serves
  // both leaves.
  std::optional<orvex_tabs::seams::AppManifest> manifest_for(Host& host, std::string_view package_id) override;
  bool app_instance(Host& host, std::string_view package_id, std::string_view window_id) override;
  void app_notify(Host& host, const orvex_tabs::seams::AppInstance& instance, std::string_view event,
                  orvex_json::Value params) override;
  orvex_json::Value open_payload(Host& host, std::string_view package_id, std::string_view window_id,
                                 std::string_view reason, std::optional<orvex_json::Value> payload) override;
  orvex_tabs::seams::Pending open_app(Host& host, orvex_tabs::seams::OpenRequest request) override;
  orvex_tabs::seams::Pending start_app(Host& host, std::string package_id,
                                       std::optional<std::string> workspace_id) override;
  std::vector<std::string> former_names(Host& host, std::string_view window_id) override;
  void adopt_former_names(Host& host, std::string_view window_id, std::vector<std::string> names) override;
  std::optional<std::string> terminal_identity(Host& host, std::string_view window_id) override;
  void adopt_terminal_identity(Host& host, std::string_view window_id, std::string_view identity) override;
  // The canvas folds the window into a card that unfolds to `normal`.
  void adopt_gadget(Host& host, std::string_view window_id, const orvex_desktop_chrome::WindowRect& normal) override;
  // Pinned to every workspace; a refusal is dropped.
  void set_sticky(Host& host, std::string_view window_id) override;
  // The workspaces' switch: "not_found" "no workspace <id>" for an unknown id.
  orvex_tabs::seams::Result<orvex_json::Value> switch_workspace(Host& host, std::string_view workspace_id) override;
  // Page input: the mode in force, the frame-to-page point, the page click with a user gesture
  // and the pointer in a window's frame are the input operations'; the pointer on screen is real
  // input's (none when it cannot be read).
  bool input_is_hard(Host& host, const orvex_json::Value& args) override;
  orvex_native_views::Point frame_to_content(Host& host, std::string_view window_id, double x, double y) override;
  orvex_tabs::seams::Pending page_click(Host& host, std::string window_id, double x, double y) override;
  orvex_tabs::seams::Pending pointer_in_frame(Host& host, orvex_tabs::seams::PointerInFrame pointer) override;
  std::optional<orvex_native_views::Point> cursor(Host& host) override;
  // The console, or a command-port client while the isolated test route lets it stand for the
  // person.
  bool stands_for_the_person(Host& host, const orvex_wm_types::caller::Caller& caller) override;
  // The core's grant store; false or nothing for a host that is not the core.
  bool grant_allows(Host& host, std::string_view capability, std::string_view subject, std::string_view requester,
                    const std::optional<std::string>& workspace) override;
  void grant_denied(Host& host, std::string_view capability, std::string_view subject, std::string_view requester,
                    const std::optional<std::string>& workspace) override;
  void grant_record(Host& host, orvex_desktop_permissions::PermissionScope scope, std::string_view capability,
                    std::string_view subject, std::string_view requester,
                    const std::optional<std::string>& workspace) override;
  // The core's permission broker, waiting 120 seconds, never auto-approved: "approved" with the
  // scope; "nobody answered in time, so it was refused — ask again if it is still wanted" when it
  // expired; "the person declined". A host that is not the core answers the `NotCore` text.
  orvex_engine::Task<orvex_tabs::seams::PersonAnswer> ask_person(
      Host& host, orvex_desktop_permissions::PermissionRequest request) override;
  bool build_frame(Host& host, const orvex_desktop_model::WindowInfo& record) override;
  void build_content(std::shared_ptr<Host> host, const orvex_desktop_model::WindowInfo& record) override;
  void focus_webview_of(Host& host, std::string_view window_id) override;
  // The layer's recorded placement and its content view's shown flag are both dropped.
  void forget_layer(Host& host, std::string_view label) override;
  std::vector<orvex_windows::windows::ShownWindow> windows_front_to_back(Host& host) override;

  // ---- computer use's leaves (computer_leaves.cpp) ----
  // Every operation but the reference, the tab behind a window and the installed manifests finds
  // the core behind the host (`core_of`: one error line when the host is not the core, then the
  // empty answer, "not granted" at once, or the `NotCore` text for a seat file or terminal input).
  // This build has no package registry, no package scope for uploads and no terminals: no
  // manifests, every upload refused, and no terminal to write to.
  std::vector<orvex_wm_types::manifest::AppManifest> installed_manifests(Host& host) override;
  // The surface's reference of a namespace declared compactly. The browser tools' leaves declare
  // the same operation with the same signature, so this one body answers both.
  std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> reference(
      Host& host, std::string_view ns, std::optional<std::string> topic) override;
  // Literal grants on the core's grant store: the subject is the literal.
  bool grant_allows_literal(Host& host, std::string_view command, std::string_view subject,
                            const std::optional<std::string>& workspace) override;
  void grant_record_denied(Host& host, std::string_view command, std::string_view subject,
                           std::string_view requester, const std::optional<std::string>& workspace) override;
  void grant_record_literal(Host& host, orvex_desktop_permissions::PermissionScope scope, std::string_view command,
                            std::string_view subject, std::string_view requester,
                            const std::optional<std::string>& workspace) override;
  // Every stored grant, in the store's order.
  std::vector<orvex_computer_use::seams::GrantView> grants(Host& host) override;
  // A refusal is dropped; a grant kept in the settings leaves them too.
  void grant_revoke(Host& host, std::uint64_t id) override;
  // With a limit: that long, never auto-approved; without: the broker's two minutes, where the
  // auto-approval rules may answer. The broker is taken when the task is made and held until it
  // ends.
  orvex_engine::Task<orvex_computer_use::seams::Outcome> security_request(
      Host& host, orvex_desktop_permissions::PermissionRequest request,
      std::optional<std::chrono::milliseconds> limit) override;
  // A card raised on a task of its own (two minutes, never auto-approved); the answer is dropped.
  void security_notify(Host& host, orvex_desktop_permissions::PermissionRequest request) override;
  std::vector<orvex_desktop_permissions::PermissionRequest> security_snapshot(Host& host) override;
  std::size_t security_withdraw(Host& host,
                                const std::function<bool(const orvex_desktop_permissions::PermissionRequest&)>& pick,
                                std::string reason) override;
  std::expected<std::string, std::string> seat_file(Host& host, const Caller& caller,
                                                    const std::optional<std::string>& workspace,
                                                    std::string_view path) override;
  // {"tabId", "hostId"} of a tab opened behind the window's active one (opened by "script").
  std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> tab_open_behind(
      Host& host, std::string_view window_id, std::string_view url) override;
  // "no terminal window <id>": no terminal has a session in this build.
  std::expected<void, std::string> pty_write(Host& host, std::string_view window_id, std::string_view bytes) override;

  // ---- the canvas's environment (browser_leaves.cpp) ----
  // A package's manifest is the tabs' `manifest_for`; the resource a package window shows and the
  // notice of a changed package resource are the package annotations' (`window_resource`,
  // `changed`, with this record as the package host's environment). Agent health is replayed by
  // the agents, after finding the core (`core_of`: one error line when the host is not the core,
  // then nothing).
  std::optional<orvex_wm_types::manifest::AppManifest> app_manifest(Host& host, std::string_view package_id) override;
  void app_replay_activity(Host& host, std::string_view window_id) override;
  std::optional<std::string> app_window_resource(Host& host, std::string_view window_id) override;
  void app_annotations_changed(Host& host, std::string_view resource, std::string_view reason) override;
  void agent_health_replay(Host& host, std::string_view window_id) override;

  // ---- the browser tools' leaves (browser_leaves.cpp) ----
  // Tabs and pointer input forward to the tab and input operations with the host given; grants
  // are code mode's grant hooks above; the reference is computer use's (above). The leaves that
  // need the core find it behind the host (`core_of`: one error line when the host is not the core).
  orvex_engine::Task<orvex_browser::seams::Result<orvex_json::Value>> tab_open_browser(Host& host) override;
  orvex_browser::seams::Result<orvex_browser::seams::OpenedTab> tab_open_in(Host& host, std::string_view host_id,
                                                                            std::optional<orvex_json::Value> spec,
                                                                            bool activate,
                                                                            std::string_view label) override;
  orvex_browser::seams::Result<orvex_json::Value> tab_close(Host& host, std::string_view tab_id, bool force) override;
  // The tab's use is counted under the registry's lock; nothing for a host that is not the core
  // or without a registry.
  void tab_touch(Host& host, std::string_view tab_id) override;
  orvex_engine::Task<orvex_browser::seams::Result<orvex_json::Value>> input_click(
      Host& host, std::string tab_id, orvex_browser::seams::ClickInput click) override;
  orvex_engine::Task<orvex_browser::seams::Result<orvex_json::Value>> input_move(
      Host& host, std::string tab_id, orvex_browser::seams::PagePoint to, std::optional<std::string> mode) override;
  orvex_engine::Task<orvex_browser::seams::Result<orvex_json::Value>> input_drag(
      Host& host, std::string tab_id, orvex_browser::seams::DragInput drag) override;
  orvex_engine::Task<orvex_browser::seams::Result<orvex_json::Value>> input_scroll(
      Host& host, std::string tab_id, orvex_browser::seams::PagePoint at, double dx, double dy,
      std::optional<std::string> mode) override;
  bool grants_allow_host(std::string_view host_name, const std::optional<std::string>& workspace) override;
  bool grants_allow_command(std::string_view command, std::string_view subject, std::string_view requester,
                            const std::optional<std::string>& workspace) override;
  void grants_record_denied(std::string_view command, std::string_view subject, std::string_view requester,
                            const std::optional<std::string>& workspace) override;
  void grants_record_command_grant(orvex_desktop_permissions::PermissionScope scope, std::string_view command,
                                   std::string_view subject, std::string_view requester,
                                   const std::optional<std::string>& workspace) override;
  // The card on the core's permission broker, waiting two minutes, never auto-approved. The broker
  // is taken when the task is made; a host that is not the core is answered at once: not granted,
  // not unanswered, no scope.
  orvex_engine::Task<orvex_browser::seams::PermissionAnswer> request_permission(
      Host& host, orvex_desktop_permissions::PermissionRequest request) override;
  // The manifest's `name` when it has one, else its `id`; none without a manifest.
  std::optional<std::string> app_display_name(Host& host, std::string_view package_id) override;

  // ---- the package system's environment (apps_env.cpp) ----
  // Forwards to the owners on the core. Without a core (it is being torn down) the operations
  // work on a core built in its place, once, after the line "[orvex-desktop] core handle requested
  // during shutdown" on standard error, so that `env_arc` never fails and the references stay
  // good. Owners this build lacks (the package runtime, developer tools, package sockets, the
  // annotations' page state, coding agents, MCP server) answer empty, or "unavailable" naming
  // them where a value is needed.
  Host& host() override;
  orvex_apps::AppRegistry& apps() override;
  // The core's developer rings.
  orvex_apps::dev::ErrorLog* app_errors() override;
  orvex_apps::dev::LogLog* app_logs() override;
  // The core (or the one built in its place) as this environment, sharing its ownership.
  std::shared_ptr<orvex_apps::env::AppsEnv> env_arc() override;
  orvex_host::events::EventBus& bus() override;
  orvex_host::blobs::BlobStore& blobs() override;
  orvex_engine::Task<Spawned> spawn(AppManifest manifest, std::filesystem::path folder,
                                    std::optional<Workspace> workspace, std::string key) override;
  std::expected<void, ApiError> check_entry(const AppManifest& manifest,
                                            const std::filesystem::path& folder) override;
  // The tab layer's context with the caller given, else "core" (no task sets a caller yet).
  std::optional<orvex_json::Value> command_ctx(std::string_view package_id, const orvex_json::Value& args,
                                               std::optional<std::string> caller) override;
  // Marks the list closed and closes each terminal in it.
  void release_ptys(orvex_apps::running::Ptys& ptys) override;
  bool pty_alive(std::string_view pty_id) override;
  // Whether a WebSocket the package opened is still in the sockets' table.
  bool socket_held_by(std::string_view package_id) override;
  // Whether any window of the package still owns a browser window.
  bool browser_views_open(std::string_view package_id) override;
  // Drops the window's entry in the package annotations' table of shown resources.
  void forget_annotations(std::string_view window_id) override;
  // Retires the token in the core's hook-token registry.
  void forget_hook_token(std::string_view package_id, std::string_view token) override;
  orvex_engine::Task<void> seeded() override;
  std::vector<WindowInfo> windows() override;
  // An unknown window (or no registry) is none.
  std::optional<WindowInfo> window(std::string_view window_id) override;
  std::optional<orvex_json::Value> tab_restore(std::string_view window_id) override;
  std::optional<std::string> workspace_of_window(std::string_view window_id) override;
  std::vector<std::string> windows_of_app(std::string_view package_id) override;
  // A copy of the hosting window's record, made under the registry's lock.
  std::optional<WindowInfo> host_of(std::string_view window_id) override;
  std::optional<std::string> top_level_id(std::string_view window_id) override;
  std::expected<InputTarget, ApiError> input_target(std::string_view package_id,
                                                    std::optional<std::string_view> window_id) override;
  std::expected<std::string, ApiError> open_app_window(const AppManifest& manifest, std::optional<std::string> agent,
                                                       std::optional<std::string> role) override;
  std::expected<std::string, ApiError> open_app_window_in(const AppManifest& manifest,
                                                          std::optional<std::string> agent,
                                                          std::optional<std::string> role,
                                                          std::string workspace_id) override;
  // The answer and any error are dropped.
  void close_window(std::string_view window_id) override;
  void reload_content(std::string_view window_id) override;
  std::optional<std::string> home_of_app(std::string_view package_id) override;
  // An error is none.
  std::optional<Workspace> active_or_default() override;
  std::optional<std::string> active_workspace_id() override;
  // "not_found" "no workspace <id>" for an unknown id.
  std::expected<Workspace, ApiError> workspace(std::string_view workspace_id) override;
  // The workspaces' launch gate and running check for coding agents, the latter on the working
  // folder of the terminal's shell.
  Gate isolation(const orvex_desktop_model::Workspace& workspace) override;
  std::optional<std::string> confirm_isolated_launch(const Passed& passed, std::string_view terminal_id) override;
  std::expected<Workspace, ApiError> enriched_workspace(std::string_view workspace_id) override;
  // An error is none.
  std::optional<Workspace> workspace_for_app() override;
  // The core's hand-off of the package's waiting mail.
  orvex_engine::Task<std::size_t> deliver_pending(std::string package_id) override;
  // The delivery ledger forgets the run's holders and answers how many.
  std::size_t handler_stopped(std::string_view run_id) override;
  // The window's status card sent again (the agents' cards).
  void replay_card(std::string_view window_id) override;
  // The first running agent of the agents' list shown in that window.
  std::optional<orvex_apps::env::WindowAgent> agent_of_window(std::string_view window_id) override;
  // The roster of the window's agent: whom it can reach and how.
  std::optional<std::string> roster_for(const orvex_apps::env::WindowAgent& agent) override;
  // The restore object of the window's agent (the core's continuity), or null.
  orvex_json::Value continuity_for_window(std::string_view window_id) override;
  // The agent's part of its MCP configuration: the person's servers it may use.
  orvex_json::Value mcp_for_agent(std::string_view package_id, std::optional<std::string> agent) override;
  // The consent state's public mode.
  std::string redact(std::string_view text) override;
  void deliver_privacy_to_window(std::string_view window_id) override;
  orvex_json::Value revealed(std::string_view package_id) override;
  // One entry of the core's trace log, its labels interned.
  void trace(std::string_view kind, std::string_view event, const orvex_json::Value& detail) override;
  // `orvex_workspaces::packages::record` and `forget`.
  void package_linked(Host& host, std::string_view package_id, const std::filesystem::path& path, bool flow) override;
  void package_unlinked(Host& host, std::string_view package_id) override;

  // ---- the package host's environment (app_host_env.cpp) ----
  // Forwards to the owners on the core, with the same stand-in as the package system's
  // environment once the core is gone. Owners this build lacks answer their empty value: the
  // package health records (`isolate_started` and `isolate_ended` only log, target "orvex_desktop::wiring").
  std::shared_ptr<Host> host_arc() override;
  orvex_app_host::hook_tokens::Registry& hook_tokens() override;
  orvex_settings::settings::SettingsStore& settings() override;
  std::optional<std::uint16_t> ws_port() override;
  std::optional<std::string> secret_get(std::string_view ns, std::string_view key) override;
  orvex_app_host::env::Result<void> secret_set(std::string_view ns, std::string_view key,
                                               std::string_view value) override;
  orvex_app_host::env::Result<void> secret_delete(std::string_view ns, std::string_view key) override;
  // The command runs through the core's dispatcher as the package itself, so that the person-only
  // gate and the package's own admission apply to it.
  orvex_engine::Task<orvex_app_host::env::Result<orvex_json::Value>> dispatch(std::string_view package_id,
                                                                            std::string_view command,
                                                                            orvex_json::Value args) override;
  bool allows_host(const orvex_app_host::env::Grantee& grantee, std::string_view host_name) override;
  bool record_host_grant(const orvex_app_host::env::Grantee& grantee, std::string_view host_name,
                         orvex_desktop_permissions::PermissionScope scope) override;
  bool allows_literal(const orvex_app_host::env::Grantee& grantee, std::string_view kind,
                      std::string_view text) override;
  void record_literal_grant(const orvex_app_host::env::Grantee& grantee, std::string_view kind, std::string_view text,
                            orvex_desktop_permissions::PermissionScope scope) override;
  void record_denied(const orvex_app_host::env::Grantee& grantee, std::string_view capability,
                     std::string_view subject) override;
  void record_refused_unasked(const orvex_app_host::env::Grantee& grantee, std::string_view capability,
                              std::string_view subject) override;
  orvex_engine::Task<orvex_consent::security::Outcome> request_permission(
      orvex_desktop_permissions::PermissionRequest request) override;
  bool permission_pending(std::string_view requester, std::string_view subject) override;
  orvex_engine::Task<orvex_app_host::env::Result<orvex_json::Value>> raise_ask(
      std::string from, std::string title, orvex_json::Value fields, std::optional<std::string> window_id,
      std::chrono::nanoseconds limit) override;
  // Each output event reaches `sink` unchanged, on the terminal's output thread.
  std::expected<void, std::string> pty_open(std::string pty_id, orvex_app_host::env::PtySink sink,
                                            std::optional<std::string> cwd, std::optional<std::string> command,
                                            bool agent, std::vector<std::pair<std::string, std::string>> env) override;
  void pty_write(std::string_view pty_id, std::string_view data) override;
  void pty_resize(std::string_view pty_id, std::uint16_t cols, std::uint16_t rows) override;
  bool pty_close(std::string_view pty_id) override;
  void attach_to_chat(std::string_view package_id, orvex_chat::chat::Attachment attachment,
                      std::string_view note) override;
  orvex_engine::Task<orvex_app_host::env::Result<orvex_json::Value>> post_inbox(
      std::string sender, orvex_wm_types::post::PostArgs args) override;
  // The package's status card for its window, into the agents' cards.
  void set_window_card(std::string_view package_id, std::string_view window_id,
                       orvex_app_host::env::WindowCard card) override;
  void post_to_window(std::string_view window_id, std::string message) override;
  void set_attention(std::string_view window_id, bool on) override;
  orvex_app_host::env::Result<orvex_tabs::windows::tabs::ops::Opened> tabs_open_in(
      std::string_view window_id, std::optional<orvex_json::Value> params, bool activate,
      std::string_view reason) override;
  // Null fields change nothing; other fields the tabs' decoder refuses are "invalid_args" with its
  // message.
  orvex_app_host::env::Result<orvex_json::Value> tabs_set(std::string_view window_id, std::string_view package_id,
                                                          const orvex_json::Value& fields) override;
  orvex_app_host::env::Result<orvex_json::Value> tabs_activate(std::string_view window_id) override;
  orvex_app_host::env::Result<orvex_json::Value> tabs_close(std::string_view window_id, bool force) override;
  orvex_json::Value tabs_list(std::string_view package_id, std::optional<std::string_view> host_id) override;
  orvex_app_host::env::Result<std::string> open_browser_for_app(std::string_view package_window,
                                                                std::string_view url) override;
  bool app_owns_browser(std::string_view package_window, std::string_view browser_window) override;
  orvex_app_host::env::Result<void> browser_navigate(std::string_view view_id, std::string_view url) override;
  orvex_app_host::env::Result<void> browser_history(std::string_view view_id, std::string_view direction) override;
  orvex_app_host::env::Result<std::optional<std::string>> browser_history_entry(std::string_view view_id,
                                                                                std::string_view direction) override;
  orvex_app_host::env::Result<void> browser_reload(std::string_view view_id) override;
  orvex_app_host::env::Result<void> browser_set_hidden(std::string_view view_id, bool hidden) override;
  orvex_app_host::env::Result<void> browser_close(std::string_view view_id) override;
  orvex_engine::Task<orvex_app_host::env::Result<orvex_json::Value>> browser_eval(std::string view_id,
                                                                                std::string script) override;
  // The canvas's annotation store beside the core's settings.
  orvex_app_host::env::AnnotationStore* annotations() override { return &annotation_store_; }
  std::optional<orvex_app_host::env::Result<orvex_json::Value>> render_diagram(std::string_view language,
                                                                               std::string_view source) override;
  void isolate_started(std::string_view package_id, std::optional<std::string_view> workspace,
                       std::optional<std::string_view> error) override;
  void isolate_ended(std::string_view package_id, std::optional<std::string_view> workspace,
                     std::string_view text) override;
  orvex_app_host::env::WmIsolate* wm_isolate() override { return this; }
  // The core's link opener (`Core::open_link`).
  void open_link(std::string_view url) override;
  // What the windowed shell handed the core (`Core::set_desk`); empty headless.
  orvex_native_views::DeskServices desk() override;
  // The input provenance's record of the person's presses and keys (none headless: false).
  bool person_acted(std::string_view window_id, std::chrono::nanoseconds within) override;
  // The command runs through the core's dispatcher as the person at the console (no arguments:
  // the empty object).
  orvex_engine::Task<orvex_app_host::env::Result<orvex_json::Value>> dispatch_console(
      std::string command, std::optional<orvex_json::Value> args) override;

  // ---- code mode's isolate set-up for package isolates (app_host_env.cpp) ----
  orvex_app_host::env::Result<std::string> bootstrap_js() override;
  std::vector<orvex_v8::Extension> extensions() override;
  // The run context (the package as caller, console lines logged at debug level), the core as
  // host and the policy slot, in that order.
  void install(orvex_v8::OpState& state, std::string_view package_id, std::string_view instance_key,
               std::shared_ptr<orvex_policy::PolicySlot> policy) override;

  std::shared_ptr<api::Core> core() const { return core_.lock(); }

 private:
  // The core, or the one built in its place once it is gone.
  std::shared_ptr<api::Core> held_core();
  // The canvas's annotation store beside that core's settings.
  orvex_canvas::annotations::Store canvas_annotations();

  std::weak_ptr<api::Core> core_;
  std::mutex stand_in_mu_;                // held only to build or copy the core below
  std::shared_ptr<api::Core> stand_in_;   // guarded by stand_in_mu_; built once the core is gone
  std::shared_ptr<orvex_engine::Serial> job_records_ = orvex_engine::Serial::make();
  orvex_app_host::canvas_annotations::CanvasStore annotation_store_{
      [this] { return canvas_annotations(); }};
};

// Terminal admission of one call of a run on `wb`: no say for runs of any lane but the chat's; key
// presses, chords and typed text judged as typing into the focused window, "computer." commands
// as typing into the workbench's typing target, "terminal.exec" the policy refuses by name judged
// for a terminal grant or the person's card; no say for anything else. `wb` must outlive the task.
orvex_engine::Task<orvex_codemode_host::codemode::hooks::TerminalAdmission> admit_terminal(
    orvex_consent::workbench::Workbench& wb, orvex_policy::TaskPolicy policy, orvex_wm_types::caller::Caller caller,
    std::string command, orvex_json::Value args, std::optional<std::string> job_id);

namespace host {

// The core's view of code-mode work, as the host's task store.
class CoreTasks final : public orvex_host::host::TaskStore {
 public:
  void bind(std::weak_ptr<api::Core> core) { core_ = std::move(core); }
  // Whether a code-mode job is active: false while code mode is not part of the build, and once
  // the core is gone.
  bool running() const override;
  orvex_host::host::AnyRef as_any() override { return orvex_host::host::AnyRef::of(*this); }

 private:
  std::weak_ptr<api::Core> core_;
};

}  // namespace host

// The consent state's view of the core. It lives inside the core and is handed out sharing the
// core's ownership (`Core::workbench`), so the brokers' weak references end with the core. The
// window operations reach the core's window manager, the typing target the computer commands, the
// terminals' identities the core's terminal sessions, and the packages' windows and pages the
// package registry.
class CoreWorkbench final : public orvex_consent::workbench::Workbench {
 public:
  explicit CoreWorkbench(api::Core& core) : core_(core) {}

  orvex_host::host::Host& host() override;
  orvex_consent::workbench::Consent& consent() override;
  orvex_settings::settings::SettingsStore& settings() override;
  orvex_host::events::EventBus& bus() override;
  std::vector<std::string> granted_paths() override;
  std::optional<std::string> workspace_root() override;
  orvex_engine::Task<orvex_consent::workbench::InboxPosted> inbox_post(std::string sender,
                                                                      orvex_wm_types::post::PostArgs args) override;
  orvex_engine::Task<orvex_consent::workbench::InboxSettled> inbox_settle(std::string id, bool done,
                                                                         std::string outcome) override;
  orvex_engine::Task<orvex_consent::workbench::InboxPending> inbox_pending(std::string kind) override;
  void push_state() override;
  // Marks or unmarks the window as waiting for the person.
  void set_attention(const std::string& window_id, bool on) override;
  std::optional<std::string> focused_window_id() override;
  std::optional<orvex_desktop_model::WindowKind> window_kind(const std::string& window_id) override;
  std::vector<std::string> app_windows() override;
  void eval_in_app_page(const std::string& window_id, const std::string& script) override;
  // The terminal the computer command of that caller's session would type into
  // (`orvex_computer_use::computer::typing_target`).
  std::optional<std::string> typing_target(const std::string& caller_address, const std::string& command,
                                           const orvex_json::Value& args) override;
  void place_permission_layer() override;
  void focus_permission_layer() override;
  std::optional<std::string> terminal_identity(const std::string& window_id) override;
  std::optional<std::string> terminal_window(const std::string& identity) override;
  // The job's mark in the code-mode table, then its record, written as code mode's own hooks write
  // it (`Wired::job_parked`, `Wired::job_resumed`).
  void job_parked(const std::string& job_id, const std::string& kind, const std::string& detail) override;
  void job_resumed(const std::string& job_id) override;
  // The notification goes to every running instance; one whose isolate has gone is skipped.
  void notify_running_apps(const std::string& topic, const orvex_json::Value& payload) override;
  void replay_all_activity() override;
  // From the installed manifests and the person's stored decisions.
  std::vector<orvex_consent::workbench::AppPermissions> installed_apps() override;
  // The approved manifest of the running instance of the package that serves the call's target
  // (`orvex_app_host::read_only::approved_for_read`); none when none serves it.
  std::optional<orvex_consent::workbench::PackageRead> package_for_read(const std::string& package_id,
                                                                       const orvex_json::Value& args) override;

 private:
  api::Core& core_;
};

namespace diagnostics {

// The self-diagnosis's sources over the real subsystems. Holds the core weakly: once it is gone
// every operation answers its empty value (an empty trace log, the system clock). Each reading
// takes its owner's lock only for its copy.
class Sources final : public orvex_diagnostics::sources::DiagnoseSources {
 public:
  explicit Sources(std::weak_ptr<api::Core> core);

  // The registry's windows, focus, panel flags and keyboard target, copied under its lock.
  orvex_diagnostics::sources::WindowsSnapshot windows() override;
  // The window manager's click targets; its title-bar band is the part "title".
  std::vector<orvex_diagnostics::sources::ClickTarget> click_targets() override;
  std::vector<std::string> surface_labels() override;
  std::vector<std::string> running_apps() override;
  orvex_engine::Task<orvex_json::Value> diagnose_app(std::string key, bool deep) override;
  orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> browser_eval(std::string window_id,
                                                                                   std::string script) override;
  std::vector<orvex_diagnostics::sources::StalledTerminal> stalled_terminals() override;
  orvex_json::Value conversation_cost() override;
  orvex_diagnostics::trace::TraceLog& trace() override;
  std::shared_ptr<orvex_native_views::NativeViews> views() override;
  const orvex_clock::Clock& clock() override;

 private:
  std::weak_ptr<api::Core> core_;
};

// `system.diagnose`: the diagnosis of the core with `trace` trace entries and the deep flag.
orvex_engine::Task<orvex_json::Value> diagnose(std::shared_ptr<api::Core> core, std::uint64_t trace, bool deep);

}  // namespace diagnostics

}  // namespace orvex_desktop::wiring
