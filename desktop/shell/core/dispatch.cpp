// The dispatcher: every command of the system, whoever issues it, runs through here.
//
// `dispatch_as` is the frame (trace entry, crash containment); `unguarded` is the body (timing,
// the work keep-awake, the person-only gate, the consent gate of input, the wait of "app."
// commands for the first-run package seeding, the reach step for windows held as tabs, the name
// match, and the finish: the tab shown again, the reached tab reported, the result checked
// against its declared reply type). A name is looked up once in the dispatcher's table
// (command_table.h: its exact row, else its longest namespace prefix, matched case-sensitively);
// a name without a row is an unknown command.
#include <string>
#include <utility>
#include <variant>

#include "desktop/consent/gate.h"
#include "desktop/shell/core/command_table.h"
#include "desktop/diagnostics/crash.h"
#include "desktop/delivery/command_api.h"
#include "desktop/host/keep_awake.h"
#include "desktop/shell/core/input_commands.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/routing.h"
#include "desktop/surface/contract.h"
#include "desktop/telemetry/perf_command.h"
#include "desktop/telemetry/trace.h"
#include "desktop/telemetry/trace_entry.h"
#include "desktop/tabs/offscreen.h"
#include "desktop/tabs/reach.h"
#include "desktop/tabs/session.h"
#include "desktop/workspaces/setup.h"
#include "libs/platform/log/log.h"

namespace orvex_desktop::api {
namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;

using command_table::Matched;

// Whether the answer is an inline handler's failure to decode its arguments, which is answered at
// once without the finish. The inline handlers answer "invalid_args" only for arguments they
// cannot take, so that code from one of them is taken as such; a sub-dispatcher's is an ordinary
// result.
bool inline_decoding_failure(const Matched& matched) {
  return matched.inline_handler && !matched.result && matched.result.error().code == code::invalid_args;
}

// The name match: the table's row for the name, or an unknown command.
orvex_engine::Task<Matched> run_command(std::shared_ptr<Core> core, Caller caller, std::string name, Value args) {
  const command_table::Row* row = command_table::find(name);
  if (row == nullptr) co_return Matched{std::unexpected(routing::unknown(name)), true};
  co_return co_await row->handler(std::move(core), std::move(caller), std::move(name), std::move(args));
}

// A change that a command's answer tells of is on disk before the answer goes out; the changes
// nobody was told of are left to the autosave, which folds a burst of them into one save.
// Asked only when `save_due_before_answer` says so, so that no other command pays for a task.
orvex_engine::Task<void> saved_before_answer(const std::shared_ptr<Core>& core, const std::string& name) {
  std::shared_ptr<orvex_host::host::Host> host = core;
  auto save = [host, &name] { (void)orvex_tabs::session::save_answered(*host, name); };
  co_await orvex_engine::blocking(std::move(save));
}

orvex_engine::Task<DispatchResult> unguarded(std::shared_ptr<Core> core, Caller caller, std::string name, Value args) {
  const auto timer = orvex_telemetry::perf::CommandTimer::start(name);
  orvex_host::keep_awake::work::kick_for(caller);
  if (auto refusal = orvex_policy::permissions::consent_gate::check_now(caller, name)) {
    co_return std::unexpected(std::move(*refusal));
  }
  // The consent gate of input: real input waits for the person's say-so before anything else of
  // the command runs (before its arguments are decoded, and before a tab is brought forward).
  if (input_commands::gated(name)) {
    orvex_engine::Task<std::optional<ApiError>> gating = input_commands::gate(core, caller, name, args);
    if (std::optional<ApiError> refusal = co_await std::move(gating)) co_return std::unexpected(std::move(*refusal));
  }
  // Package commands see the shipped packages in place: they wait for the first-run seeding,
  // which bounds the wait itself (30 s).
  if (name.starts_with("app.")) {
    orvex_engine::Task<void> seeding = orvex_workspaces::setup::background::seeded();
    co_await std::move(seeding);
  }
  // The reach step: a window held as a tab is brought within reach of the command first.
  namespace reach = orvex_tabs::windows::tabs::reach;
  reach::Outcome reached = reach::Proceed{};
  if (reach::prepares(name)) {
    orvex_engine::Task<reach::Outcome> preparing = reach::prepare(*core, name, caller, args);
    reached = co_await std::move(preparing);
  }
  if (auto* refusal = std::get_if<ApiError>(&reached)) co_return std::unexpected(std::move(*refusal));
  if (auto* own = std::get_if<reach::Answered>(&reached)) {
    DispatchResult answered(std::move(own->result));
    if (answered && orvex_tabs::session::save_due_before_answer(name)) co_await saved_before_answer(core, name);
    DispatchResult reported = reach::report(std::move(answered), own->note);
    co_return orvex_surface::contract::enforce(name, std::move(reported));
  }
  reach::Proceed proceed = std::get<reach::Proceed>(std::move(reached));
  Matched matched = co_await run_command(core, std::move(caller), name, std::move(args));
  if (inline_decoding_failure(matched)) co_return std::move(matched.result);
  // The finish: the tab showing before is shown again, the reached tab is reported, and results
  // are held to their declared reply types (errors pass unchanged).
  orvex_tabs::windows::tabs::offscreen::restore(*core, proceed.restore);
  if (matched.result && orvex_tabs::session::save_due_before_answer(name)) co_await saved_before_answer(core, name);
  DispatchResult reported = reach::report(std::move(matched.result), proceed.note);
  co_return orvex_surface::contract::enforce(name, std::move(reported));
}

}  // namespace

orvex_engine::Task<DispatchResult> Core::dispatch_as(std::shared_ptr<Core> core, Caller caller, std::string name,
                                                     Value args) {
  auto entered = orvex_telemetry::trace::entry::command_entry(name);
  std::optional<orvex_telemetry::trace::TraceCtx> ctx;
  if (entered) ctx = entered->ctx();
  // The command port's screen sees the caller and, for the results it screens, the core after the
  // body has them.
  const Caller screened_for = caller;
  const std::shared_ptr<Core> host = orvex_delivery::command_api::applies(caller, name) ? core : nullptr;
  auto body = unguarded(std::move(core), std::move(caller), name, std::move(args));
  auto scoped = orvex_telemetry::trace::scope(std::move(ctx), std::move(body));
  DispatchResult result = co_await orvex_diagnostics::crash::contained_command(name, std::move(scoped));
  // What a command-port client may see of inbox events; the screen reads the task store.
  if (result && host) {
    result = co_await orvex_engine::blocking(
        [host, &screened_for, &name, unscreened = std::move(result)]() mutable -> DispatchResult {
          return orvex_delivery::command_api::screen(*host, screened_for, name, std::move(unscreened));
        });
  }
  if (entered) entered->set_result(result);
  co_return result;
}

orvex_engine::Task<DispatchResult> Core::dispatch(std::shared_ptr<Core> core, std::string name, Value args) {
  co_return co_await dispatch_as(std::move(core), Caller::Console{}, std::move(name), std::move(args));
}

}  // namespace orvex_desktop::api
