// The delivery ledger's environment, implemented by the desktop's core.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/agents/env.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace rurodi::store {
class Store;
}

namespace orvex_delivery {
class DeliveryState;
}

namespace orvex_delivery::env {

class DeliveryHost : public virtual orvex_agents::env::AgentsHost {
 public:
  // The one delivery state of the process.
  virtual DeliveryState& delivery_state() = 0;
  // The task store, opened once and shared, or its error: the store behind the host's `tasks`.
  virtual std::expected<std::shared_ptr<rurodi::store::Store>, orvex_wm_types::error::ApiError> task_db() = 0;
  // Whether the package run named by that id ("run-" and a number) belongs to a running instance.
  virtual bool run_is_live(std::string_view run) = 0;
  // The inbox's freshness word of the event at the current time: "current-live", "historical",
  // "stale-workspace", "agent-not-running" or "unknown".
  virtual std::string inbox_freshness(const orvex_json::Value& event) = 0;
  // Records a mail that settled as failed or dropped in the diagnostics' mail-delivery ring.
  virtual void mail_settled_unsuccessfully(const orvex_json::Value& event, std::string_view state) = 0;
  // Delivers a package command to the package instance of that scope (a workspace id, or the id of
  // a window that lies in no workspace) and resolves to its result; no deadline of its own.
  virtual orvex_engine::Task<std::expected<orvex_json::Value, orvex_wm_types::error::ApiError>> call_command_at(
      std::string package_id, std::string command, orvex_json::Value args, std::string scope) = 0;
  // Closes the window through the window registry, or answers why it could not.
  virtual std::expected<void, orvex_wm_types::error::ApiError> close_window(std::string_view window_id) = 0;
};

}  // namespace orvex_delivery::env
