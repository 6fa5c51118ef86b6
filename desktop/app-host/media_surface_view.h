// The media surface sessions' outside world on the workbench's own web views: the hidden view a
// surface plays in (`ViewSurface`), the package's windows and their click watch (`RealHost`), and
// the access tokens of the package's OAuth providers (`BrokerTokens`).
//
// Every toolkit step goes through the native views layer, which runs it on the main thread; each
// wait here is bounded (10 s for an evaluation and for installing a user script, 20 s for the start
// page), so no task waits forever on a page. The trusted-view shell reaches the adapter as the
// host's state `TrustedShellSlot`, which the windowed shell fills once it has made the main window;
// without it (headless, or before then) there is no workbench to open a surface in.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app-host/env.h"
#include "desktop/app-host/media_surface/host.h"
#include "desktop/app-host/media_surface/surface.h"
#include "desktop/app-host/media_surface/tokens.h"
#include "desktop/native-views/api.h"
#include "desktop/native-views/trusted_view.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/clock/clock.h"

namespace orvex_app_host::media_surface::view_adapter {

using orvex_wm_types::manifest::AppManifest;
using orvex_wm_types::manifest::media_surface::MediaSurfaceSpec;

inline constexpr std::string_view kLogTarget = "orvex_app_host::media_surface::view_adapter";
inline constexpr std::string_view kAllowlistVariable = "ORVEX_MEDIA_SURFACE_ALLOWLIST";
inline constexpr std::string_view kRuleListPrefix = "orvex-media-surface-";
inline constexpr std::string_view kLearningSuffix = "-learning";
inline constexpr std::string_view kStartReady = R"(document.readyState === "complete" && location.protocol === "https:")";
inline constexpr std::string_view kBridgeReady = R"(typeof window.__orvexSurface === "object")";
inline constexpr std::chrono::seconds kStartLimit{20};
inline constexpr std::chrono::milliseconds kStartPoll{200};
inline constexpr std::chrono::seconds kEvalLimit{10};
inline constexpr std::size_t kAuditNoteChars = 200;

// Where the windowed shell hands over its trusted-view shell; the host keeps one as typed state.
// Any thread; the first hand-over counts.
class TrustedShellSlot {
 public:
  void set(std::shared_ptr<orvex_native_views::trusted_view::Shell> shell);
  std::shared_ptr<orvex_native_views::trusted_view::Shell> shell() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<orvex_native_views::trusted_view::Shell> shell_;  // guarded by mu_
};

// The content rule list of a package's surfaces: "orvex-media-surface-" + id, "-learning" after it
// in learning mode.
std::string rule_list_name(std::string_view package_id, bool learning);
// Learning mode: the allowlist variable set to exactly "off".
bool learning_mode();

// What the adapter waits with; the system clock unless a test hands its own.
struct Seams {
  std::shared_ptr<const orvex_clock::Clock> clock;
};

// One opened surface: found again by its label for every operation, so that one on a view that
// has gone fails cleanly.
class ViewSurface final : public media_surface::Surface {
 public:
  ViewSurface(std::shared_ptr<env::AppHostEnv> env, std::string handle, std::shared_ptr<const orvex_clock::Clock> clock);
  orvex_engine::Task<Evaluated> eval(std::string script) override;
  orvex_engine::Task<Evaluated> eval_as_gesture(std::string script) override;
  orvex_engine::Task<std::expected<void, std::string>> allow_media() override;
  void close() override;

 private:
  orvex_engine::Task<Evaluated> evaluate(std::string script, orvex_native_views::Gesture gesture);

  std::shared_ptr<env::AppHostEnv> env_;
  std::string handle_;
  std::shared_ptr<const orvex_clock::Clock> clock_;
};

// The package's side of the window system for one open of its media surface.
class RealHost final : public media_surface::Host, public std::enable_shared_from_this<RealHost> {
 public:
  RealHost(std::shared_ptr<env::AppHostEnv> env, std::string package_id, std::string log_key, MediaSurfaceSpec spec,
           std::filesystem::path folder, Seams seams);

  orvex_engine::Task<orvex_wm_types::error::Result<std::shared_ptr<media_surface::Surface>>> open(
      std::string handle) override;
  orvex_engine::Task<bool> watch(std::string window) override;
  orvex_engine::Task<std::optional<watch::Presses>> presses(std::string window, bool take) override;
  std::vector<std::string> windows() override;
  bool window_open(std::string_view window) override;
  void audit(std::string_view action, std::string_view outcome, std::string_view detail) override;

 private:
  struct Opening;
  orvex_engine::Task<orvex_wm_types::error::Result<std::shared_ptr<media_surface::Surface>>> finish_open(
      Opening opening);

  std::shared_ptr<env::AppHostEnv> env_;
  std::string package_id_;
  std::string log_key_;
  MediaSurfaceSpec spec_;
  std::filesystem::path folder_;
  std::shared_ptr<const orvex_clock::Clock> clock_;
};

// A shared `Host` for one open of the package's media surface.
std::shared_ptr<media_surface::Host> real_host(std::shared_ptr<env::AppHostEnv> env, std::string package_id,
                                               std::string log_key, MediaSurfaceSpec spec,
                                               std::filesystem::path folder);
std::shared_ptr<media_surface::Host> real_host(std::shared_ptr<env::AppHostEnv> env, std::string package_id,
                                               std::string log_key, MediaSurfaceSpec spec,
                                               std::filesystem::path folder, Seams seams);

// The package's OAuth access tokens for the providers its media surface lists and its manifest
// declares.
class BrokerTokens final : public media_surface::Tokens {
 public:
  BrokerTokens(AppManifest manifest, std::shared_ptr<env::AppHostEnv> env);
  orvex_engine::Task<orvex_wm_types::error::Result<std::string>> token(std::string name) override;

 private:
  AppManifest manifest_;
  std::shared_ptr<env::AppHostEnv> env_;
};

}  // namespace orvex_app_host::media_surface::view_adapter
