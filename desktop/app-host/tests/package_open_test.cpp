// `app.open` and `app.call` from package code in a real isolate: the package extension with the
// companion bodies and the package bootstrap, the calling instance's context in the op state, the
// fixture packages in a real apps folder, and companions whose request queue the test reads or
// answers.
#include "desktop/app-host/package_open.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/ctx.h"
#include "desktop/app-host/package_call.h"
#include "desktop/app-host/scripts.h"
#include "desktop/app-host/tests/package_isolate.h"
#include "desktop/apps/dev.h"
#include "desktop/apps/running.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/platform/v8/runtime.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/fixtures.h"

namespace orvex_app_host {
namespace {

namespace fs = std::filesystem;
using orvex_apps::running::RunningApp;
using orvex_json::Value;
using orvex_testing::FakeAppHostEnv;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::manifest::AppManifest;

orvex_desktop_model::Workspace workspace(std::string id) {
  orvex_desktop_model::Workspace ws;
  ws.id = std::move(id);
  return ws;
}

class PackageOpenTest : public ::testing::Test {
 protected:
  PackageOpenTest() {
    ::setenv("VAVOVEZ_ER_APPS_DIR", apps().c_str(), 1);
    EXPECT_TRUE(orvex_testing::packages::notes(apps()));
    EXPECT_TRUE(orvex_testing::packages::daemon(apps()));
    reset();
  }

  // A fresh environment and calling context: the caller "launcher" in "ws-1", approved to open
  // " notes ", "daemon", "ghost" and "post"; every workspace exists; every start succeeds; every
  // window opens as "w-" and its workspace.
  void reset() {
    env_ = FakeAppHostEnv::make();
    ctx_ = std::make_shared<AppCtx>();
    ctx_->manifest.id = "launcher";
    ctx_->manifest.permissions.app_open = {" notes ", "daemon", "ghost", "post"};
    ctx_->workspace = workspace("ws-1");
    ctx_->env = env_;
    env_->on_workspace = [](std::string_view id) -> std::expected<orvex_desktop_model::Workspace, ApiError> {
      return workspace(std::string(id));
    };
    env_->on_enriched_workspace = env_->on_workspace;
    env_->on_spawn = [this](AppManifest manifest, fs::path, std::optional<orvex_desktop_model::Workspace> ws,
                            std::string) -> orvex_engine::Task<FakeAppHostEnv::Spawned> {
      auto [sender, receiver] = orvex_apps::running::request_queue();
      auto pending = std::make_shared<orvex_apps::running::Pending>();
      auto app = std::make_shared<RunningApp>(std::move(manifest), std::move(ws), std::move(sender), pending,
                                              std::nullopt, callee_clock_);
      std::lock_guard lock(mu_);
      if (answer_) {
        answering_.emplace_back([this, receiver = std::move(receiver), pending, answer = answer_]() mutable {
          while (!stopping_) {
            std::optional<orvex_apps::running::AppRequest> request = receiver.recv_for(std::chrono::milliseconds(20));
            if (!request) continue;
            {
              std::lock_guard seen(mu_);
              answered_.push_back(request->kind + " " + request->name.value_or("") + " " +
                                  orvex_json::to_string(request->payload));
            }
            if (request->kind == "command") pending->complete(request->id, answer(*request));
          }
        });
      } else {
        companions_.push_back(std::move(receiver));
      }
      return ready(std::move(app));
    };
    env_->on_open_app_window_in = [](const AppManifest&, std::optional<std::string>, std::optional<std::string>,
                                     std::string ws) -> std::expected<std::string, ApiError> { return "w-" + ws; };
  }

  static orvex_engine::Task<FakeAppHostEnv::Spawned> ready(std::shared_ptr<RunningApp> app) { co_return app; }

  fs::path apps() const { return root_.path() / "apps"; }

  ~PackageOpenTest() override {
    stopping_ = true;
    for (std::thread& thread : answering_) thread.join();
  }

