// The task database at size. Every open of the store runs the tasks schema's creation text and all
// 24 migrations, so opening an up-to-date database of 10,000 tasks must stay cheap (goal: under
// 100 ms); and the rate at which hosted tasks are created (one immediate transaction each: the
// row, two journal events and the first attempt). Both are timed in real time: they wait on the
// disk, which no CPU clock sees.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "bench/fail.h"
#include "libs/execution/rurodi-db/store.h"
#include "libs/execution/rurodi-task-store/hosted.h"
#include "libs/execution/rurodi-task-store/schema.h"

namespace {

namespace fs = std::filesystem;
namespace hosted = rurodi_task_store::store::hosted;

constexpr int kEngineTasks = 9'000;
constexpr int kHostedTasks = 1'000;

// A folder of this run's own, removed at exit.
struct Folder {
  fs::path path = fs::temp_directory_path() / ("rurodi-bench-" + std::to_string(::getpid()));
  Folder() { fs::create_directories(path); }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};
const Folder& folder() {
  static const Folder made;
  return made;
}

// The host's own id of its n-th task: "t1", "t2", …
std::string host_ref(std::uint64_t n) {
  std::string ref = "t";
  ref += std::to_string(n);
  return ref;
}

rurodi_db::Store open(const std::string& path) {
  auto store = rurodi_db::Store::open_with(path, {&rurodi_task_store::store::schema::tasks()});
  if (!store) throw std::runtime_error(store.error().to_string());
  return std::move(*store);
}

// 10,000 tasks, built once: engine tasks written in one transaction and brought up to date by an
// open (todos, root notes and facts, attempts, journal), then hosted tasks through the store.
const std::string& up_to_date_database() {
  static const std::string path = [] {
    const std::string file = (folder().path / "tasks.sqlite").string();
    rurodi_db::Store store = open(file);
    {
      auto conn = store.connection();
      if (!conn) throw std::runtime_error(conn.error().to_string());
      std::string sql = "BEGIN IMMEDIATE; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ";
      sql += std::to_string(kEngineTasks);
      sql +=
          ") INSERT INTO tasks(id, template_id, template_version, system_prompt, context, prompt, tools_json, status, "
          "created_at, updated_at) SELECT printf('f%07d-0000-4000-8000-000000000000', i), 'general', 1, 's', 'c', "
          "'Task number ' || i, '[]', CASE i % 3 WHEN 0 THEN 'completed' WHEN 1 THEN 'running' ELSE 'queued' END, "
          "'2024-02-01T00:00:00+00:00', '2024-02-01T00:00:00+00:00' FROM n; COMMIT;";
      auto written = conn->conn().execute_batch(sql);
      if (!written) throw std::runtime_error(written.error().to_string());
    }
    open(file);  // the backfills
    const hosted::HostedTaskStore tasks(store);
    for (int n = 1; n <= kHostedTasks; ++n) {
      auto id = tasks.create_hosted_task(
          {"orvex-desktop", host_ref(static_cast<std::uint64_t>(n)), "Do it", "System", "Context"});
      if (!id) throw std::runtime_error(id.error().to_string());
    }
    return file;
  }();
  return path;
}

void BM_OpenUpToDate10kTasks(benchmark::State& state) {
  const std::string& path = up_to_date_database();
  for (auto _ : state) {
    rurodi_db::Store store = open(path);
    benchmark::DoNotOptimize(store);
  }
}
BENCHMARK(BM_OpenUpToDate10kTasks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CreateHostedTask(benchmark::State& state) {
  const std::string path = (folder().path / "create.sqlite").string();
  fs::remove(path);
  const hosted::HostedTaskStore tasks(open(path));
  std::uint64_t n = 0;
  for (auto _ : state) {
    auto id = tasks.create_hosted_task({"orvex-desktop", host_ref(++n), "Do it", "System", "Context"});
    if (!id) {
      orvex_bench::fail(state, id.error().to_string().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateHostedTask)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
