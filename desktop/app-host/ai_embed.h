// A package's embeddings (`app.ai.embed`): the request handed to the AI services off the isolate,
// the vectors answered as {"ok": {"vectors", "dims"}}, a failure as the AI error answer (ai.h).
#pragma once

#include <string>

#include "desktop/app-host/app_ext.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/v8/op_state.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::ai_embed {

// The op's body, on the isolate's thread: a request that is not JSON answers "embed: " and the
// parser's message; a host without the AI services answers that this build lacks embeddings.
orvex_engine::Task<orvex_v8::OpResult> op_app_ai_embed(orvex_v8::OpState& state, std::string request);

// Gives op_app_ai_embed its body.
void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::ai_embed
