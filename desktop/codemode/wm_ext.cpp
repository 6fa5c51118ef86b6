#include "desktop/codemode/wm_ext.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "desktop/codemode/bootstrap.h"
#include "desktop/codemode/call_log.h"
#include "desktop/codemode/code_mode.h"
#include "desktop/codemode/dispatch.h"
#include "desktop/codemode/job_status.h"
#include "desktop/codemode/reply_wake.h"
#include "desktop/codemode/run_ctx.h"
#include "desktop/codemode/transpile.h"
#include "desktop/consent/policy_slot.h"
#include "desktop/crash-reports/boundary.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/read.h"
#include "libs/platform/log/log.h"

namespace orvex_codemode_host::codemode {

namespace {

namespace boundary = orvex_crash_reports::boundary;
using orvex_engine::Task;
using orvex_v8::Op;
using orvex_v8::OpArgs;
using orvex_v8::OpError;
using orvex_v8::OpResult;
using orvex_v8::Value;

constexpr std::string_view kBootstrapSpecifier = "file:///orvex-desktop/bootstrap.ts";
// A sleep this long or longer shows on the job and may be cut short by a reply.
constexpr std::int32_t kLongSleepMs = 1000;

std::string boundary_name(std::string_view op) { return "code mode's " + std::string(op); }

void log_contained(const boundary::Contained& crash) {
  ORVEX_LOG_ERROR(wm_ext::kLogTarget, "codemode: {}", crash.sentence());
}

// A synchronous op: its arguments are read first (a conversion that throws goes to the script),
// then `effect` runs inside the op's crash boundary; the op answers `answer` either way.
template <class Read, class Effect>
OpResult sync_body(OpArgs& args, Read read, Effect effect, Value answer) {
  auto read_args = read(args);
  if (!read_args) return std::unexpected(read_args.error());
  auto done = boundary::contain(boundary_name(args.op_name()), [&] { effect(args.state(), std::move(*read_args)); });
  if (!done) log_contained(done.error());
  return answer;
}

std::expected<std::string, OpError> first_text(OpArgs& args) { return args.to_string(0); }

std::expected<std::pair<std::string, std::string>, OpError> two_texts(OpArgs& args) {
  auto first = args.to_string(0);
  if (!first) return std::unexpected(first.error());
  auto second = args.to_string(1);
  if (!second) return std::unexpected(second.error());
  return std::pair(std::move(*first), std::move(*second));
}

Op log_op() {
  return Op::sync("op_wm_log", [](OpArgs& args) {
    return sync_body(
        args, two_texts,
        [](orvex_v8::OpState& state, std::pair<std::string, std::string> line) {
          log_line(*state.get<RunCtx>(), line.first, std::move(line.second));
        },
        orvex_v8::Undefined{});
  });
}

Op result_op() {
  return Op::sync("op_wm_result", [](OpArgs& args) {
    return sync_body(
        args, first_text,
        [](orvex_v8::OpState& state, std::string text) {
          auto value = orvex_json::read(text);
          state.get<RunCtx>()->result->set(value ? std::move(*value) : orvex_json::Value());
        },
        nullptr);
  });
}

Op error_op() {
  return Op::sync("op_wm_error", [](OpArgs& args) {
    return sync_body(
        args, first_text,
        [](orvex_v8::OpState& state, std::string message) {
          state.get<RunCtx>()->result->set(ScriptError{std::move(message)});
        },
        nullptr);
  });
}

// ---- sleeping ----

// The task a run acts for: the newest "task" hop of its policy's origin.
std::optional<std::string> task_of(const std::optional<orvex_policy::TaskPolicy>& policy) {
  if (!policy || !policy->origin) return std::nullopt;
  const auto& hops = policy->origin->lineage;
  for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
    if (hop->kind == orvex_desktop_permissions::provenance::HopKind::Task) return hop->via;
  }
  return std::nullopt;
}

std::uint64_t unix_ms(const orvex_clock::Clock& clock) {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
  return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

const orvex_clock::Clock& system_clock() {
  static const orvex_clock::SystemClock clock;
  return clock;
}

// What a sleep's task needs, copied out of the op state before it starts.
struct Sleep {
  std::int32_t ms = 0;
  std::shared_ptr<CodeMode> table;  // script runs: its clock times the sleep
  bool marked = false;              // the job shows the sleep
  std::string job_id;
  std::optional<std::string> task;  // the task whose reply cuts the sleep short
  std::shared_ptr<reply_wake::WakeSignal> signal = std::make_shared<reply_wake::WakeSignal>();
};

Task<OpResult> sleep_task(Sleep sleep) {
  const orvex_clock::Clock& clock = sleep.table ? sleep.table->clock() : system_clock();
  const auto deadline = orvex_clock::deadline_after(clock, std::chrono::milliseconds(sleep.ms));
  const bool woken = co_await sleep.signal->wait_until(clock, deadline);
  if (woken && sleep.task) {
    ORVEX_LOG_INFO(wm_ext::kReplyWakeTarget, "code: task {}: a reply it waits for cut its sleep short", *sleep.task);
  }
  if (sleep.marked) job_status::clear_waiting(*sleep.table, sleep.job_id);
  co_return Value(orvex_v8::Undefined{});
}

Op sleep_op() {
  return Op::async("op_wm_sleep", [](OpArgs& args) -> std::expected<Task<OpResult>, OpError> {
    const auto ms = args.i32(0);
    if (!ms) return std::unexpected(ms.error());
    const orvex_v8::OpState& state = args.state();
    Sleep sleep;
    // A negative count is no sleep at all.
    sleep.ms = *ms < 0 ? 0 : *ms;
    sleep.table = state.try_get<CodeMode>();
    if (sleep.ms >= kLongSleepMs) {
      const std::shared_ptr<RunCtx> ctx = state.get<RunCtx>();
      if (const std::shared_ptr<CodeMode>& table = sleep.table) {
        std::optional<CallLog::Last> last;
        if (auto calls = state.try_get<CallLog>()) last = calls->last();
        std::optional<job_status::LastCall> last_call;
        if (last) last_call = job_status::LastCall{last->command, last->args_preview};
        const std::uint64_t now = unix_ms(table->clock());
        const auto until = static_cast<std::uint64_t>(sleep.ms) > std::numeric_limits<std::uint64_t>::max() - now
                               ? std::numeric_limits<std::uint64_t>::max()
                               : now + static_cast<std::uint64_t>(sleep.ms);
        job_status::set_waiting(*table, ctx->job_id, job_status::wait_of(last_call, until));
        sleep.marked = true;
        sleep.job_id = ctx->job_id;
      }
      if (auto slot = state.try_get<orvex_policy::PolicySlot>()) sleep.task = task_of(slot->current());
      if (sleep.task) sleep.signal = reply_wake::notify_of(*sleep.task, ctx->job_id);
    }
    return sleep_task(std::move(sleep));
  });
}

// ---- command calls ----

Task<OpResult> dispatch_task(RunCtx ctx, std::shared_ptr<orvex_host::host::Host> host,
                             std::shared_ptr<orvex_policy::PolicySlot> slot, std::shared_ptr<CallLog> calls,
                             std::shared_ptr<CodeMode> table, std::string command, std::string args_text) {
  std::string what = boundary_name(command);
  Task<CallAnswer> call = dispatch(std::move(ctx), std::move(host), std::move(slot), std::move(calls),
                                   std::move(table), std::move(command), std::move(args_text));
  boundary::ContainFuture<CallAnswer> contained(std::move(what), std::move(call));
  auto answer = co_await contained;
  if (!answer) {
    log_contained(answer.error());
    co_return std::unexpected(OpError::error("internal error: " + answer.error().sentence()));
  }
  if (!*answer) co_return std::unexpected(OpError::error(std::move(answer->error())));
  co_return Value(std::move(**answer));
}

Op dispatch_op() {
  return Op::async("op_wm_dispatch", [](OpArgs& args) -> std::expected<Task<OpResult>, OpError> {
    const orvex_v8::OpState& state = args.state();
    return dispatch_task(*state.get<RunCtx>(), state.get<orvex_host::host::Host>(),
                         state.try_get<orvex_policy::PolicySlot>(), state.try_get<CallLog>(),
                         state.try_get<CodeMode>(), args.string_or_empty(0), args.string_or_empty(1));
  });
}

}  // namespace

orvex_v8::Extension wm_ext::ext() {
  return orvex_v8::Extension{
      .name = "wm_ext",
      .ops = {log_op(), result_op(), error_op(), sleep_op(), dispatch_op()},
      .scripts = {},
  };
}

orvex_v8::Extension wm_ext::init() { return ext(); }

orvex_wm_types::error::Result<std::string_view> bootstrap_js() {
  static const std::expected<std::string, std::string> transpiled =
      transpile::transpile_typescript_with_specifier(bootstrap_ts(), kBootstrapSpecifier);
  if (!transpiled) {
    return std::unexpected(
        orvex_wm_types::error::ApiError(orvex_wm_types::error::code::internal,
                                        "bootstrap transpile failed: " + transpiled.error()));
  }
  return std::string_view(*transpiled);
}

std::shared_ptr<const orvex_v8::Snapshot> bootstrap_snapshot() {
  static const std::shared_ptr<const orvex_v8::Snapshot> made = []() -> std::shared_ptr<const orvex_v8::Snapshot> {
    const auto bootstrap = bootstrap_js();
    if (!bootstrap) return nullptr;
    auto snapshot = orvex_v8::Snapshot::create({wm_ext::ext()}, {{std::string(kBootstrapName), std::string(*bootstrap)}});
    if (!snapshot) {
      ORVEX_LOG_WARN(wm_ext::kLogTarget, "codemode: the bootstrap cannot be kept in a snapshot: {}", snapshot.error());
      return nullptr;
    }
    return std::move(*snapshot);
  }();
  return made;
}

}  // namespace orvex_codemode_host::codemode
