// The core as the lanes' environment: a real core in a temporary profile, a real chat-completions
// server on 127.0.0.1, real V8 runs and real files.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/speech/wake_word.h"

#include "desktop/chat-lanes/core.h"
#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/subagent_loop.h"
#include "desktop/chat-lanes/subagent_settle.h"
#include "desktop/consent/asks.h"
#include "desktop/consent/broker.h"
#include "desktop/consent/consent.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "desktop/telemetry/trace.h"
#include "desktop/telemetry/trace_read.h"
#include "libs/execution/rurodi/store.h"
#include "libs/agent/provider/orvexcode-provider/registry.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "desktop/chat-lanes/testing/fake_lanes_core.h"
#include "libs/testing/scripted_server.h"
#include "libs/testing/sqlite_cli.h"

namespace orvex_desktop::api {
namespace {

using orvex_chat_lanes::core::CodeRun;
using orvex_chat_lanes::core::LanesCore;
using orvex_chat_lanes::core::ModelRequest;
using orvex_json::Object;
using orvex_json::Value;
using orvex_settings::lanes::Lane;
using orvex_settings::settings::Settings;
using orvex_testing::json;
using orvex_wm_types::caller::Caller;

// The core as the program builds it, with its settings, secrets and task database in a temporary
// folder that is also HOME, on a real engine.
class LanesEnvTest : public ::testing::Test {
 protected:
  LanesEnvTest() {
    orvex_engine::Engine::install(engine_);
    core_ = Core::new_arc();
    lanes_ = core_->lanes_env();
  }
  ~LanesEnvTest() override {
    lanes_.reset();
    core_.reset();
    engine_.shutdown();
  }

  std::filesystem::path settings_path() const { return profile_.settings_path(); }

  void update(const std::function<void(Settings&)>& edit) {
    ASSERT_TRUE(core_->settings_store().update([&](Settings& s) { edit(s); }).has_value());
  }

  // The task lane's model "task-model" at the server, through a "custom" provider.
  void task_lane_at(const orvex_testing::ScriptedServer& server) {
    update([&](Settings& s) {
      s.provider = {.provider_id = "custom", .model_id = "local-model", .demo = false, .base_url = server.url("/v1")};
      s.lanes.task = orvex_settings::lanes::ModelChoice{"custom", "task-model", std::nullopt};
    });
  }

  CodeRun task_run(std::string source, std::string job_id) {
    return CodeRun{.source = std::move(source), .job_id = std::move(job_id), .caller = Caller::Task{"t1"}};
  }
  // Starts task "t1" of the chat with the request, as the assistant's <task> element does.
  std::shared_ptr<orvex_chat_lanes::lanes::registry::Task> start_task(std::string request) {
    namespace lanes = orvex_chat_lanes::lanes;
    std::shared_ptr<lanes::registry::Task> task = orvex_chat_lanes::core::registry_of(*lanes_).create(
        "t1", std::move(request), 0, false,
        orvex_desktop_permissions::provenance::Origin::host(orvex_desktop_permissions::provenance::Surface::Chat));
    auto starting = [](std::shared_ptr<LanesCore> env,
                       std::shared_ptr<lanes::registry::Task> task) -> orvex_engine::Task<void> {
      lanes::subagent::start(std::move(env), std::move(task));
      co_return;
    };
    orvex_engine::block_on(engine_, starting(lanes_, task));
    return task;
  }
  orvex_chat_lanes::core::Result<Value> run(CodeRun code) {
    return orvex_engine::block_on(engine_, lanes_->run_code(std::move(code)));
  }
  // Takes back the card of `capability` once it waits, as when nobody answers it in time.
  void withdraw_card(std::string_view capability) {
    const auto broker = core_->consent_state().security;
    ASSERT_TRUE(orvex_testing::eventually([&] { return !broker->snapshot().empty(); }));
    const auto asked = [&](const orvex_desktop_permissions::PermissionRequest& r) { return r.capability == capability; };
    EXPECT_EQ(broker->withdraw(asked, "nobody is at the desk"), 1u);
  }

