#include "libs/ai/memory-service/stage_work.h"

#include <exception>
#include <utility>

#include "libs/ai/memory-domain/dag_payload.h"
#include "libs/ai/memory-domain/dag_stage_work.h"
#include "libs/ai/memory-domain/text.h"
#include "libs/platform/json/json.h"

namespace memory_service::memory::stage_work {

namespace {

namespace payload = memory_domain::dag::payload;
using memory_domain::dag::stage_work::StageWorkState;
using memory_llm::LlmError;
using memory_llm::LlmResponse;
using orvexcode_message::attempt_record::Phase;
template <class T>
using Result = memory_llm::Result<T>;

LlmError not_retained(std::string_view cause) { return LlmError::unavailable(std::string(kNotRetained) + std::string(cause)); }

std::optional<StageWorkState> work_of(const memory_domain::state::MemoryState& state, const std::string& id) {
  if (const auto* work = state.stage_work.find(id)) return *work;
  return std::nullopt;
}

}  // namespace

LlmError error(std::string_view closed) { return not_retained(closed); }

std::shared_ptr<memory_llm::LlmProvider> journal(Memory memory, std::shared_ptr<memory_llm::LlmProvider> bound,
                                                 memory_domain::config::MemoryConfig config,
                                                 memory_llm::MemoryScope scope) {
  if (!scope.account) return bound;
  return std::make_shared<Journal>(std::move(config), std::move(*scope.account), std::move(memory), std::move(bound));
}

orvex_engine::Task<Result<void>> Deferred::checkpoint() { co_return co_await inner_.checkpoint(); }

orvex_engine::Task<Result<void>> Deferred::observe(std::optional<std::string>) { co_return co_await inner_.checkpoint(); }

orvex_engine::Task<Result<LlmResponse>> Journal::complete(const memory_llm::LlmRequest& request) {
  auto self = shared_from_this();
  co_return co_await complete_streaming(request, [](const std::optional<std::string>&) {});
}

orvex_engine::Task<orvex_json::Value> Journal::status() {
  auto self = shared_from_this();
  co_return co_await provider_->status();
}

orvex_engine::Task<std::vector<std::string>> Journal::models() {
  auto self = shared_from_this();
  co_return co_await provider_->models();
}

orvex_engine::Task<Result<StageWorkState>> Journal::admit(const memory_llm::LlmRequest& request) {
  auto self = shared_from_this();
  const std::string memory_id = memory_.id();
  orvex_json::Value request_json = orvex_json::to_value(request);
  auto captured = memory_domain::dag::stage_work::create(memory_id, binding_, config_, {}, std::move(request_json));
  if (!captured) co_return std::unexpected(not_retained(captured.error()));
  auto work = std::make_shared<memory_domain::dag::stage_work::CapturedStageWork>(std::move(*captured));
  const Memory memory = memory_;
  try {
    co_return co_await orvex_engine::blocking([memory, work]() -> Result<StageWorkState> {
      const std::string id = work->id;
      if (auto found = memory.state().read([&](const auto& s) { return work_of(s, id); })) return std::move(*found);
      if (auto made = memory.ledger()->commit_with_snapshot(*work); !made) return std::unexpected(not_retained(made.error().text()));
      if (auto found = memory.state().read([&](const auto& s) { return work_of(s, id); })) return std::move(*found);
      return std::unexpected(not_retained("Missing stage work after admission"));
    });
  } catch (const std::exception& e) {
    co_return std::unexpected(not_retained(e.what()));
  }
}

orvex_engine::Task<Result<StageWorkState>> Journal::change(StageWorkState work, Phase phase,
                                                           std::optional<orvex_json::Value> result,
                                                           std::optional<std::string> error) {
  auto self = shared_from_this();
  auto changed = std::make_shared<payload::StageWorkChanged>(
      payload::StageWorkChanged{work.captured.id, work.revision, phase, std::move(result), std::move(error)});
  const Memory memory = memory_;
  try {
    co_return co_await orvex_engine::blocking([memory, changed]() -> Result<StageWorkState> {
      const std::string id = changed->work_id;
      auto read = memory.ledger()->commit_and_read(*changed, [&](const auto& s) { return work_of(s, id); });
      if (!read) return std::unexpected(not_retained(read.error().text()));
      if (!*read) return std::unexpected(not_retained("Missing stage work after transition"));
      return std::move(**read);
    });
  } catch (const std::exception& e) {
    co_return std::unexpected(not_retained(e.what()));
  }
}

orvex_engine::Task<Result<LlmResponse>> Journal::complete_streaming_checked(
    const memory_llm::LlmRequest& request, memory_llm::stream_observer::StreamObserver& observer) {
  auto self = shared_from_this();
  if (auto ok = co_await observer.checkpoint(); !ok) co_return std::unexpected(std::move(ok.error()));
  if (observer.captured_attempt()) co_return std::unexpected(LlmError::rejected(std::string(kResponderAttempts)));

  auto& permit_lock = memory_.inner()->stage_work_permit;
  std::optional<orvex_engine::AsyncMutex::Guard> permit = permit_lock.try_lock();
  if (!permit) {
    // Captured as Queued while it waits.
    if (auto queued = co_await admit(request); !queued) co_return std::unexpected(std::move(queued.error()));
    permit.emplace(co_await permit_lock.lock());
  }
  if (auto ok = co_await observer.checkpoint(); !ok) co_return std::unexpected(std::move(ok.error()));

  const Memory memory = memory_;
  std::optional<ServiceResult<void>> recovered;
  std::string failure;
  try {
    recovered = co_await orvex_engine::blocking([memory] { return memory.recover_stage_work(); });
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!recovered) co_return std::unexpected(not_retained(failure));
  if (!*recovered) co_return std::unexpected(not_retained(recovered->error().to_string()));

  auto admitted = co_await admit(request);
  if (!admitted) co_return std::unexpected(std::move(admitted.error()));
  LlmResponse response;
  if (admitted->phase == Phase::Queued) {
    auto running = co_await change(std::move(*admitted), Phase::Running, std::nullopt, std::nullopt);
    if (!running) co_return std::unexpected(std::move(running.error()));
    Deferred deferred(observer);
    auto answer = co_await provider_->complete_streaming_checked(request, deferred);
    if (!answer) {
      std::string text(kUncertain);
      text += memory_domain::text::take_chars(answer.error().message, kUncertainChars);
      auto interrupted = co_await change(std::move(*running), Phase::Interrupted, std::nullopt, std::move(text));
      if (!interrupted) co_return std::unexpected(std::move(interrupted.error()));
      co_return std::unexpected(std::move(answer.error()));
    }
    auto completed = co_await change(std::move(*running), Phase::Completed, orvex_json::to_value(*answer), std::nullopt);
    if (!completed) co_return std::unexpected(std::move(completed.error()));
    response = std::move(*answer);
  } else if (admitted->phase == Phase::Completed) {
    if (!admitted->result) co_return std::unexpected(not_retained("Completed stage has no result"));
    auto stored = orvex_json::from_value<LlmResponse>(*admitted->result);
    if (!stored) co_return std::unexpected(not_retained(stored.error().to_string()));
    orvex_json::Object reused;
    reused.push_back("work_id", admitted->captured.id);
    memory_.emit("stage.work_reused", orvex_json::Value(std::move(reused)));
    response = std::move(*stored);
  } else {
    co_return std::unexpected(LlmError::rejected(std::string(kNotRepeated)));
  }

  if (auto ok = co_await observer.checkpoint(); !ok) co_return std::unexpected(std::move(ok.error()));
  if (!response.text.empty()) {
    if (auto ok = co_await observer.observe(response.text); !ok) co_return std::unexpected(std::move(ok.error()));
  }
  permit.reset();
  co_return response;
}

}  // namespace memory_service::memory::stage_work
