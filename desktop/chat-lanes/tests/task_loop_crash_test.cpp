// A task agent killed with SIGKILL in the middle of a step: the next start brings it back from its
// last saved step, settled blocked with the question whether to carry on.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/report.h"
#include "desktop/chat-lanes/task_repository.h"
#include "libs/platform/clock/clock.h"
#include "libs/testing/captured_log.h"
#include "desktop/chat/testing/fake_chat_core.h"
#include "desktop/chat-lanes/testing/fake_lanes_core.h"
#include "libs/testing/files.h"
#include "libs/testing/reporting_child.h"
#include "libs/testing/sqlite_cli.h"

namespace {

namespace lanes = orvex_chat_lanes::lanes;
namespace registry = lanes::registry;
namespace report = lanes::report;

constexpr std::string_view kRow = "SELECT host_ref, status FROM tasks WHERE host='orvex-desktop';\n";

TEST(TaskLoopCrash, ATaskKilledMidStepRestoresBlockedFromItsSavedStep) {
  orvex_testing::TempDir home("task-loop-crash");
  {
    orvex_testing::ReportingChild crasher(ORVEX_TASK_LOOP_CRASHER, {home.path().string()});
    // The line comes when the second run starts: the first step is saved, the second is not.
    ASSERT_TRUE(crasher.wait_for_lines(1));
    crasher.kill_now();
  }
  const orvex_clock::SystemClock system;
  auto env = orvex_testing::FakeLanesCore::make(orvex_testing::FakeChatCore::make(system, home.path()));
  const std::filesystem::path db = env->fake_chat().tasks_path();
  EXPECT_EQ(orvex_testing::sqlite3_run(db, "PRAGMA integrity_check;\n"), "ok\n");
  EXPECT_EQ(orvex_testing::sqlite3_run(db, kRow), "t1|running\n");

  registry::Registry restored(std::make_shared<orvex_clock::SystemClock>());
  lanes::task_repository::Restorer(restored, system.now()).ensure(*env);
  ASSERT_EQ(restored.all().size(), 1u);
  const std::shared_ptr<registry::Task> task = restored.get("t1");
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->state(), registry::State::finished(report::Status::blocked));
  const std::optional<report::CheckedReport> filed = task->report();
  ASSERT_TRUE(filed.has_value());
  EXPECT_EQ(filed->status, report::Status::blocked);
  EXPECT_EQ(filed->question,
            "The app restarted while this task was running (after 1 step(s)). Carry on from where it stopped?");
  // What was saved of the first step is there, its run with its job id and result; of the
  // second, nothing.
  const std::vector<registry::Step> steps = task->steps();
  ASSERT_EQ(steps.size(), 1u);
  ASSERT_TRUE(steps[0].run.has_value());
  EXPECT_EQ(steps[0].run->label, "r1");
  EXPECT_EQ(steps[0].run->source, "return document.title");
  ASSERT_TRUE(steps[0].run->run_id.has_value());
  EXPECT_TRUE(steps[0].run->run_id->starts_with("task-t1-r1-")) << *steps[0].run->run_id;
  EXPECT_EQ(task->results.get().size(), 1u);

  EXPECT_EQ(orvex_testing::sqlite3_run(db, kRow), "t1|blocked\n");
  EXPECT_EQ(orvex_testing::sqlite3_run(db, "PRAGMA integrity_check;\n"), "ok\n");
  orvex_testing::captured_log().take();
}

}  // namespace
