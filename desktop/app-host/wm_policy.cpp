#include "desktop/app-host/wm_policy.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "desktop/app-host/ctx.h"
#include "desktop/app-host/pump.h"
#include "desktop/app-host/traced.h"
#include "desktop/telemetry/trace.h"
#include "libs/platform/json/error.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"

namespace orvex_app_host::wm_policy {

orvex_policy::TaskPolicy isolate_policy(const orvex_wm_types::manifest::AppManifest& manifest) {
  orvex_policy::TaskPolicy::Names::Values names;
  const auto add = [&names](const auto& list) { names.insert(list.begin(), list.end()); };
  if (manifest.permissions.wm.requested()) add(kWindowCommands);
  if (manifest.agent) add(kAgentCommands);
  if (manifest.permissions.perf.requested()) add(kPerfCommands);

  // Everything but the command set keeps the empty allowances of a default policy.
  orvex_policy::TaskPolicy policy;
  policy.commands = orvex_policy::sets::CommandSet::only(std::move(names));
  policy.flag_1 = true;
  policy.flag_2 = false;
  policy.lane = orvex_policy::PolicyLane::None;
  return policy;
}

}  // namespace orvex_app_host::wm_policy

namespace orvex_app_host::op_app_wm {

orvex_engine::Task<env::Result<orvex_json::Value>> call(std::shared_ptr<env::AppHostEnv> env, std::string package_id,
                                                        std::string command, orvex_json::Value args) {
  co_return co_await env->dispatch(package_id, command, std::move(args));
}

}  // namespace orvex_app_host::op_app_wm

namespace orvex_app_host::op_app_wm {

namespace {

using orvex_v8::OpError;
using orvex_v8::OpResult;
namespace trace = orvex_telemetry::trace;

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view command) {
  return std::find(list.begin(), list.end(), command) != list.end();
}

// Waits for the offloaded dispatch, marks the trace entry with its outcome and answers it. The
// entry closes once the answer's text is made, before it goes back to the isolate: closed later
// (with this task's frame, after the delivery), the recorder filed it while the package's next
// call was opening its own entry, which then waited for the recorder's lock. Should the isolate
// end first, the task is freed where it waits (the dispatch runs in it) and the entry closes
// marked as a call that did not finish.
orvex_engine::Task<OpResult> finish(trace::Entered entry,
                                    orvex_engine::Task<offload::Ended<env::Result<orvex_json::Value>>> call) {
  struct MarkUnfinished {
    trace::Entered* entry;
    ~MarkUnfinished() {
      if (entry == nullptr) return;
      try {
        entry->set_result(env::Result<void>(std::unexpected(orvex_wm_types::error::ApiError("internal", ""))));
      } catch (...) {
        // Tracing never fails the traced work.
      }
    }
  } unfinished{&entry};
  offload::Ended<env::Result<orvex_json::Value>> ended = co_await std::move(call);
  unfinished.entry = nullptr;
  std::optional<trace::Entered> marked(std::move(entry));
  if (ended) {
    marked->set_result(*ended);
  } else {
    marked->set_result(env::Result<void>(std::unexpected(orvex_wm_types::error::ApiError("internal", ended.error()))));
  }
  std::expected<std::string, OpError> answered = answer_of(std::move(ended));
  marked.reset();
  if (!answered) co_return std::unexpected(std::move(answered.error()));
  co_return orvex_v8::Value(std::move(*answered));
}

}  // namespace

std::expected<void, OpError> admit(const orvex_wm_types::manifest::AppManifest& manifest, std::string_view command) {
  if (manifest.permissions.perf.requested() && listed(wm_policy::kPerfCommands, command)) return {};
  if (!manifest.permissions.wm.requested()) {
    return std::unexpected(env::denied("window management: the manifest does not request the wm permission"));
  }
  if (listed(wm_policy::kWindowCommands, command)) return {};
  std::string message = "the wm permission does not cover " + orvex_json::quoted(command) + " (allowed: ";
  for (std::size_t i = 0; i < wm_policy::kWindowCommands.size(); ++i) {
    if (i > 0) message += ", ";
    message += wm_policy::kWindowCommands[i];
  }
  message += ")";
  return std::unexpected(OpError::error(std::move(message)));
}

std::expected<std::string, OpError> answer_of(offload::Ended<env::Result<orvex_json::Value>> ended) {
  const auto plain = [](const orvex_wm_types::error::ApiError& error) {
    return OpError::error(error.code + ": " + error.message);
  };
  if (!ended) return std::unexpected(plain(orvex_wm_types::error::ApiError("internal", std::move(ended.error()))));
  if (!*ended) return std::unexpected(plain(ended->error()));
  return env::answer("op_app_wm", **ended);
}

void add_to(app_ext::Bodies& bodies) {
  bodies.async_in_place("op_app_wm", [](app_ext::Call& call) -> std::expected<orvex_engine::Task<OpResult>, OpError> {
    const std::shared_ptr<AppCtx> ctx = call.state.get<AppCtx>();
    std::string command = call.args.take_text(0);
    if (auto admitted = admit(ctx->manifest, command); !admitted) return app_ext::rejected(std::move(admitted.error()));
    std::expected<orvex_json::Value, orvex_json::Error> args = orvex_json::read(call.args.text(1));
    if (!args) return app_ext::rejected(OpError::error("args must be JSON: " + args.error().to_string()));

    std::optional<trace::TraceCtx> parent = pump::inflight(call.state)->traces.sole();
    trace::Entered entry = traced::op_app_wm(std::move(parent), ctx->manifest.id, command);
    const trace::Instant queued_at = std::chrono::steady_clock::now();
    orvex_engine::Task<env::Result<orvex_json::Value>> body = trace::offloaded(
        entry.ctx(), queued_at, op_app_wm::call(ctx->env, ctx->manifest.id, std::move(command), std::move(*args)));
    auto ended = offload::off_isolate(call.state, std::move(body));
    return finish(std::move(entry), std::move(ended));
  });
}

}  // namespace orvex_app_host::op_app_wm
