// Pipeline passes of an open memory: the stage context, one tick of the runner with its charges,
// and a run under the pipeline lock with its snapshot.
#include <utility>

#include "libs/ai/memory-llm/traced.h"
#include "libs/ai/memory-service/memory.h"
#include "libs/ai/memory-service/stage_work.h"
#include "libs/platform/json/json.h"
#include "libs/platform/span/span.h"

namespace memory_service::memory {

namespace {
constexpr std::string_view kPipelineTarget = "memory_service::memory::pipeline";
}

memory_pipeline::stage::StageContext Memory::stage_context(std::shared_ptr<memory_domain::shared::EventSink> events) const {
  const std::string memory_id = id();
  auto binding = inner_->state.read([](const auto& s) { return s.memory_binding; });
  auto config_copy = config();
  std::shared_ptr<memory_llm::LlmProvider> llm = inner_->llm;
  memory_llm::MemoryScope scope{memory_id, binding};
  if (auto bound = inner_->llm->for_memory(scope)) llm = stage_work::journal(*this, std::move(bound), config_copy, scope);
  return {inner_->state, inner_->ledger, std::move(llm), std::move(config_copy), std::move(events), std::nullopt};
}

std::optional<std::string> Memory::latest_message_id() const {
  return inner_->state.read([](const auto& s) -> std::optional<std::string> {
    if (s.messages.empty()) return std::nullopt;
    return s.messages.back().id;
  });
}

orvex_engine::Task<ServiceResult<std::vector<orvex_json::Value>>> Memory::tick(std::optional<std::string> trigger,
                                                                              bool force) const {
  const Memory self = *this;
  auto span = orvex_span::Span::open(orvex_log::Level::info, kPipelineTarget, "pipeline.tick",
                                     {"force", "memory.id", "trigger", "stages_ran", "otel.status_code",
                                      "otel.status_description"});
  span.record("force", force);
  span.record("memory.id", id());
  if (auto why = config().require_inference()) co_return std::unexpected(ServiceError::bad_request(std::move(*why)));
  if (parallel_running()) co_return std::vector<orvex_json::Value>{};
  if (!trigger) trigger = latest_message_id();
  if (trigger) span.record("trigger", *trigger);
  auto sink = std::make_shared<event_log::ChargingSink>(trigger, inner_->events);
  const auto context = stage_context(sink);
  auto ran = co_await span.enter(inner_->runner.tick(context, force));
  apply_charges(sink->take_charges());
  if (!ran) {
    memory_llm::traced::record_error(span, ran.error().to_string());
    co_return std::unexpected(ServiceError::from(ran.error()));
  }
  std::string stages_ran;
  bool failed = false;
  std::vector<orvex_json::Value> outcomes;
  for (const auto& outcome : *ran) {
    if (outcome.ran) stages_ran += (stages_ran.empty() ? "" : ",") + outcome.stage;
    if (!failed && !outcome.ran && outcome.summary.starts_with("failed")) {
      memory_llm::traced::record_error(span, outcome.summary);
      failed = true;
    }
    outcomes.push_back(orvex_json::to_value(outcome));
  }
  span.record("stages_ran", stages_ran);
  co_return outcomes;
}

orvex_engine::Task<ServiceResult<std::vector<orvex_json::Value>>> Memory::run_pipeline(std::optional<std::string> trigger,
                                                                                      std::optional<std::string> label,
                                                                                      bool force) const {
  const Memory self = *this;
  auto span = orvex_span::Span::open(orvex_log::Level::info, kPipelineTarget, "pipeline.run",
                                     {"force", "label", "memory.id"});
  span.record("force", force);
  span.record("label", label ? "Some(" + *label + ")" : std::string("None"));
  span.record("memory.id", id());
  auto run = [](Memory memory, std::optional<std::string> trigger, std::optional<std::string> label,
                bool force) -> orvex_engine::Task<ServiceResult<std::vector<orvex_json::Value>>> {
    std::optional<orvex_engine::AsyncMutex::Guard> held;
    {
      auto waiting = orvex_span::Span::open(orvex_log::Level::debug, kPipelineTarget, "pipeline.lock_wait", {});
      held.emplace(co_await waiting.enter(memory.inner_->pipeline_lock.lock()));
    }
    auto outcomes = co_await memory.tick(std::move(trigger), force);
    if (!outcomes) co_return std::unexpected(std::move(outcomes.error()));
    for (const auto& outcome : *outcomes) {
      const orvex_json::Value* ran = outcome.find("ran");
      if (ran == nullptr || !ran->is_bool() || !ran->as_bool()) continue;
      co_await memory.snapshot(label ? *label : std::string(force ? "pipeline (flush)" : "pipeline"));
      break;
    }
    co_return std::move(*outcomes);
  };
  co_return co_await span.enter(run(self, std::move(trigger), std::move(label), force));
}

}  // namespace memory_service::memory
