// The inbox's environment: everything the inbox reaches that it does not own (the task store, the
// chat, the voice call, the live-chat log, the delivery ledger, the windows), as one interface
// that the desktop's core implements. Every inbox operation takes it as `InboxHost&`.
//
// Any thread may call any operation; those that touch shared state lock it themselves. No inbox
// operation holds a lock of its own while it calls the host.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/agents/env.h"
#include "desktop/shared/permissions/provenance.h"
#include "desktop/wm-types/error.h"
#include "libs/execution/rurodi-inbox/deliveries.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace rurodi::store {
class Store;
}

namespace orvex_inbox::wake {
class WakeState;
}
namespace orvex_inbox::inbox {
class Deferrals;
}

namespace orvex_inbox::env {

using orvex_wm_types::error::ApiError;

// The way a posted message travels on screen: the inbox indicator between two windows.
struct Route {
  std::string event_id;
  std::string sender;
  std::string recipient;
  std::string workspace;
  friend bool operator==(const Route&, const Route&) = default;
};

// When a task finished, as the task registry knows it.
struct TaskSpan {
  enum class Kind : std::uint8_t { Missing, Running, Finished };
  Kind kind = Kind::Missing;
  std::uint64_t finished_ms = 0;  // with Finished: when, in milliseconds since the Unix epoch
  friend bool operator==(const TaskSpan&, const TaskSpan&) = default;
};

// A voice call as the wake sees it.
enum class CallState : std::uint8_t {
  None = 0,      // no call is up
  Quiet = 1,     // a call is up and has been quiet at least the given time
  Talking = 2,   // a call is up and has not been quiet that long
};

class InboxHost : public virtual orvex_agents::env::AgentsHost {
 public:
  // 1. The task store, opened once and shared, or its error (passed on unchanged).
  virtual std::expected<std::shared_ptr<rurodi::store::Store>, ApiError> task_db() = 0;
  // 2. The one wake state of the process.
  virtual wake::WakeState& wake_state() = 0;
  // 3. A strong handle of the host, for work that goes on after the call; null while it is torn
  //    down.
  virtual std::shared_ptr<InboxHost> inbox_arc() = 0;
  // 4. A weak handle of the host (may be empty).
  virtual std::weak_ptr<InboxHost> inbox_weak() = 0;
  // 5. The keys of the running package instances, sorted: package id, "@", workspace or "global".
  virtual std::vector<std::string> running_app_ids() = 0;
  // 6. Starts (or opens in a window) the package, completing once it was started.
  virtual orvex_engine::Task<std::expected<void, ApiError>> start_package(std::string package_id,
                                                                          std::optional<std::string> workspace,
                                                                          bool open_window) = 0;
  // 7. The provenance carried by the current task or turn, if any.
  virtual std::optional<orvex_desktop_permissions::provenance::Origin> carried_origin() = 0;
  // 8–11. The live-chat log.
  virtual void live_posted(std::string_view event_id, std::string_view kind) = 0;
  virtual void live_claimed(std::string_view event_id) = 0;
  virtual void live_settled(std::string_view event_id, std::string_view state) = 0;
  virtual void live_woke(const std::vector<std::string>& ids, bool by_person) = 0;
  // 12–18. The delivery ledger. A settlement's rows are written in the settlement's transaction
  //    (`delivery_settlement_entries`); `delivery_settled` then releases the holder and tells the
  //    agents.
  virtual std::optional<rurodi_inbox::inbox::NewDelivery> delivery_posted_entry(const orvex_json::Value& event,
                                                                               bool first) = 0;
  virtual void delivery_replied(std::string_view answered_id, const orvex_json::Value& reply) = 0;
  virtual std::vector<rurodi_inbox::inbox::NewDelivery> delivery_settlement_entries(
      const orvex_json::Value& event, const std::vector<rurodi_inbox::inbox::Delivery>& history) = 0;
  virtual void delivery_settled(const orvex_json::Value& event) = 0;
  virtual std::optional<rurodi_inbox::inbox::NewDelivery> delivery_deferral_entry(const orvex_json::Value& event,
                                                                                 std::string_view until) = 0;
  virtual void delivery_release(std::string_view event_id) = 0;
  virtual std::uint64_t delivery_renew_outstanding() = 0;
  virtual std::uint64_t breach_sweep() = 0;
  // 19–20. The windows.
  virtual void indicator_routed(const Route& route) = 0;
  virtual void set_attention(std::string_view window_id, bool on) = 0;
  // 21–22. The chat.
  virtual std::uint64_t person_turn() = 0;
  virtual orvex_engine::Task<std::expected<orvex_json::Value, std::string>> chat_send(std::string text,
                                                                                     bool voice) = 0;
  // 23. The text with names hidden while public mode is on.
  virtual std::string redact(std::string_view text) = 0;
  // 24. Appends to the diagnostics trace ring.
  virtual void trace_record(std::string_view kind, std::string_view name, const orvex_json::Value& detail) = 0;
  // 25. Whether an assistant turn runs.
  virtual bool turn_running() = 0;
  // 26. When the task finished.
  virtual TaskSpan task_span(std::string_view task_id) = 0;
  // 27. Wakes the task's script parked while it waits for a reply.
  virtual void wake_task(std::string_view task_id) = 0;
  // 28–29. The voice call.
  virtual bool call_muted() = 0;
  virtual CallState call_state(std::chrono::nanoseconds quiet) = 0;
  // Tells the UI that the shared state (the inbox badge among it) changed.
  virtual void push_state() = 0;
  // The host's one deferral queue.
  virtual inbox::Deferrals& deferrals() = 0;
};

}  // namespace orvex_inbox::env
