#include "desktop/chat/testing/fake_chat_core.h"

#include <chrono>

#include "libs/execution/rurodi/store.h"

namespace orvex_testing {

namespace {

using orvex_wm_types::error::ApiError;

// The chat reads the clock through a shared handle; the test owns the clock.
std::shared_ptr<const orvex_clock::Clock> borrowed(const orvex_clock::Clock& clock) {
  return std::shared_ptr<const orvex_clock::Clock>(std::shared_ptr<const void>(), &clock);
}

const orvex_clock::Clock& system_clock() {
  static const orvex_clock::SystemClock clock;
  return clock;
}

orvex_json::Value memory_unavailable() {
  return orvex_json::Object{{"resident", orvex_json::Array{}}, {"unavailable", true}};
}

}  // namespace

std::shared_ptr<FakeChatCore> FakeChatCore::make() { return make(system_clock()); }

std::shared_ptr<FakeChatCore> FakeChatCore::make(const orvex_clock::Clock& clock) {
  return std::make_shared<FakeChatCore>(clock, std::nullopt);
}

std::shared_ptr<FakeChatCore> FakeChatCore::make(const orvex_clock::Clock& clock, const std::filesystem::path& home) {
  return std::make_shared<FakeChatCore>(clock, home);
}

FakeChatCore::FakeChatCore(const orvex_clock::Clock& clock, std::optional<std::filesystem::path> home)
    : clock_(clock),
      own_home_(home ? std::nullopt : std::optional<TempDir>(std::in_place, "orvex-chat-core")),
      home_(home ? *home : own_home_->path()),
      settings_(orvex_settings::settings::SettingsStore::empty(home_ / ".orvex-desktop" / "settings.json")),
      chat_(borrowed(clock)),
      memory_context_(memory_unavailable()) {
  host_->set_settings(settings_.get());
}

orvex_chat::core::TasksResult FakeChatCore::tasks() {
  std::lock_guard lock(tasks_mu_);
  if (tasks_) return tasks_;
  auto opened = rurodi::store::Store::open(tasks_path());
  if (!opened) return std::unexpected(ApiError::from("task store: " + opened.error().to_string()));
  tasks_ = std::make_shared<rurodi::store::Store>(std::move(*opened));
  return tasks_;
}

void FakeChatCore::set_windows(std::vector<WindowRow> windows) {
  std::lock_guard lock(mu_);
  windows_ = std::move(windows);
}

void FakeChatCore::set_installed_apps(std::vector<orvex_wm_types::manifest::AppManifest> apps) {
  std::lock_guard lock(mu_);
  installed_ = std::move(apps);
}

void FakeChatCore::set_running_app_ids(std::vector<std::string> ids) {
  std::lock_guard lock(mu_);
  running_ = std::move(ids);
}

void FakeChatCore::set_jobs_context(orvex_json::Value context) {
  std::lock_guard lock(mu_);
  jobs_context_ = std::move(context);
}

void FakeChatCore::set_live_job_status(JobStatusAnswer answer) {
  std::lock_guard lock(mu_);
  live_job_status_ = std::move(answer);
}

void FakeChatCore::set_memory_context(orvex_json::Value context) {
  std::lock_guard lock(mu_);
  memory_context_ = std::move(context);
}

void FakeChatCore::voice_call(bool up) {
  std::lock_guard lock(mu_);
  if (up) {
    call_ = Call{clock_.steady_now(), 0};
  } else {
    call_.reset();
  }
}

void FakeChatCore::voice_heard(std::chrono::milliseconds ago) {
  std::lock_guard lock(mu_);
  if (!call_) return;
  call_->heard = clock_.steady_now() - ago;
  call_->carried = 0;
}

std::uint64_t FakeChatCore::voice_hushes() const {
  std::lock_guard lock(mu_);
  return hushes_;
}

std::uint64_t FakeChatCore::voice_carried() const {
  std::lock_guard lock(mu_);
  return call_ ? call_->carried : 0;
}

std::vector<FakeChatCore::WindowRow> FakeChatCore::windows() {
  std::lock_guard lock(mu_);
  return windows_;
}

std::vector<orvex_wm_types::manifest::AppManifest> FakeChatCore::installed_apps() {
  std::lock_guard lock(mu_);
  return installed_;
}

std::vector<std::string> FakeChatCore::running_app_ids() {
  std::lock_guard lock(mu_);
  return running_;
}

orvex_json::Value FakeChatCore::jobs_context() {
  std::lock_guard lock(mu_);
  return jobs_context_;
}

FakeChatCore::JobStatus FakeChatCore::live_job_status(const std::string& job_id) {
  JobStatusAnswer answer;
  {
    std::lock_guard lock(mu_);
    answer = live_job_status_;
  }
  if (answer) return answer(job_id);
  return std::unexpected(ApiError(orvex_wm_types::error::code::not_found,
                                  "no job " + job_id + " (finished and pruned, or never started)"));
}

orvex_json::Value FakeChatCore::memory_context() {
  std::lock_guard lock(mu_);
  return memory_context_;
}

std::optional<std::uint64_t> FakeChatCore::voice_silent_ms() {
  std::lock_guard lock(mu_);
  if (!call_) return std::nullopt;
  const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.steady_now() - call_->heard);
  return silent.count() < 0 ? 0 : static_cast<std::uint64_t>(silent.count());
}

std::optional<std::uint64_t> FakeChatCore::voice_carry_fired() {
  std::lock_guard lock(mu_);
  if (!call_) return std::nullopt;
  const std::uint64_t before = call_->carried;
  call_->carried = before + 1;
  call_->heard = clock_.steady_now();
  return before;
}

bool FakeChatCore::voice_call_up() {
  std::lock_guard lock(mu_);
  return call_.has_value();
}

bool FakeChatCore::voice_hush() {
  std::lock_guard lock(mu_);
  if (!call_) return false;
  ++hushes_;
  return true;
}

}  // namespace orvex_testing
