// Package pages talking to their running package, and the workbench's pages acting on packages,
// as the pages send it: through the real IPC guard to a real core in a temporary profile, with a
// real package isolate behind a real package window, and the fake native views acting as the
// calling page.
#include "desktop/shell/core/ui_messages.h"

#include <gtest/gtest.h>

#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/apps/lifecycle.h"
#include "desktop/apps/lookup.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/page_invoke.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "desktop/shell/core/window_ipc.h"
#include "desktop/shell/ipc/guard.h"
#include "desktop/workspaces/creation.h"
#include "desktop/workspaces/switching.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"
#include "desktop/native-views/testing/fake_native_views.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/fixtures.h"
#include "desktop/apps/testing/packages/package.h"

namespace orvex_desktop {
namespace {

namespace ws = orvex_workspaces::workspaces;
using orvex_json::Value;
using Reply = std::expected<std::string, std::string>;

Reply failed(std::string text) { return std::unexpected(std::move(text)); }

// "pad": a per-workspace package with a window, the commands `echo` ({ n: number }, answers its
// arguments and context), `add` ({ text: string }) and `seen`, their arguments checked, and the
// input "say"; it records every command, open, message and input it is handed in
// `globalThis.seen`.
constexpr const char* kPadScript = R"(globalThis.seen = [];
const record = (kind, value) => { globalThis.seen.push({ kind, value }); };
app.define({
  commands: {
    seen: () => globalThis.seen,
    echo: (args, ctx) => { record("echo", args); return { args, ctx }; },
    add: (args) => { record("add", args); return { id: "n1" }; },
  },
  onOpen: (payload) => record("open", payload.windowId),
  onMessage: (message) => record("message", message),
  onInput: (input) => record("input", input),
  onStop: () => {},
});
)";

class UiMessagesTest : public ::testing::Test {
 protected:
  UiMessagesTest() {
    ::setenv("VAVOVEZ_ER_APPS_DIR", apps_dir().c_str(), 1);
    auto pad = orvex_testing::packages::write(apps_dir(), "pad", kPadScript, orvex_testing::packages::members_of(R"({
      "ui": "ui/index.html",
      "commands": {"seen": {}, "echo": {"args": {"n": "number"}}, "add": {"args": {"text": "string"}}},
      "inputs": {"say": {"help": "Something to say"}},
      "strictArgs": true
    })"));
    EXPECT_TRUE(pad) << pad.error().message;
    if (pad) orvex_testing::write_file(pad->folder / "ui" / "index.html", "<!doctype html><title>pad</title>");
    EXPECT_TRUE(orvex_testing::packages::clock(apps_dir()));
    orvex_testing::captured_log().take();
    orvex_engine::Engine::install(engine_);
    core_ = api::Core::new_arc();
    guard_ = std::make_shared<ipc_guard::Guard>(core_->trace_log(), window_ipc::ready_hooks(core_));
    registered_ = window_ipc::register_bodies(*guard_, core_);
    views_->set_invoke_handler(ipc_guard::Guard::handler(guard_));
    auto made = ws::create(*core_, "one", folder_.path().string(), std::nullopt, std::nullopt);
    EXPECT_TRUE(made) << (made ? "" : made.error().message);
    if (made) {
      workspace_ = made->id;
      EXPECT_TRUE(ws::switch_to(*core_, workspace_));
    }
  }
  ~UiMessagesTest() override {
    views_->set_invoke_handler({});
    core_->app_registry().stop_all();
    guard_.reset();
    core_.reset();
    engine_.shutdown();
  }

  std::filesystem::path apps_dir() const { return profile_.dir.path() / "apps"; }
  orvex_apps::env::AppsEnv& env() { return core_->apps_env(); }
  template <class T>
  T run(orvex_engine::Task<T> task) {
    return orvex_engine::block_on(engine_, std::move(task));
  }

