#include "libs/ai/memory-service/event_log.h"

#include <utility>

#include "libs/platform/log/log.h"

namespace memory_service::event_log {

namespace {
constexpr std::string_view kTarget = "memory_service::event_log";

std::uint64_t unsigned_member(const orvex_json::Value* object, std::string_view key) {
  const orvex_json::Value* v = object != nullptr ? object->find(key) : nullptr;
  return v != nullptr && v->is_number() ? v->to_u64().value_or(0) : 0;
}
}  // namespace

EventLog::EventLog(std::shared_ptr<memory_storage::MemoryStore> store, std::uint64_t last_seq, std::uint64_t turn)
    : store_(std::move(store)), count_(last_seq), turn_(turn) {}

Event EventLog::emit(std::string_view type, const orvex_json::Object& payload) {
  std::lock_guard lock(mu_);
  Event event = Event::create(count_ + 1, std::string(type), turn(), payload);
  if (auto appended = store_->append_event(event); !appended) {
    ORVEX_LOG_ERROR(kTarget, "could not append event {} ({}): {}", event.seq, event.type, appended.error().display());
  }
  ++count_;
  sender_.send(event);
  return event;
}

std::uint64_t EventLog::len() const {
  std::lock_guard lock(mu_);
  return count_;
}

void ChargingSink::emit(std::string_view type, const orvex_json::Object& payload) {
  if (type == "llm.call" && message_id_) {
    Charge charge;
    charge.message_id = *message_id_;
    const orvex_json::Value* stage = payload.find("stage");
    charge.stage = stage != nullptr && stage->is_string() ? stage->as_string() : std::string("?");
    const orvex_json::Value* usage = payload.find("usage");
    charge.input_tokens = unsigned_member(usage, "input_tokens");
    charge.output_tokens = unsigned_member(usage, "output_tokens");
    const orvex_json::Value* rounds = payload.find("rounds");
    const std::uint64_t r = rounds != nullptr && rounds->is_number() ? rounds->to_u64().value_or(0) : 0;
    charge.calls = r >= 2 ? r : 1;
    std::lock_guard lock(mu_);
    charges_.push_back(std::move(charge));
  }
  events_->emit(type, payload);
}

std::vector<Charge> ChargingSink::take_charges() {
  std::lock_guard lock(mu_);
  return std::exchange(charges_, {});
}

}  // namespace memory_service::event_log
