// Activation of a media surface from a person's click. Until a surface is activated its media is
// held silent, and its activation handlers are the only code in it that ever runs inside a user
// gesture. The package asks for activation (typically from its own page's click handler); it is
// granted only when the owner window's click watch has seen a press by a person within the last
// five seconds that no activation has taken yet. Each press activates once.
#pragma once

#include <memory>

#include "desktop/app-host/media_surface/session.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_app_host::media_surface {

// Takes the owner window's fresh press and, with it, lets the surface's media play and runs its
// activation handlers as a user gesture: {"ok": true}. Fails with "closed"; "unavailable" when the
// window could not be asked (gesture_refused unchanged), or when the media could not be allowed or
// the handlers not run (the press is spent all the same); or "gesture_required" with the refusal's
// reason first in the message, which the session keeps as its gesture_refused.
orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> activate(std::shared_ptr<Session> session);

}  // namespace orvex_app_host::media_surface
