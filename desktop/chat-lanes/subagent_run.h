// Script steps of a task agent: one `<run>` of the task's model run as a code-mode job under the
// task's policy, watched while it goes on in the background, and turned into the run record the
// model reads back.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/chat-lanes/core.h"
#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/report.h"
#include "desktop/chat-lanes/scheduler.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_chat_lanes::lanes::subagent {

// "task-" + task id + "-r" + run number + "-" + a random UUID in 32 hex digits.
std::string job_id_for(std::string_view task_id, std::uint64_t run);

// Runs the code as the job and answers its run record ({ok, result} or {ok: false, error}).
orvex_engine::Task<orvex_json::Value> run_one(std::shared_ptr<core::LanesCore> env,
                                              std::shared_ptr<registry::Task> task, std::string code,
                                              std::string job_id);

// Queues a task that waited (on the person, a timer or an agent) for a slot again; whether it
// holds one (false: it was cancelled while queueing).
orvex_engine::Task<bool> resume(std::shared_ptr<core::LanesCore> env, std::shared_ptr<registry::Task> task);

// The run record of a job that settled in the background, from the chat's job result.
orvex_json::Value settled_observation(const orvex_json::Value& job_result);

// The task's last report when it has run out of context, from the error that said so.
report::Report runtime_partial(const registry::Task& task, std::string_view error);

// The screen's lease: scripts that touch the screen take turns on it, one holder at a time and
// the others in the order they asked. A hold gives the lease back when it goes.
class ScreenLease {
 public:
  using Hold = scheduler::Slot;
  enum class Refusal : std::uint8_t {
    cancelled,  // the task was asked to stop first
    busy,       // another run held it for the whole wait
  };
  // How long a run waits for the lease.
  static constexpr std::chrono::seconds kWait{120};

  // A lease of its own; runs share `process()`.
  ScreenLease();
  static ScreenLease& process();

  // Waits for the lease at most `kWait` by the task's clock, raced against its cancellation.
  orvex_engine::Task<std::expected<Hold, Refusal>> take(std::shared_ptr<const registry::Task> task);
  // Whether a run holds it now, and how many wait for it.
  bool held() const;
  std::size_t waiting() const;

 private:
  std::shared_ptr<scheduler::Slots> slots_;
};

// How the assistant is told about a task (its line after the task's name). The voice lane
// installs it; until then nothing is told.
using Tell = std::function<void(const std::shared_ptr<core::LanesCore>& env, const registry::Task& task,
                                std::string_view line)>;
void set_tell(Tell tell);
void tell(const std::shared_ptr<core::LanesCore>& env, const registry::Task& task, std::string_view line);

}  // namespace orvex_chat_lanes::lanes::subagent
