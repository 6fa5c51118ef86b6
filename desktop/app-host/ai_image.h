// A package's images (`app.ai.image`): generating and editing run in the AI services off the
// isolate and answer {"images": [blob handles]}; saving writes the chosen image into the
// instance's workspace folder and answers {"saved": record}. Failures are the AI error answer
// (ai.h).
#pragma once

#include <string>

#include "desktop/app-host/app_ext.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/v8/op_state.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::ai_image {

// The op's body, on the isolate's thread. `kind` is "generate", "edit" or "save"; any other kind
// answers "image: no <kind quoted> call". A request that is not JSON answers "image: " and the
// parser's message; a host without the AI services answers that this build lacks image
// generation.
orvex_engine::Task<orvex_v8::OpResult> op_app_ai_image(orvex_v8::OpState& state, std::string kind,
                                                       std::string request);

// Gives op_app_ai_image its body.
void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::ai_image
