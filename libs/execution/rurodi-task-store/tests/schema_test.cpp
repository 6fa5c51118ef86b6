// The tasks schema as a fresh database gets it: the creation text and the migrations together,
// compared with the kept golden text, and stable across opens.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "libs/execution/rurodi-db/store.h"
#include "libs/execution/rurodi-task-store/schema.h"
#include "libs/testing/files.h"
#include "libs/testing/sqlite_cli.h"

namespace rurodi_task_store::store {
namespace {

namespace fs = std::filesystem;

const fs::path kGolden = fs::path(ORVEX_SOURCE_DIR) / "libs/execution/rurodi-task-store/tests/data/tasks.schema.sql";

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Opens the database at `file` the way the process does, then lets it go.
void open_once(const fs::path& file) {
  auto store = rurodi_db::Store::open_with(file.string(), {&schema::tasks()});
  ASSERT_TRUE(store.has_value()) << store.error().to_string();
}

TEST(TasksSchema, AFreshDatabaseHasTheGoldenSchemaAndNoRows) {
  orvex_testing::TempDir dir("rurodi-schema");
  const fs::path db = dir.path() / "tasks.sqlite";
  open_once(db);
  // The 22 tables with the columns the migrations add at the end of `tasks`, the nine indexes of
  // the creation text and `tasks_host_ref`.
  EXPECT_EQ(orvex_testing::sqlite3_run(db, ".schema\n"), read_text(kGolden));
  EXPECT_EQ(orvex_testing::sqlite3_run(db,
                                       "SELECT type, COUNT(*) FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                                       "GROUP BY type ORDER BY type;\n"),
            "index|10\ntable|22\n");
  const std::string dump = orvex_testing::sqlite3_run(db, ".dump\n");
  EXPECT_EQ(dump.find("INSERT INTO"), std::string::npos) << dump;
}

TEST(TasksSchema, ReopeningChangesNothing) {
  orvex_testing::TempDir dir("rurodi-schema");
  const fs::path db = dir.path() / "tasks.sqlite";
  open_once(db);
  const std::string fresh = orvex_testing::sqlite3_run(db, ".dump\n");
  open_once(db);
  EXPECT_EQ(orvex_testing::sqlite3_run(db, ".dump\n"), fresh);

  // With a task tree in it: the open after the rows arrive may fill in what they lack, and every
  // open after that leaves the file as it was.
  orvex_testing::sqlite3_run(
      db,
      "PRAGMA foreign_keys=ON;\n"
      "INSERT INTO tasks(id, parent_id, template_id, template_version, system_prompt, context, prompt, tools_json, "
      "status, created_at, updated_at) VALUES"
      "('6f1c8c8e-57a4-4d0e-9a55-0a3f4e0c2b11', NULL, 'general', 1, 'sys', 'ctx', ' tidy the desk ', '[]', 'running', "
      "'2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00'),"
      "('0b7d1f7e-9e0c-4c1b-8d8b-3b1f2a9c4d22', '6f1c8c8e-57a4-4d0e-9a55-0a3f4e0c2b11', 'general', 1, 'sys', 'ctx', "
      "'sort the pens', '[]', 'completed', '2026-01-01T00:00:01+00:00', '2026-01-01T00:00:01+00:00');\n");
  open_once(db);
  const std::string settled = orvex_testing::sqlite3_run(db, ".dump\n");
  open_once(db);
  EXPECT_EQ(orvex_testing::sqlite3_run(db, ".dump\n"), settled);
}

}  // namespace
}  // namespace rurodi_task_store::store
