// `op_app_tabs`: a package's calls on its tabs (open, set, activate, close, list). The arguments
// are read as JSON on the isolate's thread; the tab call itself runs off the isolate (offload.h)
// and its value is answered as JSON text. Failures are thrown coded, so the script sees the code.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/env.h"
#include "desktop/app-host/offload.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::op_app_tabs {

// The tab call: given the environment, the package id, the verb and the parsed arguments, on the
// engine; the value answered or the command error.
using Call = std::function<orvex_engine::Task<env::Result<orvex_json::Value>>(
    std::shared_ptr<env::AppHostEnv> env, std::string package_id, std::string verb, orvex_json::Value args)>;

// What the script is answered once the call ended: the value's JSON text, the call's error coded,
// or the coded "internal" error of a call that did not finish.
std::expected<std::string, orvex_v8::OpError> answer_of(offload::Ended<env::Result<orvex_json::Value>> ended);

// Gives `op_app_tabs` its body around `call`: arguments that are not JSON text are thrown as the
// plain error "args must be JSON: " and the reader's message, before anything runs off the isolate.
void add_to(app_ext::Bodies& bodies, Call call);

}  // namespace orvex_app_host::op_app_tabs