  // What `app.open(id)` in the calling package settles with: "ok " and the answer's JSON, or
  // "threw " and the error's code and message.
  std::string open(const std::string& id) { return settle("app.open(" + orvex_json::to_string(Value(id)) + ")"); }
  // The same for `app.call(id, command, args)`, `args_js` written as script.
  std::string call(const std::string& id, const std::string& command, const std::string& args_js) {
    return settle("app.call(" + orvex_json::to_string(Value(id)) + ", " + orvex_json::to_string(Value(command)) +
                  ", " + args_js + ")");
  }

  // What the promise `call_js` makes settles with.
  std::string settle(const std::string& call_js) {
    auto records = std::make_shared<std::vector<std::string>>();
    orvex_v8::Extension recorder{.name = "test_ext", .ops = {}, .scripts = {}};
    auto record = [records](orvex_v8::OpArgs& args) -> orvex_v8::OpResult {
      if (auto text = args.to_string(0)) records->push_back(std::move(*text));
      return orvex_v8::Value(orvex_v8::Undefined{});
    };
    recorder.ops.push_back(orvex_v8::Op::sync("test_record", std::move(record)));
    app_ext::Bodies bodies;
    package_open::add_to(bodies);
    package_call::add_to(bodies);
    orvex_v8::RuntimeOptions options;
    options.engine = &engine_;
    options.extensions.push_back(app_ext::ext(std::move(bodies)));
    options.extensions.push_back(std::move(recorder));
    auto runtime = orvex_v8::Runtime::create(std::move(options));
    if (!runtime) return "no runtime: " + runtime.error();
    (*runtime)->op_state().put(ctx_);
    const auto bootstrap = scripts::app_bootstrap_js();
    if (!bootstrap) return "no bootstrap: " + bootstrap.error().message;
    for (const auto& [name, script] :
         {std::pair<const char*, std::string>{"<prelude>", std::string(testing::kPrelude)}, {"<bootstrap>", *bootstrap},
          {"<package>", call_js +
                            ".then((v) => __ops.test_record('ok ' + JSON.stringify(v)),"
                            " (e) => __ops.test_record('threw ' + e.code + ' ' + e.message));"}}) {
      if (auto ran = (*runtime)->execute_script(name, script); !ran) {
        return std::string(name) + " failed: " + ran.error();
      }
    }
    if (auto looped = (*runtime)->run_event_loop(); !looped) return "loop failed: " + looped.error();
    if (records->size() != 1) return std::to_string(records->size()) + " records";
    return records->front();
  }

  // What the n-th companion started has been sent, as "kind payload".
  std::vector<std::string> sent_to(std::size_t n) {
    std::lock_guard lock(mu_);
    std::vector<std::string> seen;
    if (n >= companions_.size()) return seen;
    while (auto request = companions_[n].try_recv()) {
      seen.push_back(request->kind + " " + orvex_json::to_string(request->payload));
    }
    return seen;
  }

  orvex_testing::SavedEnv saved_{"VAVOVEZ_ER_APPS_DIR"};
  orvex_testing::TempDir root_;
  std::shared_ptr<FakeAppHostEnv> env_ = FakeAppHostEnv::make();
  std::shared_ptr<AppCtx> ctx_ = std::make_shared<AppCtx>();
  std::mutex mu_;
  std::vector<orvex_apps::running::RequestReceiver> companions_;
  // When set, each companion started answers its commands with it, on a thread of its own, and what
  // it was sent is kept in `answered_` as "kind name payload".
  std::function<orvex_apps::running::Reply(const orvex_apps::running::AppRequest&)> answer_;
  std::vector<std::string> answered_;
  std::vector<std::thread> answering_;
  std::atomic<bool> stopping_ = false;
  // The clock of every callee started: its 30 s reply wait runs on it.
  std::shared_ptr<orvex_clock::ManualClock> callee_clock_ = std::make_shared<orvex_clock::ManualClock>();
  orvex_engine::Engine engine_{2};
};

TEST_F(PackageOpenTest, ACompanionIsOpenedInTheCallersWorkspaceAndToldItWasOpenedByScript) {
  EXPECT_EQ(open("notes"), R"(ok {"windowId":"w-ws-1","appId":"notes","workspaceId":"ws-1"})");
  ASSERT_TRUE(env_->registry.get("notes@ws-1"));
  const std::vector<std::string> sent = sent_to(0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].starts_with(R"(open {"windowId":"w-ws-1",)")) << sent[0];
  EXPECT_NE(sent[0].find(R"("reason":"script","params":null)"), std::string::npos) << sent[0];
  const std::vector<std::string> calls = env_->calls_seen();
  EXPECT_EQ(calls, (std::vector<std::string>{"spawn notes notes@ws-1", "open_app_window_in notes ws-1",
                                             "deliver_pending notes"}));