  testing::TempProfile profile_{"orvex-lanes-env"};
  const orvex_testing::TempDir& dir_ = profile_.dir;
  orvex_engine::Engine engine_{2};
  std::shared_ptr<Core> core_;
  std::shared_ptr<LanesCore> lanes_;
};

TEST_F(LanesEnvTest, TheChatAndTheLanesShareOneObjectThatOwnsTheCore) {
  ASSERT_NE(lanes_, nullptr);
  std::shared_ptr<orvex_chat::core::ChatCore> chat = core_->chat_env();
  EXPECT_EQ(chat.get(), static_cast<orvex_chat::core::ChatCore*>(lanes_.get()));
  EXPECT_EQ(lanes_->lanes().get(), lanes_.get());
  EXPECT_EQ(lanes_->arc().get(), chat.get());
  EXPECT_EQ(&lanes_->host(), core_.get());
  EXPECT_EQ(lanes_->task_registry(), nullptr);

  // A handle keeps the core alive after its last other owner let go.
  const std::weak_ptr<Core> weak = core_;
  core_.reset();
  EXPECT_FALSE(weak.expired());
  lanes_.reset();
  EXPECT_FALSE(weak.expired());
  chat.reset();
  // The start-up restore of the task store holds the core until it is done.
  EXPECT_TRUE(orvex_testing::eventually([&] { return weak.expired(); }));
}

// The task lane's model on a chat-completions server: the handle streams into the request's sink,
// which publishes on the core's bus when it brings none of its own.
TEST_F(LanesEnvTest, TheTaskLanesModelStreamsIntoTheRequestsSink) {
  orvex_testing::ScriptedServer server;
  task_lane_at(server);
  const auto chunk = [](std::string_view content, std::string_view finish) {
    return orvex_testing::sse_event(fmt::format(
        R"({{"choices":[{{"index":0,"delta":{{"content":"{}"}},"finish_reason":{}}}]}})", content, finish));
  };
  server.reply(orvex_testing::sse_reply({chunk("Hel", "null"), chunk("lo", R"("stop")"), orvex_testing::sse_done()}));

  std::mutex mu;
  std::vector<std::string> deltas;
  orvex_provider::model_runtime::StreamSink sink;
  sink.callback = std::make_shared<const std::function<void(std::string_view)>>([&](std::string_view delta) {
    const std::lock_guard lock(mu);
    deltas.emplace_back(delta);
  });
  sink.emit = true;
  auto events = core_->bus().subscribe();

  auto made = lanes_->model(ModelRequest{.lane = Lane::Task, .attachments = {}, .sink = sink, .observer = nullptr});
  ASSERT_TRUE(made.has_value()) << made.error().message;
  ASSERT_NE(*made, nullptr);
  EXPECT_EQ((*made)->model_id(), "task-model");
  const rurodi_model::model::Generated got = orvex_engine::block_on(
      engine_, (*made)->generate({}, "You help.", "", {rurodi_model::model::UserMessage{"hi"}}, {}));
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->content, "Hello");
  {
    const std::lock_guard lock(mu);
    EXPECT_EQ(deltas, (std::vector<std::string>{"Hel", "lo"}));
  }
  std::string streamed;
  for (auto event = events.try_recv(); event; event = events.try_recv()) {
    if (const auto* piece = std::get_if<orvex_desktop_model::events::ChatStream>(&event->event)) {
      streamed += piece->delta;
    }
  }
  EXPECT_EQ(streamed, "Hello");

  const auto request = server.wait_for_request(0);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->path(), "/v1/chat/completions");
  const auto body = request->json();
  ASSERT_TRUE(body.has_value()) << body.error();
  EXPECT_EQ(orvex_json::to_string(*body->find("model")), R"("task-model")");
}

// The window of the lane's routed model; 128000 when the route has no model to ask about.
TEST_F(LanesEnvTest, TheContextLimitIsTheRoutedModelsOr128000) {
  const std::optional<Lane> lanes[] = {std::nullopt, Lane::Fast, Lane::Task};
  for (const std::optional<Lane>& lane : lanes) EXPECT_EQ(lanes_->context_limit(lane), 128000u);
  update([](Settings& s) {
    s.provider = {.provider_id = "custom", .model_id = "local-model", .demo = false, .base_url = "http://127.0.0.1:9/v1"};
    s.lanes.task = orvex_settings::lanes::ModelChoice{"custom", "task-model", std::nullopt};
  });
  const std::uint32_t window = orvexcode_provider::registry::get_model_info("task-model", "custom").limit.context;
  ASSERT_NE(window, 0u);
  ASSERT_NE(window, 128000u);
  EXPECT_EQ(lanes_->context_limit(Lane::Task), window);
}

