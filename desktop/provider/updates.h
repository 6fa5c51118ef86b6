// Checking for and installing a newer version of the program, and restarting it.
//
// `check` answers one JSON reply that says in a sentence what it found, stamped with the running
// build's identity; a development build and a build without an updater public key never reach the
// update service. `install` installs only the version the person was shown when the caller names
// it, through the shell's self-updater, and then restarts the program. One install runs at a time.
//
// The application handle is the shell (windowed or headless) that the setup hook stores on the
// core: its package version, its updater settings, the self-updater built from them, and the exit
// request. Before it is there a check answers "internal" "the app is not running yet".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/provider/build_identity.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_provider::updates {

// One update on offer.
struct Update {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
};

// How the running program is started again after an install that moved it: the program to start
// and what to do once it runs (wait for it to answer and clean up, or bring the old one back).
class HandOver {
 public:
  virtual ~HandOver() = default;
  // The program to start: recorded before the install moved the running one.
  virtual std::filesystem::path program() const = 0;
  // Runs after the new program was started as `child`; answers once the restart may exit.
  virtual orvex_engine::Task<void> settle(pid_t child) = 0;
};

// The shell's self-updater: the update on offer, and its download and install.
class SelfUpdater {
 public:
  virtual ~SelfUpdater() = default;
  // None when nothing newer than the running version is offered.
  virtual orvex_engine::Task<std::expected<std::optional<Update>, std::string>> check() = 0;
  // Downloads, verifies and installs the update, calling `downloaded` once the download is whole.
  // The hand-over the restart runs, when the install needs one.
  virtual orvex_engine::Task<std::expected<std::shared_ptr<HandOver>, std::string>> download_and_install(
      const Update& update, std::function<void()> downloaded) = 0;
};

// The updater settings of the shell configuration ("plugins" → "updater").
struct UpdaterSettings {
  std::optional<std::string> pubkey;
  std::optional<std::string> first_endpoint;
};

using Cleanup = std::function<orvex_engine::Task<void>()>;

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The running program, whose place says which build this is; by default /proc/self/exe.
  virtual std::optional<std::filesystem::path> program() const;
  // The running package version, as the shell configuration gives it.
  virtual std::string package_version() const = 0;
  // None when the configuration has no updater entry.
  virtual std::optional<UpdaterSettings> updater_settings() const = 0;
  // The configuration file's name, for log lines.
  virtual std::string config_file_name() const = 0;
  virtual std::expected<std::unique_ptr<SelfUpdater>, std::string> build_updater() = 0;
  // Asks the shell's loop to end with `status`.
  virtual void exit(int status) = 0;
  // Before a restart starts the new program: the shell lets go of what the new one must claim (its
  // command port, the instance lock). Nothing by default.
  virtual void before_relaunch() {}
  // The restart an install ends with: `updates::restart` unless the shell does otherwise.
  virtual orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> restart_after_install(
      std::shared_ptr<AppHandle> self, Cleanup cleanup, std::shared_ptr<HandOver> hand_over);
};

inline constexpr std::string_view kInstallReason = "the restart after installing an update";

orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> check(std::shared_ptr<AppHandle> app,
                                                                          const orvex_clock::Clock& clock);
orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> install(std::shared_ptr<AppHandle> app,
                                                                            orvex_json::Value args,
                                                                            Cleanup cleanup);
orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> restart(std::shared_ptr<AppHandle> app,
                                                                            std::string_view reason,
                                                                            Cleanup cleanup,
                                                                            std::shared_ptr<HandOver> hand_over = {});
// The restart 400 ms from now with a clean-up that does nothing, on a detached task.
void restart_soon(std::shared_ptr<AppHandle> app, std::string_view reason);

build_identity::BuildIdentity identity(const AppHandle& app, std::string_view version);
orvex_json::Value identity_json(const AppHandle* app, std::string_view version);
std::optional<std::string> unsupported(const build_identity::BuildIdentity& identity);
bool can_verify(const AppHandle& app);
orvex_json::Value stamp_reply(orvex_json::Value reply, const build_identity::BuildIdentity& identity,
                              std::uint64_t at_ms);
orvex_wm_types::error::Result<std::optional<std::string>> expected_version(const orvex_json::Value& args);
std::optional<std::string> matches_expected(std::string_view offered, const std::optional<std::string>& expected);
std::uint64_t now_ms(const orvex_clock::Clock& clock);

}  // namespace orvex_provider::updates
