// The core: the one object that owns the shared state of the running desktop program.
//
// Built once at start-up, before any window, and shared for the life of the process. Every
// command passes through its dispatcher (`Core::dispatch_as`), and every component reaches the
// others through it: the core is the components' `Host`, and its member `CoreWorkbench` is the
// consent state's `Workbench` (one object cannot be both: each interface has an operation named
// `consent`).
//
//   auto core = orvex_desktop::api::Core::new_arc();
//   auto answer = co_await Core::dispatch_as(core, Caller::External{}, "system.ping", Object{});
//
// Members are owned in declaration order and destroyed in reverse. A command name without a row
// in the dispatcher's table answers "unknown_command" (routing.h).
//
// Construction is cyclic: the parts that call back into the core (the wiring record, the ports,
// the consent brokers) get a weak reference while the core is built, which upgrades once it is
// finished. The core keeps itself as typed state, which is how the wiring finds it again from a
// `Host` (`wiring::core_of`).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/ai/image.h"
#include "desktop/ai/services.h"
#include "desktop/app-host/hook_tokens.h"
#include "desktop/app-host/media_surface_view.h"
#include "desktop/apps/dev.h"
#include "desktop/apps/dev_watch.h"
#include "desktop/mcp-server/client.h"
#include "desktop/mcp-server/env.h"
#include "desktop/mcp-server/permission_prompt.h"
#include "desktop/apps/lookup.h"
#include "desktop/apps/running.h"
#include "desktop/browser/browser_parity/state.h"
#include "desktop/browser/seams.h"
#include "desktop/chat/chat.h"
#include "desktop/chat/interrupt.h"
#include "desktop/codemode/code_mode.h"
#include "desktop/computer-use/input/poster.h"
#include "desktop/computer-use/seams/leaves.h"
#include "desktop/computer-use/seat/world.h"
#include "desktop/consent/consent.h"
#include "desktop/delivery/delivery.h"
#include "desktop/delivery/env.h"
#include "desktop/diagnostics/trace_log.h"
#include "desktop/inbox/deferrals.h"
#include "desktop/inbox/env.h"
#include "desktop/inbox/wake.h"
#include "desktop/host/blobs.h"
#include "desktop/host/events.h"
#include "desktop/host/hooks.h"
#include "desktop/host/host.h"
#include "desktop/host/secrets.h"
#include "desktop/provider/connection_test.h"
#include "desktop/provider/updates.h"
#include "desktop/settings/store.h"
#include "desktop/shell/core/chat_env.h"
#include "desktop/native-views/clipboard.h"
#include "desktop/native-views/desk.h"
#include "desktop/terminal/manager.h"
#include "desktop/native-views/picker.h"
#include "desktop/shell/core/ports.h"
#include "desktop/shell/core/voice_names.h"
#include "desktop/speech/health.h"
#include "desktop/shell/core/wiring.h"
#include "desktop/speech/vocabulary.h"
#include "desktop/tabs/sidebar_state.h"
#include "desktop/telemetry/latency.h"
#include "desktop/windows/api.h"
#include "desktop/windows/global_shortcuts.h"
#include "desktop/windows/glow_native.h"
#include "desktop/windows/screenshot.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/windows.h"
#include "desktop/wm-types/caller.h"
#include "desktop/workspaces/git_cache.h"
#include "desktop/workspaces/git_facts.h"
#include "desktop/voice-call/audio_bridge.h"
#include "desktop/voice-call/call.h"
#include "desktop/voice-call/playback.h"
#include "desktop/wm-types/post.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"
#include "libs/platform/walk/walker.h"

namespace orvex_native_views {
class NativeViews;
class MainWindow;
}
namespace rurodi::store {
class Store;
}

