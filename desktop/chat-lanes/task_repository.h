// The task agents in the task database: every task keeps a hosted row of the host
// "orvex-desktop", known there by its task id, with its conversation, one result row per run, a
// checkpoint after every saved step, the findings promoted out of it or into it, and its end with
// its report. Once per process the tasks that were running or blocked when the program stopped
// are brought back into the registry; a finished task can be rebuilt from its row to be shown.
//
// Nothing here fails its caller: a database problem is logged (see `warn`) and the task carries
// on in memory. A failed write changes nothing of the task but the saved counts, which advance
// only past what was really written, so the next save tries the rest again.
//
// Every call blocks on the database: engine code wraps it in `orvex_engine::blocking`. A task's
// locks are taken one at a time and never held across a database call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/chat-lanes/checkpoint.h"
#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/report.h"
#include "libs/execution/rurodi-task-store/hosted.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"

namespace orvex_chat::core {
class ChatCore;
}
namespace rurodi::store {
class Store;
}

namespace orvex_chat_lanes::lanes::task_repository {

// The host that owns the task agents' rows.
inline constexpr std::string_view kHost = "orvex-desktop";
// A run result whose compact JSON is longer than this is stored as a summary.
inline constexpr std::size_t kLargestResult = 65'536;
// The event kinds written here.
inline constexpr std::string_view kCheckpointEvent = "hosted_checkpoint";
inline constexpr std::string_view kPromotedEvent = "finding_promoted";
inline constexpr std::string_view kReceivedEvent = "finding_received";
// The not-done item of a task whose program stopped before its first step was saved.
inline constexpr std::string_view kStoppedBeforeFirstStep = "the app stopped before this task's first step was saved";

// The task database of the environment; none (logged at warning level) when it is not available.
std::shared_ptr<rurodi::store::Store> store(orvex_chat::core::ChatCore& env);

// Logs "lanes: could not <what> for task <id>: <error>" at warning level.
void warn(std::string_view what, std::string_view task_id, std::string_view error);

// Makes sure the task has a hosted row: creates it, or sets a blocked one running again.
void open(orvex_chat::core::ChatCore& env, registry::Task& task);

// Stores what is new: the conversation from the last saved message on, the run results not yet
// saved, and a fresh checkpoint.
void save(orvex_chat::core::ChatCore& env, registry::Task& task);

// Saves, then ends the row with the task's checked report (nothing more without one).
void finish(orvex_chat::core::ChatCore& env, registry::Task& task);

// Stores one promotion event (`kPromotedEvent` or `kReceivedEvent`) on the task's row.
void record_promotion(orvex_chat::core::ChatCore& env, registry::Task& task, std::string_view kind,
                      const checkpoint::Promotion& promotion);

// The stored end result: {"status", "claims": [{"text", "evidence", "verified"}], "notDone",
// "question", "downgraded"}.
orvex_json::Value report_json(const report::CheckedReport& report);

// The row status a report status ends a row with.
rurodi_task_store::store::hosted::HostedEnd stored_end(report::Status status);
// The report status of a row whose checkpoint names none.
report::Status status_of_row(rurodi_model::model::TaskStatus status);

// The newest checkpoint stored on the row; none when there is none, or it or the events do not
// read.
std::optional<checkpoint::Checkpoint> last_checkpoint(const rurodi::store::Store& db, std::string_view uid);

// The step record of a stored run result: its label, source, job id and result, nothing else.
registry::Step step_of(const rurodi_task_store::store::hosted::HostedResult& result);

// The finished task with that id (trimmed) rebuilt from its newest row, for viewing; none when
// there is no such row or it has no readable checkpoint. It is not added to any registry.
std::shared_ptr<registry::Task> load_finished(orvex_chat::core::ChatCore& env, std::string_view id);

// Brings the interrupted tasks back into a registry, once. A row that was running ends blocked
// with a question whether to carry on; a blocked row keeps its question. A row without a readable
// checkpoint is not restored: when it is still running and was created before `started` (no task
// of this process can own it), it is ended failed; otherwise it is left as it is.
class Restorer {
 public:
  Restorer(registry::Registry& registry, orvex_clock::WallTime started);
  Restorer(const Restorer&) = delete;
  Restorer& operator=(const Restorer&) = delete;

  // The first call restores; every later one returns at once, a concurrent one when the first is
  // done.
  void ensure(orvex_chat::core::ChatCore& env);
  // Whether a call of `ensure` has returned: later calls would do nothing.
  bool ensured() const { return ensured_.load(std::memory_order_acquire); }

 private:
  void restore(orvex_chat::core::ChatCore& env);

  registry::Registry& registry_;
  const orvex_clock::WallTime started_;
  std::once_flag once_;
  std::atomic<bool> ensured_{false};
};

// The process-wide restorer: into `registry::registry()`, counting as before the process every
// row created before this program started.
Restorer& restorer();

// `restorer().ensure(env)`.
void ensure_restored(orvex_chat::core::ChatCore& env);
// `restorer().ensured()`.
bool restored();

}  // namespace orvex_chat_lanes::lanes::task_repository
