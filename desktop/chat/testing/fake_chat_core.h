// A chat environment for tests: a real chat, turn interrupt, event bus (its `FakeHost`'s) and
// latency log; a real settings store in a home folder of its own (or the test's), and a real task
// store on a file in that folder, opened on first use. What this machine has no real counterpart
// for is scripted: the open windows, the installed and running packages, code mode's jobs,
// memory and the voice call answer what the test set.
//
//   orvex_clock::ManualClock clock;
//   auto core = orvex_testing::FakeChatCore::make(clock);
//   core->chat().set_person_turn(handler);
//   core->voice_call(true);                        // a call is up; the person was heard now
//   clock.advance(std::chrono::milliseconds(2950));
//   EXPECT_EQ(core->voice_silent_ms(), 2950u);
//
// The voice call measures silence on the clock's monotonic time: `voice_heard` sets the instant
// the person was last heard (and clears the call's carry-on count), `voice_carry_fired` answers
// the count before it adds one and takes the moment as the new last-heard instant, `voice_hush`
// counts the hushes asked while a call is up. `known_packages` keeps the interface's default,
// which asks the host's package port (set one on `fake_host()`).
//
// Everything may be set while other threads use the environment. The clock must outlive it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/chat/chat.h"
#include "desktop/chat/core.h"
#include "desktop/chat/interrupt.h"
#include "desktop/settings/store.h"
#include "desktop/telemetry/latency.h"
#include "libs/platform/clock/clock.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"

namespace orvex_testing {

class FakeChatCore final : public orvex_chat::core::ChatCore, public std::enable_shared_from_this<FakeChatCore> {
 public:
  using JobStatus = orvex_chat::core::JobStatus;
  using JobStatusAnswer = std::function<JobStatus(const std::string& job_id)>;
  using WindowRow = std::pair<orvex_desktop_model::WindowInfo, bool>;

  // On the system clock, in a home folder of its own (removed with the environment).
  static std::shared_ptr<FakeChatCore> make();
  // On `clock` (the chat's stamps and the voice call's silence read it).
  static std::shared_ptr<FakeChatCore> make(const orvex_clock::Clock& clock);
  // In the test's `home`: settings at <home>/.orvex-desktop/settings.json, the task store at
  // <home>/tasks.sqlite. Nothing there is removed.
  static std::shared_ptr<FakeChatCore> make(const orvex_clock::Clock& clock, const std::filesystem::path& home);

  // Use `make`: `arc` needs the environment owned by a shared_ptr.
  FakeChatCore(const orvex_clock::Clock& clock, std::optional<std::filesystem::path> home);
  FakeChatCore(const FakeChatCore&) = delete;
  FakeChatCore& operator=(const FakeChatCore&) = delete;

  // ---- what the test reaches besides the interface ----
  FakeHost& fake_host() noexcept { return *host_; }
  const orvex_clock::Clock& clock() const noexcept { return clock_; }
  const std::filesystem::path& home() const noexcept { return home_; }
  std::filesystem::path tasks_path() const { return home_ / "tasks.sqlite"; }
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_store() const { return settings_; }

  // ---- scripted answers ----
  void set_windows(std::vector<WindowRow> windows);
  void set_installed_apps(std::vector<orvex_wm_types::manifest::AppManifest> apps);
  void set_running_app_ids(std::vector<std::string> ids);
  void set_jobs_context(orvex_json::Value context);
  // By default every job is unknown: "not_found" "no job <id> (finished and pruned, or never
  // started)".
  void set_live_job_status(JobStatusAnswer answer);
  // By default {"resident": [], "unavailable": true}.
  void set_memory_context(orvex_json::Value context);

  // ---- the voice call ----
  // Puts a call up (the person heard now, no carry-on fired) or ends it.
  void voice_call(bool up);
  // The person was last heard `ago` before now; clears the carry-on count. Nothing without a call.
  void voice_heard(std::chrono::milliseconds ago = std::chrono::milliseconds(0));
  // How many hushes were asked while a call was up.
  std::uint64_t voice_hushes() const;
  // The carry-on count of the call: fired since the person was last heard (0 without a call).
  std::uint64_t voice_carried() const;

  // ---- ChatCore ----
  orvex_host::host::Host& host() override { return *host_; }
  std::shared_ptr<orvex_chat::core::ChatCore> arc() override { return shared_from_this(); }
  orvex_chat::chat::Chat& chat() override { return chat_; }
  orvex_chat::chat::interrupt::Interrupt& interrupt() override { return interrupt_; }
  orvex_telemetry::latency::Log& latency() override { return latency_; }
  orvex_chat::core::TasksResult tasks() override;
  orvex_settings::settings::SettingsStore& settings() override { return *settings_; }
  orvex_host::events::EventBus& bus() override { return host_->bus(); }
  std::vector<WindowRow> windows() override;
  std::vector<orvex_wm_types::manifest::AppManifest> installed_apps() override;
  std::vector<std::string> running_app_ids() override;
  orvex_json::Value jobs_context() override;
  JobStatus live_job_status(const std::string& job_id) override;
  orvex_json::Value memory_context() override;
  std::optional<std::uint64_t> voice_silent_ms() override;
  std::optional<std::uint64_t> voice_carry_fired() override;
  bool voice_call_up() override;
  bool voice_hush() override;

 private:
  struct Call {
    orvex_clock::SteadyTime heard;
    std::uint64_t carried = 0;
  };

  const orvex_clock::Clock& clock_;
  std::optional<TempDir> own_home_;
  std::filesystem::path home_;
  std::shared_ptr<FakeHost> host_ = FakeHost::make();
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_;
  orvex_chat::chat::interrupt::Interrupt interrupt_;
  orvex_chat::chat::Chat chat_;
  orvex_telemetry::latency::Log latency_;

  std::mutex tasks_mu_;
  std::shared_ptr<rurodi::store::Store> tasks_;

  mutable std::mutex mu_;
  std::vector<WindowRow> windows_;
  std::vector<orvex_wm_types::manifest::AppManifest> installed_;
  std::vector<std::string> running_;
  orvex_json::Value jobs_context_;
  JobStatusAnswer live_job_status_;
  orvex_json::Value memory_context_;
  std::optional<Call> call_;
  std::uint64_t hushes_ = 0;
};

}  // namespace orvex_testing
