// Saving a task agent after a step: the new message, the new run result and a fresh checkpoint,
// written to the task database on disk through the task repository. Beside it, the same three
// writes through the sqlite3 C API with kept statements, in one transaction as the store commits
// a step, on a file with the store's settings (WAL, synchronous FULL). Goal: the
// repository saves at no less than half the rate of the bare writes, measured paired in
// `BM_SaveBesideBareWrites`. Every row is timed in real time: the writes wait on the disk's
// flush, which no CPU clock sees.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/fail.h"
#include "desktop/chat-lanes/checkpoint.h"
#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/task_repository.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/json.h"
#include "desktop/chat/testing/fake_chat_core.h"
#include "libs/testing/files.h"

namespace {

namespace lanes = orvex_chat_lanes::lanes;
namespace model = rurodi_model::model;
namespace provenance = orvex_desktop_permissions::provenance;
using orvex_json::Value;

// Steps per task before the next task starts, so that the task stays the size of a usual one.
constexpr int kStepsPerTask = 16;

// "r" and the number, built by appending: GCC 12 falsely warns about `"r" + std::to_string(n)`.
std::string numbered(char letter, std::uint64_t n) {
  std::string out(1, letter);
  out += std::to_string(n);
  return out;
}

Value record_of(int n) {
  return orvex_json::Object{
      {"ok", true},
      {"result", orvex_json::Object{{"title", "Page " + std::to_string(n)}, {"url", "https://example.org/" + std::to_string(n)}}}};
}

// One step of the task: its reply, its run record and the step that ran it.
void add_step(lanes::registry::Task& task, int n) {
  const std::string label = numbered('r', task.results.get().size() + 1);
  const std::string reply = "<run>return await wm.tabs.list()</run>";
  task.messages.with([&](std::vector<model::Message>& m) { m.emplace_back(model::AssistantMessage{reply, {}}); });
  task.results.with([&](std::vector<Value>& r) { r.push_back(record_of(n)); });
  lanes::registry::Step step;
  step.reply = reply;
  step.run = lanes::registry::StepRun{label, "return await wm.tabs.list()", "task-" + task.id() + "-" + label + "-job"};
  step.result = record_of(n);
  task.push_step(std::move(step));
}

void BM_SaveAfterOneStep(benchmark::State& state) {
  orvex_testing::TempDir folder("orvex-task-repository-bench");
  orvex_clock::SystemClock clock;
  auto core = orvex_testing::FakeChatCore::make(clock, folder.path());
  lanes::registry::Registry registry(std::make_shared<orvex_clock::SystemClock>());
  std::shared_ptr<lanes::registry::Task> task;
  int n = 0;
  for (auto _ : state) {
    if (n % kStepsPerTask == 0) {
      state.PauseTiming();
      task = registry.create(numbered('t', registry.take_next()), "Collect the open tabs.", 0, false,
                             provenance::Origin::host(provenance::Surface::Chat));
      lanes::task_repository::open(*core, *task);
      state.ResumeTiming();
    }
    add_step(*task, ++n);
    lanes::task_repository::save(*core, *task);
  }
  if (task && task->durable.get().results == 0) orvex_bench::fail(state, "nothing was saved");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SaveAfterOneStep)->Unit(benchmark::kMicrosecond)->UseRealTime();

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// The bare peer: the three writes of a save through the C API with kept statements, in one
// transaction, on a file of its own.
struct BareWrites {
  BareWrites() {
    check(sqlite3_open((folder.path() / "bare.sqlite").c_str(), &db), db);
    check(sqlite3_exec(db,
                       "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;"
                       "CREATE TABLE messages(task_id TEXT NOT NULL, sequence INTEGER NOT NULL, payload_json TEXT "
                       "NOT NULL, PRIMARY KEY(task_id, sequence));"
                       "CREATE TABLE tool_calls(task_id TEXT NOT NULL, call_id TEXT NOT NULL, name TEXT NOT NULL, "
                       "arguments_json TEXT NOT NULL, status TEXT NOT NULL, result_json TEXT, PRIMARY KEY(task_id, "
                       "call_id));"
                       "CREATE TABLE execution_events(id INTEGER PRIMARY KEY AUTOINCREMENT, task_id TEXT NOT NULL, "
                       "version INTEGER NOT NULL, kind TEXT NOT NULL, payload_json TEXT NOT NULL, UNIQUE(task_id, "
                       "version));",
                       nullptr, nullptr, nullptr),
          db);
    // The texts a save writes: a reply, a run record and a checkpoint of a task of a few steps.
    lanes::registry::Registry registry(std::make_shared<orvex_clock::SystemClock>());
    auto sample = registry.create("t1", "Collect the open tabs.", 0, false,
                                  provenance::Origin::host(provenance::Surface::Chat));
    for (int i = 1; i <= kStepsPerTask / 2; ++i) add_step(*sample, i);
    texts[0] = model::message_json(sample->messages.get().back());
    texts[1] = orvex_json::to_string(record_of(1));
    texts[2] = lanes::checkpoint::to_json(lanes::checkpoint::capture(*sample));
    check(sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr), db);
    check(sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr), db);
    check(sqlite3_prepare_v2(db, "INSERT INTO messages VALUES(?1, ?2, ?3)", -1, &inserts[0], nullptr), db);
    check(sqlite3_prepare_v2(db, "INSERT INTO tool_calls VALUES(?1, ?2, 'tool', '{}', 'completed', ?3)", -1,
                             &inserts[1], nullptr),
          db);
    check(sqlite3_prepare_v2(db, "INSERT INTO execution_events(task_id, version, kind, payload_json) "
                                 "VALUES(?1, ?2, 'hosted_checkpoint', ?3)",
                             -1, &inserts[2], nullptr),
          db);
  }
  BareWrites(const BareWrites&) = delete;
  BareWrites& operator=(const BareWrites&) = delete;
  ~BareWrites() {
    for (sqlite3_stmt* s : inserts) sqlite3_finalize(s);
    sqlite3_finalize(begin);
    sqlite3_finalize(commit);
    sqlite3_close(db);
  }

  // The n-th save's three rows, in one transaction.
  void write(std::int64_t n) {
    const std::string call = numbered('r', static_cast<std::uint64_t>(n));
    check(sqlite3_step(begin), db);
    sqlite3_reset(begin);
    for (int i = 0; i < 3; ++i) {
      sqlite3_stmt* insert = inserts[i];
      sqlite3_bind_text(insert, 1, kTaskId.data(), static_cast<int>(kTaskId.size()), SQLITE_STATIC);
      if (i == 1) {
        sqlite3_bind_text(insert, 2, call.data(), static_cast<int>(call.size()), SQLITE_STATIC);
      } else {
        sqlite3_bind_int64(insert, 2, n);
      }
      sqlite3_bind_text(insert, 3, texts[i].data(), static_cast<int>(texts[i].size()), SQLITE_STATIC);
      check(sqlite3_step(insert), db);
      sqlite3_reset(insert);
    }
    check(sqlite3_step(commit), db);
    sqlite3_reset(commit);
  }

  static constexpr std::string_view kTaskId = "0b5c3d2e-1f00-4a00-8000-000000000001";
  orvex_testing::TempDir folder{"orvex-task-repository-bench"};
  sqlite3* db = nullptr;
  std::string texts[3];
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* commit = nullptr;
  sqlite3_stmt* inserts[3] = {};
};

