// A memory's event log: every event numbered, appended to "events.jsonl" and broadcast live to
// whoever listens. The log keeps the count of its events, not the events: nothing reads them back
// from it, listeners take them from the broadcast, and the file holds them for later readers.
//
// And the sink a pipeline pass hands to its stages: it passes every event on to the log and
// collects, on the way, the model usage of each "llm.call" as a charge on the pass's message.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/ai/memory-domain/event_sink.h"
#include "libs/ai/memory-domain/events.h"
#include "libs/ai/memory-storage/store.h"
#include "libs/platform/engine/broadcast.h"
#include "libs/platform/json/value.h"

namespace memory_service::event_log {

using memory_domain::events::Event;

// How many events a listener may fall behind before it loses the oldest.
inline constexpr std::size_t kBroadcastCapacity = 4096;

class EventLog {
 public:
  // `last_seq`: the number of the last event the memory wrote (0 for none); the next event gets
  // one more, so a number is never used twice, even after an append that failed.
  EventLog(std::shared_ptr<memory_storage::MemoryStore> store, std::uint64_t last_seq, std::uint64_t turn);

  // Numbers the event, stamps it with the turn and the time, appends it (a failed append is logged
  // and the event is still sent) and broadcasts it, all under the log's lock, so the file, the
  // numbering and the live stream agree.
  Event emit(std::string_view type, const orvex_json::Object& payload);
  void set_turn(std::uint64_t turn) noexcept { turn_.store(turn, std::memory_order_relaxed); }
  std::uint64_t turn() const noexcept { return turn_.load(std::memory_order_relaxed); }
  // The number of the last event.
  std::uint64_t len() const;
  orvex_engine::Broadcast<Event>::Receiver subscribe() { return sender_.subscribe(); }

 private:
  std::shared_ptr<memory_storage::MemoryStore> store_;
  orvex_engine::Broadcast<Event> sender_{kBroadcastCapacity};
  mutable std::mutex mu_;
  std::uint64_t count_;
  std::atomic<std::uint64_t> turn_;
};

struct Charge {
  std::string message_id;
  std::string stage;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t calls = 1;
  friend bool operator==(const Charge&, const Charge&) = default;
};

class ChargingSink final : public memory_domain::shared::EventSink {
 public:
  // Without a message id nothing is charged.
  ChargingSink(std::optional<std::string> message_id, std::shared_ptr<EventLog> events)
      : message_id_(std::move(message_id)), events_(std::move(events)) {}

  void emit(std::string_view type, const orvex_json::Object& payload) override;
  // The charges collected so far; the list is empty afterwards.
  std::vector<Charge> take_charges();

 private:
  std::optional<std::string> message_id_;
  std::shared_ptr<EventLog> events_;
  std::mutex mu_;
  std::vector<Charge> charges_;
};

}  // namespace memory_service::event_log
