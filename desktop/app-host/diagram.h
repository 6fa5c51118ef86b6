// Diagrams for packages: `app.diagrams.render` hands diagram source to the core, which parses it
// into a typed graph and draws the SVG itself, so that nobody's diagram text runs through a diagram
// library beside the package's bridge.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/ctx.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::diagram {

// The rendered diagram's JSON text ({"language", "svg", "warnings"?}). Without the `diagrams` grant
// the coded "denied"; a language that is not a diagram language, a refusal of the diagram services
// ("<code>: <message>") and an answer that cannot be written are plain errors.
std::expected<std::string, orvex_v8::OpError> op_app_diagram_render(const AppCtx& ctx, std::string_view language,
                                                                    std::string_view source);

void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::diagram
