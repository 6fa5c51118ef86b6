#include "desktop/shell/core/code_commands.h"

#include <utility>

#include "desktop/shell/core/core.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"

namespace orvex_desktop::api::code_commands {
namespace {

using orvex_host::host::DispatchResult;
using orvex_json::Value;
namespace args = orvex_wm_types::args;

Value or_empty(Value v) { return v.is_null() ? Value(orvex_json::Object{}) : std::move(v); }

orvex_engine::Task<DispatchResult> run(std::shared_ptr<Core> core, orvex_wm_types::caller::Caller caller, Value value) {
  auto decoded = orvex_wm_types::error::parse<args::code::CodeRunArgs>(or_empty(std::move(value)));
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  const auto settings = core->settings_store().get();
  orvex_codemode_host::codemode::RunRequest request;
  // The inline wait comes from the settings alone: a caller's shorter time limit does not shorten it.
  request.wait_budget_ms = settings->code.effective_inline_wait();
  request.code = std::move(decoded->source);
  request.job_id = std::move(decoded->run_id);
  request.caller = std::move(caller);
  request.host = core->arc();
  request.time_limit_ms = decoded->timeout_ms.value_or(settings->code.watchdog_ms);
  co_return co_await core->code_mode()->run(std::move(request));
}

}  // namespace

orvex_engine::Task<std::optional<DispatchResult>> command(const std::shared_ptr<Core>& core,
                                                         const orvex_wm_types::caller::Caller& caller,
                                                         const std::string& name, Value& value) {
  if (name == "code.run") co_return co_await run(core, caller, std::move(value));
  if (name == "code.cancel") {
    auto decoded = orvex_wm_types::error::parse<args::code::CodeCancelArgs>(or_empty(std::move(value)));
    if (!decoded) co_return std::unexpected(std::move(decoded.error()));
    co_return core->code_mode()->cancel(decoded->run_id);
  }
  // Any argument value is ignored.
  if (name == "jobs.list") co_return DispatchResult(core->code_mode()->jobs_list());
  if (name == "jobs.status") {
    auto decoded = orvex_wm_types::error::parse<args::jobs::StatusArgs>(or_empty(std::move(value)));
    if (!decoded) co_return std::unexpected(std::move(decoded.error()));
    // The live row while code mode holds the job; the durable records of the task database come
    // with the chat's job service.
    co_return core->code_mode()->check_status(decoded->id);
  }
  co_return std::nullopt;
}

}  // namespace orvex_desktop::api::code_commands