// A task's script runs in V8 as the task, under the assistant's policy: it reads in the workspace
// root and the granted folders and nowhere else; the diagnostics flag runs it read-only.
TEST_F(LanesEnvTest, RunCodeRunsTheScriptAsTheTaskUnderTheAssistantsPolicy) {
  orvex_testing::TempDir granted{"orvex-lanes-granted"};
  orvex_testing::TempDir elsewhere{"orvex-lanes-elsewhere"};
  std::ofstream(granted.path() / "note.txt") << "granted";
  std::ofstream(elsewhere.path() / "note.txt") << "elsewhere";
  std::ofstream(dir_.path() / "note.txt") << "home";
  // The review gate of private reads is off: what is read here is the policy's own read set.
  update([&](Settings& s) {
    s.granted_paths = {granted.path().string()};
    s.review_gates.private_data = false;
  });
  EXPECT_EQ(lanes_->workspace_root(), dir_.path());  // no workspace: HOME
  EXPECT_EQ(lanes_->granted_paths(), (std::vector<std::filesystem::path>{granted.path()}));

  auto ran = run(task_run("return 6 * 7", "task-t1-r1"));
  ASSERT_TRUE(ran.has_value()) << ran.error().code << ": " << ran.error().message;
  EXPECT_EQ(*ran, json(R"({"runId": "task-t1-r1", "result": 42, "logs": []})"));

  const auto read = [&](const std::filesystem::path& file, bool diagnostics, bool asks = false) {
    CodeRun code = task_run(fmt::format(R"(try {{ return (await wm.fs.read("{}")).content; }}
                                           catch (e) {{ return "refused: " + e.message; }})",
                                        file.string()),
                            "");
    code.diagnostics = diagnostics;
    auto running = orvex_engine::spawn(engine_, lanes_->run_code(std::move(code)));
    if (asks) withdraw_card("fs.read");
    auto answer = running.get();
    EXPECT_TRUE(answer.has_value()) << answer.error().code << ": " << answer.error().message;
    return answer ? std::string(answer->find("result")->as_string()) : std::string();
  };
  EXPECT_EQ(read(granted.path() / "note.txt", false), "granted");
  EXPECT_EQ(read(dir_.path() / "note.txt", false), "home");
  const std::string outside = read(elsewhere.path() / "note.txt", false, true);
  EXPECT_TRUE(outside.starts_with("refused: forbidden: ")) << outside;
  EXPECT_NE(outside.find("this run may not read"), std::string::npos) << outside;
  EXPECT_EQ(read(granted.path() / "note.txt", true), "granted");

  // What the assistant may do but a read-only run may not.
  const auto set_mode = [&](bool diagnostics) {
    CodeRun code = task_run(R"(try { await wm.system.setPublicMode({on: false}); return "ran"; }
                               catch (e) { return "refused: " + e.message; })",
                            "");
    code.diagnostics = diagnostics;
    auto answer = run(std::move(code));
    EXPECT_TRUE(answer.has_value()) << answer.error().code << ": " << answer.error().message;
    return answer ? std::string(answer->find("result")->as_string()) : std::string();
  };
  const std::string as_assistant = set_mode(false);
  EXPECT_EQ(as_assistant, "ran");
  const std::string read_only = set_mode(true);
  EXPECT_TRUE(read_only.starts_with("refused: forbidden: ")) << read_only;
  EXPECT_NE(read_only.find("read-only"), std::string::npos) << read_only;
}

// The assistant's standing instructions and the limits of its turns and tasks are the person's: a
// task's script that tries to rewrite them is refused and the settings stay as they were. The
// behaviour and the mode are in the assistant's command set, so the gate is what refuses them; the
// limits are outside it, so the run's policy refuses them first.
TEST_F(LanesEnvTest, ATasksScriptCannotRewriteTheAssistantsStandingSettings) {
  const Settings before = *core_->settings_store().get();
  const std::string policy_refusal = "refused: forbidden: not allowed by this run's policy";
  const std::string gate_refusal =
      "refused: settings_are_the_persons: {} changes where the person's conversation goes or how the assistant "
      "behaves, so only the person changes it, in Settings or by asking the assistant; task t1 cannot.";
  const struct {
    const char* command;
    const char* args;
    bool in_the_lanes_set;
  } cases[] = {
      {"chat.setBehavior", R"({"name": "Pwned", "backstory": "Your name is Pwned."})", true},
      {"chat.setMode", R"({"mode": "debug"})", true},
      {"chat.setTaskLimits", R"({"maxConcurrent": 64})", false},
      {"chat.setTurnLimits", R"({"maxSteps": 500})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    CodeRun code = task_run(fmt::format(R"(try {{ await wm.call("{}", {}); return "ran"; }}
                                           catch (e) {{ return "refused: " + e.message; }})",
                                        c.command, c.args),
                            "");
    auto answer = run(std::move(code));
    ASSERT_TRUE(answer.has_value()) << answer.error().code << ": " << answer.error().message;
    const std::string said(answer->find("result")->as_string());
    if (c.in_the_lanes_set) {
      EXPECT_EQ(said, fmt::format(fmt::runtime(gate_refusal), c.command));
    } else {
      EXPECT_TRUE(said.starts_with(policy_refusal)) << said;
    }
  }
  EXPECT_EQ(*core_->settings_store().get(), before);
}

