// The support commands' assemblers: what the desktop's own objects (the window registry) hand to
// a diagnostics component before it answers.
#pragma once

#include "libs/platform/json/value.h"

namespace orvex_desktop::api {
class Core;
}

namespace orvex_desktop::support {

// `system.crashSurfaces`: the window list copied under the registry's lock, then the surfaces a
// test crash may be aimed at.
orvex_json::Value crashable_surfaces(api::Core& core);

}  // namespace orvex_desktop::support
