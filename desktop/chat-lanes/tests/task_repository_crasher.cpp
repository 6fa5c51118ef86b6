// A writer for the task repository's crash test, which kills it with SIGKILL part-way through its
// work. It keeps task agents in the task database at <home>/tasks.sqlite: first it restores what
// an earlier run left, then it runs tasks of three steps each in a loop, saving after every step
// and finishing every other task, until it is killed. After each save it prints the task id and
// the step number on a line of its own, so that the test can pick its moment by what was written.
// Given "mid N", the N-th save of this run stops inside its transaction: once the step's messages
// are written and the checkpoint's row is being written, it prints the line of that step and
// waits to be killed, so that the kill lands between the two parts of one save.
//
//   orvex_task_repository_crasher <home> [mid N]
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/report.h"
#include "desktop/chat-lanes/task_repository.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"
#include "desktop/chat/testing/fake_chat_core.h"
#include "libs/testing/reporting_child.h"

namespace {

namespace lanes = orvex_chat_lanes::lanes;
namespace model = rurodi_model::model;
namespace provenance = orvex_desktop_permissions::provenance;
using orvex_json::Value;

constexpr int kSteps = 3;

// The save that stops in its transaction (0: none), how many saves have begun, whether one of
// them is running (finishing a task saves too, uncounted), and the line the current one prints.
// Only the main thread saves; SQLite calls the hook on it.
unsigned long stop_at = 0;
unsigned long saves = 0;
bool saving = false;
std::string current_line;

// SQLite's row-change hook: the first row written to the event log during the chosen save is its
// checkpoint, written after its messages and results in the same transaction.
void row_changed(void*, int op, const char*, const char* table, sqlite3_int64) {
  if (op != SQLITE_INSERT || !saving || saves != stop_at || std::string_view(table) != "execution_events") return;
  orvex_testing::report_progress(current_line);
  for (;;) ::pause();
}

// Runs for every connection opened from then on: the store's pool opens its own.
int hook_connection(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_update_hook(db, row_changed, nullptr);
  return SQLITE_OK;
}

}  // namespace

int main(int argc, char** argv) {
  const bool mid = argc == 4 && std::string_view(argv[2]) == "mid";
  if (argc != 2 && !mid) {
    std::fprintf(stderr, "usage: orvex_task_repository_crasher <home> [mid N]\n");
    return 2;
  }
  if (mid) {
    stop_at = std::strtoul(argv[3], nullptr, 10);
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(hook_connection));
  }
  auto clock = std::make_shared<orvex_clock::SystemClock>();
  auto core = orvex_testing::FakeChatCore::make(*clock, argv[1]);
  lanes::registry::Registry registry(clock);
  lanes::task_repository::Restorer(registry, clock->now()).ensure(*core);

  for (unsigned long round = 1;; ++round) {
    const std::string id = "t" + std::to_string(registry.take_next());
    auto task = registry.create(id, "Collect the titles of page " + std::to_string(round) + ".", 0, false,
                                provenance::Origin::host(provenance::Surface::Chat));
    task->system.set("You are task " + id + ".");
    task->set_state(lanes::registry::State::running());
    lanes::task_repository::open(*core, *task);
    for (int step = 1; step <= kSteps; ++step) {
      const std::string label = "r" + std::to_string(step);
      task->messages.with([&](std::vector<model::Message>& messages) {
        messages.emplace_back(model::UserMessage{step == 1 ? "Begin." : "<result id=\"r" + std::to_string(step - 1) +
                                                                            "\">{\"ok\":true}</result>"});
        messages.emplace_back(model::AssistantMessage{"<run>return document.title</run>", {}});
      });
      const Value record = orvex_json::Object{
          {"ok", true}, {"result", orvex_json::Object{{"title", "Page " + std::to_string(round) + "." + label}}}};
      task->results.with([&](std::vector<Value>& results) { results.push_back(record); });
      lanes::registry::Step done;
      done.reply = "<run>return document.title</run>";
      done.run = lanes::registry::StepRun{label, "return document.title", "task-" + id + "-" + label + "-job"};
      done.result = record;
      task->push_step(std::move(done));
      current_line = id + " " + std::to_string(step);
      ++saves;
      saving = true;
      lanes::task_repository::save(*core, *task);
      saving = false;
      orvex_testing::report_progress(current_line);
    }
    if (round % 2 == 0) {
      const lanes::report::Report filed{
          .status = lanes::report::Status::done, .claims = {{"The title is known.", "r3.title"}}, .not_done = {}, .question = std::nullopt};
      const std::vector<Value> results = task->results.get();
      task->set_report(lanes::report::check(filed, results));
      task->set_state(lanes::registry::State::finished(lanes::report::Status::done));
      lanes::task_repository::finish(*core, *task);
    }
  }
}
