#include "desktop/shell/core/core.h"
#include "desktop/shell/core/voice_chat.h"

#include "desktop/ai/desktop_services.h"
#include "desktop/browser/web/address_gate.h"
#include "desktop/shell/core/app_commands.h"

#include "desktop/chat-lanes/install.h"
#include "desktop/diagnostics/crash.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include "desktop/agents/continuity.h"
#include "desktop/agents/watch.h"
#include "desktop/diagnostics/mail.h"
#include "desktop/diagnostics/speech.h"
#include "desktop/diagnostics/stalls.h"
#include "desktop/speech/speech_health.h"
#include "desktop/app-host/oauth_signin.h"
#include "desktop/apps/ui_assets.h"
#include "desktop/canvas/background.h"
#include "desktop/canvas/pdf_viewer.h"
#include "desktop/canvas/scheme_response.h"
#include "desktop/chat/personas.h"
#include "desktop/chat/prompt.h"
#include "desktop/computer-use/input/hard.h"
#include "desktop/computer-use/input/poster.h"
#include "desktop/crash-reports/reporter.h"
#include "desktop/surface/builtin.h"
#include "desktop/tabs/session.h"
#include "desktop/host/keep_awake.h"
#include "desktop/shell/core/provider_commands.h"
#include "desktop/shell/core/system_commands.h"
#include "desktop/provider/chatgpt_signin.h"
#include "desktop/provider/profiles.h"
#include "desktop/shared/model/event.h"
#include "desktop/telemetry/hooks.h"
#include "desktop/telemetry/perf_recorder.h"
#include "libs/agent/provider/codex-auth/browser_auth.h"
#include "libs/execution/rurodi-db/observe.h"
#include "libs/execution/rurodi-model/diagnostics.h"
#include "libs/execution/rurodi/store.h"
#include "desktop/windows/app_delivery.h"
#include "desktop/windows/owned_nav.h"
#include "desktop/windows/private_window.h"
#include "desktop/wm-types/error.h"
#include "desktop/workspaces/onboarding.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/read.h"
#include "libs/platform/log/log.h"

namespace orvex_desktop::api {
namespace {

using orvex_settings::settings::SettingsStore;

constexpr std::string_view kTarget = "orvex_desktop::api";
// The log target of the task engine's diagnostic records.
constexpr std::string_view kDiagnosticsTarget = "rurodi::diagnostics";

// How long the clean-up waits for task-store connections on loan to come back; a statement ends
// well within it, and the whole clean-up is bounded anyway.
constexpr std::chrono::milliseconds kTaskStoreCloseWait{2000};

// The task engine's diagnostic log as lines of the process log, each at the level its record
// names (the record's members already sanitised by the diagnostic log).
class ProcessLogSink final : public rurodi_model::diagnostics::Sink {
 public:
  std::expected<void, std::string> write_line(std::string_view line) override {
    if (line.ends_with('\n')) line.remove_suffix(1);
    const orvex_log::Level level = level_of(line);
    ORVEX_LOG(level, kDiagnosticsTarget, "{}", line);
    return {};
  }

 private:
  static orvex_log::Level level_of(std::string_view line) {
    const auto record = orvex_json::read(line);
    const orvex_json::Value* level = record ? record->find("level") : nullptr;
    const std::string* word = level != nullptr ? level->if_string() : nullptr;
    if (word == nullptr) return orvex_log::Level::info;
    if (*word == "error") return orvex_log::Level::error;
    if (*word == "warn") return orvex_log::Level::warn;
    if (*word == "debug") return orvex_log::Level::debug;
    if (*word == "trace") return orvex_log::Level::trace;
    return orvex_log::Level::info;
  }
};

// The command names that get a performance key of their own.
std::vector<std::string> listed_command_names() {
  std::vector<std::string> names;
  for (const system::Command& row : system::commands()) names.emplace_back(row.name);
  return names;
}

// The process-wide hooks the wiring provides, installed once.
void install_process_hooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    namespace hooks = orvex_telemetry::hooks;
    hooks::APP_NAP_REPORT.set(std::make_shared<hooks::Report>(&orvex_host::keep_awake::work::app_nap_report));
    hooks::APP_DELIVERY_REPORT.set(std::make_shared<hooks::Report>(&orvex_windows::windows::app_delivery::report_for));
    hooks::COMMAND_NAMES.set(std::make_shared<hooks::CommandNames>(&listed_command_names));
    // Finished stalls and slow deliveries are kept in the diagnostics records.
    hooks::STALL_SINK.set(std::make_shared<orvex_diagnostics::stalls::ProcessStalls>());
    hooks::MAIL_DELIVERED.set(std::make_shared<hooks::MailDelivered>([](const hooks::Delivery& delivery) {
      (void)orvex_diagnostics::mail::delivered(delivery.message_id, delivery.sender, delivery.recipient,
                                               orvex_diagnostics::mail::Stages{
                                                   .send_recorded = delivery.send_recorded_ms,
                                                   .recorded_handed = delivery.recorded_handed_ms,
                                                   .handed_dequeued = delivery.handed_dequeued_ms,
                                                   .send_dequeued = delivery.send_dequeued_ms},
                                               delivery.deliveries);
    }));
    // The diagnosis and every stall record tell what speech was doing.
    orvex_diagnostics::speech::install(&orvex_speech::speech_health::summary, &orvex_speech::speech_health::stall_tag,
                                       &orvex_speech::speech_health::healthy);
    orvex_diagnostics::set_app_version(system::version());
    // Lock waits and write holds of the task database reach the performance report.
    rurodi_db::observe::set_db_observer(&orvex_telemetry::perf::record);
    // The task engine's diagnostic records ("store.opened", …) go to the process log.
    rurodi_model::diagnostics::install(
        std::make_unique<rurodi_model::diagnostics::DiagnosticLog>(std::make_unique<ProcessLogSink>()));
    // Every load of the settings brings the built-in personas the person left alone up to date.
    orvex_settings::settings::install_load_hook([](orvex_settings::settings::Settings& settings) {
      orvex_chat::chat::personas::refresh_shipped(settings.prompt.behavior.personas);
    });
    // The system prompt carries the TypeScript declarations of the wm API.
    orvex_chat::chat::prompt::set_declarations(&orvex_surface::generate::dts);
  });
}

// The "wmapp" requests of the package windows: the package's own files, each answer a copy of the
// cached bytes.
orvex_native_views::SchemeHandler app_assets_handler() {
  return [](const orvex_native_views::SchemeRequest& request) {
    orvex_apps::ui_assets::Answer answer = orvex_apps::ui_assets::serve(request.uri);
    return orvex_canvas::scheme::to_native(orvex_canvas::scheme::Response{
        .status = answer.status, .headers = std::move(answer.headers), .body = answer.body ? *answer.body : ""});
  };
}

}  // namespace

Core::Core(Token, std::shared_ptr<SettingsStore> settings, std::shared_ptr<orvex_host::secrets::Secrets> secrets,
           std::shared_ptr<orvex_host::events::EventBus> bus, std::shared_ptr<const orvex_clock::Clock> clock)
    : clock_(clock != nullptr ? std::move(clock) : std::make_shared<orvex_clock::SystemClock>()),
      bus_(std::move(bus)),
      windows_(orvex_windows::windows::WindowRegistry::create(clock_)),
      consent_(std::make_unique<orvex_consent::workbench::Consent>(orvex_consent::workbench::BrokerEnv{bus_, clock_, nullptr})),
      secrets_(std::move(secrets)),
      settings_(std::move(settings)),
      code_mode_(orvex_codemode_host::codemode::CodeMode::create()),
      terminals_(std::make_unique<orvex_terminal::pty::PtyManager>(orvex_terminal::pty::input::Env{clock_, nullptr})),
      interrupt_(std::make_shared<orvex_chat::chat::interrupt::Interrupt>()),
      chat_(std::make_shared<orvex_chat::chat::Chat>(std::make_shared<orvex_clock::SystemClock>())),
      workbench_(*this),
      chat_env_(*this) {}

Core::~Core() = default;

std::shared_ptr<Core> Core::new_arc() { return new_arc_with_clock(nullptr); }

std::shared_ptr<Core> Core::new_arc_with_clock(std::shared_ptr<const orvex_clock::Clock> clock) {
  install_process_hooks();
  std::shared_ptr<SettingsStore> settings;
  if (auto loaded = SettingsStore::load(); loaded) {
    settings = std::move(*loaded);
  } else {
    std::fprintf(stderr, "[orvex-desktop] settings: %s — continuing with defaults\n", loaded.error().message.c_str());
    settings = SettingsStore::empty();
  }
  std::shared_ptr<orvex_host::secrets::Secrets> secrets(new orvex_host::secrets::Secrets(orvex_host::secrets::Secrets::open()));
  return new_arc_with_secrets(std::move(settings), std::move(secrets), std::move(clock));
}

std::shared_ptr<Core> Core::new_arc_with_secrets(std::shared_ptr<SettingsStore> settings,
                                                 std::shared_ptr<orvex_host::secrets::Secrets> secrets,
                                                 std::shared_ptr<const orvex_clock::Clock> clock) {
  install_process_hooks();
  auto core = std::make_shared<Core>(Token{}, std::move(settings), std::move(secrets),
                                     std::make_shared<orvex_host::events::EventBus>(), std::move(clock));
  // Everything that calls back into the core holds a weak reference, made now that the core's
  // allocation exists and before anyone else can reach it.
  const std::weak_ptr<Core> self = core;
  orvex_voice_call::call::Listening listening;
  listening.clock = core->clock_;
  core->voice_calls_ = std::make_shared<orvex_voice_call::Calls>(std::make_shared<wiring::voice::CoreChat>(self),
                                                                core->audio_bridge_, core->voice_health_,
                                                                std::move(listening));
  core->voice_calls_->set_phase("idle");
  core->voice_playback_.calls = core->voice_calls_;
  core->wired_ = std::make_shared<wiring::Wired>(self);
  core->window_hooks_.register_observer(core->wired_);
  // Browser windows an agent owns stay on the public web: every navigation of theirs is judged.
  core->window_hooks_.register_observer(orvex_windows::owned_nav::hooks(*core));
  core->code_hooks_ = core->wired_;
  core->apps_env_ = core->wired_;
  core->app_host_env_ = core->wired_;
  core->canvas_seams_.implementer = core->wired_;
  core->tab_seams_.implementer = core->wired_;
  core->computer_leaves_.leaves = core->wired_;
  core->browser_leaves_.leaves = core->wired_;
  core->leaves_.implementer = core->wired_;
  core->tasks_.bind(self);
  core->ports_.bind(self);
  core->consent_->attach(core->workbench());
  core->ai_endpoints_ = orvex_ai::startup_endpoints(orvex_browser::web::media_results_gate());
  core->ai_services_ = std::make_shared<orvex_ai::DesktopServices>(std::weak_ptr<orvex_host::host::Host>(core), core->clock_);

  // The grants the person made to last, each list from a fresh snapshot.
  auto& grants = core->consent_->grants;
  grants.seed_persistent(core->settings_->get()->granted_paths);
  grants.seed_persistent_hosts(core->settings_->get()->granted_hosts);
  grants.seed_persistent_commands(core->settings_->get()->granted_commands);
  grants.seed_persistent_reads(core->settings_->get()->granted_read_paths);

  // The assistant answers the conversation's turns through the lanes, now that the chat exists.
  if (std::shared_ptr<orvex_chat_lanes::core::LanesCore> lanes = core->lanes_env()) orvex_chat_lanes::install(lanes);
  return core;
}

std::shared_ptr<Core> Core::arc(Core& core) {
  if (auto strong = core.weak_from_this().lock()) return strong;
  std::fputs("[orvex-desktop] core handle requested during shutdown\n", stderr);
  return nullptr;
}

std::shared_ptr<orvex_host::host::Host> Core::arc() { return arc(*this); }

std::shared_ptr<orvex_chat::core::ChatCore> Core::chat_env() { return chat_env_.arc(); }

