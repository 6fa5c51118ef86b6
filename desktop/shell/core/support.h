// The support commands' assemblers: what the desktop's own objects (the window registry, the
// settings, the installed packages) hand to a diagnostics component before it answers.
#pragma once

#include <memory>
#include <string_view>

#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_desktop::api {
class Core;
}

namespace orvex_desktop::support {

// `system.crashSurfaces`: the window list copied under the registry's lock, then the surfaces a
// test crash may be aimed at.
orvex_json::Value crashable_surfaces(api::Core& core);

// `palette.list` and the UI's `palette_list`: the window ids copied under the registry's lock, the
// running or installed packages' manifests, the active (else default) workspace and every
// workspace's id, turned into the palette's entries and choices.
orvex_json::Value palette_list(api::Core& core);

// `palette.run` and the UI's `palette_run`: {"snippet", "args"} filled in and started as a code-mode
// job of the caller under the root policy, detached; answers {"ran"} at once. At most
// `kPaletteRuns` go at once; one more is "busy" and starts nothing.
inline constexpr std::size_t kPaletteRuns = 8;
orvex_wm_types::error::Result<orvex_json::Value> palette_run(std::shared_ptr<api::Core> core,
                                                             orvex_wm_types::caller::Caller caller,
                                                             const orvex_json::Value& args);

// `system.help`: the facts gathered from one snapshot of the settings (the provider and speech
// status, the key map's chords, the active workspace, web search), the installed packages and the
// onboarding steps still open, turned into the help report.
orvex_json::Value help_report(api::Core& core);

}  // namespace orvex_desktop::support