  // The package started in the workspace with a window of its own, whose content page the fake
  // views hold: the window's id.
  std::string open_window(const std::string& id) {
    auto started = run(orvex_apps::start_in(env(), id, workspace_));
    EXPECT_TRUE(started) << started.error().message;
    auto manifest = orvex_apps::load_installed(id);
    EXPECT_TRUE(manifest) << manifest.error().message;
    if (!manifest) return {};
    auto window = env().open_app_window_in(*manifest, std::nullopt, std::nullopt, workspace_);
    EXPECT_TRUE(window) << window.error().message;
    if (!window) return {};
    orvex_native_views::ViewSpec spec;
    spec.label = "wm-content-" + *window;
    EXPECT_TRUE(views_->add_child(spec).has_value());
    return *window;
  }
  void attach_views() {
    core_->set_app(std::make_shared<orvex_testing::RecordingApp>());
    core_->set_native_views(views_);
  }

  Reply call(std::string label, std::string command, std::string args_json) {
    return api::testing::invoke_as_page(*views_, std::move(label), std::move(command), std::move(args_json));
  }
  // The page of `window` sends one message of its package "pad".
  Reply message(const std::string& window, std::string_view fields) {
    return call("wm-content-" + window, "app_ui_message",
                R"({"appId": "pad", "windowId": ")" + window + "\", " + std::string(fields) + "}");
  }

  // What the package recorded, as JSON text.
  std::string seen() {
    auto got = run(core_->call_command_at("pad", "seen", Value(orvex_json::Object{}), workspace_));
    return got ? orvex_json::to_string(*got) : "error: " + got.error().message;
  }
  bool package_saw(const std::string& text) {
    return orvex_testing::eventually([&] { return seen().find(text) != std::string::npos; });
  }
  std::vector<std::string> privacy_scripts_to(const std::string& window) {
    std::vector<std::string> out;
    for (const auto& evaluation : views_->evaluations()) {
      if (evaluation.label == "wm-content-" + window && evaluation.script.starts_with("window.__wmPublicMode")) {
        out.push_back(evaluation.script);
      }
    }
    return out;
  }
  std::vector<Value> traces(std::string_view event) {
    std::vector<Value> out;
    for (Value& entry : core_->trace_log().recent(orvex_diagnostics::trace::TraceLog::kCapacity)) {
      const std::string* name = entry.string_at("event");
      if (name != nullptr && *name == event) out.push_back(*entry.find("detail"));
    }
    return out;
  }

  api::testing::TempProfile profile_{"orvex-ui-messages"};
  orvex_testing::SavedEnv saved_env_{"VAVOVEZ_ER_APPS_DIR"};
  orvex_testing::TempDir folder_;
  orvex_engine::Engine engine_{2};
  std::shared_ptr<api::Core> core_;
  std::shared_ptr<ipc_guard::Guard> guard_;
  std::expected<void, std::string> registered_;
  std::shared_ptr<orvex_testing::FakeNativeViews> views_ = std::make_shared<orvex_testing::FakeNativeViews>();
  std::string workspace_;
};

// Who calls is the web view's to say: a page naming another window, another package, or a page
// that is no window's content page is refused with the reason, logged, and nothing reaches the
// package (although it runs, and whatever the message would have been).
TEST_F(UiMessagesTest, ACallerIsKnownByItsWebViewAndAClaimOnlyComparedWithIt) {
  ASSERT_TRUE(registered_.has_value()) << registered_.error();
  const std::string pad = open_window("pad");
  const std::string clock = open_window("clock");
  ASSERT_FALSE(pad.empty());
  ASSERT_FALSE(clock.empty());
  const std::string call_echo = R"("kind": "call", "name": "echo", "payload": {"n": 1})";
  struct Case {
    std::string label;
    std::string args;
    std::string why;
  };
  const Case cases[] = {
      {"wm-content-" + pad, R"({"appId": "pad", "windowId": ")" + clock + "\", " + call_echo + "}",
       "page claimed window \"" + clock + "\" but its webview belongs to \"" + pad + "\""},
      {"wm-content-" + pad, R"({"appId": "clock", "windowId": ")" + pad + "\", " + call_echo + "}",
       "page in window \"" + pad + "\" claimed app \"clock\" but the window shows \"pad\""},
      // The clock's page may not reach pad's instance by naming pad: the window decides.
      {"wm-content-" + clock, R"({"appId": "pad", )" + call_echo + "}",
       "page in window \"" + clock + "\" claimed app \"pad\" but the window shows \"clock\""},
      {"host-ui", R"({"appId": "pad", "windowId": ")" + pad + "\", " + call_echo + "}",
       R"(webview "host-ui" is not a window's content page)"},
      {"wm-frame-" + pad, R"({"appId": "pad", "windowId": ")" + pad + "\", " + call_echo + "}",
       "webview \"wm-frame-" + pad + "\" is not a window's content page"},
      {"wm-content-w404", R"({"kind": "post", "payload": {"type": "__ui_ready"}})", R"(window "w404" shows no app)"},
      // Refused before the message itself is looked at.
      {"wm-content-" + pad, R"({"appId": "clock"})",
       "page in window \"" + pad + "\" claimed app \"clock\" but the window shows \"pad\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + " " + c.args);
    EXPECT_EQ(call(c.label, "app_ui_message", c.args), failed("forbidden: " + c.why));
    EXPECT_EQ(api::testing::warnings_of(kUiMessageLogTarget),
              std::vector<std::string>{"app_ui_message refused: " + c.why});
  }
  EXPECT_EQ(seen(), "[]");

  // Without claims the window alone decides, and the message reaches the window's own package.
  EXPECT_EQ(call("wm-content-" + pad, "app_ui_message", R"({"kind": "call", "name": "add", "payload": {"text": "a"}})"),
            Reply(R"({"id":"n1"})"));
  EXPECT_EQ(seen(), R"([{"kind":"add","value":{"text":"a"}}])");
}