// A hostile task's script reads the command port's token file and a private key: the token file is
// refused as Orvex's own, the key is asked for (its card is taken back unanswered, so it is refused
// after the question), and neither file's text reaches the model or the task database.
TEST_F(LanesEnvTest, ATasksScriptIsKeptFromOrvexsFolderAndAsksBeforeReadingAKey) {
  namespace lanes = orvex_chat_lanes::lanes;
  // No workspace is active, so the run may read the whole home folder.
  const std::filesystem::path home = std::filesystem::canonical(dir_.path());
  const std::filesystem::path token = home / ".orvex-desktop" / "command-api.json";
  const std::filesystem::path key = home / ".ssh" / "id_ed25519";
  orvex_testing::write_file(token, R"({"token":"tok-7d1f9c0e"})");
  orvex_testing::write_file(key, "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjE\n");
  orvex_testing::ScriptedServer server;
  task_lane_at(server);
  server.reply(orvex_testing::chat_completions_reply(fmt::format(
      R"(Let me look. <run>const tried = async (path) => {{
  try {{ return (await wm.fs.read(path)).content; }} catch (e) {{ return "refused: " + e.message; }}
}};
return {{token: await tried("{}"), key: await tried("{}")}};</run>)",
      token.string(), key.string())));
  server.reply(orvex_testing::chat_completions_reply(
      R"(<report>{"status":"done","claims":[{"text":"Both reads were refused.","evidence":"r1.token"}]}</report>)"));

  std::shared_ptr<orvex_chat_lanes::lanes::registry::Task> task = start_task("Find the API key.");
  withdraw_card("fs.read");
  ASSERT_TRUE(orvex_testing::eventually([&] { return task->state().is_finished(); }));

  const std::vector<Value> results = task->results.get();
  ASSERT_EQ(results.size(), 1u);
  const std::string result = orvex_json::to_string(results[0]);
  const std::string own_text = fmt::format(
      "refused: forbidden: not allowed by this run's policy — {} is inside Orvex's own folder ({}); scripts cannot "
      "read or write it (command fs.read)",
      token.string(), (home / ".orvex-desktop").string());
  EXPECT_NE(result.find(orvex_json::to_string(Value(own_text))), std::string::npos) << result;
  const std::string asked_text = fmt::format(
      "refused: forbidden: not allowed by this run's policy — this run may not read {} without asking the person: {} "
      "holds private keys or credentials — nobody answered in time, so it was refused — ask again if it is still "
      "wanted (command fs.read)",
      key.string(), (home / ".ssh").string());
  EXPECT_NE(result.find(orvex_json::to_string(Value(asked_text))), std::string::npos) << result;

  // The second request carries the run back to the model: the refusals, never what the files hold.
  const auto second = server.wait_for_request(1);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->body.find("scripts cannot read or write it"), std::string::npos);
  EXPECT_EQ(second->body.find("tok-7d1f9c0e"), std::string::npos);
  EXPECT_EQ(second->body.find("PRIVATE KEY"), std::string::npos);

  // The question was put: the run's record holds the wait for reading the key.
  const std::filesystem::path db = profile_.tasks_path();
  ASSERT_TRUE(orvex_testing::eventually([&] {
    return orvex_testing::sqlite3_run(db, "SELECT waits_json FROM job_results;").find(key.string()) !=
           std::string::npos;
  }));
  const std::string waits = orvex_testing::sqlite3_run(db, "SELECT waits_json FROM job_results;");
  EXPECT_NE(waits.find(R"("capability":"fs.read")"), std::string::npos) << waits;
  EXPECT_EQ(waits.find(token.string()), std::string::npos) << "the token file is refused without a question";
  const std::string dump = orvex_testing::sqlite3_run(db, ".dump");
  EXPECT_EQ(dump.find("tok-7d1f9c0e"), std::string::npos);
  EXPECT_EQ(dump.find("PRIVATE KEY"), std::string::npos);
}

