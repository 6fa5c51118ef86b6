// Crash safety of the task database: a writer killed with SIGKILL at random moments (a loop of
// hosted tasks, or the migration of an old database) leaves a file that opens, passes SQLite's
// integrity check and holds no half-done work.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "libs/execution/rurodi-db/store.h"
#include "libs/execution/rurodi-task-store/schema.h"
#include "libs/testing/files.h"
#include "libs/testing/reporting_child.h"
#include "libs/testing/sqlite_cli.h"

namespace rurodi_task_store::store {
namespace {

namespace fs = std::filesystem;

const fs::path kFixture = fs::path(ORVEX_SOURCE_DIR) / "libs/execution/rurodi-task-store/tests/data/old_tasks.sql";
constexpr int kRounds = 5;
using namespace std::chrono_literals;

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The crash helper, started on `db` in `mode`, reporting a line per unit of work.
class Writer : public orvex_testing::ReportingChild {
 public:
  Writer(std::string_view mode, const fs::path& db)
      : ReportingChild(RURODI_CRASH_HELPER, {std::string(mode), db.string()}) {}

  // Kills it after a pause of up to `within`, at a moment drawn by `random`.
  void kill_within(std::chrono::microseconds within, std::mt19937& random) {
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<std::chrono::microseconds::rep>(0, within.count())(random)));
    kill_now();
  }
};

// Reopens the database as the process does (finishing any migration) and checks what every
// crash must leave sound.
void expect_sound(const fs::path& db) {
  ::testing::internal::CaptureStderr();  // the unreadable rows of the old database, named again
  auto store = rurodi_db::Store::open_with(db.string(), {&schema::tasks()});
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(store.has_value()) << store.error().to_string();
  EXPECT_EQ(orvex_testing::sqlite3_run(db, "PRAGMA integrity_check;\n"), "ok\n");
  const std::string checks =
      // Hosted tasks whose creation or first run is missing from the journal.
      "SELECT COUNT(*) FROM tasks WHERE host IS NOT NULL AND ("
      "NOT EXISTS (SELECT 1 FROM execution_events e WHERE e.task_id=tasks.id AND e.kind='task_created') OR "
      "NOT EXISTS (SELECT 1 FROM execution_events e WHERE e.task_id=tasks.id AND e.kind='task_running'));\n"
      // Facts superseded by themselves.
      "SELECT COUNT(*) FROM context_facts WHERE superseded_by_id=id;\n"
      // Journal rows without their copy in the flat log (every row of both comes from the journal).
      "SELECT (SELECT COUNT(*) FROM execution_events) - (SELECT COUNT(*) FROM events);\n"
      // Tasks without a journal once the migrations have run.
      "SELECT COUNT(*) FROM tasks WHERE NOT EXISTS (SELECT 1 FROM execution_events e WHERE e.task_id=tasks.id);\n";
  EXPECT_EQ(orvex_testing::sqlite3_run(db, checks), "0\n0\n0\n0\n");
}

TEST(CrashSafety, HostedWritersKilledAtRandomMomentsLeaveASoundDatabase) {
  orvex_testing::TempDir dir("rurodi-crash");
  const fs::path db = dir.path() / "tasks.sqlite";
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (int round = 0; round < kRounds; ++round) {
    {
      Writer writer("hosted", db);
      // Kill it somewhere inside the work on its next task (a few transactions, each with a sync).
      ASSERT_TRUE(writer.wait_for_lines(std::uniform_int_distribution<int>(1, 8)(random)));
      writer.kill_within(5ms, random);
    }
    expect_sound(db);
  }
  EXPECT_NE(orvex_testing::sqlite3_run(db, "SELECT COUNT(*) FROM tasks WHERE host IS NOT NULL;\n"), "0\n");
}

TEST(CrashSafety, AMigrationKilledAtRandomMomentsIsFinishedByTheNextOpen) {
  orvex_testing::TempDir dir("rurodi-crash");
  // The old database with enough engine tasks that each backfill takes a while.
  const fs::path old = dir.path() / "old.sqlite";
  orvex_testing::sqlite3_run(
      old, read_text(kFixture) +
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
               "INSERT INTO tasks(id, template_id, template_version, system_prompt, context, prompt, tools_json, "
               "status, created_at, updated_at) SELECT printf('f%07d-0000-4000-8000-000000000000', i), 'bulk', 1, "
               "'s', 'c', 'Bulk task ' || i, '[]', CASE i % 3 WHEN 0 THEN 'completed' WHEN 1 THEN 'running' "
               "ELSE 'queued' END, '2024-02-01T00:00:00+00:00', '2024-02-01T00:00:00+00:00' FROM n;\n");
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  // After reporting migration k the helper is inside migration k + 1 (each commits with a sync, and
  // each backfill has hundreds of rows to write). Every run interrupts the journal backfill, whose
  // rows come in pairs, and four other steps among the last column addition and the backfills.
  std::mt19937 random(seed);
  std::vector<int> reported{13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
  std::shuffle(reported.begin(), reported.end(), random);
  reported.insert(reported.begin(), 23);
  for (int round = 0; round < kRounds; ++round) {
    const fs::path db = dir.path() / ("copy" + std::to_string(round) + ".sqlite");
    fs::copy_file(old, db);
    {
      Writer writer("migrate", db);
      const int steps = reported[static_cast<std::size_t>(round)];
      ASSERT_TRUE(writer.wait_for_lines(steps)) << steps;
      writer.kill_within(15ms, random);
    }
    expect_sound(db);
    EXPECT_EQ(orvex_testing::sqlite3_run(db, "SELECT COUNT(*) FROM task_notes WHERE kind='root_prompt';\n"), "504\n");
  }
}

}  // namespace
}  // namespace rurodi_task_store::store
