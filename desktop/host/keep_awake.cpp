#include "desktop/host/keep_awake.h"

#include <utility>

#include <fmt/format.h>

#include "desktop/host/app.h"
#include "libs/platform/log/log.h"

namespace orvex_host::keep_awake {
namespace {

constexpr std::string_view kTarget = "orvex_host::keep_awake";
constexpr std::string_view kCapturePage = "wm-pill";

}  // namespace

KeepAwake::KeepAwake(KeepAwake&& other) noexcept
    : system_(std::move(other.system_)), token_(std::exchange(other.token_, std::nullopt)) {}

KeepAwake& KeepAwake::operator=(KeepAwake&& other) noexcept {
  if (this != &other) {
    end();
    system_ = std::move(other.system_);
    token_ = std::exchange(other.token_, std::nullopt);
  }
  return *this;
}

KeepAwake::~KeepAwake() { end(); }

void KeepAwake::end() noexcept {
  if (token_ && system_ != nullptr) system_->end_activity(*token_);
  token_.reset();
  system_.reset();
}

KeepAwake KeepAwake::quiet(std::string_view reason, std::shared_ptr<ActivitySystem> system) {
  if (system == nullptr) return KeepAwake();
  const std::optional<std::uint64_t> token = system->begin_activity(reason);
  if (!token) return KeepAwake();
  return KeepAwake(std::move(system), *token);
}

KeepAwake KeepAwake::hold(std::string_view reason, std::shared_ptr<ActivitySystem> system) {
  KeepAwake held = quiet(reason, std::move(system));
  if (held.held()) {
    ORVEX_LOG_INFO(kTarget, "holding off App Nap: {}", reason);
  } else {
    ORVEX_LOG_WARN(kTarget, "could not hold off App Nap: {}", reason);
  }
  return held;
}

KeepAwake KeepAwake::for_remote_control(std::shared_ptr<ActivitySystem> system) {
  return hold(kRemoteControlReason, std::move(system));
}

KeepAwake KeepAwake::for_speech_sidecar(std::shared_ptr<ActivitySystem> system) {
  return hold(kSpeechSidecarReason, std::move(system));
}

KeepAwake KeepAwake::begin(app::App* app, std::shared_ptr<ActivitySystem> system) {
  if (app != nullptr) {
    // The handle offers its web views when the web-view layer implements them on it.
    auto* views = dynamic_cast<webview::Views*>(app);
    const webview::Views::Handed handed =
        views == nullptr ? webview::Views::Handed::no_view
                         : views->run_with_view(kCapturePage, [](webview::ThrottleControls& view) {
                             const webview::Throttle throttle = webview::unthrottle_view(&view);
                             const std::vector<std::string_view> took = throttle.took();
                             if (took.empty()) {
                               ORVEX_LOG_WARN(kTarget, "voice: this WebKit has no way to stop throttling the capture page");
                             } else {
                               ORVEX_LOG_INFO(kTarget, "voice: capture page kept awake ({})", fmt::join(took, ", "));
                             }
                           });
    if (handed == webview::Views::Handed::no_view) {
      ORVEX_LOG_WARN(kTarget, "voice: no {} webview to keep awake", kCapturePage);
    } else if (handed == webview::Views::Handed::not_reached) {
      ORVEX_LOG_WARN(kTarget, "voice: could not reach the {} webview to keep it awake", kCapturePage);
    }
  }
  return hold(kVoiceCallReason, std::move(system));
}

namespace webview {

std::vector<std::string_view> Throttle::took() const {
  std::vector<std::string_view> changes;
  if (occlusion_detection) changes.push_back("occlusion detection off");
  if (inactive_scheduling) changes.push_back("inactive scheduling none");
  return changes;
}

Throttle unthrottle_view(ThrottleControls* view) {
  Throttle throttle;
  if (view == nullptr) return throttle;
  if (view->can_set_occlusion_detection()) {
    throttle.occlusion_detection = view->occlusion_detection().value_or(true);
    view->set_occlusion_detection(false);
  }
  if (view->can_set_inactive_scheduling()) {
    throttle.inactive_scheduling = view->inactive_scheduling();
    view->set_inactive_scheduling(kInactiveSchedulingNone);
  }
  return throttle;
}

void restore_view(ThrottleControls* view, const Throttle& throttle) {
  if (view == nullptr) return;
  if (throttle.occlusion_detection) view->set_occlusion_detection(*throttle.occlusion_detection);
  if (throttle.inactive_scheduling) view->set_inactive_scheduling(*throttle.inactive_scheduling);
}

}  // namespace webview
}  // namespace orvex_host::keep_awake
