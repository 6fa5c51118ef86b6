// The dispatcher: every command of the system, whoever issues it, runs through here.
//
// `dispatch_as` is the frame (trace entry, crash containment); `unguarded` is the body (timing,
// the work keep-awake, the person-only gate, the consent gate of input, the wait of "app."
// commands for the first-run package seeding, the reach step for windows held as tabs, the name
// match, and the finish: the tab shown again, the reached tab reported, the result checked
// against its declared reply type). Names are matched exactly and
// case-sensitively: the inline commands, then the consent state's tables, then the code and job
// commands, the file commands, the command groups and the task commands; anything else is an
// unknown command.
#include <string>
#include <utility>
#include <variant>

#include "desktop/ai/settings_api.h"
#include "desktop/consent/asks.h"
#include "desktop/consent/auto_approve_commands.h"
#include "desktop/consent/gate.h"
#include "desktop/consent/permission_commands.h"
#include "desktop/consent/policy_report.h"
#include "desktop/diagnostics/crash.h"
#include "desktop/delivery/command_api.h"
#include "desktop/host/keep_awake.h"
#include "desktop/provider/chatgpt_signin.h"
#include "desktop/shell/core/annotation_commands.h"
#include "desktop/shell/core/app_commands.h"
#include "desktop/shell/core/binding_commands.h"
#include "desktop/shell/core/browser_commands.h"
#include "desktop/shell/core/clipboard_commands.h"
#include "desktop/shell/core/diagnostics_commands.h"
#include "desktop/shell/core/update_commands.h"
#include "desktop/shell/core/terminal_commands.h"
#include "desktop/shell/core/tools_port.h"
#include "desktop/shell/core/panel_commands.h"
#include "desktop/shell/core/window_commands.h"
#include "desktop/shell/core/canvas_commands.h"
#include "desktop/shell/core/tab_commands.h"
#include "desktop/shell/core/workspace_commands.h"
#include "desktop/shell/core/view_commands.h"
#include "desktop/shell/core/chat_commands.h"
#include "desktop/shell/core/code_commands.h"
#include "desktop/shell/core/fs_commands.h"
#include "desktop/shell/core/web_commands.h"
#include "desktop/computer-use/computer/dispatch.h"
#include "desktop/shell/core/inbox_commands.h"
#include "desktop/shell/core/memory_commands.h"
#include "desktop/shell/core/input_commands.h"
#include "desktop/mcp-server/commands.h"
#include "desktop/shell/core/oauth_commands.h"
#include "desktop/shell/core/route_commands.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/provider_commands.h"
#include "desktop/shell/core/routing.h"
#include "desktop/shell/core/security_commands.h"
#include "desktop/shell/core/store_commands.h"
#include "desktop/shell/core/system_commands.h"
#include "desktop/shell/core/task_commands.h"
#include "desktop/shell/core/voice_commands.h"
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

// The consent state's commands, with the core as their workbench. None when the name is not one.
// The workbench (a strong reference to the core) is taken only for a name that is one.
orvex_engine::Task<std::optional<DispatchResult>> consent_command(const std::shared_ptr<Core>& core,
                                                                 const Caller& caller, const std::string& name,
                                                                 Value& args) {
  namespace asks = orvex_consent::asks::commands;
  if (const auto* row = orvex_consent::permissions::command(name)) {
    co_return row->handler(*core->workbench(), caller, std::move(args));
  }
  if (const auto* row = orvex_policy::permissions::auto_approve::commands::command(name)) {
    co_return row->handler(*core->workbench(), caller, std::move(args));
  }
  if (const auto* row = orvex_consent::policy_report::command(name)) {
    co_return row->handler(*core->workbench(), std::move(args));
  }
  if (!name.starts_with("ask.")) co_return std::nullopt;
  const auto workbench = core->workbench();
  if (name == "ask.raise") co_return co_await asks::raise(*workbench, caller, std::move(args));
  if (name == "ask.answer") co_return asks::answer(*workbench, std::move(args));
  if (name == "ask.cancel") co_return asks::cancel(*workbench, std::move(args));
  if (name == "ask.pending") co_return asks::pending(*workbench);
  co_return std::nullopt;
}

// What the name match answered, and whether a handler of the dispatcher's own (not a subsystem's
// dispatcher) answered it.
struct Matched {
  DispatchResult result;
  bool inline_handler = true;
};

// Whether the answer is an inline handler's failure to decode its arguments, which is answered at
// once without the finish. The inline handlers answer "invalid_args" only for arguments they
// cannot take, so that code from one of them is taken as such; a sub-dispatcher's is an ordinary
// result.
bool inline_decoding_failure(const Matched& matched) {
  return matched.inline_handler && !matched.result && matched.result.error().code == code::invalid_args;
}

// The name match.
orvex_engine::Task<DispatchResult> match_command(std::shared_ptr<Core> core, Caller caller, std::string name,
                                                 Value args);

orvex_engine::Task<Matched> run_command(std::shared_ptr<Core> core, Caller caller, std::string name, Value args) {
  // The subsystems' own dispatchers (the fallback for unknown names never answers
  // "invalid_args"); every other name is the dispatcher's own.
  // An input command tells a failure to decode its arguments from its operation's errors
  // ("invalid_args" for a bad button or nothing to type among them), which go through the finish.
  if (input_commands::handles(name)) {
    std::optional<input_commands::Answered> answered =
        co_await input_commands::command(std::move(core), std::move(caller), std::move(name), std::move(args));
    co_return Matched{std::move(answered->result), answered->undecodable};
  }
  // The computer and seat commands check their own arguments.
  if (orvex_computer_use::computer::handles(name)) {
    DispatchResult result = co_await orvex_computer_use::computer::dispatch(*core, std::move(caller), std::move(name),
                                                                           std::move(args));
    co_return Matched{std::move(result), false};
  }
  const bool sub_dispatched = routing::is_ai_setting(name) || task_commands::handles(name) ||
                              browser_commands::to_browser_tools(name, args);
  DispatchResult result = co_await match_command(std::move(core), std::move(caller), std::move(name), std::move(args));
  co_return Matched{std::move(result), !sub_dispatched};
}