std::shared_ptr<orvex_chat_lanes::core::LanesCore> Core::lanes_env() { return chat_env_.lanes(); }

std::shared_ptr<orvex_consent::workbench::Workbench> Core::workbench() {
  auto strong = weak_from_this().lock();
  if (!strong) return nullptr;
  return std::shared_ptr<orvex_consent::workbench::Workbench>(std::move(strong), &workbench_);
}

void Core::record_command_port(std::uint16_t port) {
  std::int32_t unset = -1;
  command_port_.compare_exchange_strong(unset, port);
}

void Core::record_command_token(std::string token) {
  std::lock_guard lock(command_token_mu_);
  if (!command_token_) command_token_ = std::move(token);
}

std::optional<std::string> Core::command_token() const {
  std::lock_guard lock(command_token_mu_);
  return command_token_;
}

void Core::keep_port_token(std::string token) {
  if (token.empty()) return;
  std::lock_guard lock(port_tokens_mu_);
  if (std::find(port_tokens_.begin(), port_tokens_.end(), token) == port_tokens_.end()) {
    port_tokens_.push_back(std::move(token));
  }
}

std::vector<std::string> Core::port_tokens() const {
  std::lock_guard lock(port_tokens_mu_);
  return port_tokens_;
}

std::optional<std::uint16_t> Core::command_port() const {
  const std::int32_t port = command_port_.load();
  return port < 0 ? std::nullopt : std::optional<std::uint16_t>(static_cast<std::uint16_t>(port));
}

std::expected<std::shared_ptr<rurodi::store::Store>, orvex_wm_types::error::ApiError> Core::task_store() {
  const std::lock_guard lock(task_store_mu_);
  if (task_store_closed_) {
    return std::unexpected(orvex_wm_types::error::ApiError::from("task store: closed for the shutdown"));
  }
  if (task_store_) return task_store_;
  const std::filesystem::path path = task_store::tasks_db_path();
  if (const auto folder = path.parent_path(); !folder.empty()) {
    // The open reports what matters when the folder is missing.
    (void)orvex_fs::ensure_private_folder(folder, orvex_fs::ExistingFolder::keep);
  }
  auto opened = rurodi::store::Store::open(path);
  if (!opened) {
    return std::unexpected(orvex_wm_types::error::ApiError::from("task store: " + opened.error().to_string()));
  }
  task_store_ = std::make_shared<rurodi::store::Store>(std::move(*opened));
  return task_store_;
}

orvex_engine::Task<DispatchResult> Core::provider_changed(std::shared_ptr<Core> core,
                                                          orvex_settings::provider::ProviderSettings provider) {
  // A connection check made against the provider before the change says nothing about this one.
  orvex_workspaces::onboarding::forget_model_check();
  // The status is awaited only to bring the signed-in flag that `status` reads up to date.
  (void)co_await orvex_provider::codex_auth::state().status();
  core->bus().emit(orvex_desktop_model::events::ProvidersChanged{});
  co_return orvex_json::to_value(orvex_provider::status(provider));
}

void Core::set_link_opener(LinkOpener opener) {
  std::lock_guard lock(link_opener_mu_);
  link_opener_ = std::move(opener);
}

void Core::open_link(const std::string& url) const {
  LinkOpener opener;
  {
    std::lock_guard lock(link_opener_mu_);
    opener = link_opener_;
  }
  if (opener) {
    opener(url);
  } else {
    provider_commands::open_with_system(url);
  }
}

void Core::set_app(std::shared_ptr<orvex_host::app::App> app) {
  if (!app) return;
  {
    std::lock_guard lock(shell_mu_);
    if (app_) return;
    app_ = app;
    app_ptr_.store(app_.get(), std::memory_order_release);
  }
  bus_->attach_app(std::move(app));
}

void Core::set_shell_app(std::shared_ptr<orvex_provider::updates::AppHandle> app) {
  if (!app) return;
  std::lock_guard lock(shell_mu_);
  if (!shell_app_) shell_app_ = std::move(app);
}

std::shared_ptr<orvex_provider::updates::AppHandle> Core::shell_app() const {
  std::lock_guard lock(shell_mu_);
  return shell_app_;
}

