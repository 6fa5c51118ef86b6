#include "desktop/shell/core/code_commands.h"

#include <functional>
#include <utility>

#include "desktop/chat/jobs.h"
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
  orvex_codemode_host::codemode::RunRequest request = run_request(*core, std::move(caller), std::move(decoded->source),
                                                                  std::move(decoded->run_id), decoded->timeout_ms);
  co_return co_await core->code_mode()->run(std::move(request));
}

using orvex_chat::core::ChatCore;
using Service = std::function<DispatchResult(ChatCore&)>;

// One of the chat's job services, on the blocking pool: the records live in the task database.
orvex_engine::Task<DispatchResult> on_records(std::shared_ptr<Core> core, Service service) {
  std::shared_ptr<ChatCore> env = core->chat_env();
  if (!env) {
    co_return std::unexpected(
        orvex_wm_types::error::ApiError(orvex_wm_types::error::code::internal, "the core is shutting down"));
  }
  auto work = [env = std::move(env), service = std::move(service)] { return service(*env); };
  co_return co_await orvex_engine::blocking(std::move(work));
}

}  // namespace

orvex_codemode_host::codemode::RunRequest run_request(Core& core, orvex_wm_types::caller::Caller caller,
                                                      std::string source, std::optional<std::string> run_id,
                                                      std::optional<std::uint64_t> timeout_ms) {
  const auto settings = core.settings_store().get();
  orvex_codemode_host::codemode::RunRequest request;
  // The inline wait comes from the settings alone: a caller's shorter time limit does not shorten it.
  request.wait_budget_ms = settings->code.effective_inline_wait();
  request.code = std::move(source);
  request.job_id = std::move(run_id);
  request.caller = std::move(caller);
  request.host = core.arc();
  request.time_limit_ms = timeout_ms.value_or(settings->code.watchdog_ms);
  request.max_runs = settings->code.max_runs;
  request.max_runs_per_caller = settings->code.max_runs_per_caller;
  return request;
}

std::vector<std::string_view> names() {
  return {"code.cancel", "code.run", "jobs.get", "jobs.list", "jobs.recent", "jobs.result", "jobs.status"};
}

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
  // Lambdas are named before they are awaited: g++ 12 may destroy a temporary with a destructor
  // inside a co_await expression twice.
  if (name == "jobs.status") {
    auto decoded = orvex_wm_types::error::parse<args::jobs::StatusArgs>(or_empty(std::move(value)));
    if (!decoded) co_return std::unexpected(std::move(decoded.error()));
    Service service = [caller, id = std::move(decoded->id)](ChatCore& env) {
      return orvex_chat::jobs::status(env, caller, id);
    };
    co_return co_await on_records(core, std::move(service));
  }
  if (name == "jobs.get" || name == "jobs.result") {
    const bool whole = name == "jobs.get";
    Service service = [caller, whole, args = std::move(value)](ChatCore& env) {
      return whole ? orvex_chat::jobs::get(env, caller, args) : orvex_chat::jobs::result(env, caller, args);
    };
    co_return co_await on_records(core, std::move(service));
  }
  if (name == "jobs.recent") {
    Service service = [caller](ChatCore& env) { return orvex_chat::jobs::recent(env, caller); };
    co_return co_await on_records(core, std::move(service));
  }
  co_return std::nullopt;
}

}  // namespace orvex_desktop::api::code_commands