  // Opened again: the running companion gets a second window, no second start.
  EXPECT_EQ(open("notes"), R"(ok {"windowId":"w-ws-1","appId":"notes","workspaceId":"ws-1"})");
  EXPECT_EQ(sent_to(0).size(), 1u);
  EXPECT_EQ(sent_to(1), std::vector<std::string>{});
}

TEST_F(PackageOpenTest, RefusalsNameWhatIsMissing) {
  struct Case {
    const char* name;
    std::string id;
    std::function<void()> arrange;
    std::string outcome;
    bool started;
  };
  const Case cases[] = {
      {"not approved", "mail", [] {},
       "threw denied Approve mail in this package's permissions.appOpen before opening it.", false},
      {"no workspace", "notes", [this] { ctx_->workspace.reset(); },
       "threw not_found Open this package in a workspace first.", false},
      {"not installed", "ghost", [] {}, "threw not_installed ghost is not installed", false},
      {"another id", "post",
       [this] {
         auto [sender, receiver] = orvex_apps::running::request_queue();
         AppManifest mail;
         mail.id = "mail";
         auto pending = std::make_shared<orvex_apps::running::Pending>();
         auto clock = std::make_shared<orvex_clock::ManualClock>();
         env_->registry.insert("post@ws-9", std::make_shared<RunningApp>(mail, std::nullopt, std::move(sender),
                                                                         pending, std::nullopt, clock));
       },
       "threw invalid_args Use the installed package's exact id.", false},
      {"workspace gone", "notes",
       [this] {
         env_->on_workspace = [](std::string_view id) -> std::expected<orvex_desktop_model::Workspace, ApiError> {
           return std::unexpected(ApiError("not_found", "gone " + std::string(id)));
         };
       },
       "threw not_found no workspace ws-1", false},
      {"no window", "daemon", [] {}, "threw invalid_args app daemon declares no ui, so it has no window", false},
      {"start refused", "notes", [this] { env_->on_spawn = nullptr; },
       "threw unavailable app notes cannot start in this test", false},
      {"window refused", "notes",
       [this] {
         env_->on_open_app_window_in = [](const AppManifest&, std::optional<std::string>, std::optional<std::string>,
                                          std::string) -> std::expected<std::string, ApiError> {
           return std::unexpected(ApiError("not_found", "no task t1"));
         };
       },
       "threw not_found no task t1", true},
  };
  for (const Case& c : cases) {
    reset();
    c.arrange();
    EXPECT_EQ(open(c.id), c.outcome) << c.name;
    // A window refused after the start leaves the companion running; nothing else starts one.
    EXPECT_EQ(static_cast<bool>(env_->registry.get("notes@ws-1")), c.started) << c.name;
    EXPECT_FALSE(env_->registry.get("daemon@ws-1")) << c.name;
  }
}

// A call reaches the callee as an ordinary command request, the callee started in the
// workspace the arguments name when it does not run, and its answer comes back whole.
TEST_F(PackageOpenTest, ACallStartsTheCalleeWhereTheArgumentsSayAndAnswersWhatItAnswered) {
  ctx_->manifest.permissions.apps = {" notes "};
  answer_ = [](const orvex_apps::running::AppRequest& request) -> orvex_apps::running::Reply {
    return Value(orvex_json::Object{{"echo", request.payload}, {"ctx", request.ctx.value_or(Value())}});
  };
  EXPECT_EQ(call("notes", "echo", R"({workspaceId: "ws-2", n: 1})"),
            R"(ok {"echo":{"workspaceId":"ws-2","n":1},"ctx":{"windowId":null,"hostId":null,"caller":"core"}})");
  EXPECT_TRUE(env_->registry.get("notes@ws-2"));
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(answered_, std::vector<std::string>{R"(command echo {"workspaceId":"ws-2","n":1})"});
  }
  // A second call finds the running callee; the arguments travel whole.
  EXPECT_EQ(call("notes", "echo", R"({workspaceId: "ws-2", list: [1, "two"]})"),
            R"(ok {"echo":{"workspaceId":"ws-2","list":[1,"two"]},"ctx":{"windowId":null,"hostId":null,"caller":"core"}})");
  EXPECT_EQ(answering_.size(), 1u);
}