void Core::set_shutdown(Shutdown shutdown) {
  std::lock_guard lock(shell_mu_);
  shutdown_ = std::move(shutdown);
}

Core::Shutdown Core::shutdown() const {
  std::lock_guard lock(shell_mu_);
  return shutdown_;
}

void Core::set_native_views(std::shared_ptr<orvex_native_views::NativeViews> views) {
  if (!views) return;
  // The "wmbg" requests of the web views are answered from the workspace backgrounds' files.
  views->set_background_handler(orvex_canvas::background::scheme_handler(weak_from_this()));
  // The "wmpdf" requests (the PDF windows' viewer pages and documents) by the PDF viewer.
  views->set_pdf_handler(orvex_canvas::pdf::scheme_handler(weak_from_this()));
  // The "wmapp" requests (the package windows' pages, scripts and pictures) from the packages' folders.
  views->set_app_handler(app_assets_handler());
  native_shell_.set(std::move(views), nullptr);
}

void Core::set_main_window(std::shared_ptr<orvex_native_views::MainWindow> window) {
  if (window) native_shell_.set(nullptr, std::move(window));
}

void Core::set_system_keys(std::shared_ptr<orvex_windows::global_keys::SystemKeys> keys) {
  if (keys && !system_keys_.source) system_keys_.source = std::move(keys);
}

void Core::set_capture(std::shared_ptr<orvex_native_views::capture::WindowCapture> capture) {
  if (capture) capture_shell_.set(std::move(capture));
}

void Core::set_halo(std::shared_ptr<orvex_windows::windows::glow_native::Halo> halo) {
  if (halo) halo_shell_.set(std::move(halo));
}

void Core::set_speakers(std::shared_ptr<orvex_native_views::speakers::Speakers> speakers) {
  if (speakers) native_shell_.set_speakers(std::move(speakers));
}

void Core::set_input_provenance(std::shared_ptr<orvex_native_views::InputProvenance> provenance) {
  if (provenance) native_shell_.set_input_provenance(std::move(provenance));
}

std::shared_ptr<orvex_native_views::NativeViews> Core::native_views() const { return native_shell_.views(); }

void Core::set_clipboard(std::shared_ptr<orvex_native_views::clipboard::Board> board) {
  if (!board) return;
  std::lock_guard lock(shell_mu_);
  if (!clipboard_) clipboard_ = std::move(board);
}

std::shared_ptr<orvex_native_views::clipboard::Board> Core::clipboard() const {
  std::lock_guard lock(shell_mu_);
  return clipboard_;
}

void Core::set_desk(orvex_native_views::DeskServices desk) {
  std::lock_guard lock(shell_mu_);
  if (!desk_) desk_ = std::move(desk);
}

orvex_native_views::DeskServices Core::desk() const {
  std::lock_guard lock(shell_mu_);
  return desk_.value_or(orvex_native_views::DeskServices{});
}

void Core::set_picker(orvex_native_views::dialog::Picker picker) {
  std::lock_guard lock(picker_mu_);
  picker_ = std::move(picker);
}

orvex_engine::Task<orvex_native_views::dialog::Picked> Core::pick(orvex_native_views::dialog::PickKind kind,
                                                                 std::optional<std::string> start) const {
  orvex_native_views::dialog::Picker picker;
  {
    std::lock_guard lock(picker_mu_);
    picker = picker_;
  }
  if (!picker) {
    co_return std::unexpected(orvex_wm_types::error::ApiError(orvex_wm_types::error::code::unavailable,
                                                              "no folder picker in this build"));
  }
  co_return co_await picker(kind, std::move(start));
}

