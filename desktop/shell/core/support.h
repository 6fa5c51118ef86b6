// The support commands' assemblers: what the desktop's own objects (the window registry, the
// settings, the installed packages) hand to a diagnostics component before it answers.
#pragma once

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

// `system.help`: the facts gathered from one snapshot of the settings (the provider and speech
// status, the key map's chords, the active workspace, web search), the installed packages and the
// onboarding steps still open, turned into the help report.
orvex_json::Value help_report(api::Core& core);

}  // namespace orvex_desktop::support