void BM_ThreeInsertsThroughTheCApi(benchmark::State& state) {
  BareWrites bare;
  std::int64_t n = 0;
  for (auto _ : state) bare.write(++n);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThreeInsertsThroughTheCApi)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Both sides in every iteration: the iteration's time is the repository's save; "ratio" is its
// summed time over the summed time of the bare writes (the goal: at most 2).
void BM_SaveBesideBareWrites(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  orvex_testing::TempDir folder("orvex-task-repository-bench");
  orvex_clock::SystemClock clock;
  auto core = orvex_testing::FakeChatCore::make(clock, folder.path());
  lanes::registry::Registry registry(std::make_shared<orvex_clock::SystemClock>());
  BareWrites bare;
  std::shared_ptr<lanes::registry::Task> task;
  int n = 0;
  double saved_total = 0;
  double bare_total = 0;
  for (auto _ : state) {
    if (n % kStepsPerTask == 0) {
      task = registry.create(numbered('t', registry.take_next()), "Collect the open tabs.", 0, false,
                             provenance::Origin::host(provenance::Surface::Chat));
      lanes::task_repository::open(*core, *task);
    }
    const Clock::time_point began = Clock::now();
    add_step(*task, ++n);
    lanes::task_repository::save(*core, *task);
    const Clock::time_point middle = Clock::now();
    bare.write(n);
    const Clock::time_point ended = Clock::now();
    const double saved = std::chrono::duration<double>(middle - began).count();
    saved_total += saved;
    bare_total += std::chrono::duration<double>(ended - middle).count();
    state.SetIterationTime(saved);
  }
  if (task && task->durable.get().results == 0) orvex_bench::fail(state, "nothing was saved");
  if (bare_total > 0) state.counters["ratio"] = benchmark::Counter(saved_total / bare_total);
}
BENCHMARK(BM_SaveBesideBareWrites)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace
