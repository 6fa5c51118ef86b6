// The task commands through the real dispatcher of a real core: who may call which, as the
// dispatcher tells callers apart.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/task_commands.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace orvex_desktop::api {
namespace {

namespace registry = orvex_chat_lanes::lanes::registry;
namespace provenance = orvex_desktop_permissions::provenance;
using orvex_json::Value;
using orvex_testing::json;
using orvex_wm_types::caller::Caller;

class TaskCommandsTest : public ::testing::Test {
 protected:
  TaskCommandsTest() {
    orvex_engine::Engine::install(engine_);
    core_ = Core::new_arc();
  }
  ~TaskCommandsTest() override {
    core_.reset();
    engine_.shutdown();
  }

  DispatchResult run(Caller caller, std::string name, std::string_view args) {
    return orvex_engine::block_on(engine_, Core::dispatch_as(core_, std::move(caller), std::move(name), json(args)));
  }

  testing::TempProfile profile_{"orvex-task-commands"};
  const orvex_testing::TempDir& dir_ = profile_.dir;
  orvex_engine::Engine engine_{2};
  std::shared_ptr<Core> core_;
};

TEST_F(TaskCommandsTest, PackagesListTasksButOnlyThePersonStopsThem) {
  const std::shared_ptr<registry::Task> task = registry::registry().create(
      "t-dispatched", "Collect the titles.", 1, false, provenance::Origin::host(provenance::Surface::Chat));
  task->set_state(registry::State::running());
  const Caller package = Caller::Package{"notes"};

  const DispatchResult listed = run(package, "chat.tasks", "{}");
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  EXPECT_EQ(orvex_json::to_string(*listed), orvex_json::to_string(orvex_chat_lanes::lanes::tasks()));
  EXPECT_EQ(listed->find("running")->to_u64(), 1u);

  struct Refusal {
    Caller caller;
    std::string name;
    std::string_view args;
    std::string_view code;
    std::string message;
  };
  const Refusal refusals[] = {
      {package, "chat.cancelTask", R"({"id":"t-dispatched"})", "forbidden",
       "chat.cancelTask is the person's button in the task inspector"},
      {Caller::Task{"t1"}, "chat.steerTask", R"({"id":"t-dispatched","text":"Stop."})", "forbidden",
       "chat.steerTask is the person's, from the task's details; the assistant corrects a task with <task id>"},
      {package, "chat.openTask", R"({"id":"t-dispatched"})", "forbidden",
       "chat.openTask is what the person's click on a task does"},
      {Caller::Console{}, "chat.openTask", "{}", "invalid_args", "missing field `id`"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name + " " + std::string(r.args));
    const DispatchResult answer = run(r.caller, r.name, r.args);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().code, r.code);
    EXPECT_EQ(answer.error().message, r.message);
  }
  EXPECT_FALSE(task->cancel_requested());

  // The person's click opens the task's details window, titled with the task's title when it has
  // one, and brings the same window forward the next time.
  task->set_title("Titles");
  const DispatchResult opened = run(Caller::Console{}, "chat.openTask", R"({"id":"t-dispatched"})");
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  EXPECT_EQ(*opened->find("reused"), orvex_json::Value(false));
  const DispatchResult again = run(Caller::Console{}, "chat.openTask", R"({"id":"t-dispatched"})");
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(*again->find("reused"), orvex_json::Value(true));
  EXPECT_EQ(*again->find("id"), *opened->find("id"));

  const DispatchResult limit = run(package, "chat.setTaskLimits", R"({"maxConcurrent":2})");
  ASSERT_FALSE(limit.has_value());
  EXPECT_EQ(limit.error().code, "settings_are_the_persons");
  EXPECT_EQ(limit.error().message,
            "chat.setTaskLimits changes where the person's conversation goes or how the assistant behaves, so only "
            "the person changes it, in Settings or by asking the assistant; the package notes cannot.");
  EXPECT_EQ(core_->settings_store().get()->tasks.max_concurrent(), 8u);

  const DispatchResult cancelled = run(Caller::Console{}, "chat.cancelTask", R"({"id":"t-dispatched"})");
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().message;
  EXPECT_EQ(orvex_json::to_string(*cancelled), R"({"cancelled":true})");
  EXPECT_TRUE(task->cancel_requested());
}

}  // namespace
}  // namespace orvex_desktop::api
