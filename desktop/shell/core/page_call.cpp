#include "desktop/shell/core/page_call.h"

#include "desktop/apps/inputs.h"

#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "desktop/consent/gate.h"
#include "desktop/settings/bindings.h"
#include "desktop/shared/chrome/keymap.h"
#include "desktop/shell/core/code_commands.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/shortcut.h"
#include "desktop/shell/ipc/arguments.h"
#include "desktop/windows/caller_identity.h"
#include "desktop/windows/global_shortcuts.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"

namespace orvex_desktop::page_call {
namespace {

using ipc_guard::Answer;
using orvex_native_views::gestures::GestureOrigin;

constexpr std::string_view kCommand = "wm_call";

void reply_error(Answer& answer, std::string text) {
  if (answer) answer(std::unexpected(std::move(text)));
}

std::string error_text(const orvex_wm_types::error::ApiError& error) { return error.code + ": " + error.message; }

// Runs the admitted call at the dispatcher and answers its outcome.
orvex_engine::Task<void> dispatch(std::shared_ptr<api::Core> core, std::string command, orvex_json::Value args,
                                  Answer answer) {
  api::DispatchResult result = co_await api::Core::dispatch(std::move(core), std::move(command), std::move(args));
  if (!answer) co_return;
  if (result) {
    answer(orvex_json::to_string(*result));
  } else {
    answer(std::unexpected(error_text(result.error())));
  }
}

// One line on standard error, written whole.
void print_line(const std::string& text) {
  const std::string line = "[orvex-desktop] " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The first effective binding whose sequence is the keys', or none.
std::optional<orvex_settings::settings::Binding> binding_for(api::Core& core, std::string_view keys) {
  const orvex_desktop_chrome::keymap::Sequence typed = orvex_desktop_chrome::keymap::normalise_sequence(keys);
  if (typed.empty()) return std::nullopt;
  for (orvex_settings::settings::Binding& binding : core.settings_store().get()->keymap()) {
    if (binding.sequence() == typed) return std::move(binding);
  }
  return std::nullopt;
}

}  // namespace

orvex_engine::Task<void> run_shortcut(std::string keys, std::shared_ptr<api::Core> core, std::string_view source,
                                      GestureOrigin origin) {
  using orvex_json::Object;
  using orvex_json::Value;
  using orvex_wm_types::caller::Caller;
  if (!core) co_return;
  const bool posted = origin == GestureOrigin::injected_only;
  Caller caller = posted ? Caller(Caller::System{}) : Caller(Caller::Console{});

  std::optional<orvex_settings::settings::Binding> binding = binding_for(*core, keys);
  if (!binding) {
    orvex_host::host::DispatchResult fired = co_await orvex_apps::fire_shortcut(core->apps_env(), keys);
    if (!fired) print_line("shortcut " + keys + ": " + fired.error().message);
    co_return;
  }

  core->trace_log().record(source, "binding",
                           Value(Object{{"keys", Value(keys)},
                                        {"title", binding->title ? Value(*binding->title) : Value()},
                                        {"posted", Value(posted)}}));

  if (const orvex_settings::settings::Action::Command* command = binding->action.command()) {
    if (posted && orvex_windows::global_keys::person_only(command->command)) {
      ORVEX_LOG_WARN(kLogTarget, "shortcut {} -> {} refused: posted by Orvex, not the person", keys, command->command);
      core->trace_log().record(source, "refused_posted",
                               Value(Object{{"keys", Value(keys)}, {"command", Value(command->command)}}));
      co_return;
    }
    std::string name = command->command;
    orvex_host::host::DispatchResult result =
        co_await api::Core::dispatch_as(std::move(core), std::move(caller), name, command->args);
    if (!result) print_line(keys + " -> " + name + ": " + result.error().message);
    co_return;
  }
  if (const orvex_settings::settings::Action::Script* script = binding->action.script()) {
    orvex_codemode_host::codemode::RunRequest request = api::code_commands::run_request(
        *core, std::move(caller), script->script, "binding-" + orvex_hash::Uuid::new_v4().to_string());
    std::shared_ptr<orvex_codemode_host::codemode::CodeMode> code_mode = core->code_mode();
    orvex_host::host::DispatchResult result = co_await code_mode->run(std::move(request));
    if (!result) print_line("binding " + keys + ": " + result.error().message);
  }
  // A switched-off binding does nothing.
}

ipc_guard::Body wm_call(std::shared_ptr<api::Core> core,
                        std::shared_ptr<orvex_native_views::gestures::Ledger> gestures) {
  // The views hold the guard, the guard this body and the core the views: the body holds the core
  // weakly, as everything that calls back into the core does.
  return [weak = std::weak_ptr<api::Core>(core), gestures = std::move(gestures)](
             std::string label, orvex_json::Value args, Answer answer) {
    // Whose input stands behind the call is read as it arrives, before anything can wait.
    const bool posted_only = gestures && gestures->origin() == GestureOrigin::injected_only;

    orvex_json::Object* named = args.if_object();
    if (named == nullptr) {
      return reply_error(answer, ipc_guard::invalid_args(kCommand, "expected an object of arguments"));
    }
    auto cmd = ipc_guard::text_argument(kCommand, args, "cmd");
    if (!cmd) return reply_error(answer, std::move(cmd).error());
    orvex_json::Value* call_args = named->find("args");
    if (call_args == nullptr) {
      return reply_error(answer, ipc_guard::invalid_args(kCommand, "missing argument " + orvex_json::quoted("args")));
    }
    std::string command = std::move(*cmd);
    orvex_json::Value command_args = std::move(*call_args);

    if (auto refusal = orvex_windows::caller_identity::may_call_wm(label, command, command_args)) {
      const std::string why = refusal->text();
      ORVEX_LOG_WARN(kLogTarget, "wm_call refused: {}", why);
      return reply_error(answer, "forbidden: " + why);
    }
    if (auto refused = orvex_policy::permissions::consent_gate::check_page_input(command, posted_only)) {
      ORVEX_LOG_WARN(kLogTarget, "wm_call refused {} from {}: {}", command, label, refused->message);
      return reply_error(answer, error_text(*refused));
    }

    orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
    if (engine == nullptr) return reply_error(answer, "unavailable: no engine runs commands in this process");
    std::shared_ptr<api::Core> core = weak.lock();
    if (!core) return reply_error(answer, "unavailable: the program is shutting down");
    // Dropping the handle leaves the task running; it answers when the command ends.
    (void)orvex_engine::spawn(*engine, dispatch(std::move(core), std::move(command), std::move(command_args), std::move(answer)));
  };
}

}  // namespace orvex_desktop::page_call