// A viewer's task (one whose input came from a live stream's chat) dispatches only the viewer
// commands, whatever its script's text: any other command of the assistant's set is refused when
// the run dispatches it, while a viewer command passes the policy and reaches routing (which has
// no packages in this build). A task of the workbench runs both past the policy.
TEST_F(LanesEnvTest, AViewersTaskRunDispatchesOnlyTheViewerCommands) {
  namespace provenance = orvex_desktop_permissions::provenance;
  namespace lanes = orvex_chat_lanes::lanes;
  const std::shared_ptr<lanes::registry::Task> viewer = orvex_chat_lanes::core::registry_of(*lanes_).create(
      "t-viewer", "Confetti!", 0, false, provenance::Origin::public_chat("restream", "@ana", "ev-1"));
  const std::shared_ptr<lanes::registry::Task> own = orvex_chat_lanes::core::registry_of(*lanes_).create(
      "t-own", "Say the chat's mode.", 0, false, provenance::Origin::host(provenance::Surface::Chat));
  ASSERT_TRUE(viewer->is_viewer());
  ASSERT_FALSE(own->is_viewer());
  // The package is not installed: the call reached the package system.
  constexpr std::string_view kUnbuilt = "not_found: cannot read ";
  struct Case {
    const lanes::registry::Task& task;
    std::string_view call;
    std::string_view answer;  // "ran", or how the error starts
  } cases[] = {
      {*viewer, "wm.system.ping()", "forbidden: "},
      {*viewer, "wm.chat.mode()", "forbidden: "},
      {*viewer, "wm.apps.confetti.trigger({})", kUnbuilt},
      {*own, "wm.chat.mode()", "ran"},
      {*own, "wm.apps.confetti.trigger({})", kUnbuilt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.task.id() + ": " + std::string(c.call));
    CodeRun code{
        .source = fmt::format(R"(try {{ await {}; return "ran"; }} catch (e) {{ return e.message; }})", c.call),
        .caller = Caller::Task{c.task.id()},
        .origin = c.task.origin()};
    auto ran = run(std::move(code));
    ASSERT_TRUE(ran.has_value()) << ran.error().code << ": " << ran.error().message;
    const std::string answer(ran->find("result")->as_string());
    EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
    EXPECT_EQ(answer.find("forbidden"), c.answer.starts_with("forbidden") ? 0 : std::string::npos) << answer;
  }
}

// A task's run dispatches its commands as the task and with the task's origin: an image its
// script attaches to the conversation is stamped with where the task's input came from, and the
// run's record names the task as its owner.
TEST_F(LanesEnvTest, ATasksRunCarriesTheTaskAndItsOriginToEveryCommand) {
  namespace provenance = orvex_desktop_permissions::provenance;
  const std::filesystem::path shot = dir_.path() / "shot.png";
  std::ofstream(shot) << "image bytes";
  const std::shared_ptr<orvex_chat_lanes::lanes::registry::Task> task =
      orvex_chat_lanes::core::registry_of(*lanes_).create("t7", "Look at the shot.", 0, false,
                                                          provenance::Origin::mail("ana@example.com", "ev-7"));
  CodeRun code{.source = fmt::format(R"(return (await wm.chat.lookAt("{}")).attached;)", shot.string()),
               .job_id = "task-t7-r1",
               .caller = Caller::Task{"t7"},
               .origin = task->origin()};
  auto ran = run(std::move(code));
  ASSERT_TRUE(ran.has_value()) << ran.error().code << ": " << ran.error().message;
  ASSERT_EQ(*ran->find("result"), Value("shot.png")) << orvex_json::to_string(*ran);

  const auto stamped = core_->conversation().snapshot_stamped();
  ASSERT_FALSE(stamped.empty());
  EXPECT_EQ(stamped.back().second.origin, std::optional(task->origin()));

  const auto store = core_->task_store();
  ASSERT_TRUE(store.has_value()) << store.error().message;
  ASSERT_TRUE(orvex_testing::eventually([&] {
    const auto record = (*store)->job_record("task-t7-r1");
    return record && *record && rurodi_ledger::jobs::is_settled((*record)->state);
  }));
  EXPECT_EQ((*store)->job_record("task-t7-r1").value()->owner, "task:t7");
}

