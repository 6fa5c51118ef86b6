// `app.screen`: a package takes a picture of the screen into a blob of its own, and opens the
// desktop's screen-recording settings.
//
// `op_app_screen_capture` checks the grant and reads the target on the isolate's thread, then has
// the desktop's grabber take the picture on a blocking thread (the person may take a while to
// choose an area) while the isolate serves its other ops; the PNG goes to the blob store under the
// package's owner "app:" + its id. The picture passes through a file in the private capture folder
// ~/.orvex-desktop/captures, removed before the answer.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/ctx.h"
#include "desktop/native-views/screen.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::screen {

inline constexpr std::string_view kNotGranted = "screen.capture: add \"screen\": true to permissions";
inline constexpr std::string_view kNoGrabber = "screen capture needs a display, and this program has none";

// The target the options' JSON text names (text that does not parse counts as null), or the coded
// refusal of a bad region.
std::expected<orvex_native_views::screen::Target, orvex_v8::OpError> read_target(std::string_view options);

// One capture once the grant and the target are checked: the picture, stored as an "image/png"
// blob of `owner`, answered as {"handle", "mime", "bytes"}. The grabber's failures ("cancelled",
// "denied", "internal") and the store's refusal are coded; a grabber that throws is the plain
// "capture task: " + what it threw.
orvex_engine::Task<std::expected<std::string, orvex_v8::OpError>> capture(
    std::shared_ptr<env::AppHostEnv> env, std::shared_ptr<orvex_native_views::screen::ScreenGrabber> grabber,
    std::string owner, orvex_native_views::screen::Target target);

// Gives `op_app_screen_capture` and `op_app_screen_request` their bodies.
void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::screen