orvex_host::host::AnyRef Core::state_any(std::type_index type) {
  if (type == typeid(Core)) return orvex_host::host::AnyRef::of(*this);
  if (type == typeid(orvex_speech::vocabulary::Source)) return orvex_host::host::AnyRef::of(name_source_);
  if (type == typeid(std::shared_ptr<orvex_windows::windows::WindowRegistry>)) {
    return orvex_host::host::AnyRef::of(windows_);
  }
  if (type == typeid(orvex_windows::api::NativeShell)) return orvex_host::host::AnyRef::of(native_shell_);
  if (type == typeid(orvex_windows::windows::glow_native::HaloShell)) {
    return orvex_host::host::AnyRef::of(halo_shell_);
  }
  if (type == typeid(orvex_windows::screenshot::CaptureShell)) return orvex_host::host::AnyRef::of(capture_shell_);
  if (type == typeid(orvex_app_host::media_surface::view_adapter::TrustedShellSlot)) {
    return orvex_host::host::AnyRef::of(trusted_shell_);
  }
  if (type == typeid(orvex_windows::global_keys::SystemKeysHolder)) return orvex_host::host::AnyRef::of(system_keys_);
  if (type == typeid(orvex_telemetry::latency::Log)) return orvex_host::host::AnyRef::of(latency_);
  if (type == typeid(std::shared_ptr<orvex_voice_call::audio_bridge::AudioBridge>)) {
    return orvex_host::host::AnyRef::of(audio_bridge_);
  }
  if (type == typeid(std::shared_ptr<orvex_voice_call::Calls>)) return orvex_host::host::AnyRef::of(voice_calls_);
  if (type == typeid(orvex_voice_call::playback::Env)) return orvex_host::host::AnyRef::of(voice_playback_);
  if (type == typeid(orvex_provider::connection_test::TestSlot)) return orvex_host::host::AnyRef::of(provider_test_);
  if (type == typeid(std::shared_ptr<orvex_codemode_host::codemode::hooks::CodeHooks>)) {
    return orvex_host::host::AnyRef::of(code_hooks_);
  }
  if (type == typeid(std::shared_ptr<const orvex_clock::Clock>)) return orvex_host::host::AnyRef::of(clock_);
  if (type == typeid(std::shared_ptr<orvex_ai::Services>)) return orvex_host::host::AnyRef::of(ai_services_);
  if (type == typeid(orvex_ai::image::Endpoints)) return orvex_host::host::AnyRef::of(ai_endpoints_);
  if (type == typeid(orvex_canvas::seams::CanvasSeams)) return orvex_host::host::AnyRef::of(canvas_seams_);
  if (type == typeid(orvex_computer_use::seams::Leaves)) return orvex_host::host::AnyRef::of(computer_leaves_);
  if (type == typeid(orvex_browser::seams::Leaves)) return orvex_host::host::AnyRef::of(browser_leaves_);
  if (type == typeid(orvex_browser::browser_parity::State)) return orvex_host::host::AnyRef::of(browser_state_);
  if (type == typeid(orvex_computer_use::input::platform::RealInput)) {
    return orvex_host::host::AnyRef::of(real_input_);
  }
  if (type == typeid(orvex_computer_use::seat::world::NativeSeat)) return orvex_host::host::AnyRef::of(native_seat_);
  if (type == typeid(orvex_tabs::seams::TabSeams)) return orvex_host::host::AnyRef::of(tab_seams_);
  if (type == typeid(orvex_tabs::windows::tabs::sidebar::TabsState)) {
    return orvex_host::host::AnyRef::of(tabs_state_);
  }
  if (type == typeid(std::shared_ptr<orvex_apps::env::AppsEnv>)) return orvex_host::host::AnyRef::of(apps_env_);
  if (type == typeid(std::shared_ptr<orvex_app_host::env::AppHostEnv>)) {
    return orvex_host::host::AnyRef::of(app_host_env_);
  }
  if (type == typeid(orvex_windows::seams::Leaves)) return orvex_host::host::AnyRef::of(leaves_);
  if (type == typeid(orvex_workspaces::workspaces::GitCache)) return orvex_host::host::AnyRef::of(git_cache_);
  return {};
}

void Core::keep_git_refresh(std::unique_ptr<orvex_workspaces::workspaces::GitRefreshLoop> loop) {
  std::unique_ptr<orvex_workspaces::workspaces::GitRefreshLoop> before;
  {
    std::lock_guard lock(git_refresh_mu_);
    before = std::exchange(git_refresh_, std::move(loop));
  }
}

