// Background work of an open memory: the pipeline worker, which takes the one pending pipeline
// request after another, and the summary worker, which takes the conversations waiting for their
// turn summaries, newest first. Each worker ends when it finds nothing to do, letting go of its
// slot under the scheduler's lock first, so a request that comes after always starts a new one.
#include <algorithm>
#include <exception>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "libs/ai/memory-domain/turns.h"
#include "libs/ai/memory-pipeline/summariser.h"
#include "libs/ai/memory-service/memory.h"
#include "libs/platform/json/json.h"
#include "libs/platform/log/log.h"
#include "libs/platform/span/span.h"

namespace memory_service::memory {

namespace {

constexpr std::string_view kPipelineTarget = "memory_service::memory::pipeline";

orvex_engine::Engine& engine_of_background() {
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) throw std::logic_error("no engine for the memory's background work");
  return *engine;
}

void report_failure(const Memory& memory, std::string_view stage, std::string text) {
  orvex_json::Object failed;
  failed.push_back("stage", std::string(stage));
  failed.push_back("error", text);
  memory.emit("stage.failed", orvex_json::Value(std::move(failed)));
}

void worker_ends(const Memory& memory) {
  if (memory.inner()->worker_ending_for_tests) memory.inner()->worker_ending_for_tests();
}

orvex_engine::Task<void> pipeline_worker(Memory memory) {
  auto& inner = *memory.inner();
  for (;;) {
    std::optional<std::string> trigger;
    bool force = false;
    {
      std::lock_guard lock(inner.background_mu);
      if (!inner.background.requested) {
        inner.background.worker.reset();
        break;
      }
      trigger = std::exchange(inner.background.trigger, std::nullopt);
      force = std::exchange(inner.background.force, false);
      inner.background.requested = false;
    }
    std::optional<std::string> label;
    if (force) label = "consolidation";
    ServiceResult<std::vector<orvex_json::Value>> ran = std::vector<orvex_json::Value>{};
    try {
      ran = co_await memory.run_pipeline(std::move(trigger), std::move(label), force);
    } catch (const std::exception& e) {
      ran = std::unexpected(ServiceError::internal(std::string("Pipeline task failed: ") + e.what()));
    }
    if (!ran) {
      const std::string text = ran.error().to_string();
      {
        std::lock_guard lock(inner.status_mu);
        inner.status.last_error = text;
      }
      report_failure(memory, "pipeline", text);
    }
  }
  worker_ends(memory);
}

orvex_engine::Task<void> summary_worker(Memory memory) {
  auto& inner = *memory.inner();
  for (;;) {
    std::string conversation;
    {
      std::lock_guard lock(inner.summaries_mu);
      if (inner.summaries.conversations.empty()) {
        inner.summaries.worker.reset();
        break;
      }
      conversation = std::move(inner.summaries.conversations.back());
      inner.summaries.conversations.pop_back();
    }
    auto span = orvex_span::Span::open(orvex_log::Level::info, kPipelineTarget, "summariser.run",
                                       {"conversation_id", "memory.id", "turns"});
    span.record("conversation_id", conversation);
    span.record("memory.id", memory.id());
    ServiceResult<std::vector<std::uint64_t>> job = std::vector<std::uint64_t>{};
    try {
      job = co_await span.enter(memory.summary_loop(conversation));
    } catch (const std::exception& e) {
      job = std::unexpected(ServiceError::internal(std::string("Summary task failed: ") + e.what()));
    }
    if (!job) report_failure(memory, "summariser", job.error().to_string());
  }
  worker_ends(memory);
}

}  // namespace

void Memory::schedule_pipeline(bool force) const {
  if (config().require_inference()) return;
  auto latest = latest_message_id();
  std::lock_guard lock(inner_->background_mu);
  auto& b = inner_->background;
  b.requested = true;
  if (force || !b.force) {
    b.trigger = std::move(latest);
    b.force = force || b.force;
  }
  if (!b.worker) b.worker = orvex_engine::spawn(engine_of_background(), pipeline_worker(*this));
}

void Memory::schedule_turn_summaries(std::string conversation_id) const {
  if (config().require_inference()) return;
  std::lock_guard lock(inner_->summaries_mu);
  auto& s = inner_->summaries;
  if (std::find(s.conversations.begin(), s.conversations.end(), conversation_id) == s.conversations.end())
    s.conversations.push_back(std::move(conversation_id));
  if (!s.worker) s.worker = orvex_engine::spawn(engine_of_background(), summary_worker(*this));
}

orvex_engine::Task<ServiceResult<std::vector<std::uint64_t>>> Memory::summary_loop(std::string conversation_id) const {
  const Memory self = *this;
  if (auto why = config().require_inference()) co_return std::unexpected(ServiceError::bad_request(std::move(*why)));
  auto trigger = inner_->state.read([&](const auto& s) -> std::optional<std::string> {
    for (auto it = s.messages.rbegin(); it != s.messages.rend(); ++it) {
      if (it->conversation_id == conversation_id) return it->id;
    }
    return std::nullopt;
  });
  auto sink = std::make_shared<event_log::ChargingSink>(std::move(trigger), inner_->events);
  const auto context = stage_context(sink);
  auto summarised = co_await memory_pipeline::summariser::summarise_turns(context, conversation_id);
  apply_charges(sink->take_charges());
  if (!summarised) co_return std::unexpected(ServiceError::from(summarised.error()));
  orvex_span::record_current("turns", static_cast<std::uint64_t>(summarised->size()));
  if (summarised->empty()) co_return std::vector<std::uint64_t>{};
  (void)co_await save_state();
  orvex_json::Object done;
  done.push_back("conversation_id", conversation_id);
  orvex_json::Array turns;
  for (const auto t : *summarised) turns.push_back(orvex_json::Value(t));
  done.push_back("turns", orvex_json::Value(std::move(turns)));
  emit("turn.summarised", orvex_json::Value(std::move(done)));
  co_return std::move(*summarised);
}

void Memory::resume() const {
  // Everything the memory learns comes from its messages: without one there is nothing to take up,
  // and no background run is started for it.
  if (inner_->state.read([](const auto& s) { return s.messages.empty(); })) return;
  // A conversation that ended is consolidated by a forced run, which observes every message left;
  // an ended conversation still holding an unobserved message therefore lost that run to the stop
  // (or never had a model for it), and only a forced run learns it: the message threshold of an
  // unforced one may never be reached again now that nothing is added to it.
  const bool consolidation_owed =
      config().thresholds.consolidate_on_conversation_end && inner_->state.read([](const auto& s) {
        std::unordered_set<std::string_view> ended;
        for (const auto& c : s.conversations) {
          if (c.status == memory_domain::models::ConversationStatus::Ended) ended.insert(c.id);
        }
        if (ended.empty()) return false;
        return std::any_of(s.messages.begin(), s.messages.end(), [&](const auto& m) {
          return !m.observed && m.conversation_id && ended.contains(*m.conversation_id);
        });
      });
  schedule_pipeline(consolidation_owed);
  const auto waiting = inner_->state.read([](const auto& s) {
    std::vector<std::string> out;
    for (const auto& c : s.conversations) {
      if (c.is_live() && !memory_domain::turns::awaiting_summary(s, c.id).empty()) out.push_back(c.id);
    }
    return out;
  });
  for (const auto& id : waiting) schedule_turn_summaries(id);
}

}  // namespace memory_service::memory
