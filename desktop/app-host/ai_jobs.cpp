#include "desktop/app-host/ai_jobs.h"

#include <optional>
#include <utility>

#include "desktop/ai/media_ledger.h"
#include "desktop/app-host/ai.h"
#include "desktop/app-host/inbound.h"
#include "desktop/app-host/offload.h"
#include "desktop/codemode/hooks.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"

namespace orvex_app_host::ai_jobs {
namespace {

namespace media = orvex_ai::media;
using orvex_codemode_host::codemode::hooks::CodeHooks;
using orvex_host::host::Host;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_v8::OpError;
using orvex_v8::OpResult;
using orvex_wm_types::caller::Caller;

// What an offloaded call answers: its output, or the error answer of a call that did not finish.
orvex_engine::Task<OpResult> finished(orvex_engine::Task<offload::Ended<std::string>> waiting) {
  offload::Ended<std::string> ended = co_await std::move(waiting);
  if (!ended) co_return orvex_v8::Value(ai::invalid_input_json(std::move(ended.error())));
  co_return orvex_v8::Value(std::move(*ended));
}

orvex_engine::Task<std::string> start_job(std::shared_ptr<orvex_ai::Services> services,
                                          std::shared_ptr<media::JobLedger> ledger, std::string owner, bool permitted,
                                          media::Kind kind, Value request, orvex_engine::CancelToken stop) {
  auto starting =
      services->media_start(std::move(ledger), std::move(owner), permitted, kind, std::move(request), std::move(stop));
  orvex_ai::AiResult<std::string> started = co_await std::move(starting);
  if (!started) co_return ai::error_json(started.error());
  co_return orvex_json::to_string(Value(Object{{"jobId", Value(std::move(*started))}}));
}

// A finished job's value as the package is handed it: through the media services, which make sure
// its blobs are still held; without them (or when they serve no media) as recorded, marked done.
std::string delivered(const std::shared_ptr<orvex_ai::Services>& services, std::string_view owner,
                      std::string_view job_id, Value value) {
  if (services != nullptr && services->serves("media")) {
    orvex_ai::AiResult<Value> made = services->delivered(owner, job_id, std::move(value));
    if (!made) return ai::error_json(made.error());
    return inbound::ai_result(*made);
  }
  if (value.is_object()) value.as_object().set("state", Value("done"));
  return inbound::ai_result(value);
}

std::string running(Value state) { return orvex_json::to_string(Value(Object{{"state", std::move(state)}})); }

// The answer of a job the ledger recorded for this package.
std::string from_record(const std::shared_ptr<orvex_ai::Services>& services, std::string_view owner,
                        std::string_view job_id, Value record) {
  const Value* settled = record.find("settled");
  if (settled == nullptr || !settled->is_bool() || !settled->as_bool()) {
    const std::string* state = record.string_at("state");
    return running(Value(state != nullptr ? *state : std::string("running")));
  }
  const Value* ok = record.find("ok");
  if (ok != nullptr && ok->is_bool() && ok->as_bool()) {
    Value* result = record.is_object() ? record.as_object().find("result") : nullptr;
    return delivered(services, owner, job_id, result != nullptr ? std::move(*result) : Value());
  }
  const Value* error = record.find("error");
  const std::string* code = error != nullptr ? error->string_at("code") : nullptr;
  const std::string* message = error != nullptr ? error->string_at("message") : nullptr;
  return ai::error_json(orvex_ai::error::from_record(code != nullptr ? *code : std::string("provider_error"),
                                                 message != nullptr ? *message : std::string("The job failed.")));
}

orvex_engine::Task<std::string> read_result(std::shared_ptr<orvex_ai::Services> services,
                                            std::shared_ptr<media::JobLedger> ledger, std::string owner,
                                            std::string job_id, bool wait) {
  if (services != nullptr) {
    if (std::unique_ptr<media::LiveJob> live = services->live_job(owner, job_id)) {
      if (wait) {
        auto ending = live->ended();
        co_await std::move(ending);
      }
      std::optional<media::Outcome> outcome = live->state();
      if (!outcome) co_return running(Value("running"));
      if (!*outcome) co_return ai::error_json(outcome->error());
      co_return delivered(services, owner, job_id, std::move(**outcome));
    }
  }
  std::optional<Value> record;
  if (ledger != nullptr) {
    auto reading = ledger->record(job_id, owner);
    record = co_await std::move(reading);
  }
  if (!record) {
    co_return ai::invalid_input_json("result: " + orvex_json::quoted(job_id) + " is not a job this package started");
  }
  co_return from_record(services, owner, job_id, std::move(*record));
}

orvex_engine::Task<std::optional<Value>> record_of(std::shared_ptr<Host> host, std::string job_id,
                                                   std::string owner) {
  Value args(Object{{"id", Value(std::move(job_id))}});
  auto asking = host->dispatch_as(Caller::System{}, "jobs.get", std::move(args));
  orvex_host::host::DispatchResult answer = co_await std::move(asking);
  if (!answer || !answer->is_object()) co_return std::nullopt;
  const std::string* found = answer->string_at("owner");
  if (found == nullptr || *found != owner) co_return std::nullopt;
  const std::string* state = answer->string_at("state");
  const bool done = state != nullptr && *state == "done";
  answer->as_object().set("ok", Value(done));
  co_return std::move(*answer);
}

}  // namespace

// ---- the stop token ----

Stop::~Stop() { token_.cancel(); }

orvex_engine::CancelToken Stop::child() {
  orvex_engine::CancelToken child = orvex_engine::CancelToken::make();
  // Made in place: a watch cannot be moved.
  children_.push_back(
      std::unique_ptr<std::stop_callback<Fire>>(new std::stop_callback<Fire>(token_.on_cancel(Fire{child}))));
  return child;
}

orvex_engine::CancelToken stop_token(orvex_v8::OpState& state) {
  std::shared_ptr<Stop> stop = state.try_get<Stop>();
  if (stop == nullptr) {
    stop = std::make_shared<Stop>();
    state.put(stop);
  }
  return stop->child();
}

// ---- the job table ----

void JobTable::started(std::string_view job_id, std::string_view owner, media::Kind kind) {
  const std::shared_ptr<CodeHooks> hooks = orvex_codemode_host::codemode::hooks::hooks_of(*host_);
  hooks->job_started(*host_, job_id, Caller::Package{std::string(owner)}, media::command_label(kind));
}

void JobTable::settled(std::string_view job_id, media::Kind kind, const media::Outcome& outcome) {
  const std::shared_ptr<CodeHooks> hooks = orvex_codemode_host::codemode::hooks::hooks_of(*host_);
  orvex_codemode_host::codemode::RunOutcome run =
      outcome ? orvex_codemode_host::codemode::RunOutcome(Value(Object{{"result", *outcome}}))
              : std::unexpected(orvex_wm_types::error::ApiError(
                    std::string(orvex_ai::error::code_name(outcome.error().code)), outcome.error().message));
  const Value calls(
      Array{Value(Object{{"command", Value(media::command_label(kind))}, {"ok", Value(outcome.has_value())}})});
  hooks->job_settled(*host_, job_id, run, {}, calls, false);
}

orvex_engine::Task<std::optional<Value>> JobTable::record(std::string job_id, std::string owner) {
  return record_of(host_, std::move(job_id), std::move(owner));
}

std::shared_ptr<media::JobLedger> ledger(Host& host) {
  const auto* hooks = orvex_host::host::state<std::shared_ptr<CodeHooks>>(host);
  if (hooks != nullptr && *hooks != nullptr) return std::make_shared<JobTable>(host.arc());
  return media::MemoryLedger::shared();
}

// ---- the ops ----

orvex_engine::Task<OpResult> op_app_ai_job_start(orvex_v8::OpState& state, std::string_view kind_text,
                                                 std::string_view request_text) {
  const std::optional<media::Kind> kind = media::parse_kind(kind_text);
  if (!kind) return ai::at_once(ai::invalid_input_json("no app.ai call " + orvex_json::quoted(kind_text)));
  orvex_engine::CancelToken stop = stop_token(state);
  ai::CallStart package = ai::call_start(state, media::task_of(*kind));

  std::expected<Value, orvex_json::Error> request = orvex_json::read(request_text);
  if (!request) return ai::at_once(ai::invalid_input_json(request.error().to_string()));
  if (package.services == nullptr || package.host == nullptr || !package.services->serves("media")) {
    return ai::at_once(ai::not_built_json(media::command_label(*kind), "video and music generation"));
  }
  std::shared_ptr<media::JobLedger> job_ledger = ledger(*package.host);
  return finished(offload::off_isolate(state, start_job(std::move(package.services), std::move(job_ledger),
                                                        std::move(package.package_id), package.permitted, *kind,
                                                        std::move(*request), std::move(stop))));
}

orvex_engine::Task<OpResult> op_app_ai_result(orvex_v8::OpState& state, std::string job_id, bool wait) {
  // No permission is asked for: only a job of this package can be found at all.
  ai::CallStart package = ai::call_start(state, "");
  std::shared_ptr<media::JobLedger> job_ledger = package.host != nullptr ? ledger(*package.host) : nullptr;
  return finished(offload::off_isolate(state, read_result(std::move(package.services), std::move(job_ledger),
                                                          std::move(package.package_id), std::move(job_id), wait)));
}

void add_to(app_ext::Bodies& bodies) {
  bodies.async("op_app_ai_job_start",
               [](app_ext::Call& call) -> std::expected<orvex_engine::Task<OpResult>, OpError> {
                 return op_app_ai_job_start(call.state, call.args.text(0), call.args.text(1));
               });
  bodies.async("op_app_ai_result", [](app_ext::Call& call) -> std::expected<orvex_engine::Task<OpResult>, OpError> {
    return op_app_ai_result(call.state, call.args.take_text(0), call.args.boolean(1));
  });
}

}  // namespace orvex_app_host::ai_jobs
