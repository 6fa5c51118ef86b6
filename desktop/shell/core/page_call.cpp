#include "desktop/shell/core/page_call.h"

#include <expected>
#include <string>
#include <utility>

#include "desktop/consent/gate.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/ipc/arguments.h"
#include "desktop/windows/caller_identity.h"
#include "libs/platform/engine/engine.h"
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

}  // namespace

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
