// A task agent for the run loop's crash test, which kills it with SIGKILL in the middle of a step.
// It runs one task ("t1") through `subagent::start` with the task database at
// <home>/tasks.sqlite and the task model at a scripted chat-completions server on 127.0.0.1. The
// model's first reply runs a script that answers at once; its second runs one that never
// answers. When the second run starts (the first step and its checkpoint are saved by then) it
// prints one line, then waits for ever.
//
//   orvex_task_loop_crasher <home>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/subagent_loop.h"
#include "desktop/shared/permissions/provenance.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/notify.h"
#include "desktop/chat-lanes/testing/fake_lanes_core.h"
#include "libs/testing/scripted_server.h"

namespace {

namespace lanes = orvex_chat_lanes::lanes;
namespace core = orvex_chat_lanes::core;
namespace provenance = orvex_desktop_permissions::provenance;
using orvex_json::Value;

orvex_engine::Task<void> starting(std::shared_ptr<core::LanesCore> env, std::shared_ptr<lanes::registry::Task> task) {
  lanes::subagent::start(std::move(env), std::move(task));
  co_return;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: orvex_task_loop_crasher <home>\n");
    return 2;
  }
  orvex_engine::Engine engine(2);
  const orvex_clock::SystemClock chat_clock;
  auto chat = orvex_testing::FakeChatCore::make(chat_clock, argv[1]);
  auto env = orvex_testing::FakeLanesCore::make(chat);
  // The task's waits and the provider's are timed on clocks that never move: nothing times out.
  auto task_clock = std::make_shared<orvex_clock::ManualClock>(chat_clock.now());
  orvex_clock::ManualClock provider_clock(chat_clock.now());
  orvex_testing::ScriptedServer server;
  lanes::registry::Registry registry(task_clock);
  env->set_registry(&registry);

  env->set_chat_completions_model(server.url("/v1"), provider_clock);
  orvex_engine::Notify never;  // never notified: the second run hangs on it
  env->set_run_code([&never](const core::CodeRun& run) -> orvex_engine::Task<orvex_testing::FakeLanesCore::Result> {
    if (run.job_id.starts_with("task-t1-r1-")) {
      co_return Value(orvex_json::Object{
          {"runId", Value(run.job_id)}, {"result", orvex_json::Object{{"title", "A"}}}, {"logs", orvex_json::Array{}}});
    }
    std::printf("running %s\n", run.job_id.c_str());
    std::fflush(stdout);
    for (;;) {
      auto notified = never.notified();
      co_await notified;
    }
  });

  server.reply(orvex_testing::chat_completions_reply("<run>return document.title</run>"));
  server.reply(orvex_testing::chat_completions_reply("<run>return document.body.innerText</run>"));
  auto task = registry.create("t1", "Collect the page titles.", 0, false,
                              provenance::Origin::host(provenance::Surface::Chat));
  orvex_engine::spawn(engine, starting(env, task)).get();
  for (;;) ::pause();
}