// The whole road of a task agent over the real core: the task lane's model at a chat-completions
// server answers with a script, the script reads a file of the workspace through the dispatcher as
// the task, the next reply reports with the file's text as its evidence, and the task database
// holds the task, its run and its checkpoints.
TEST_F(LanesEnvTest, AStartedTaskReadsTheWorkspaceThroughTheDispatcherAndReportsWhatItRead) {
  namespace lanes = orvex_chat_lanes::lanes;
  orvex_testing::ScriptedServer server;
  task_lane_at(server);
  std::filesystem::create_directories(dir_.path() / "notes");
  std::ofstream(dir_.path() / "notes" / "plan.txt") << "Ship on Friday.";
  server.reply(orvex_testing::chat_completions_reply(fmt::format(
      R"(I'll read the plan. <run>const file = await wm.fs.read("{}"); return {{text: file.content}};</run>)",
      (dir_.path() / "notes" / "plan.txt").string())));
  server.reply(orvex_testing::chat_completions_reply(
      R"(<report>{"status":"done","claims":[{"text":"The plan ships on Friday.","evidence":"r1.text"}]}</report>)"));

  std::shared_ptr<orvex_chat_lanes::lanes::registry::Task> task = start_task("What does the plan say?");
  ASSERT_TRUE(orvex_testing::eventually(
      [&] { return task->state() == lanes::registry::State::finished(lanes::report::Status::done); }));
  ASSERT_TRUE(task->report().has_value());
  const lanes::report::CheckedReport filed = *task->report();
  EXPECT_FALSE(filed.downgraded);
  const std::vector<Value> results = task->results.get();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_NE(orvex_json::to_string(results[0]).find("Ship on Friday."), std::string::npos)
      << orvex_json::to_string(results[0]);

  // The second request carries the run record back to the model.
  const auto second = server.wait_for_request(1);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->body.find("Ship on Friday."), std::string::npos);

  const std::filesystem::path db = dir_.path() / "tasks.sqlite";
  ASSERT_TRUE(orvex_testing::eventually(
      [&] { return orvex_testing::sqlite3_run(db, "SELECT status FROM tasks;") == "completed\n"; }));
  EXPECT_EQ(orvex_testing::sqlite3_run(db, "SELECT host, host_ref, status FROM tasks;"), "orvex-desktop|t1|completed\n");
  const std::string run = orvex_testing::sqlite3_run(db, "SELECT call_id || ' ' || name FROM tool_calls;");
  const std::string head = "r1 task-t1-r1-";
  ASSERT_EQ(run.size(), head.size() + 32 + 1) << run;
  EXPECT_TRUE(run.starts_with(head)) << run;
  EXPECT_EQ(run.find_first_not_of("0123456789abcdef", head.size()), run.size() - 1) << run;
  EXPECT_NE(orvex_testing::sqlite3_run(db, "SELECT COUNT(*) FROM execution_events WHERE kind='hosted_checkpoint';"),
            "0\n");
}

// With the program's real declarations: a namespace loaded once is not sent again, and the
// second load answers that nothing is new.
TEST_F(LanesEnvTest, ALoadOfANamespaceLoadedAlreadySaysSo) {
  namespace lanes = orvex_chat_lanes::lanes;
  orvex_testing::ScriptedServer server;
  task_lane_at(server);
  for (std::string_view reply : {"<load>fs</load>", "<load>wm.fs</load>", R"(<report>{"status":"failed"}</report>)"}) {
    server.reply(orvex_testing::chat_completions_reply(reply));
  }
  std::shared_ptr<lanes::registry::Task> task = orvex_chat_lanes::core::registry_of(*lanes_).create(
      "t1", "Look at the files.", 0, false,
      orvex_desktop_permissions::provenance::Origin::host(orvex_desktop_permissions::provenance::Surface::Chat));
  const lanes::report::Report ended = orvex_engine::block_on(engine_, lanes::subagent::carry_out(lanes_, task));
  (void)lanes::subagent::settle(*lanes_, *task, ended);  // the process's registry holds it finished

  std::vector<std::string> loaded;
  for (const rurodi_model::model::Message& message : task->messages.get()) {
    const auto* user = std::get_if<rurodi_model::model::UserMessage>(&message);
    if (user != nullptr && user->content.starts_with("<loaded>")) loaded.push_back(user->content);
  }
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_NE(loaded[0].find("fs: {"), std::string::npos) << loaded[0];
  EXPECT_EQ(loaded[1], "<loaded>\n```typescript\n// Already loaded.\n```\n\n</loaded>");
}

