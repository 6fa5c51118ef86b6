// A task database with the ledger schema in a temp folder of the test's own, on a clock that moves
// only when told to, with the sqlite3 shell to prepare and inspect rows.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "libs/execution/rurodi-db/store.h"
#include "libs/execution/rurodi-ledger/schema.h"
#include "libs/platform/clock/clock.h"
#include "libs/testing/files.h"
#include "libs/testing/sqlite_cli.h"

namespace rurodi_ledger::testing {

inline const orvex_clock::WallTime kStart{std::chrono::sys_days{std::chrono::year{2025} / 1 / 1}};

class LedgerTest : public ::testing::Test {
 protected:
  LedgerTest() { store_.emplace(open()); }

  rurodi_db::Store open() const {
    auto opened = rurodi_db::Store::open_with(db_.string(), {&schema::ledger()});
    if (!opened) throw std::runtime_error(opened.error().to_string());
    return std::move(*opened);
  }

  // The stamp `after` past the start, as rurodi_db::now writes it.
  static std::string stamp(std::chrono::milliseconds after = {}) { return stamp_at(kStart, after); }
  static std::string stamp_at(orvex_clock::WallTime base, std::chrono::milliseconds after) {
    return orvex_clock::utc_fraction_text(base + after, "+00:00");
  }

  // What the sqlite3 shell prints for the SQL ("a|b" per row, NULL as nothing).
  std::string query(std::string_view sql) const { return orvex_testing::sqlite3_run(db_, std::string(sql) + "\n"); }

  orvex_clock::ManualClock clock_{kStart};
  rurodi_db::ScopedClock scoped_clock_{clock_};
  orvex_testing::TempDir dir_{"rurodi-ledger"};
  std::filesystem::path db_ = dir_.path() / "tasks.sqlite";
  std::optional<rurodi_db::Store> store_;
};

}  // namespace rurodi_ledger::testing