namespace orvex_desktop::api {

using orvex_host::host::DispatchResult;

// The core is also the coding agents', the inbox's and the delivery ledger's environment
// (agents_env.cpp, inbox_host.cpp).
class Core final : public orvex_inbox::env::InboxHost,
                   public orvex_delivery::env::DeliveryHost,
                   public orvex_mcp_server::env::McpHost,
                   public std::enable_shared_from_this<Core> {
  struct Token {};  // only the builders make a core

 public:
  Core(Token, std::shared_ptr<orvex_settings::settings::SettingsStore> settings,
       std::shared_ptr<orvex_host::secrets::Secrets> secrets, std::shared_ptr<orvex_host::events::EventBus> bus,
       std::shared_ptr<const orvex_clock::Clock> clock);
  ~Core() override;
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Loads the settings (the defaults after a line on standard error when the file cannot be read)
  // and opens the secret store, then builds the core. Never fails.
  static std::shared_ptr<Core> new_arc();
  // The same, with every stamp, lease age and wait of the inbox and of the consent cards on `clock`
  // (the system clock when null). Tests give a manual clock.
  static std::shared_ptr<Core> new_arc_with_clock(std::shared_ptr<const orvex_clock::Clock> clock);
  // Builds the core over the given stores. Never fails.
  static std::shared_ptr<Core> new_arc_with_secrets(std::shared_ptr<orvex_settings::settings::SettingsStore> settings,
                                                    std::shared_ptr<orvex_host::secrets::Secrets> secrets,
                                                    std::shared_ptr<const orvex_clock::Clock> clock = nullptr);

  // A new strong reference to this core. While the core is being torn down the reference cannot be
  // had: the line "[orvex-desktop] core handle requested during shutdown" goes to standard error
  // and the answer is null. Callers treat null as the core being gone; no second core is built.
  static std::shared_ptr<Core> arc(Core& core);

  // The dispatcher: runs one command for `caller` (trace, crash containment, timing, the person-only
  // gate, routing). Any thread.
  static orvex_engine::Task<DispatchResult> dispatch_as(std::shared_ptr<Core> core,
                                                        orvex_wm_types::caller::Caller caller, std::string name,
                                                        orvex_json::Value args);
  // `dispatch_as` for the person at the console.
  static orvex_engine::Task<DispatchResult> dispatch(std::shared_ptr<Core> core, std::string name,
                                                     orvex_json::Value args);

  // The orderly end's clean-up steps, in order; each is safe to run twice and reports its own
  // failure. Never fails.
  static orvex_engine::Task<void> cleanup(std::shared_ptr<Core> core);

  // The folder the active workspace works in: its primary path, else HOME, else ".".
  std::string workspace_root_folder() const;

  // The local command port, kept once by the command server after it has bound; later calls
  // change nothing.
  void record_command_port(std::uint16_t port);
  std::optional<std::uint16_t> command_port() const;
  // The tokens of this run's ports (the command port's, the remote control's), kept so that what
  // leaves the program (the support bundle) can mask them. Never logged.
  void keep_port_token(std::string token);
  std::vector<std::string> port_tokens() const;
  // The command port's own token, kept once by the command server with its port; none before.
  void record_command_token(std::string token);
  std::optional<std::string> command_token() const;

  orvex_settings::settings::SettingsStore& settings_store() const noexcept { return *settings_; }
  // The code-mode job table: every script run of the core.
  const std::shared_ptr<orvex_codemode_host::codemode::CodeMode>& code_mode() const noexcept { return code_mode_; }
  // The sorted listings of large folders that "fs.find" and "fs.search" keep from one page to the
  // next: this core's own, shared by its calls on any thread.
  const std::shared_ptr<orvex_walk::Listings>& walk_listings() const noexcept { return walk_listings_; }
  // The health record of the last voice calls, into which every call writes as it runs.
  const std::shared_ptr<orvex_speech::health::VoiceHealth>& voice_health() const noexcept { return voice_health_; }
  const std::shared_ptr<orvex_voice_call::Calls>& voice_calls() const noexcept { return voice_calls_; }
  orvex_consent::workbench::Consent& consent_state() noexcept { return *consent_; }
  // The shell sessions of the terminal windows, their input queues on the core's clock.
  orvex_terminal::pty::PtyManager& terminals() const noexcept { return *terminals_; }
  // The one conversation with the assistant, and the interrupt that stops its turns.
  orvex_chat::chat::Chat& conversation() const noexcept { return *chat_; }
  orvex_chat::chat::interrupt::Interrupt& interrupt() const noexcept { return *interrupt_; }
  // The core as the chat's environment, sharing the core's ownership; null while it is torn down.
  std::shared_ptr<orvex_chat::core::ChatCore> chat_env();
  // The same object as the lanes' environment, sharing the core's ownership; null while it is torn
  // down.
  std::shared_ptr<orvex_chat_lanes::core::LanesCore> lanes_env();
  // Where each finished turn's timeline is filed.
  orvex_telemetry::latency::Log& latency() noexcept { return latency_; }
  // The task database, shared by everything that uses it: opened on first use at
  // `task_store::tasks_db_path()` (its parent folder made first; a failure to make it is ignored)
  // and answered to every later call. A failed open answers the error "internal" with the text
  // "task store: " + the store's error, and a later call tries again. Once the clean-up has closed
  // the store, every call answers the error "internal" and nothing opens it again. Blocks while it
  // opens: call it where blocking is allowed (orvex_engine::blocking). Any thread.
  std::expected<std::shared_ptr<rurodi::store::Store>, orvex_wm_types::error::ApiError> task_store();
  // What the assistant is doing, from its voice call (none in this build), the code-mode jobs and
  // the chat's running turn.
  orvex_wm_types::activity::Activity agent_activity() const;
  // The core as the consent state's workbench, sharing the core's ownership.
  std::shared_ptr<orvex_consent::workbench::Workbench> workbench();

  // What every provider command that changed the provider answers: the onboarding's model check is
  // forgotten, the ChatGPT sign-in's status refreshed, "providers.changed" published, and the status
  // of `provider` answered.
  static orvex_engine::Task<DispatchResult> provider_changed(std::shared_ptr<Core> core,
                                                             orvex_settings::provider::ProviderSettings provider);

  // Opens a web address for the person (a sign-in page): the system's opener by default. Tests put
  // their own in place before any command runs.
  using LinkOpener = std::function<void(const std::string& url)>;
  void set_link_opener(LinkOpener opener);
  void open_link(const std::string& url) const;

  // The native file and folder picker: none in this build until the windowed shell hands one over,
  // so `pick` answers "unavailable" ("no folder picker in this build"). Tests put their own in
  // place before any command runs.
  void set_picker(orvex_native_views::dialog::Picker picker);
  orvex_engine::Task<orvex_native_views::dialog::Picked> pick(orvex_native_views::dialog::PickKind kind,
                                                             std::optional<std::string> start) const;

  // The process's trace log of boundary crossings.
  orvex_diagnostics::trace::TraceLog& trace_log() noexcept { return trace_log_; }

  // The core's activity text: "idle" when the core is built, "live" while a voice call is up (the
  // voice calls set it). Any thread.
  void set_activity(std::string text);
  // Keeps the workspaces' git refresh running for as long as the core lives (a later one replaces
  // it; the loop holds the core weakly).
  void keep_git_refresh(std::unique_ptr<orvex_workspaces::workspaces::GitRefreshLoop> loop);
  // Keeps the file watcher of linked packages until the clean-up stops it (a later one replaces it).
  void keep_dev_watcher(std::unique_ptr<orvex_apps::dev::Watcher> watcher);
  // Whether the activity text is exactly "live", compared under its lock.
  bool activity_is_live() const;
  // Start-up calls this once the saved window session has been restored; from then on the first
  // clean-up saves the session before it stops anything (the quit's clean-up and the exit's after
  // it save once between them). Until then, and never in the headless program, which restores
  // nothing, no save replaces the person's file with a partial one.
  void keep_session() noexcept { session_kept_.store(true, std::memory_order_release); }

  // The window registry, for the wiring's window facts.
  const std::shared_ptr<orvex_windows::windows::WindowRegistry>& window_registry() const noexcept { return windows_; }
  // The one registry of running package instances.
  orvex_apps::AppRegistry& app_registry() noexcept { return apps_; }
  // The package system's environment (the wiring record); it hands out handles that share the
  // core's ownership.
  orvex_apps::env::AppsEnv& apps_env() noexcept { return *apps_env_; }
  // The hook tokens of the running packages that run an agent.
  orvex_app_host::hook_tokens::Registry& hook_tokens() noexcept { return hook_tokens_; }
  // The developer rings: the packages' last errors and their instances' last console lines (also
  // the console of every package isolate).
  orvex_apps::dev::ErrorLog& app_errors() noexcept { return app_errors_; }
  const std::shared_ptr<orvex_apps::dev::LogLog>& app_logs() const noexcept { return app_logs_; }

  // The windowed shell's application handle and native views, handed over once on the main thread
  // when the main window is made; the headless program has neither. The handle is attached to the
  // event bus at once, so events reach "host-ui" from then on. Only the first of each counts: later
  // calls (and null handles) change nothing.
  void set_app(std::shared_ptr<orvex_host::app::App> app);
  void set_native_views(std::shared_ptr<orvex_native_views::NativeViews> views);
  void set_main_window(std::shared_ptr<orvex_native_views::MainWindow> window);
  // The native halo around the focused window, handed over the same way with the main window.
  void set_halo(std::shared_ptr<orvex_windows::windows::glow_native::Halo> halo);
  // The system-wide key watch of the global shortcuts. Handed over once at start-up, on the main
  // thread, before the global shortcuts are installed and anything reads it.
  void set_system_keys(std::shared_ptr<orvex_windows::global_keys::SystemKeys> keys);
  // The native capture of the main window; the first hand-over counts.
  void set_capture(std::shared_ptr<orvex_native_views::capture::WindowCapture> capture);
  // Speaker choice in the windows' web views, handed over the same way.
  void set_speakers(std::shared_ptr<orvex_native_views::speakers::Speakers> speakers);
  // The native input filter's provenance (whether asks wait), handed over the same way.
  void set_input_provenance(std::shared_ptr<orvex_native_views::InputProvenance> provenance);
  // The native views, or null (headless, or before the window is made). Any thread. The main
  // window the same way; the window manager reaches both through the core's typed state.
  std::shared_ptr<orvex_native_views::NativeViews> native_views() const;
  // The system clipboard, handed over with the main window; null headless. The first counts.
  void set_clipboard(std::shared_ptr<orvex_native_views::clipboard::Board> board);
  std::shared_ptr<orvex_native_views::clipboard::Board> clipboard() const;
  // The screen grabber, now-playing display and Save chooser of package ops, handed over with the
  // main window; empty headless. The first hand-over counts.
  void set_desk(orvex_native_views::DeskServices desk);
  orvex_native_views::DeskServices desk() const;
  // The core's clock as a shared handle, for work that outlives a call.
  const std::shared_ptr<const orvex_clock::Clock>& clock_handle() const noexcept { return clock_; }
  // The shell as the updater sees it (its version, updater settings and exit), handed over by the
  // setup hook, windowed or headless; null before. The first hand-over counts.
  void set_shell_app(std::shared_ptr<orvex_provider::updates::AppHandle> app);
  std::shared_ptr<orvex_provider::updates::AppHandle> shell_app() const;
  // The orderly end of the program (the bounded clean-up, then the exit), handed over by the start-up
  // so that `system.shutdown` and the signals end the process one way. Empty before.
  using Shutdown = std::function<orvex_engine::Task<void>()>;
  void set_shutdown(Shutdown shutdown);
  Shutdown shutdown() const;
  // Marked by a factory reset: from then on the clean-up saves nothing, so that what was just
  // removed does not come back.
  void mark_reset() noexcept { reset_.store(true, std::memory_order_release); }
  bool was_reset() const noexcept { return reset_.load(std::memory_order_acquire); }
  // How the process ends once a command has said so: `system.shutdown`, or the restart after a
  // factory reset. The first claim holds: answers the end that will happen (the earlier claim's
  // when there was one), so that neither command promises what the other one undoes.
  enum class Ending : std::uint8_t { none, shutdown, restart };
  Ending claim_ending(Ending ending) noexcept {
    Ending before = Ending::none;
    return ending_.compare_exchange_strong(before, ending, std::memory_order_acq_rel) ? ending : before;
  }

  // ---- Host ----
  // The handle `set_app` handed over, or null before that and in the headless program.
  orvex_host::app::App* app() override { return app_ptr_.load(std::memory_order_acquire); }
  orvex_host::events::EventBus& bus() override { return *bus_; }
  // The same bus as a shared handle, for listeners that outlive a call.
  const std::shared_ptr<orvex_host::events::EventBus>& bus_handle() const noexcept { return bus_; }
  orvex_settings::settings::SettingsStore& settings() override { return *settings_; }
  orvex_host::host::TaskStore& tasks() override { return tasks_; }
  orvex_host::secrets::Secrets& secrets() override { return *secrets_; }
  orvex_host::blobs::BlobStore& blobs() override { return blobs_; }
  // Commands of the system caller that the wiring serves itself go there first (none of them is
  // available before the packages, workspaces and tabs exist); every other command goes to the
  // dispatcher unchanged.
  orvex_engine::Task<DispatchResult> dispatch_as(orvex_wm_types::caller::Caller caller, std::string command,
                                                 orvex_json::Value args) override;
  std::shared_ptr<orvex_host::host::Host> arc() override;
  orvex_host::host::AnyRef state_any(std::type_index type) override;
  orvex_host::hooks::WindowHooks& window_hooks() override { return window_hooks_; }
  orvex_host::ports::WindowsPort* windows() override { return &ports_.windows; }
  orvex_host::ports::AppsPort* apps() override { return &ports_.apps; }
  orvex_host::ports::AgentsPort* agents() override { return &ports_.agents; }
  orvex_host::ports::InboxPort* inbox() override { return &ports_.inbox; }
  orvex_host::ports::DeliveryPort* delivery() override { return &delivery_; }
  orvex_host::ports::ChatPort* chat() override { return &ports_.chat; }
  orvex_host::ports::CodePort* code() override { return &ports_.code; }
  orvex_host::ports::ConsentPort* consent() override { return &ports_.consent; }
  orvex_host::ports::WorkspacesPort* workspaces() override { return &ports_.workspaces; }
  orvex_host::ports::Port* canvas() override { return &ports_.canvas; }
  orvex_host::ports::Port* tabs() override { return &ports_.tabs; }
  orvex_host::ports::ProviderPort* provider() override { return &ports_.provider; }
  orvex_host::ports::SpeechPort* speech() override { return &ports_.speech; }
  orvex_host::ports::Port* diagnostics() override { return &ports_.diagnostics; }
  orvex_host::ports::Port* surface() override { return &ports_.surface; }

  // ---- the agents' own environment (agents_env.cpp) ----
  orvex_agents::AgentsState& agent_state() override { return agents_state_; }
  // ---- the MCP server's host ----
  // The documentation topics, then the kit files.
  std::vector<orvex_mcp_server::env::DevResource> dev_resources() override;
  orvex_mcp_server::client::Registry& mcp() override;
  std::expected<std::shared_ptr<rurodi::store::Store>, orvex_wm_types::error::ApiError> rurodi() override {
    return task_store();
  }
  bool allows_command(std::string_view command, std::string_view literal, std::string_view requester,
                      const std::optional<std::string>& workspace) override;
  bool record_command_grant(orvex_desktop_permissions::PermissionScope scope, std::string command, std::string literal,
                            std::string requester, std::optional<std::string> workspace) override;
  void record_decision(orvex_policy::permissions::DecisionRecord record) override;
  orvex_engine::Task<orvex_mcp_server::env::AskOutcome> ask(orvex_desktop_permissions::PermissionRequest request) override;
  std::shared_ptr<orvex_agents::env::AgentsHost> agents_arc() override { return arc(*this); }
  // Run the function over the registered windows under the registry's lock.
  void with_windows(const std::function<void(const orvex_agents::env::Windows&)>& fn) override;
  void with_windows_mut(const std::function<void(orvex_agents::env::Windows&)>& fn) override;
  // The package's running instances, each handed out as a new shared `RunningAgent`; null when
  // none runs.
  std::shared_ptr<orvex_agents::env::RunningAgent> instance_for(std::string_view package_id) override;
  std::shared_ptr<orvex_agents::env::RunningAgent> instance_at(std::string_view package_id,
                                                               const orvex_agents::At& at) override;
  std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> inbox_post(
      std::string_view sender, const orvex_wm_types::post::PostArgs& args,
      const std::optional<std::string>& thread) override;
  std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> inbox_get(std::string_view event_id) override;
  std::expected<std::uint64_t, orvex_wm_types::error::ApiError> inbox_readdress(std::string_view from,
                                                                                std::string_view to) override;
  std::expected<std::vector<orvex_json::Value>, orvex_wm_types::error::ApiError> inbox_pending_for_delivery(
      std::string_view agent) override;
  // How long the input queued to that terminal window has waited; none without a terminal or
  // when nothing waits.
  orvex_engine::Task<orvex_agents::WakeOutcome> wake_for(orvex_json::Value event) override;
  orvex_engine::Task<std::expected<orvex_json::Value, orvex_wm_types::error::ApiError>> inventory(
      orvex_json::Value args) override;
  std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> message_status(
      const orvex_wm_types::caller::Caller& caller, std::string_view event_id) override;
  std::optional<std::chrono::nanoseconds> pty_input_waiting(std::string_view session_id) override;
  std::vector<orvex_agents::PermissionRequest> permission_requests() override;
  std::vector<orvex_json::Value> pending_asks() override;
  // Logged until the diagnostics keep them.
  void record_mail_failed(std::string_view event_id, std::string_view sender, std::string_view recipient,
                          std::string_view outcome, std::string_view reason, std::uint64_t attempts) override;
  void record_agent_health(std::string_view window_id, std::string_view address,
                           const std::optional<std::string>& previous, std::string_view state,
                           std::string_view reason) override;

  // ---- the agents, as the inbox and the ledger reach them (inbox_host.cpp) ----
  const orvex_clock::Clock& clock() override;
  // The package lookups with the core as the package environment (inbox_host.cpp). A scope is a
  // workspace id, else the id of a window.
  std::vector<orvex_json::Value> installed_apps() override;
  bool running_anywhere(std::string_view package_id) override;
  // The window's workspace from the registry (a tab: its host's).
  std::optional<std::string> workspace_of_window(std::string_view window_id) override;
  std::optional<std::string> instance_at(std::string_view package_id, std::string_view scope) override;
  // The agents' state word of the window, its health as JSON, what an address owes, the check of a
  // message against its routing expectations and the awaited replies (agents_env.cpp).
  std::optional<std::string> agent_health(std::string_view window_id) override;
  std::optional<orvex_json::Value> manifest_for(std::string_view package_id) override;
  std::optional<std::string> instance_for_window(std::string_view package_id, std::string_view window_id) override;
  // The ids of every managed window, in the registry's order.
  std::vector<std::string> window_ids() override;
  orvex_engine::Task<bool> hand_to_package(std::string, std::optional<std::string>, orvex_json::Value) override;
  // The steering advice and the record of input typed straight into an agent (steering_host.cpp).
  std::optional<std::chrono::milliseconds> steering_silent_for(const std::optional<std::string>& at,
                                                               orvex_clock::WallTime now) override;
  orvex_json::Value steering_assess(std::string_view process, std::string_view turn,
                                    const std::optional<orvex_json::Value>& session,
                                    std::optional<std::chrono::milliseconds> silence) override;
  std::optional<std::string> steering_record_direct_input(std::string_view from, std::string_view address,
                                                          std::string_view window_id, std::string_view text,
                                                          std::string_view source) override;
  // The agent's consolidated status and the summary line of the agents (inbox_host.cpp).
  orvex_json::Value card_status(std::string_view address, std::string_view window_id, std::string_view steer_state,
                                std::uint64_t at_ms) override;
  orvex_json::Value summarize(const std::vector<std::pair<std::string, orvex_json::Value>>& cards) override;
  orvex_json::Value health_of(std::string_view window_id) override;
  std::optional<orvex_json::Value> owed(std::string_view address) override;
  std::expected<std::optional<orvex_json::Value>, orvex_wm_types::error::ApiError> routing_justify(
      std::string_view name, const std::optional<orvex_json::Value>& expect) override;
  // The package system's answer for the agent's MCP connection (agents_env.cpp).
  orvex_json::Value mcp_for_agent(std::string_view package_id, std::string_view agent) override;
  // The agents of the window registry (agents_env.cpp).
  std::optional<orvex_agents::Instance> resolve(std::string_view address) override;
  std::optional<std::string> sender_workspace(std::string_view sender) override;
  std::optional<std::string> active_workspace() override;
  std::vector<orvex_agents::Workspace> workspace_list() override;
  std::vector<orvex_agents::Instance> all_instances() override;
  // The hand-off of waiting mail to the running agent packages (inbox_host.cpp).
  std::size_t deliver_pending(std::string_view package_id) override;
  std::size_t deliver_to_running() override;
  // The delivery ledger's questions of a hand-over, through the delivery port.
  orvex_agents::Decision delivery_decide(const orvex_json::Value& event, std::string_view asking_run) override;
  void delivery_suppressed(const orvex_json::Value& event, std::string_view handler, std::string_view run,
                           const std::optional<std::string>& window, const orvex_json::Value& held) override;
  std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> delivery_claim(
      const orvex_json::Value& event, std::string_view handler, std::string_view event_id, std::string_view run,
      const std::optional<std::string>& window, std::string_view disposition) override;
  void delivery_hold(const orvex_json::Value& event, std::string_view holder, std::string_view run,
                     const std::optional<std::string>& window) override;
  std::expected<orvex_agents::Budget, orvex_wm_types::error::ApiError> relay_budget(
      std::string_view sender, std::string_view recipient, const orvex_wm_types::args::agents::SendArgs& args,
      bool package_instance) override;
  std::optional<std::string> awaiting_is_owed(std::string_view event_id) override;
  void awaiting_forget_event(std::string_view event_id) override;
  void continuity_settled(std::string_view agent, const orvex_json::Value& event) override;
  bool inbox_renew(std::string_view handler, std::string_view event_id) override;
  std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> inbox_settle(
      std::string_view event_id, std::string_view state, std::optional<std::string> outcome,
      std::optional<std::string> reason) override;

  // ---- InboxHost and DeliveryHost (inbox_host.cpp) ----
  std::expected<std::shared_ptr<rurodi::store::Store>, orvex_wm_types::error::ApiError> task_db() override {
    return task_store();
  }
  orvex_inbox::wake::WakeState& wake_state() override { return wake_; }
  std::shared_ptr<orvex_inbox::env::InboxHost> inbox_arc() override { return arc(*this); }
  std::weak_ptr<orvex_inbox::env::InboxHost> inbox_weak() override { return weak_from_this(); }
  std::vector<std::string> running_app_ids() override { return apps_.running_ids(); }
  orvex_engine::Task<std::expected<void, orvex_wm_types::error::ApiError>> start_package(
      std::string package_id, std::optional<std::string> workspace, bool open_window) override;
  std::optional<orvex_desktop_permissions::provenance::Origin> carried_origin() override;
  void live_posted(std::string_view event_id, std::string_view kind) override;
  void live_claimed(std::string_view event_id) override;
  void live_settled(std::string_view event_id, std::string_view state) override;
  void live_woke(const std::vector<std::string>& ids, bool by_person) override;
  std::optional<rurodi_inbox::inbox::NewDelivery> delivery_posted_entry(const orvex_json::Value& event,
                                                                       bool first) override;
  void delivery_replied(std::string_view answered_id, const orvex_json::Value& reply) override;
  std::vector<rurodi_inbox::inbox::NewDelivery> delivery_settlement_entries(
      const orvex_json::Value& event, const std::vector<rurodi_inbox::inbox::Delivery>& history) override {
    return orvex_delivery::delivery::settlement_entries(*this, event, history);
  }
  void delivery_settled(const orvex_json::Value& event) override;
  std::optional<rurodi_inbox::inbox::NewDelivery> delivery_deferral_entry(const orvex_json::Value& event,
                                                                         std::string_view until) override;
  void delivery_release(std::string_view event_id) override { delivery_.deliveries.release(event_id); }
  std::uint64_t delivery_renew_outstanding() override;
  std::uint64_t breach_sweep() override;
  void indicator_routed(const orvex_inbox::env::Route&) override {}
  // The window's attention mark, set or cleared through the window manager.
  void set_attention(std::string_view window_id, bool on) override;
  std::uint64_t person_turn() override;
  orvex_engine::Task<std::expected<orvex_json::Value, std::string>> chat_send(std::string text, bool voice) override;
  std::string redact(std::string_view text) override;
  void trace_record(std::string_view kind, std::string_view name, const orvex_json::Value& detail) override;
  bool turn_running() override;
  orvex_inbox::env::TaskSpan task_span(std::string_view task_id) override;
  void wake_task(std::string_view task_id) override;
  bool call_muted() override { return voice_calls_ != nullptr && voice_calls_->muted(); }
  orvex_inbox::env::CallState call_state(std::chrono::nanoseconds quiet) override;
  // The window state pushed to the UI again.
  void push_state() override;
  orvex_inbox::inbox::Deferrals& deferrals() override { return deferrals_; }
  orvex_delivery::DeliveryState& delivery_state() override { return delivery_; }
  // Whether a registered package instance has that run id.
  bool run_is_live(std::string_view run) override { return apps_.run_is_live(run); }
  // Kept in the mail-delivery records.
  void mail_settled_unsuccessfully(const orvex_json::Value& event, std::string_view state) override;
  std::string inbox_freshness(const orvex_json::Value& event) override;
  orvex_engine::Task<std::expected<orvex_json::Value, orvex_wm_types::error::ApiError>> call_command_at(
      std::string package_id, std::string command, orvex_json::Value args, std::string scope) override;
  // Closes the window through the window registry (steering_host.cpp).
  std::expected<void, orvex_wm_types::error::ApiError> close_window(std::string_view window_id) override;


 private:
  // A package scope of the inbox and delivery: a workspace id names that workspace, any other
  // text a window.
  orvex_apps::Target scope_target(std::string_view scope);

  std::shared_ptr<const orvex_clock::Clock> clock_;
  // The packages' AI services and where their image work goes; set once as the core is made.
  std::shared_ptr<orvex_ai::Services> ai_services_;
  orvex_ai::image::Endpoints ai_endpoints_;
  // The agents' in-memory state, for the life of the core.
  orvex_agents::AgentsState agents_state_;
  std::shared_ptr<orvex_host::events::EventBus> bus_;
  // The window registry: before everything that may reach it.
  std::shared_ptr<orvex_windows::windows::WindowRegistry> windows_;
  std::unique_ptr<orvex_consent::workbench::Consent> consent_;
  orvex_host::blobs::BlobStore blobs_;
  std::shared_ptr<orvex_host::secrets::Secrets> secrets_;
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_;
  std::shared_ptr<orvex_codemode_host::codemode::CodeMode> code_mode_;
  std::shared_ptr<orvex_walk::Listings> walk_listings_ = std::make_shared<orvex_walk::Listings>();
  std::shared_ptr<orvex_speech::health::VoiceHealth> voice_health_ =
      std::make_shared<orvex_speech::health::VoiceHealth>();
  // Every terminal's shell session, for the life of the core.
  std::unique_ptr<orvex_terminal::pty::PtyManager> terminals_;
  std::atomic<std::int32_t> command_port_{-1};  // -1 until the server has bound
  mutable std::mutex command_token_mu_;
  std::optional<std::string> command_token_;  // guarded by command_token_mu_
  mutable std::mutex port_tokens_mu_;
  std::vector<std::string> port_tokens_;  // guarded by port_tokens_mu_
  // The turn interrupt is built before the chat, which the turns it stops belong to.
  std::shared_ptr<orvex_chat::chat::interrupt::Interrupt> interrupt_;
  std::shared_ptr<orvex_chat::chat::Chat> chat_;
  orvex_telemetry::latency::Log latency_;
  // Between the pages' audio channels and the voice call up, for the life of the core.
  std::shared_ptr<orvex_voice_call::audio_bridge::AudioBridge> audio_bridge_ =
      std::make_shared<orvex_voice_call::audio_bridge::AudioBridge>();
  // The voice calls (at most one up) over that bridge and the voice health; made with the core's
  // weak handle once the core exists, and the call playback that speaks on them.
  std::shared_ptr<orvex_voice_call::Calls> voice_calls_;
  orvex_voice_call::playback::Env voice_playback_;
  // The one running provider test's cancel signal, which "providers.cancelTest" fires.
  orvex_provider::connection_test::TestSlot provider_test_;
  mutable std::mutex link_opener_mu_;  // held only to copy or replace the opener
  LinkOpener link_opener_;              // guarded by link_opener_mu_
  mutable std::mutex picker_mu_;        // held only to copy or replace the picker
  orvex_native_views::dialog::Picker picker_;  // guarded by picker_mu_; empty: none in this build
  orvex_diagnostics::trace::TraceLog trace_log_;
  mutable std::mutex shell_mu_;                                 // held only to set or copy the three below
  std::shared_ptr<orvex_host::app::App> app_;                   // guarded by shell_mu_; set once
  std::shared_ptr<orvex_native_views::clipboard::Board> clipboard_;  // guarded by shell_mu_; set once
  std::optional<orvex_native_views::DeskServices> desk_;             // guarded by shell_mu_; set once
  std::shared_ptr<orvex_provider::updates::AppHandle> shell_app_;    // guarded by shell_mu_; set once
  Shutdown shutdown_;                                                 // guarded by shell_mu_
  std::atomic<bool> reset_{false};
  std::atomic<Ending> ending_{Ending::none};
  std::atomic<orvex_host::app::App*> app_ptr_{nullptr};          // app_.get() once set, read without the lock
  // The native views and the main window, kept where the window manager finds them.
  orvex_windows::api::NativeShell native_shell_;
  // The names a person may say, for the speech vocabulary (`wiring::voice::name_sources`).
  orvex_speech::vocabulary::Source name_source_{&wiring::voice::name_sources};
  // The native halo, kept where the window manager finds it.
  orvex_windows::windows::glow_native::HaloShell halo_shell_;
  orvex_windows::global_keys::SystemKeysHolder system_keys_;
  orvex_windows::screenshot::CaptureShell capture_shell_;
  // The trusted-view shell of media surfaces, handed over by the windowed shell.
  orvex_app_host::media_surface::view_adapter::TrustedShellSlot trusted_shell_;
  std::shared_ptr<wiring::Wired> wired_;
  // The wiring record as the window manager's leaves, kept as typed state where it looks for them.
  orvex_windows::seams::Leaves leaves_;
  // The wiring record as code mode's hooks, kept as typed state where code mode looks for them.
  std::shared_ptr<orvex_codemode_host::codemode::hooks::CodeHooks> code_hooks_;
  // The wiring record as the package system's environment, kept as typed state.
  std::shared_ptr<orvex_apps::env::AppsEnv> apps_env_;
  // The same record as the package host's environment, kept as typed state.
  std::shared_ptr<orvex_app_host::env::AppHostEnv> app_host_env_;
  // The wiring record as the canvas's environment, kept as typed state where the canvas finds it.
  orvex_canvas::seams::CanvasSeams canvas_seams_;
  // The wiring record as computer use's leaves, kept as typed state where computer use finds it.
  orvex_computer_use::seams::Leaves computer_leaves_;
  // The wiring record as the browser tools' leaves, and the browser tools' own state (tab groups,
  // the site each window is at), kept as typed state where the browser tools find them.
  orvex_browser::seams::Leaves browser_leaves_;
  orvex_browser::browser_parity::State browser_state_;
  // The posters of real input, on the core's clock; headless until the windowed shell installs
  // the display's. Kept as typed state where input synthesis finds it.
  orvex_computer_use::input::platform::RealInput real_input_{clock_};
  // The seat world's main-thread side: empty until the windowed shell hands its web views over.
  orvex_computer_use::seat::world::NativeSeat native_seat_;
  // The wiring record as the tabs' environment, kept as typed state where the tabs find it.
  orvex_tabs::seams::TabSeams tab_seams_;
  // The tab sidebars of every browser window, kept as typed state where the tabs find it.
  orvex_tabs::windows::tabs::sidebar::TabsState tabs_state_;
  // The consent state's view of the core; handed out sharing the core's ownership.
  wiring::CoreWorkbench workbench_;
  wiring::chat::CoreChat chat_env_;
  wiring::host::CoreTasks tasks_;
  orvex_host::hooks::WindowHookSet window_hooks_;
  wiring::ports::Ports ports_;
  std::atomic<bool> session_kept_{false};  // set by keep_session, taken by the first clean-up
  std::mutex task_store_mu_;  // held while the task store opens, so that it opens once
  std::shared_ptr<rurodi::store::Store> task_store_;  // guarded by task_store_mu_
  bool task_store_closed_ = false;                     // guarded by task_store_mu_
  orvex_inbox::wake::WakeState wake_;
  orvex_delivery::DeliveryState delivery_;
  // The running package instances, by instance key, and the packages' activity.
  orvex_apps::AppRegistry apps_;
  // The person's own MCP servers: what is known of them and their running children.
  std::once_flag mcp_once_;
  std::unique_ptr<orvex_mcp_server::client::Registry> mcp_;
  orvex_app_host::hook_tokens::Registry hook_tokens_;
  orvex_apps::dev::ErrorLog app_errors_;
  std::shared_ptr<orvex_apps::dev::LogLog> app_logs_ = std::make_shared<orvex_apps::dev::LogLog>();
  // The git facts of the workspaces' sources, kept as typed state where the workspaces look.
  orvex_workspaces::workspaces::GitCache git_cache_;
  std::mutex git_refresh_mu_;  // held only to replace the loop below
  std::unique_ptr<orvex_workspaces::workspaces::GitRefreshLoop> git_refresh_;  // guarded by git_refresh_mu_
  std::mutex dev_watcher_mu_;  // held only to replace or take the watcher below
  std::unique_ptr<orvex_apps::dev::Watcher> dev_watcher_;  // guarded by dev_watcher_mu_
  // Last, so that its timer stops before anything it reaches goes.
  orvex_inbox::inbox::Deferrals deferrals_;
};

}  // namespace orvex_desktop::api