void Core::keep_dev_watcher(std::unique_ptr<orvex_apps::dev::Watcher> watcher) {
  std::unique_ptr<orvex_apps::dev::Watcher> before;
  {
    std::lock_guard lock(dev_watcher_mu_);
    before = std::exchange(dev_watcher_, std::move(watcher));
  }
}

void Core::set_activity(std::string text) {
  if (voice_calls_ != nullptr) voice_calls_->set_phase(std::move(text));
}

orvex_inbox::env::CallState Core::call_state(std::chrono::nanoseconds quiet) {
  using orvex_inbox::env::CallState;
  if (voice_calls_ == nullptr) return CallState::None;
  std::lock_guard lock(voice_calls_->current_mu());
  if (voice_calls_->current() == nullptr) return CallState::None;
  return voice_calls_->current()->quiet_for(quiet) ? CallState::Quiet : CallState::Talking;
}

bool Core::activity_is_live() const { return voice_calls_ != nullptr && voice_calls_->display().phase == "live"; }

orvex_wm_types::activity::Activity Core::agent_activity() const {
  const orvex_host::ports::CodeJobs jobs = code_mode_->jobs_active();
  orvex_wm_types::activity::ActivityInputs in;
  in.turn_running = interrupt_->is_running();
  in.chat_job_running = jobs.from_chat;
  in.awaiting_approval = jobs.waiting;
  in.jobs_running = jobs.active;
  return orvex_wm_types::activity::derive(in);
}

std::string Core::workspace_root_folder() const {
  return orvex_windows::api::workspace_root_of(*settings_->get());
}

orvex_engine::Task<DispatchResult> Core::dispatch_as(orvex_wm_types::caller::Caller caller, std::string command,
                                                     orvex_json::Value args) {
  auto self = weak_from_this().lock();
  if (!self) {
    co_return std::unexpected(orvex_wm_types::error::ApiError(orvex_wm_types::error::code::internal,
                                                              "the core is shutting down"));
  }
  // The system caller's own package commands are served before the dispatcher; its package
  // command calls ("apps.<package>.<command>") are the dispatcher's, as for every caller.
  if (caller.holds<orvex_wm_types::caller::Caller::System>() && app_commands::is_internal(command, args)) {
    co_return co_await app_commands::internal(std::move(self), std::move(command), std::move(args));
  }
  co_return co_await dispatch_as(std::move(self), std::move(caller), std::move(command), std::move(args));
}