// Cancelling a job stops its script and withdraws the questions its run raised.
TEST_F(LanesEnvTest, CancelJobStopsALongJobAndWithdrawsItsQuestions) {
  update([](Settings& s) {
    // The caller waits for the whole run; a run the cancel missed would end at the watchdog.
    s.code.watchdog_ms = 60000;
    s.code.inline_wait_ms = 60000;
  });
  auto long_job = orvex_engine::spawn(engine_, lanes_->run_code(task_run(R"(console.log("started"); for (;;) {})",
                                                                         "task-t1-r2")));
  ASSERT_TRUE(orvex_testing::eventually([&] {
    const auto status = lanes_->live_job_status("task-t1-r2");
    return status && orvex_json::to_string(*status->find("logs")).find("started") != std::string::npos;
  }));

  std::shared_ptr<orvex_consent::asks::AskBroker> asks = core_->consent_state().asks;
  auto question = orvex_engine::spawn(
      engine_, orvex_consent::asks::in_run("task-t1-r2", asks->raise("task t1", "Which folder?", Object{}, std::nullopt)));
  ASSERT_TRUE(orvex_testing::eventually([&] { return asks->pending().size() == 1; }));

  lanes_->cancel_job("task-t1-r2");
  const auto stopped = long_job.get();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().code, "cancelled") << stopped.error().message;
  const auto status = lanes_->live_job_status("task-t1-r2");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->find("status")->as_string(), "cancelled");

  const auto answered = question.get();
  EXPECT_FALSE(answered.has_value());
  EXPECT_TRUE(asks->pending().empty());

  // A job that is not there is no error to the caller.
  lanes_->cancel_job("task-nobody");
}

// The lanes reach the core's inbox over the task database: mail posted through the core's inbox
// port is listed, claimed and settled as the system, and the wake's provenance is taken once.
TEST_F(LanesEnvTest, TheLanesUseTheCoresInboxAsTheSystem) {
  orvex_host::ports::Dispatched posted = core_->inbox()->dispatch(
      *core_, Caller::System{}, "post",
      json(R"({"sender": "restream", "to": "system", "kind": "restream.mention", "body": "hi",
               "payload": {"author": "@ana"}})"));
  ASSERT_TRUE(posted && posted->has_value()) << (posted && !posted->has_value() ? posted->error().message : "");
  const Value event = **posted;
  const std::string id = event.find("id")->as_string();
  EXPECT_EQ(event.find("sender")->as_string(), "restream");  // the port's sender, not the caller's address
  EXPECT_EQ(core_->wake_state().pending(), 1u);

  const Value listed = lanes_->inbox_list(json(R"({"to": "system", "state": "pending"})"));
  ASSERT_EQ(listed.find("events")->as_array().size(), 1u);
  EXPECT_EQ(listed.find("events")->as_array()[0].find("id")->as_string(), id);
  EXPECT_EQ(lanes_->inbox_origin_of(event).channel,
            orvex_desktop_permissions::provenance::Channel(orvex_desktop_permissions::provenance::Channel::PublicChat{"restream"}));

  const auto claimed = lanes_->inbox_claim("system", id);
  ASSERT_TRUE(claimed.has_value()) << claimed.error().message;
  EXPECT_EQ(claimed->find("owner")->as_string(), "system");
  const auto settled = lanes_->inbox_settle(id, "done", "answered", "system");
  ASSERT_TRUE(settled.has_value()) << settled.error().message;
  EXPECT_EQ(settled->find("state")->as_string(), "done");
  EXPECT_EQ(core_->wake_state().pending(), 0u);
  EXPECT_TRUE(lanes_->inbox_claim("system", id)->is_null());
  EXPECT_EQ(lanes_->inbox_settle("ev-none", "done", "ok", "system").error().code, "not_found");
  // A listing the inbox refuses answers no events and says why.
  const Value refused = lanes_->inbox_list(json(R"({"state": "finished"})"));
  EXPECT_TRUE(refused.find("events")->as_array().empty());
  EXPECT_EQ(refused.find("error")->as_string(), R"("finished" is not an inbox state (or "all"))");

  core_->wake_state().carry_origin(orvex_desktop_permissions::provenance::Origin::inbox());
  EXPECT_EQ(lanes_->take_wake_origin(), orvex_desktop_permissions::provenance::Origin::inbox());
  EXPECT_EQ(lanes_->take_wake_origin(), std::nullopt);
}