TEST_F(PackageOpenTest, CallRefusalsComeBeforeAnythingStarts) {
  struct Case {
    const char* name;
    std::vector<std::string> approved;
    std::string id;
    std::string command;
    std::string args_js;
    std::string outcome;
  };
  const Case cases[] = {
      {"itself, though listed", {"launcher"}, "launcher", "echo", "{}",
       "threw invalid_args a package calls its own commands directly, not through app.call"},
      {"not listed", {"daemon"}, "notes", "echo", "{}",
       R"(threw denied this package may not use notes; its manifest needs "notes" in permissions.apps, approved)"},
      {"case counts", {"notes"}, "Notes", "echo", "{}",
       R"(threw denied this package may not use Notes; its manifest needs "Notes" in permissions.apps, approved)"},
      {"not installed", {"ghost"}, "ghost", "echo", "{}", "threw not_installed ghost is not installed"},
      {"empty tab", {"notes"}, "notes", "echo", R"({tabId: " "})",
       "threw invalid_args tabId must name an existing tab or window"},
      {"no such tab", {"notes"}, "notes", "echo", R"({tabId: "t-none"})",
       "threw invalid_args tabId must name an existing tab or window"},
  };
  for (const Case& c : cases) {
    reset();
    ctx_->manifest.permissions.apps = c.approved;
    EXPECT_EQ(call(c.id, c.command, c.args_js), c.outcome) << c.name;
    EXPECT_EQ(env_->calls_seen(), std::vector<std::string>{}) << c.name;
  }
}

// After the start the callee's manifest decides; what the callee throws keeps a code that passes,
// worded by the package error rule.
TEST_F(PackageOpenTest, TheCalleesManifestAndItsErrorsDecideTheRest) {
  ctx_->manifest.permissions.apps = {"notes"};
  answer_ = [](const orvex_apps::running::AppRequest&) -> orvex_apps::running::Reply {
    return std::unexpected(std::string("\x01not_found\x01no note n9"));
  };
  EXPECT_EQ(call("notes", "nope", "{}"),
            R"(threw not_found app notes declares no command "nope"; it has add, echo, list, seen, slow)");
  EXPECT_EQ(call("notes", "echo", "{}"), "threw not_found notes.echo: no note n9");
}

// A callee that never answers: the call waits 30 s on the callee's clock and no more, then fails as
// timed out with its busy mark given back and the failure in the callee's developer log.
TEST_F(PackageOpenTest, ACallesSilenceEndsTheCallAfterThirtySeconds) {
  ctx_->manifest.permissions.apps = {"notes"};
  orvex_apps::dev::ErrorLog errors;
  env_->error_log = &errors;
  std::thread mover([this] {
    ASSERT_TRUE(orvex_testing::eventually([&] { return callee_clock_->alarms() == 1; }));
    callee_clock_->advance(std::chrono::seconds(29));
    EXPECT_EQ(callee_clock_->alarms(), 1u);  // still waiting
    callee_clock_->advance(std::chrono::seconds(1));
  });
  EXPECT_EQ(call("notes", "echo", "{}"), "threw timeout app notes did not answer in time");
  mover.join();
  EXPECT_EQ(sent_to(0), std::vector<std::string>{"command {}"});
  const auto activity = env_->registry.activity("notes");
  ASSERT_TRUE(activity.has_value());
  EXPECT_EQ(activity->in_flight, 0u);
  const std::vector<orvex_apps::dev::AppError> logged = errors.recent("notes");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].phase, "command");
  EXPECT_EQ(logged[0].message, "timeout: app notes did not answer in time");
}

}  // namespace
}  // namespace orvex_app_host
