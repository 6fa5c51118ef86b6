#include "desktop/windows/api.h"

#include <cstdlib>

#include "desktop/settings/store.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/platform/log/log.h"

namespace orvex_windows::api {

using orvex_host::host::Host;

std::atomic<std::uint64_t> UNREGISTERED_SHOT_SEQ{0};

orvex_wm_types::error::ApiError NoWindowRegistry::to_error() const {
  return orvex_wm_types::error::ApiError(orvex_wm_types::error::code::internal, kNoRegistryText);
}

orvex_wm_types::error::ApiError no_registry() { return NoWindowRegistry{}.to_error(); }

windows::WindowRegistry* win(Host& host) {
  auto* registry = orvex_host::host::state<std::shared_ptr<windows::WindowRegistry>>(host);
  if (registry == nullptr || !*registry) {
    ORVEX_LOG_ERROR(kLogTarget, "{}", kNoRegistryText);
    return nullptr;
  }
  return registry->get();
}

windows::StateLock win_state(Host& host) {
  windows::WindowRegistry* registry = win(host);
  if (registry == nullptr) return {};
  return registry->lock();
}

std::string workspace_root(Host& host) { return workspace_root_of(*host.settings().get()); }

std::string workspace_root_of(const orvex_settings::settings::Settings& settings) {
  if (settings.active_workspace) {
    for (const auto& workspace : settings.workspaces) {
      if (workspace.id != *settings.active_workspace) continue;
      if (auto primary = workspace.primary_path()) return *primary;
      break;
    }
  }
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : ".";
}

std::uint64_t next_shot_seq(Host& host) {
  if (windows::WindowRegistry* registry = win(host)) return registry->next_shot_seq();
  return UNREGISTERED_SHOT_SEQ.fetch_add(1);
}

orvex_engine::MainQueue& main_thread(Host& host) {
  auto* registry = orvex_host::host::state<std::shared_ptr<windows::WindowRegistry>>(host);
  if (registry != nullptr && *registry) return (*registry)->main_queue();
  return orvex_engine::MainQueue::global();
}

void NativeShell::set(std::shared_ptr<orvex_native_views::NativeViews> views,
                      std::shared_ptr<orvex_native_views::MainWindow> window) {
  const std::lock_guard lock(mu_);
  if (!views_) views_ = std::move(views);
  if (!window_) window_ = std::move(window);
}

std::shared_ptr<orvex_native_views::NativeViews> NativeShell::views() const {
  const std::lock_guard lock(mu_);
  return views_;
}

std::shared_ptr<orvex_native_views::MainWindow> NativeShell::main_window() const {
  const std::lock_guard lock(mu_);
  return window_;
}

void NativeShell::set_speakers(std::shared_ptr<orvex_native_views::speakers::Speakers> speakers) {
  const std::lock_guard lock(mu_);
  if (!speakers_) speakers_ = std::move(speakers);
}

std::shared_ptr<orvex_native_views::speakers::Speakers> NativeShell::speakers() const {
  const std::lock_guard lock(mu_);
  return speakers_;
}

void NativeShell::set_input_provenance(std::shared_ptr<orvex_native_views::InputProvenance> provenance) {
  const std::lock_guard lock(mu_);
  if (!provenance_) provenance_ = std::move(provenance);
}

std::shared_ptr<orvex_native_views::InputProvenance> NativeShell::input_provenance() const {
  const std::lock_guard lock(mu_);
  return provenance_;
}

std::shared_ptr<orvex_native_views::NativeViews> views(Host& host) {
  const NativeShell* shell = orvex_host::host::state<NativeShell>(host);
  return shell != nullptr ? shell->views() : nullptr;
}

std::shared_ptr<orvex_native_views::MainWindow> main_window(Host& host) {
  const NativeShell* shell = orvex_host::host::state<NativeShell>(host);
  return shell != nullptr ? shell->main_window() : nullptr;
}

std::shared_ptr<orvex_native_views::speakers::Speakers> speakers(Host& host) {
  const NativeShell* shell = orvex_host::host::state<NativeShell>(host);
  return shell != nullptr ? shell->speakers() : nullptr;
}

std::shared_ptr<orvex_native_views::InputProvenance> input_provenance(Host& host) {
  const NativeShell* shell = orvex_host::host::state<NativeShell>(host);
  return shell != nullptr ? shell->input_provenance() : nullptr;
}

}  // namespace orvex_windows::api