orvex_engine::Task<void> Core::cleanup(std::shared_ptr<Core> core) {
  // The agents and the MCP client's servers join these steps with their subsystems.
  ORVEX_LOG_INFO(kTarget, "cleanup: started");
  // X keeps a key or button pressed through XTEST down after this program has gone, so whatever
  // real input still holds (a held key, the left button an agent pressed) is let go first.
  if (const auto released =
          orvex_computer_use::input::hard::release_held(orvex_computer_use::input::platform::real_input(*core));
      !released) {
    ORVEX_LOG_WARN(kTarget, "cleanup: held input could not be let go: {}", released.error().message);
  }
  // The windows as they are now, before anything that closes them runs; a failed save is told and
  // the clean-up goes on.
  // After a factory reset nothing is saved: the files it removed must not come back.
  const bool saving = !core->was_reset();
  if (!saving) ORVEX_LOG_INFO(kTarget, "cleanup: the profile was reset; nothing is saved");
  if (core->session_kept_.exchange(false, std::memory_order_acq_rel) && saving) {
    std::shared_ptr<orvex_host::host::Host> host = core;
    auto save = [host] { return orvex_tabs::session::save_final(*host); };
    auto saving = orvex_engine::blocking(std::move(save));
    const std::expected<void, orvex_wm_types::error::ApiError> saved = co_await std::move(saving);
    if (!saved) std::fprintf(stderr, "[orvex-desktop] session: %s\n", saved.error().message.c_str());
  }
  // Everything the chat's archive still holds is written before the process ends; the archive's
  // own wait is bounded, and so is the whole clean-up.
  std::shared_ptr<orvex_chat::chat::Chat> chat = core->chat_;
  if (saving) {
    const std::expected<void, orvex_wm_types::error::ApiError> flushed =
        co_await orvex_engine::blocking([chat] { return chat->flush(); });
    if (flushed) {
      ORVEX_LOG_INFO(kTarget, "cleanup: the chat was flushed");
    } else {
      ORVEX_LOG_ERROR(kTarget, "cleanup: the chat could not be flushed: {}", flushed.error().message);
    }
  }
  // The health watch runs no further round over a core that is going.
  orvex_agents::health::stop_watch(*core);
  // The agents' continuity writer finishes what it has before the packages and terminals go.
  if (saving) {
    co_await orvex_engine::blocking([core] { orvex_agents::continuity::settle(*core); });
    ORVEX_LOG_INFO(kTarget, "cleanup: the agents' continuity was settled");
  }
  // No save starts a reload once the packages stop: the watcher thread is stopped and joined.
  std::unique_ptr<orvex_apps::dev::Watcher> watcher;
  {
    std::lock_guard lock(core->dev_watcher_mu_);
    watcher = std::move(core->dev_watcher_);
  }
  if (watcher) co_await orvex_engine::blocking([&watcher] { watcher->stop(); });
  // The running package instances are terminated before the terminals they opened go.
  core->apps_.stop_all();
  ORVEX_LOG_INFO(kTarget, "cleanup: the packages were stopped");
  // Every MCP server child the program started goes with its process group.
  core->mcp().stop_all();
  ORVEX_LOG_INFO(kTarget, "cleanup: the MCP servers were stopped");
  // Every terminal's shell is hung up, and killed with its group when it ignores that.
  co_await orvex_engine::blocking([core] { core->terminals_->close_all(); });
  ORVEX_LOG_INFO(kTarget, "cleanup: the terminals were closed");
  // The headless page's browser is asked to close and cut off after 3 s.
  co_await core->browser_state_.cdp->shutdown();
  if (orvex_crash_reports::installed() != nullptr) {
    orvex_diagnostics::crash::end_session();
    ORVEX_LOG_INFO(kTarget, "cleanup: the crash session ended");
  }
  // The agents' private windows lose their way out before the runtime under it goes.
  orvex_windows::opening::private_window::stop_egress(*core);
  // A ChatGPT sign-in still waiting for the browser lets its callback port go now.
  auto stop_sign_ins = [] { return orvex_codex_auth::browser_auth::stop_all(); };
  auto stopping = orvex_engine::blocking(std::move(stop_sign_ins));
  if (!co_await std::move(stopping)) {
    ORVEX_LOG_WARN(kTarget, "cleanup: a ChatGPT sign-in did not let its callback port go in time");
  }
  // So does a package's OAuth sign-in still waiting for its redirect.
  auto stop_package_sign_ins = [] { return orvex_app_host::oauth::stop_sign_ins(); };
  auto stopping_packages = orvex_engine::blocking(std::move(stop_package_sign_ins));
  if (!co_await std::move(stopping_packages)) {
    ORVEX_LOG_WARN(kTarget, "cleanup: a package's OAuth sign-in did not let its listener go in time");
  }
  // The task database closes after everything above that may write to it: SQLite folds its
  // write-ahead log into the file and removes it with the last connection. Whatever still holds
  // the store gets errors from here on, and nothing opens it again.
  std::shared_ptr<rurodi::store::Store> store;
  {
    const std::lock_guard lock(core->task_store_mu_);
    core->task_store_closed_ = true;
    store = core->task_store_;
  }
  if (store) {
    auto close = [store] { return store->close(kTaskStoreCloseWait); };
    auto closing = orvex_engine::blocking(std::move(close));
    const rurodi_db::Result<void> closed = co_await std::move(closing);
    if (closed) {
      ORVEX_LOG_INFO(kTarget, "cleanup: the task store was closed");
    } else {
      ORVEX_LOG_ERROR(kTarget, "cleanup: the task store did not close cleanly: {}", closed.error().message);
    }
  }
  ORVEX_LOG_INFO(kTarget, "cleanup: done");
  co_return;
}

}  // namespace orvex_desktop::api