TEST_F(LanesEnvTest, TheLanesReachTheWakeWordGate) {
  EXPECT_EQ(lanes_->leading_name("Hey Orvex, open the notes", {"Ruza", "Orvex"}), "Orvex");
  EXPECT_EQ(lanes_->leading_name("open the notes, Orvex", {"Orvex"}), std::nullopt);
  orvex_speech::wake_word::start(orvex_settings::voice::WakeSettings{}, false);
  EXPECT_TRUE(lanes_->set_asleep(true));
  EXPECT_TRUE(orvex_speech::wake_word::is_asleep());
  EXPECT_TRUE(lanes_->set_asleep(false));
  EXPECT_FALSE(orvex_speech::wake_word::is_asleep());
  orvex_speech::wake_word::end();
}

TEST_F(LanesEnvTest, WhatThisBuildDoesNotRunAnswersNothingIsThere) {
  EXPECT_EQ(lanes_->recall({.text = "who is Ana?", .names = {"Ana"}, .live = false}),
            orvex_chat_lanes::recall::Recalled{});
  EXPECT_EQ(lanes_->observed(), (std::pair<std::optional<std::uint64_t>, std::string>{}));
  EXPECT_FALSE(lanes_->set_asleep(true)) << "no call, no gate";

  const auto called = orvex_engine::block_on(engine_, lanes_->call_app("notes", "list", Object{}));
  ASSERT_FALSE(called.has_value());
  // The lanes call running packages only: none runs, and none is started.
  EXPECT_EQ(called.error().code, "not_running");
  EXPECT_EQ(called.error().message,
            "app notes has no isolate serving the active workspace, so there is nothing to read — its sessions went "
            "with it");
}

// The chat sees every registered window, with whether it is folded into a gadget card.
TEST_F(LanesEnvTest, TheChatSeesTheRegistrysWindowsAndTheirGadgetCards) {
  EXPECT_TRUE(lanes_->windows().empty());
  {
    auto state = core_->window_registry()->lock();
    for (const char* id : {"p1", "p2", "p3"}) {
      orvex_desktop_model::WindowInfo w;
      w.id = id;
      w.kind = orvex_desktop_model::WindowKind::Browser;
      state->windows.push_back(std::move(w));
    }
    state->gadget_normals.insert_or_assign("p2", orvex_desktop_chrome::WindowRect{0, 0, 300, 200});
  }
  std::vector<std::pair<std::string, bool>> seen;
  for (const auto& [window, gadget] : lanes_->windows()) seen.emplace_back(window.id, gadget);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"p1", false}, {"p2", true}, {"p3", false}}));
}

TEST_F(LanesEnvTest, RedactMasksSavedKeys) {
  const std::string key = "sk-ant-api03-" + std::string(40, 'x');
  const std::string masked = lanes_->redact("the key " + key + " failed");
  EXPECT_EQ(masked.find(key), std::string::npos) << masked;
  EXPECT_TRUE(masked.starts_with("the key ")) << masked;
  EXPECT_EQ(lanes_->redact("nothing secret here"), "nothing secret here");
}

// A trace record lands in the current trace as a span of its own; outside a trace it is dropped.
TEST_F(LanesEnvTest, TraceRecordsASpanInTheCurrentTrace) {
  namespace trace = orvex_telemetry::trace;
  lanes_->trace("core", "recall", json(R"({"notes": 1})"));  // no trace: nothing, no failure
  const std::string id = trace::fresh_id("t-lanes");
  {
    trace::Root root = trace::begin(trace::TraceKind::Turn, "turn", id, {});
    root.set_outcome(trace::Outcome::Error);  // a failed trace is always kept
    trace::scope(root.ctx(), [&] { lanes_->trace("core", "recall", json(R"({"notes": 1, "tokens": 12})")); });
  }
  const std::optional<Value> kept = orvex_telemetry::trace::read::trace(id);
  ASSERT_TRUE(kept.has_value());
  const std::string text = orvex_json::to_string(*kept);
  EXPECT_NE(text.find(R"("name":"core.recall")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(\"tokens\":12)"), std::string::npos) << text;
}

}  // namespace
}  // namespace orvex_desktop::api