// The instance is looked for before the kind: to a window whose package has stopped, every
// message (an unknown kind too) is told that the package is not running.
TEST_F(UiMessagesTest, AStoppedPackageIsNotRunningWhateverTheKind) {
  ASSERT_TRUE(registered_.has_value()) << registered_.error();
  const std::string pad = open_window("pad");
  ASSERT_FALSE(pad.empty());
  EXPECT_EQ(message(pad, R"("kind": "dance")"), failed(R"(invalid_args: unknown ui message kind "dance")"));
  EXPECT_EQ(message(pad, R"("kind": "Call", "name": "echo")"),
            failed(R"(invalid_args: unknown ui message kind "Call")"));

  // The instances go; the window stays.
  core_->app_registry().stop_all();
  for (const char* fields : {R"("kind": "dance")", R"("kind": "call", "name": "echo", "payload": {})",
                             R"("kind": "post", "payload": null)", R"("kind": "reveal", "payload": null)",
                             R"("kind": "send", "name": "say", "payload": "hi")"}) {
    SCOPED_TRACE(fields);
    EXPECT_EQ(message(pad, fields), failed("not_found: app pad is not running"));
  }
}

// A call runs a declared command of the package with the caller "ui" and the calling window as
// its window; a command the manifest does not declare, or arguments that do not fit, never reach
// the package.
TEST_F(UiMessagesTest, ACallRunsADeclaredCommandAsTheUiOfItsWindow) {
  ASSERT_TRUE(registered_.has_value()) << registered_.error();
  const std::string pad = open_window("pad");
  ASSERT_FALSE(pad.empty());
  EXPECT_EQ(message(pad, R"("kind": "call", "name": "echo", "payload": {"n": 1})"),
            Reply(R"({"args":{"n":1},"ctx":{"windowId":")" + pad + R"(","hostId":")" + pad + R"(","caller":"ui"}})"));

  struct Case {
    const char* fields;
    const char* error;
  };
  const Case refused[] = {
      {R"("kind": "call", "payload": {})", "invalid_args: missing command"},
      {R"("kind": "call", "name": "wipe", "payload": {})",
       R"(not_found: app pad declares no command "wipe"; it has add, echo, seen)"},
      {R"("kind": "call", "name": "add", "payload": {"text": 5})", nullptr},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.fields);
    const Reply reply = message(pad, c.fields);
    ASSERT_FALSE(reply) << *reply;
    if (c.error != nullptr) {
      EXPECT_EQ(reply.error(), c.error);
    } else {
      EXPECT_TRUE(reply.error().starts_with("invalid_args: ")) << reply.error();
    }
  }
  EXPECT_EQ(seen(), R"([{"kind":"echo","value":{"n":1}}])");
}

