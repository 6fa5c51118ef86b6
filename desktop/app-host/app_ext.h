// The extension "app_ext": the native ops of a package isolate, one for each entry of the op table
// (ops.h), registered in table order, with no scripts of its own (the package bootstrap that uses
// them runs apart).
//
// Each op reads its arguments as its entry says, then runs the body the builder was given for it:
//
//   app_ext::Bodies bodies;
//   bodies.sync("op_app_status", [](app_ext::Call& call) -> orvex_v8::OpResult {
//     set_status(*call.state.get<AppCtx>(), call.args.text(0));
//     return orvex_v8::Undefined{};
//   });
//   runtime_options.extensions.push_back(app_ext::ext(std::move(bodies)));
//
// A synchronous body runs inside the op containment (contain.h): a throw out of it reaches the
// script as the coded error "internal" and the isolate goes on. An asynchronous body is not
// contained: a throw there ends the isolate through its thread's own boundary. An op given no body
// fails with the coded "unavailable" error naming the capability that owns it (a synchronous op
// throws it; an asynchronous one rejects its promise with it).
#pragma once

#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include "desktop/app-host/env.h"
#include "desktop/app-host/metrics.h"
#include "desktop/app-host/offload.h"
#include "desktop/app-host/ops.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/v8/op_state.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::app_ext {

inline constexpr std::string_view kName = "app_ext";

// One call of an op, its arguments already read.
struct Call {
  const ops::Entry& op;
  orvex_v8::OpState& state;
  ops::Args& args;
};

// A synchronous op's body: its answer or its op error.
using SyncBody = std::function<orvex_v8::OpResult(Call&)>;
// An asynchronous op's body: on the isolate's thread it takes from the call what its task needs
// (the task owns all it touches and never touches the op state), then answers the task; an error
// answered here is thrown at the call instead of a promise.
using AsyncBody = std::function<std::expected<orvex_engine::Task<orvex_v8::OpResult>, orvex_v8::OpError>(Call&)>;
// The task of an asynchronous op that rejects its promise with `error` at once.
orvex_engine::Task<orvex_v8::OpResult> rejected(orvex_v8::OpError error);
// The task of an asynchronous op whose body runs off the isolate (offload.h): the JSON text of its
// value under `label` (env::answer), its error coded, or the coded "internal" error with the
// hand-off's text when it did not finish.
orvex_engine::Task<orvex_v8::OpResult> answer_ended(
    std::string label, orvex_engine::Task<offload::Ended<env::Result<orvex_json::Value>>> call);

// The bodies of the ops, by op name; an op not given one is built unavailable.
class Bodies {
 public:
  // Gives the op `name` its body, replacing an earlier one; std::invalid_argument when the table
  // has no op of that name and kind.
  Bodies& sync(std::string_view name, SyncBody body);
  Bodies& async(std::string_view name, AsyncBody body);
  // As `async`, for a body whose task's first step never blocks (`orvex_v8::Op::first_step_here`).
  Bodies& async_here(std::string_view name, AsyncBody body);
  // As `async`, for a body whose task waits on nothing but its offloaded body and what that body
  // awaits (offload.h): the task is spawned cancellable (`orvex_v8::Op::cancellable`), so that the
  // offloaded body runs inside it, stopped with it when the isolate goes, instead of as a task of
  // its own.
  Bodies& async_in_place(std::string_view name, AsyncBody body);

 private:
  friend orvex_v8::Extension ext(Bodies bodies, std::optional<metrics::OpMetrics> metrics);
  using Body = std::variant<std::monostate, SyncBody, AsyncBody>;
  std::array<Body, ops::kCount> at_;
  std::array<bool, ops::kCount> here_{};
  std::array<bool, ops::kCount> in_place_{};
};

// The extension "app_ext" with the ops of the table and these bodies, each op but "op_app_next"
// counted by `metrics` when given (metrics.h). Built afresh for each isolate.
orvex_v8::Extension ext(Bodies bodies = {}, std::optional<metrics::OpMetrics> metrics = std::nullopt);
// The same extension.
orvex_v8::Extension init(Bodies bodies = {}, std::optional<metrics::OpMetrics> metrics = std::nullopt);

}  // namespace orvex_app_host::app_ext