orvex_engine::Task<DispatchResult> match_command(std::shared_ptr<Core> core, Caller caller, std::string name,
                                                 Value args) {
  if (const auto* row = system::command(name)) {
    // The setup status takes the provider status, which knows of a ChatGPT sign-in only once its
    // state has been read: that read comes first, its answer unused.
    if (name == "system.setupStatus") (void)co_await orvex_provider::codex_auth::state().status();
    co_return row->handler(*core, caller, std::move(args));
  }
  if (auto answered = co_await consent_command(core, caller, name, args)) co_return std::move(*answered);
  if (auto answered = co_await code_commands::command(core, caller, name, args)) co_return std::move(*answered);
  if (auto answered = co_await fs_commands::command(core->walk_listings(), name, args)) co_return std::move(*answered);
  if (web_commands::handles(name)) {
    if (auto answered = co_await web_commands::command(core, caller, name, std::move(args))) co_return std::move(*answered);
  }
  if (auto answered = co_await chat_commands::command(core, caller, name, args)) co_return std::move(*answered);
  if (app_commands::handles(name)) {
    if (auto answered = co_await app_commands::command(core, caller, name, std::move(args))) {
      co_return std::move(*answered);
    }
  }
  if (store_commands::handles(name)) {
    if (auto answered = co_await store_commands::command(core, name, std::move(args))) co_return std::move(*answered);
  }
  if (inbox_commands::handles(name)) {
    if (auto answered = co_await inbox_commands::command(core, caller, name, args)) co_return std::move(*answered);
  }
  if (security_commands::handles(name)) {
    if (auto answered = co_await security_commands::command(core, caller, name, args)) co_return std::move(*answered);
  }
  if (view_commands::handles(name)) {
    if (auto answered = co_await view_commands::command(core, name, std::move(args))) co_return std::move(*answered);
  }
  if (canvas_commands::handles(name)) {
    if (auto answered = co_await canvas_commands::command(core, caller, name, std::move(args))) {
      co_return std::move(*answered);
    }
  }
  if (annotation_commands::handles(name)) {
    if (auto answered = co_await annotation_commands::command(core, caller, name, std::move(args))) {
      co_return std::move(*answered);
    }
  }
  if (tab_commands::handles(name)) {
    if (auto answered = co_await tab_commands::command(core, caller, name, std::move(args))) {
      co_return std::move(*answered);
    }
  }
  if (workspace_commands::handles(name)) {
    if (auto answered = co_await workspace_commands::command(core, caller, name, std::move(args))) {
      co_return std::move(*answered);
    }
  }
  if (window_commands::handles(name)) {
    if (auto answered = co_await window_commands::command(core, caller, name, std::move(args))) co_return std::move(*answered);
  }
  if (browser_commands::handles(name)) {
    if (auto answered = co_await browser_commands::command(core, caller, name, std::move(args))) {
      co_return std::move(*answered);
    }
  }
  if (panel_commands::handles(name)) {
    if (auto answered = co_await panel_commands::command(core, caller, name, std::move(args))) {
      co_return std::move(*answered);
    }
  }
  if (clipboard_commands::handles(name)) {
    if (auto answered = co_await clipboard_commands::command(core, caller, name, std::move(args))) co_return std::move(*answered);
  }
  if (terminal_commands::handles(name)) {
    if (auto answered = co_await terminal_commands::command(core, caller, name, std::move(args))) co_return std::move(*answered);
  }
  if (tools_port::handles(name)) co_return co_await tools_port::command(core, caller, name, std::move(args));
  if (binding_commands::handles(name)) {
    if (auto answered = co_await binding_commands::command(core, caller, name, args)) co_return std::move(*answered);
  }
  if (diagnostics_commands::handles(name)) {
    if (auto answered = co_await diagnostics_commands::command(core, caller, name, std::move(args))) {
      co_return std::move(*answered);
    }
  }
  if (update_commands::handles(name)) {
    if (auto answered = co_await update_commands::command(core, name, std::move(args))) co_return std::move(*answered);
  }
  if (voice_commands::handles(name)) {
    if (auto answered = co_await voice_commands::command(core, caller, name, std::move(args))) {
      co_return std::move(*answered);
    }
  }
  if (provider_commands::handles(name)) {
    if (auto answered = co_await provider_commands::command(core, caller, name, args)) co_return std::move(*answered);
  }
  if (orvex_mcp_server::commands::handles(name)) {
    co_return co_await orvex_mcp_server::commands::command(core, std::move(caller), std::move(name), std::move(args));
  }
  if (oauth_commands::handles(name)) {
    if (auto answered = co_await oauth_commands::command(core, caller, name, std::move(args))) {
      co_return std::move(*answered);
    }
  }
  if (route_commands::handles(name)) {
    if (auto answered = co_await route_commands::command(core, caller, name, std::move(args))) co_return std::move(*answered);
  }
  if (memory_commands::handles(name)) {
    if (auto answered = co_await memory_commands::command(core, caller, name, std::move(args))) {
      co_return std::move(*answered);
    }
  }
  if (routing::is_ai_setting(name)) {
    orvex_provider::connection_test::World world;
    co_return co_await orvex_ai::settings_api::command(*core, std::move(name), std::move(args), std::move(world));
  }
  if (task_commands::handles(name)) {
    co_return task_commands::command(*core, caller.holds<Caller::Console>(), name, std::move(args));
  }
  co_return std::unexpected(routing::unknown(name));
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
