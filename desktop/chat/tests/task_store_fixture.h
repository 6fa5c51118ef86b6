// A chat environment on a manual clock with a real task store on a file in a temp home, for the
// job and operation tests. The store stamps with the same manual clock, so every stamp is known.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/settings/store.h"
#include "libs/execution/rurodi-db/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/write.h"
#include "desktop/chat/testing/fake_chat_core.h"
#include "libs/testing/files.h"
#include "libs/testing/sqlite_cli.h"

namespace orvex_chat::testing {

// 2026-12-19T10:00:00.250+00:00
inline orvex_clock::WallTime start_instant() {
  using namespace std::chrono;
  return sys_days{year{2026} / 12 / 19} + hours(10) + milliseconds(250);
}

class TaskStoreTest : public ::testing::Test {
 protected:
  TaskStoreTest() : clock_(start_instant()), scoped_(clock_), core_(orvex_testing::FakeChatCore::make(clock_, home_.path())) {}

  // Opens the store (creating its tables), then runs SQL on the file with the sqlite3 shell.
  std::string plant(std::string_view sql) {
    EXPECT_TRUE(core_->tasks().has_value());
    return orvex_testing::sqlite3_run(core_->tasks_path(), sql);
  }

  void set_workspace(std::optional<std::string> workspace) {
    auto saved = core_->settings().update(
        [&](orvex_settings::settings::Settings& s) { s.active_workspace = std::move(workspace); });
    ASSERT_TRUE(saved.has_value());
  }

  orvex_testing::TempDir home_;
  orvex_clock::ManualClock clock_;
  rurodi_db::ScopedClock scoped_;
  std::shared_ptr<orvex_testing::FakeChatCore> core_;
};

inline std::string compact(const orvex_json::Value& v) { return orvex_json::to_string(v); }

}  // namespace orvex_chat::testing