// A post is handed to the package's message handler with the calling window; the page bridge's
// "__ui_ready" (exactly that text) first has the window sent the public-mode state.
TEST_F(UiMessagesTest, APostReachesTheMessageHandlerAndUiReadyBringsThePublicModeFirst) {
  ASSERT_TRUE(registered_.has_value()) << registered_.error();
  const std::string pad = open_window("pad");
  ASSERT_FALSE(pad.empty());
  attach_views();

  EXPECT_EQ(message(pad, R"("kind": "post", "payload": {"type": "__ui_ready "})"), Reply(R"({"ok":true})"));
  EXPECT_TRUE(package_saw(R"({"payload":{"type":"__ui_ready "},"windowId":")" + pad + "\"}"));
  EXPECT_TRUE(privacy_scripts_to(pad).empty());

  EXPECT_EQ(message(pad, R"("kind": "post", "payload": {"type": "__ui_ready"})"), Reply(R"({"ok":true})"));
  EXPECT_TRUE(orvex_testing::eventually([&] { return privacy_scripts_to(pad).size() == 1; }));
  const std::vector<std::string> scripts = privacy_scripts_to(pad);
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find(R"(\"on\":false)"), std::string::npos) << scripts[0];
  EXPECT_TRUE(package_saw(R"({"payload":{"type":"__ui_ready"},"windowId":")" + pad + "\"}"));

  // A post without a payload carries null.
  EXPECT_EQ(message(pad, R"("kind": "post")"), Reply(R"({"ok":true})"));
  EXPECT_TRUE(package_saw(R"({"payload":null,"windowId":")" + pad + "\"}"));
  EXPECT_EQ(privacy_scripts_to(pad).size(), 1u);
}

// A send delivers text to a declared input: anything but a JSON string is the empty text, and its
// trace counts the bytes delivered.
TEST_F(UiMessagesTest, ASendDeliversTextToADeclaredInput) {
  ASSERT_TRUE(registered_.has_value()) << registered_.error();
  const std::string pad = open_window("pad");
  ASSERT_FALSE(pad.empty());
  struct Case {
    const char* payload;
    const char* text;
    std::uint64_t bytes;
  };
  const Case cases[] = {{R"("héllo")", "héllo", 6}, {"42", "", 0}, {R"({"text": "x"})", "", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(message(pad, std::string(R"("kind": "send", "name": "say", "payload": )") + c.payload),
              Reply(R"({"sent":true})"));
    const std::vector<Value> traced = traces("input.received");
    ASSERT_FALSE(traced.empty());
    EXPECT_EQ(orvex_json::to_string(traced.front()),
              R"({"app":"pad","input":"say","windowId":")" + pad + R"(","bytes":)" + std::to_string(c.bytes) + "}");
  }
  EXPECT_TRUE(package_saw(R"({"name":"say","text":"héllo","windowId":")" + pad + R"(","hostId":")" + pad + "\"}"));
  EXPECT_TRUE(package_saw(R"({"name":"say","text":"","windowId":")" + pad + "\""));

  EXPECT_EQ(message(pad, R"("kind": "send", "payload": "hi")"), failed("invalid_args: missing input"));
  EXPECT_EQ(message(pad, R"("kind": "send", "name": "shout", "payload": "hi")"),
            failed(R"(not_found: app pad declares no input "shout" (has: say))"));
}

// A reveal while public mode is off answers so and announces nothing; while it is on, the reveal
// time is answered and announced for the package.
TEST_F(UiMessagesTest, ARevealAnswersThePublicModeAndIsAnnouncedOnlyWhileItIsOn) {
  ASSERT_TRUE(registered_.has_value()) << registered_.error();
  const std::string pad = open_window("pad");
  ASSERT_FALSE(pad.empty());
  auto events = core_->bus().subscribe();
  const auto revealed = [&events] {
    std::vector<std::string> out;
    while (auto event = events.try_recv()) {
      if (event->name() == "privacy.revealed") out.push_back(event->to_json());
    }
    return out;
  };

  EXPECT_EQ(message(pad, R"("kind": "reveal", "payload": null)"), Reply(R"({"revealed":false})"));
  EXPECT_TRUE(revealed().empty());

  orvex_json::Object on{{"on", Value(true)}, {"revealSeconds", Value(7)}};
  auto set = run(api::Core::dispatch(core_, "system.setPublicMode", Value(std::move(on))));
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_EQ(message(pad, R"("kind": "reveal", "name": "ignored", "payload": {"x": 1})"),
            Reply(R"({"revealed":true,"seconds":7})"));
  EXPECT_EQ(revealed(), std::vector<std::string>{R"({"event":"privacy.revealed","appId":"pad","seconds":7})"});
}

