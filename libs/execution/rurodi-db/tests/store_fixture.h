// A task database of the tests' own: one small schema in a temp folder, on a clock that moves
// only when told to.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "libs/execution/rurodi-db/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/testing/files.h"

namespace rurodi_db::testing {

inline const schema::StaticSchema kItems{
    "items", "CREATE TABLE IF NOT EXISTS items (id INTEGER PRIMARY KEY, name TEXT NOT NULL);", {}};

class TaskDbTest : public ::testing::Test {
 protected:
  // Opens the store on `path` (by default tasks.sqlite in the temp folder) with the items schema.
  Store open(pool::Settings settings = {}) {
    if (!settings.clock) settings.clock = clock;
    auto store = Store::open_with(path.string(), {&kItems}, std::move(settings));
    if (!store) ADD_FAILURE() << store.error().message;
    return std::move(store.value());
  }

  static std::int64_t count_items(orvex_sqlite::Connection& conn) {
    return conn.row_cached("SELECT count(*) FROM items", [](const orvex_sqlite::Statement& row) {
                 return row.get<std::int64_t>(0);
               }).value();
  }

  orvex_testing::TempDir dir;
  std::filesystem::path path = dir.path() / "tasks.sqlite";
  std::shared_ptr<orvex_clock::ManualClock> clock = std::make_shared<orvex_clock::ManualClock>();
};

}  // namespace rurodi_db::testing
