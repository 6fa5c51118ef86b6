// Effects a package plays on the overlay above every window: one of the workbench's own
// celebrations, tuned within fixed bounds, at most one shown effect per package every 700 ms.
// The overlay draws what the "app.fx" event carries; it never takes a click.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/ctx.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"

namespace orvex_app_host::fx {

// The least time between two shown effects of one package.
inline constexpr std::chrono::milliseconds kGap{700};

// The catalogue, in its order; "stop" clears an effect early.
inline constexpr std::string_view kEffects[] = {"confetti", "sparkle", "niceTry", "fireworks", "party", "stop"};
inline constexpr std::string_view kSounds[] = {"pop", "chime", "none"};

// The longest caption, in characters.
inline constexpr std::size_t kCaptionChars = 48;

// The parameters the overlay is given for the effect, built afresh from the package's:
// {"intensity", "durationMs", "text" (only when there is one), "sound", "volume", "lowMotion"},
// each clamped to its bounds or defaulted when missing or of another type. The error message of an
// effect outside the catalogue or a sound that is a text outside the three.
std::expected<orvex_json::Value, std::string> clean(std::string_view effect, const orvex_json::Value& params);

// Whether the package may show the effect at `now`: "stop" always (and it is not noted);
// otherwise when 700 ms have passed since the package's last shown effect, which `now` then
// becomes. One list for the whole program, shared by every instance of every package.
bool allowed(std::string_view package_id, std::string_view effect, orvex_clock::SteadyTime now);

// The op: {"shown": true} once the "app.fx" event is published, or {"shown": false, "why"} when
// it is too soon; the coded "denied" without permissions.overlay, "invalid_args" for what `clean`
// refuses.
std::expected<std::string, orvex_v8::OpError> op_app_fx(const AppCtx& ctx, std::string_view effect,
                                                         std::string_view params, const orvex_clock::Clock& clock);

// Gives `op_app_fx` its body, its gaps measured on the clock the host keeps (the program's injected
// clock; the system's when the host keeps none).
void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::fx