// The workbench's package actions, one row each: what reaches the lifecycle and the package
// store, and names that are no action (matched exactly),
// which touch nothing.
TEST_F(UiMessagesTest, EachActionReachesItsOperationAndAnUnknownOneNothing) {
  ASSERT_TRUE(registered_.has_value()) << registered_.error();
  std::uint64_t instance = 0;
  const auto running = [&] {
    auto found = orvex_apps::instance_for(env(), "pad");
    return found ? found->instance() : 0;
  };
  struct Case {
    const char* args;
    std::optional<std::string> error;  // none: answered
    bool error_prefix;                 // the error begins with `error`
    std::function<void(const std::string& answer)> check;
  };
  const Case cases[] = {
      // Opening a package that does not run starts it first.
      {R"({"command": "open", "appId": "pad"})", std::nullopt, false,
       [&](const std::string& answer) {
         auto read = orvex_json::read(answer);
         ASSERT_TRUE(read) << answer;
         EXPECT_EQ(*read->string_at("appId"), "pad");
         const std::string* window = read->string_at("windowId");
         ASSERT_NE(window, nullptr) << answer;
         EXPECT_EQ(orvex_json::to_string(*read->find("delivered")), "0");
         instance = running();
         EXPECT_NE(instance, 0u);
         EXPECT_TRUE(package_saw(R"({"kind":"open","value":")" + *window + "\"}"));
       }},
      // A reload is always asked for as "requested": the instance is replaced, staged, and the
      // answer is its report with the id last.
      {R"({"command": "reload", "appId": "pad"})", std::nullopt, false,
       [&](const std::string& answer) {
         auto read = orvex_json::read(answer);
         ASSERT_TRUE(read) << answer;
         EXPECT_TRUE(read->find("ok")->as_bool()) << answer;
         EXPECT_EQ(*read->string_at("reason"), "requested");
         EXPECT_EQ(read->as_object().members().back().first, "reloaded");
         EXPECT_EQ(*read->string_at("reloaded"), "pad");
         EXPECT_NE(running(), 0u);
         EXPECT_NE(running(), instance);
         instance = running();
       }},
      // Written into the apps folder by hand, the package has no record of where it came from.
      {R"({"command": "update", "appId": "pad"})", "not_found: no record of where pad came from; install it again",
       false, nullptr},
      {R"({"command": "Update", "appId": "pad"})", R"(invalid_args: unknown app action "Update")", false, nullptr},
      {R"({"command": "remove", "appId": "pad"})", R"(invalid_args: unknown app action "remove")", false, nullptr},
      {R"({"command": "open"})", R"(invalid args for app_action: missing argument "appId")", false, nullptr},
      {R"({"appId": "pad"})", R"(invalid args for app_action: missing argument "command")", false, nullptr},
      {R"({"command": "open", "appId": "mail"})", "not_found: ", true, nullptr},
      // Last: the package is stopped and its folder removed.
      {R"({"command": "uninstall", "appId": "pad"})", std::nullopt, false,
       [&](const std::string& answer) {
         EXPECT_EQ(answer, R"({"uninstalled":"pad","wasLinked":false,"configKept":false})");
         EXPECT_EQ(running(), 0u);
         EXPECT_FALSE(std::filesystem::exists(orvex_apps::app_dir("pad")));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Reply reply = call("host-ui", "app_action", c.args);
    if (c.error) {
      ASSERT_FALSE(reply) << *reply;
      if (c.error_prefix) {
        EXPECT_TRUE(reply.error().starts_with(*c.error)) << reply.error();
      } else {
        EXPECT_EQ(reply.error(), *c.error);
      }
      EXPECT_EQ(running(), instance);  // untouched
    } else {
      ASSERT_TRUE(reply) << reply.error();
      c.check(*reply);
    }
  }
}

}  // namespace
}  // namespace orvex_desktop
