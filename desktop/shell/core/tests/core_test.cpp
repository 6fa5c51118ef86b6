#include <algorithm>
#include <map>
#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/codemode/hooks.h"
#include "desktop/consent/auto_approve_commands.h"
#include "desktop/consent/permission_commands.h"
#include "desktop/consent/policy_report.h"
#include "desktop/diagnostics/trace_log.h"
#include "desktop/computer-use/computer/table.h"
#include "desktop/computer-use/seat/entry.h"
#include "desktop/shell/core/annotation_commands.h"
#include "desktop/shell/core/app_commands.h"
#include "desktop/shell/core/binding_commands.h"
#include "desktop/shell/core/memory_commands.h"
#include "desktop/shell/core/clipboard_commands.h"
#include "desktop/shell/core/diagnostics_commands.h"
#include "desktop/shell/core/update_commands.h"
#include "desktop/shell/core/terminal_commands.h"
#include "desktop/shell/core/tools_port.h"
#include "desktop/shell/core/fs_commands.h"
#include "desktop/tools/commands.h"
#include "desktop/shell/core/browser_commands.h"
#include "desktop/shell/core/panel_commands.h"
#include "desktop/shell/core/web_commands.h"
#include "desktop/shell/core/window_commands.h"
#include "desktop/shell/core/workspace_commands.h"
#include "desktop/shell/core/view_commands.h"
#include "desktop/shell/core/voice_commands.h"
#include "desktop/shell/core/canvas_commands.h"
#include "desktop/shell/core/tab_commands.h"
#include "desktop/shell/core/chat_commands.h"
#include "desktop/mcp-server/commands.h"
#include "desktop/shell/core/command_table.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/inbox_commands.h"
#include "desktop/shell/core/input_commands.h"
#include "desktop/shell/core/oauth_commands.h"
#include "desktop/shell/core/route_commands.h"
#include "desktop/shell/core/provider_commands.h"
#include "desktop/shell/core/routing.h"
#include "desktop/shell/core/security_commands.h"
#include "desktop/shell/core/store_commands.h"
#include "desktop/shell/core/system_commands.h"
#include "desktop/shell/core/task_commands.h"
#include "desktop/shell/core/voice_commands.h"
#include "desktop/surface/builtin.h"
#include "desktop/telemetry/perf_recorder.h"
#include "libs/execution/rurodi-db/observe.h"
#include "libs/execution/rurodi-db/store.h"
#include "libs/execution/rurodi-model/diagnostics.h"
#include "libs/execution/rurodi/store.h"
#include "desktop/surface/contract.h"
#include "desktop/surface/generate.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"
#include "desktop/native-views/testing/fake_native_views.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "libs/testing/sqlite_cli.h"

namespace orvex_desktop::api {
namespace {

using orvex_json::Object;
using orvex_json::Value;
using orvex_testing::json;
using orvex_wm_types::caller::Caller;

// A core over a settings file and a secret vault in a temporary profile folder, on a real engine.
class CoreTest : public ::testing::Test {
 protected:
  CoreTest() {
    setenv("VAVOVEZ_ER_SETTINGS", settings_path().c_str(), 1);
    setenv("DOZAVUZ_IZ_ERIZE_RE", (dir_.path() / "tasks.sqlite").c_str(), 1);
    orvex_engine::Engine::install(engine_);
    core_ = Core::new_arc_with_secrets(
        orvex_settings::settings::SettingsStore::empty(settings_path()),
        std::shared_ptr<orvex_host::secrets::Secrets>(
            new orvex_host::secrets::Secrets(dir_.path() / "profile" / "secrets.json", std::nullopt, nullptr)));
  }
  ~CoreTest() override {
    core_.reset();
    engine_.shutdown();
  }

  std::filesystem::path settings_path() const { return dir_.path() / "profile" / "settings.json"; }

  DispatchResult run(Caller caller, std::string name, Value args = Object{}) {
    return orvex_engine::block_on(engine_, Core::dispatch_as(core_, std::move(caller), std::move(name), std::move(args)));
  }
  DispatchResult run_host(Caller caller, std::string name, Value args = Object{}) {
    return orvex_engine::block_on(engine_, core_->dispatch_as(std::move(caller), std::move(name), std::move(args)));
  }

  orvex_testing::SavedEnv env_{"VAVOVEZ_ER_SETTINGS", "DOZAVUZ_IZ_ERIZE_RE"};
  orvex_testing::TempDir dir_{"orvex-core"};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<Core> core_;
};

TEST_F(CoreTest, NamesAreMatchedExactly) {
  struct Case {
    const char* name;
    const char* code;  // nullptr: answered
    const char* message;
  };
  const Case cases[] = {
      {"system.ping", nullptr, nullptr},
      {"System.ping", "unknown_command", "unknown command System.ping"},
      {"system.pingx", "unknown_command", "unknown command system.pingx"},
      {"nothing.here", "unknown_command", "unknown command nothing.here"},
      {"", "unknown_command", "unknown command "},
      {"memory.notes", "unavailable", "Orvex's memory is not open; the log says why"},
      {"sourcebook.books", "unavailable", "the SourceBook library is not open; the log says why"},
      {"memory.recall", "unknown_command", "unknown command memory.recall"},
      {"perf.ops", nullptr, nullptr},
      {"perf.opsx", "unknown_command", "unknown command perf.opsx"},
      // The main-lag probe's operation name is no command.
      {"ui.main.lag", "unknown_command", "unknown command ui.main.lag"},
      {"app.catalogue", nullptr, nullptr},
      {"app.devDocs", nullptr, nullptr},
      {"app.link", "invalid_args", "link needs a path"},
      // The system's own package commands are not the dispatcher's.
      {"app.openNamed", "unknown_command", "unknown command app.openNamed"},
      {"app.window2", "unknown_command", "unknown command app.window2"},
      {"system.help", nullptr, nullptr},
      {"system.diagnose", nullptr, nullptr},
      {"system.latency", nullptr, nullptr},
      {"system.helpful", "unknown_command", "unknown command system.helpful"},
      {"chat.", "unknown_command", "unknown command chat."},
      // The developer verbs are reached under their app.* names only.
      {"dev.link", "unknown_command", "unknown command dev.link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = run(Caller::Console{}, c.name);
    if (c.code == nullptr) {
      EXPECT_TRUE(answer.has_value());
      continue;
    }
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().code, c.code);
    EXPECT_EQ(answer.error().message, c.message);
  }
}

TEST_F(CoreTest, PingAnswersPongWhateverTheArguments) {
  for (Value args : {Value(), Value(Object{}), json(R"({"x": [1, 2]})"), Value("text")}) {
    const auto answer = run(Caller::External{}, "system.ping", args);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, json(R"({"pong": true})"));
  }
}

TEST_F(CoreTest, VersionAndAboutReportTheBuildPortAndPaths) {
  const auto version = run(Caller::External{}, "system.version");
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->as_object().find("name")->as_string(), "orvex-desktop");
  EXPECT_EQ(version->as_object().find("version")->as_string(), system::version());
  EXPECT_TRUE(version->as_object().find("build")->is_object());

  auto about = run(Caller::External{}, "system.about");
  ASSERT_TRUE(about.has_value());
  EXPECT_TRUE(about->as_object().find("wsPort")->is_null());
  const Value& paths = *about->as_object().find("paths");
  EXPECT_EQ(paths.as_object().find("settings")->as_string(), settings_path().string());
  EXPECT_EQ(paths.as_object().find("tasks")->as_string(), (dir_.path() / "tasks.sqlite").string());

  core_->record_command_port(4711);
  core_->record_command_port(4712);  // set once: the first stays
  about = run(Caller::External{}, "system.about");
  ASSERT_TRUE(about.has_value());
  EXPECT_EQ(*about->as_object().find("wsPort"), Value(4711));
}

// The windowed shell hands over its application handle and its native views, each once: the handle
// answers `app()` and gets the bus's events for "host-ui" from then on, and the views' shell joins
// the version reports. Before that, as headless, there is neither and no "shell" field.
TEST_F(CoreTest, TheWindowedShellsHandlesReachTheBusAndTheVersionReports) {
  const auto shell_of = [&](const char* command) -> std::optional<Value> {
    const auto answer = run(Caller::External{}, command);
    EXPECT_TRUE(answer.has_value()) << command;
    if (!answer) return std::nullopt;
    const Value* shell = answer->as_object().find("shell");
    return shell != nullptr ? std::optional<Value>(*shell) : std::nullopt;
  };
  const orvex_desktop_model::WmEvent event = orvex_desktop_model::events::AskWaiting{"ask-1"};
  const orvex_testing::RecordingApp::Push pushed{"host-ui", "wm://event", event.to_json()};

  EXPECT_EQ(core_->app(), nullptr);
  EXPECT_EQ(core_->native_views(), nullptr);
  EXPECT_EQ(shell_of("system.version"), std::nullopt);
  EXPECT_EQ(shell_of("system.about"), std::nullopt);
  const auto browser_of_about = [&]() -> Value {
    const auto answer = run(Caller::External{}, "system.about");
    EXPECT_TRUE(answer.has_value());
    return answer ? *answer->as_object().find("browser") : Value();
  };
  EXPECT_TRUE(browser_of_about().is_null()) << "no browser windows without the windowed shell";

  auto app = std::make_shared<orvex_testing::RecordingApp>();
  auto later_app = std::make_shared<orvex_testing::RecordingApp>();
  auto views = std::make_shared<orvex_testing::FakeNativeViews>();
  views->set_shell_version("WebKitGTK 2.50.6");
  auto later_views = std::make_shared<orvex_testing::FakeNativeViews>();
  later_views->set_shell_version("WebKitGTK 9.9.9");
  core_->set_app(app);
  core_->set_app(later_app);
  core_->set_native_views(views);
  core_->set_native_views(later_views);

  EXPECT_EQ(core_->app(), app.get());
  EXPECT_EQ(core_->native_views(), views);
  core_->bus().emit(event);
  EXPECT_THAT(app->pushes(), ::testing::Contains(pushed));
  EXPECT_THAT(later_app->pushes(), ::testing::Not(::testing::Contains(pushed)));
  EXPECT_EQ(shell_of("system.version"), Value("WebKitGTK 2.50.6"));
  EXPECT_EQ(shell_of("system.about"), Value("WebKitGTK 2.50.6"));
  const Value browser = browser_of_about();
  ASSERT_TRUE(browser.is_object());
  EXPECT_EQ(*browser.as_object().find("engine"), Value("WebKitGTK 2.50.6 (the system's)"));
}

TEST_F(CoreTest, FinishOnboardingRecordsItInTheSettings) {
  auto answer = run(Caller::Console{}, "system.finishOnboarding", Value());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, json(R"({"onboarded": true, "skipped": false, "closed": null})"));
  EXPECT_TRUE(core_->settings_store().get()->onboarded);

  answer = run(Caller::Console{}, "system.finishOnboarding", json(R"({"skipped": true})"));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, json(R"({"onboarded": true, "skipped": true, "closed": null})"));
  EXPECT_TRUE(core_->settings_store().get()->setup.skipped);
  // Saved to the file, not only kept in memory.
  auto reloaded = orvex_settings::settings::SettingsStore::load();
  ASSERT_TRUE(reloaded.has_value());
  EXPECT_TRUE((*reloaded)->get()->onboarded);

  answer = run(Caller::Console{}, "system.finishOnboarding", json(R"({"skipped": "yes"})"));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().code, "invalid_args");
}

TEST_F(CoreTest, PersonOnlyCommandsAreRefusedToOtherCallersBeforeRouting) {
  // Refused by the person-only gate even though the handler is missing in this build.
  for (const char* name : {"security.resolve", "security.autoApproveSet"}) {
    SCOPED_TRACE(name);
    const auto answer = run(Caller::External{}, name);
    ASSERT_FALSE(answer.has_value());
    EXPECT_NE(answer.error().code, "unavailable");
    EXPECT_NE(answer.error().code, "unknown_command");
  }
}

TEST_F(CoreTest, ConsentCommandsRunOnTheCoresConsentState) {
  auto pending = run(Caller::Console{}, "permissions.pending");
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(*pending, json(R"({"pending": []})"));
  // Settling is the person's: another caller is refused by the command itself.
  pending = run(Caller::External{}, "permissions.pending");
  ASSERT_FALSE(pending.has_value());

  const auto asks = run(Caller::Console{}, "ask.pending");
  ASSERT_TRUE(asks.has_value());
  EXPECT_TRUE(asks->as_object().find("pending")->as_array().empty());

  const auto status = run(Caller::Console{}, "security.autoApproveStatus");
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->is_object());

  const auto catalogue = run(Caller::External{}, "policy.catalogue");
  ASSERT_TRUE(catalogue.has_value());
}

TEST_F(CoreTest, TheHostFindsItsWayBackToTheCore) {
  orvex_host::host::Host& host = *core_;
  EXPECT_EQ(orvex_host::host::state<Core>(host), core_.get());
  EXPECT_EQ(orvex_host::host::state<int>(host), nullptr);
  // The provider test's cancel slot lives with the core: a cancel fires the running test's signal
  // once, and then finds nothing to stop.
  auto* slot = orvex_host::host::state<orvex_provider::connection_test::TestSlot>(host);
  ASSERT_NE(slot, nullptr);
  const orvex_engine::CancelToken running = orvex_engine::CancelToken::make();
  slot->set(running);
  EXPECT_TRUE(orvex_provider::connection_test::cancel_test(host));
  EXPECT_TRUE(running.cancelled());
  EXPECT_FALSE(orvex_provider::connection_test::cancel_test(host));
  EXPECT_EQ(wiring::core_of(host), core_.get());
  EXPECT_EQ(host.arc().get(), static_cast<orvex_host::host::Host*>(core_.get()));
  // The core's one conversation and the interrupt of its turns: no turn runs when it starts.
  EXPECT_EQ(core_->conversation().len(), 0u);
  EXPECT_FALSE(core_->interrupt().is_running());
  EXPECT_EQ(Core::arc(*core_), core_);
  ASSERT_NE(host.delivery(), nullptr);  // the delivery state, holding nothing yet
  EXPECT_EQ(host.delivery()->held(), 0u);

  auto& log = orvex_testing::captured_log();
  log.take();
  auto stranger = orvex_testing::FakeHost::make();
  EXPECT_EQ(wiring::core_of(*stranger), nullptr);
  const auto lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "orvex_desktop::wiring");
  EXPECT_EQ(lines[0].text, wiring::NotCore::kText);
}

TEST_F(CoreTest, TheSystemCallersOwnCommandsAreServedBeforeTheDispatcher) {
  // Served: the package is looked up (an id from outside never names a folder outside the apps
  // folder), and a workspace without packages has none to stop.
  const auto opened = run_host(Caller::System{}, "app.openNamed", json(R"({"appId": "../notes"})"));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().code, "invalid_args");
  const auto stopped = run_host(Caller::System{}, "app.stopForWorkspace", json(R"({"workspaceId": "w1"})"));
  ASSERT_TRUE(stopped.has_value());
  EXPECT_TRUE(stopped->is_null());
  // Without their text argument, or from another caller, they are the dispatcher's.
  for (const auto& [caller, args] : {std::pair{Caller(Caller::System{}), json(R"({"appId": 5})")},
                                     std::pair{Caller(Caller::Console{}), json(R"({"appId": "notes"})")}}) {
    const auto passed = run_host(caller, "app.openNamed", args);
    ASSERT_FALSE(passed.has_value());
    EXPECT_EQ(passed.error().code, "unknown_command");
  }
  const auto ping = run_host(Caller::System{}, "system.ping");
  ASSERT_TRUE(ping.has_value());
}

TEST_F(CoreTest, PortsAnswerTheCoreOnlyAndNameWhatIsMissing) {
  orvex_host::host::Host& host = *core_;
  auto stranger = orvex_testing::FakeHost::make();
  const Caller system = Caller::System{};
  std::vector<orvex_host::ports::Port*> ports = {host.windows(), host.apps(),      host.agents(), host.inbox(),
                                                  host.chat(),    host.code(),      host.consent(), host.workspaces(),
                                                  host.canvas(),  host.tabs(),      host.provider(), host.speech(),
                                                  host.diagnostics(), host.surface()};
  for (auto* port : ports) {
    SCOPED_TRACE(std::string(port->namespace_word()));
    const auto foreign = port->dispatch(*stranger, system, "anything", Value());
    ASSERT_TRUE(foreign.has_value());
    ASSERT_FALSE(foreign->has_value());
    EXPECT_EQ(foreign->error().code, "internal");
    EXPECT_EQ(foreign->error().message, wiring::NotCore::kText);
    EXPECT_FALSE(port->dispatch(host, system, "noSuchVerb", Value()).has_value());
  }

  EXPECT_FALSE(host.chat()->dispatch(host, system, "send", Value()).has_value());

  // The speech port answers the voice status the voice commands show.
  const auto voice = host.speech()->dispatch(host, system, "status", Value());
  ASSERT_TRUE(voice.has_value() && voice->has_value());
  EXPECT_TRUE((*voice)->as_object().contains("localSttAvailable"));
  EXPECT_EQ((*voice)->as_object().find("languages")->as_array().size(), 15U);

  const auto audit = host.consent()->dispatch(host, system, "audit", Value());
  ASSERT_TRUE(audit.has_value() && audit->has_value());
  EXPECT_TRUE((*audit)->is_array());

  // The apps port: the package's folder (only for a package id), the installed packages, and the
  // store's and developer tools' verbs named missing.
  const auto dir = host.apps()->dispatch(host, system, "appDir", json(R"({"appId": "notes"})"));
  ASSERT_TRUE(dir.has_value() && dir->has_value());
  EXPECT_TRUE((*dir)->as_string().ends_with("/apps/notes")) << (*dir)->as_string();
  const auto outside = host.apps()->dispatch(host, system, "appDir", json(R"({"appId": "../x"})"));
  ASSERT_TRUE(outside.has_value() && !outside->has_value());
  EXPECT_EQ(outside->error().code, "invalid_args");
  const auto listed = host.apps()->dispatch(host, system, "installed", Value());
  ASSERT_TRUE(listed.has_value() && listed->has_value());
  EXPECT_TRUE((*listed)->is_array());
  // The seed stamps of shipped packages: a fresh copy is stamped and then unchanged.
  const auto stamps = host.apps()->dispatch(host, system, "seedStamp.path", Value());
  ASSERT_TRUE(stamps.has_value() && stamps->has_value());
  EXPECT_TRUE((*stamps)->as_string().ends_with("/apps/.seed-stamps.json")) << (*stamps)->as_string();
  orvex_testing::TempDir seeded;
  orvex_testing::write_file(seeded.path() / "shipped" / "main.ts", "app.define({});");
  orvex_testing::write_file(seeded.path() / "copy" / "main.ts", "app.define({});");
  Value stamp_args(orvex_json::Object{{"id", Value("notes")},
                                      {"bundled", Value((seeded.path() / "shipped").string())},
                                      {"installed", Value((seeded.path() / "copy").string())},
                                      {"stamps", Value((seeded.path() / "stamps.json").string())}});
  const auto remembered = host.apps()->dispatch(host, system, "seedStamp.rememberCopy", stamp_args);
  ASSERT_TRUE(remembered.has_value() && remembered->has_value());
  EXPECT_TRUE(std::filesystem::exists(seeded.path() / "stamps.json"));
  const auto changed = host.apps()->dispatch(host, system, "seedStamp.contentChanged", stamp_args);
  ASSERT_TRUE(changed.has_value() && changed->has_value());
  EXPECT_EQ(**changed, Value(false));
  const auto digest = host.apps()->dispatch(
      host, system, "registry.contentDigest", Value(orvex_json::Object{{"dir", Value((seeded.path() / "copy").string())}}));
  ASSERT_TRUE(digest.has_value() && digest->has_value());
  EXPECT_EQ((*digest)->as_string().size(), 64u);
  const auto no_digest =
      host.apps()->dispatch(host, system, "registry.contentDigest", json(R"({"dir": "/no/such/folder"})"));
  ASSERT_TRUE(no_digest.has_value() && no_digest->has_value());
  EXPECT_TRUE((*no_digest)->is_null());
  const auto bad = host.apps()->dispatch(host, system, "seedStamp.contentChanged", json(R"({"id": 5})"));
  ASSERT_TRUE(bad.has_value() && !bad->has_value());
  EXPECT_EQ(bad->error().code, "invalid_args");
  const auto built_in = host.apps()->dispatch(host, system, "registry.builtIn", Value());
  ASSERT_TRUE(built_in.has_value() && built_in->has_value());
  EXPECT_TRUE((*built_in)->find("dir") != nullptr && (*built_in)->find("searched")->is_array());
  const auto entries = host.apps()->dispatch(host, system, "registry.builtInEntries", Value());
  ASSERT_TRUE(entries.has_value() && entries->has_value());
  EXPECT_TRUE((*entries)->is_array());
  const auto pathless = host.apps()->dispatch(host, system, "link", Value(orvex_json::Object{}));
  ASSERT_TRUE(pathless.has_value() && !pathless->has_value());
  EXPECT_EQ(pathless->error().code, "invalid_args");
  const auto sources = host.apps()->dispatch(host, system, "linkedSources", Value());
  ASSERT_TRUE(sources.has_value() && sources->has_value());
  EXPECT_TRUE((*sources)->is_object());
  EXPECT_FALSE(host.apps()->dispatch(host, system, "nothing", Value()).has_value());
  EXPECT_FALSE(host.apps()->is_running("notes@w1"));
}

// The windows port answers from the core's window registry; the verbs of the tabs and the canvas
// say which part is missing. Its query lists the registry's ids.
TEST_F(CoreTest, TheWindowsPortServesTheRegistrysVerbs) {
  orvex_host::host::Host& host = *core_;
  orvex_host::ports::WindowsPort& port = *host.windows();
  const Caller system = Caller::System{};
  {
    auto state = core_->window_registry()->lock();
    for (const char* id : {"p1", "p2"}) {
      orvex_desktop_model::WindowInfo w;
      w.id = id;
      w.kind = orvex_desktop_model::WindowKind::Browser;
      w.rect = {10, 10, 400, 300};
      state->windows.push_back(std::move(w));
    }
  }
  EXPECT_EQ(port.window_ids(), (std::vector<std::string>{"p1", "p2"}));

  struct Case {
    const char* verb;
    const char* args;
    const char* answer;  // the value, "code: message", or "object" for any object
  };
  // The page of p2 reported unsaved changes.
  core_->window_registry()->lock()->page_titles["p2"].dirty = true;
  const Case cases[] = {
      {"dirty", R"({"windowId": "p1"})", "false"},
      {"dirty", R"({"windowId": "p2"})", "true"},
      {"dirty", R"({"windowId": "p9"})", "false"},
      {"dirty", "{}", "invalid_args: missing field `windowId`"},
      {"gadget.is", R"({"windowId": "p1"})", "false"},
      {"gadget.is", R"({"on": true})", "invalid_args: missing field `windowId`"},
      {"close", R"({"windowId": "p9"})", "not_found: no window p9"},
      {"close", "{}", "invalid_args: missing field `windowId`"},
      {"focus", R"({"windowId": "p9"})", "not_found: no window p9"},
      {"placeStored", R"({"windowId": "p1", "rect": {"x": 50, "y": 60, "width": 500, "height": 320}})", "null"},
      {"placeStored", R"({"windowId": "p9", "rect": {"x": 0, "y": 0, "width": 5, "height": 5}})",
       "not_found: no window p9"},
      {"placeStored", R"({"windowId": "p1", "rect": "wide"})", "invalid_args"},
      {"open", R"({"kind": "spaceship"})", "invalid_args"},
      {"uiState", "null", "object"},
      {"pushState", "null", "null"},
      {"insetsChanged", "null", "null"},
      {"applyWorkspaceVisibility", "null", "null"},
      {"indicatorsArrived", R"({"workspaceId": "w1"})", "null"},
      {"indicatorsArrived", "{}", "invalid_args: missing field `workspaceId`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + " " + c.args);
    const auto answer = port.dispatch(host, system, c.verb, json(c.args));
    ASSERT_TRUE(answer.has_value());
    const std::string expected = c.answer;
    if (!answer->has_value()) {
      const std::string got = (*answer).error().code + ": " + (*answer).error().message;
      EXPECT_TRUE(got == expected || (*answer).error().code == expected) << got;
    } else if (expected == "object") {
      EXPECT_TRUE((*answer)->is_object()) << orvex_json::to_string(**answer);
    } else {
      EXPECT_EQ(**answer, json(c.answer));
    }
  }
  // The stored rectangle moved; "list" serialises every record in the registry's order.
  const auto list = port.dispatch(host, system, "list", Value());
  ASSERT_TRUE(list.has_value() && list->has_value());
  const auto& listed = (*list)->as_array();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(*listed[0].string_at("id"), "p1");
  EXPECT_EQ(orvex_json::to_string(*listed[0].find("rect")), orvex_json::to_string(json(R"({"x": 50.0, "y": 60.0, "width": 500.0, "height": 320.0})")));
  EXPECT_EQ(*listed[1].string_at("id"), "p2");

  // The session as it would be saved: both browser windows, in the registry's order.
  const auto session = port.dispatch(host, system, "session.snapshot", Value());
  ASSERT_TRUE(session.has_value() && session->has_value()) << (session && !*session ? (*session).error().message : "");
  const Value* saved = (*session)->find("windows");
  ASSERT_TRUE(saved != nullptr && saved->is_array() && saved->as_array().size() == 2u) << orvex_json::to_string(**session);
  EXPECT_EQ(*saved->as_array()[0].string_at("kind"), "browser");
  // The canvas's verbs are its own (their answers are its tests'): none says the canvas is missing.
  for (const char* verb : {"gadget.set", "sticky.set", "gadget.adopt", "sticky.rehome"}) {
    const auto answer = port.dispatch(host, system, verb, json(R"({"windowId": "p1"})"));
    ASSERT_TRUE(answer.has_value()) << verb;
    EXPECT_TRUE(answer->has_value() || answer->error().code != "unavailable") << verb << ": " << answer->error().message;
  }

  // Closing takes the window out of the registry.
  const auto closed = port.dispatch(host, system, "close", json(R"({"windowId": "p2"})"));
  ASSERT_TRUE(closed.has_value() && closed->has_value()) << (*closed).error().message;
  EXPECT_EQ(port.window_ids(), std::vector<std::string>{"p1"});
}

// The diagnostics port's "trace" records into the core's one trace log and answers null;
// arguments that do not decode record nothing.
TEST_F(CoreTest, TheDiagnosticsPortTracesIntoTheCoresLog) {
  orvex_host::host::Host& host = *core_;
  orvex_host::ports::Port& port = *host.diagnostics();
  const Caller system = Caller::System{};
  const auto traced = [&] { return core_->trace_log().recent(orvex_diagnostics::trace::TraceLog::kCapacity); };

  struct Good {
    const char* args;
    const char* detail;  // as recorded
  };
  const Good good[] = {
      {R"({"boundary": "package.notes", "event": "saved", "detail": {"n": 1, "a": [true]}})", R"({"n": 1, "a": [true]})"},
      {R"({"boundary": "package.notes", "event": "saved", "detail": null})", "null"},
      {R"({"boundary": "package.notes", "event": "opened"})", "null"},
  };
  for (const Good& g : good) {
    SCOPED_TRACE(g.args);
    const auto answer = port.dispatch(host, system, "trace", json(g.args));
    ASSERT_TRUE(answer.has_value() && answer->has_value());
    EXPECT_TRUE((*answer)->is_null());
    const auto newest = core_->trace_log().recent(1);
    ASSERT_EQ(newest.size(), 1u);
    const Value args = json(g.args);
    EXPECT_EQ(*newest[0].string_at("boundary"), *args.string_at("boundary"));
    EXPECT_EQ(*newest[0].string_at("event"), *args.string_at("event"));
    EXPECT_EQ(*newest[0].find("detail"), json(g.detail));
  }
  // The labels are interned: an equal text from another buffer is the one stored copy.
  const std::string boundary = "package.notes";
  EXPECT_EQ(wiring::ports::leak(boundary).data(), wiring::ports::leak(std::string("package.") + "notes").data());
  EXPECT_NE(wiring::ports::leak(boundary).data(), boundary.data());

  struct Bad {
    const char* args;
    const char* message;  // nullptr: any decoder message
  };
  const Bad bad[] = {
      {"{}", "missing field `boundary`"},
      {R"({"boundary": "package.notes"})", "missing field `event`"},
      {R"({"boundary": 7, "event": "saved"})", nullptr},
      {R"({"boundary": "package.notes", "event": ["saved"]})", nullptr},
      {"null", nullptr},
      {R"(["package.notes", "saved"])", nullptr},
  };
  const std::size_t before = traced().size();
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.args);
    const auto answer = port.dispatch(host, system, "trace", json(b.args));
    ASSERT_TRUE(answer.has_value() && !answer->has_value());
    EXPECT_EQ(answer->error().code, "invalid_args");
    if (b.message != nullptr) EXPECT_EQ(answer->error().message, b.message);
  }
  EXPECT_EQ(traced().size(), before);

}

// The diagnostics port's "storage.preflight" checks the target's volume against the floor of a
// worktree when `op` is exactly "worktree", and of a build for any other `op`.
TEST_F(CoreTest, TheDiagnosticsPortsStoragePreflightWeighsTheFloorOfTheWork) {
  orvex_host::host::Host& host = *core_;
  orvex_host::ports::Port& port = *host.diagnostics();
  const Caller system = Caller::System{};
  // A worktree needs nothing, a build more than any disk holds.
  ASSERT_TRUE(core_->settings_store()
                  .update([](orvex_settings::settings::Settings& s) {
                    s.storage.worktree_free_bytes = 0;
                    s.storage.warn_free_bytes = 0;
                    s.storage.build_free_bytes = UINT64_MAX;
                  })
                  .has_value());
  const std::string target = ::testing::TempDir();
  const auto code_of = [&](std::string_view op) {
    const auto answer = port.dispatch(host, system, "storage.preflight",
                                      json(R"({"op": ")" + std::string(op) + R"(", "target": ")" + target + R"("})"));
    if (!answer) return std::string("unclaimed");
    return answer->has_value() ? orvex_json::to_string(**answer) : answer->error().code;
  };
  EXPECT_EQ(code_of("worktree"), "null");
  EXPECT_EQ(code_of("Worktree"), "low_disk_space");
  EXPECT_EQ(code_of("build"), "low_disk_space");
  const auto missing = port.dispatch(host, system, "storage.preflight", json(R"({"op": "worktree"})"));
  ASSERT_TRUE(missing.has_value() && !missing->has_value());
  EXPECT_EQ(missing->error().code, "invalid_args");
}

// The dispatcher's table and the surface are one list: every command the surface names has a row,
// every exact row is a command of the surface, and every prefix row covers some of them.
TEST(CommandTable, TheTableAndTheSurfaceNameTheSameCommands) {
  const std::vector<std::string_view> wires = orvex_surface::dispatched_wires(orvex_surface::builtin());
  const auto on_surface = [&](std::string_view name) { return std::ranges::find(wires, name) != wires.end(); };
  // The rows that no fixed list of the surface can hold, each with why.
  const std::map<std::string_view, std::string_view> beside_the_surface = {
      {"app.", "the calls of a package's own commands, app.<id>.<command>, named by each package"},
      {"apps.", "the calls of a package's own commands, apps.<id>.<command>, named by each package"},
      {"session.restoreWindows", "the program's own restore of a workspace's windows, sent to itself"},
  };
  for (std::string_view wire : wires) EXPECT_NE(command_table::find(wire), nullptr) << wire << " has no row";
  // A prefix row hands every name it covers to its group: each wire it covers must be one the
  // group serves, or it reaches a handler that does not know it.
  const struct {
    std::string_view prefix;
    bool (*serves)(std::string_view name);
  } groups[] = {
      {"computer.",
       [](std::string_view name) { return orvex_computer_use::computer::table::find_command(name) != nullptr; }},
      {"seat.", [](std::string_view name) { return std::ranges::count(orvex_computer_use::seat::kCommands, name) == 1; }},
      {"fs.", [](std::string_view name) { return fs_commands::serves(name); }},
      {"tools.", [](std::string_view name) { return std::ranges::count(orvex_tools::commands::names(), name) == 1; }},
  };
  for (const auto& group : groups) {
    const command_table::Row* row = command_table::find(std::string(group.prefix) + "x");
    ASSERT_NE(row, nullptr) << group.prefix;
    EXPECT_EQ(row->name, group.prefix);
    std::size_t covered = 0;
    for (std::string_view wire : wires) {
      if (command_table::find(wire) != row) continue;
      ++covered;
      EXPECT_TRUE(group.serves(wire)) << wire << " reaches the " << group.prefix << " group, which does not serve it";
    }
    EXPECT_GT(covered, 0u) << group.prefix;
    // And a name the group does not serve is no command of it.
    EXPECT_FALSE(group.serves(std::string(group.prefix) + "nothing")) << group.prefix;
  }
  for (const command_table::Row& row : command_table::rows()) {
    if (beside_the_surface.contains(row.name)) continue;
    // browser.comment.add … are the methods of browser.comment called by name.
    const std::string_view method_of = row.name.substr(0, row.name.rfind('.'));
    if (row.is_prefix()) {
      EXPECT_TRUE(std::ranges::any_of(wires, [&](std::string_view w) { return command_table::find(w) == &row; }))
          << row.name << " covers no command of the surface";
    } else {
      EXPECT_TRUE(on_surface(row.name) || (method_of == "browser.comment" && on_surface(method_of)))
          << row.name << " is not on the surface";
    }
  }
}

// The look-up: an exact row first, then the longest prefix, which covers only names longer than
// itself; names match case-sensitively.
TEST(CommandTable, ANameFindsItsExactRowElseItsLongestPrefix) {
  const auto* exact = command_table::find("app.list");
  ASSERT_NE(exact, nullptr);
  EXPECT_EQ(exact->name, "app.list");
  const auto* package = command_table::find("app.notes.open");
  ASSERT_NE(package, nullptr);
  EXPECT_EQ(package->name, "app.");
  const auto* tools = command_table::find("tools.install");
  ASSERT_NE(tools, nullptr);
  EXPECT_EQ(tools->name, "tools.");
  EXPECT_EQ(command_table::find("app."), nullptr) << "a prefix alone is no command";
  EXPECT_EQ(command_table::find("System.ping"), nullptr);
  EXPECT_EQ(command_table::find("nothing.here"), nullptr);
  EXPECT_TRUE(std::ranges::is_sorted(command_table::rows(), {}, &command_table::Row::name));
}

TEST_F(CoreTest, CodeAndJobCommands) {
  // A run answers its value, and its own wm calls come back through the dispatcher.
  auto ran = run(Caller::External{}, "code.run", json(R"({"source": "return (await wm.system.ping()).pong", "runId": "r1"})"));
  ASSERT_TRUE(ran.has_value()) << ran.error().code << ": " << ran.error().message;
  EXPECT_EQ(*ran, json(R"({"runId": "r1", "result": true, "logs": []})"));

  // A time limit of the caller's own shortens the run, not the wait: the answer is the time-out.
  ran = run(Caller::External{}, "code.run", json(R"({"source": "for (;;) {}", "timeoutMs": 50})"));
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().code, "timeout");
  EXPECT_EQ(ran.error().message, "code run exceeded its time limit");

  struct Refusal {
    std::string_view name;
    std::string_view args;
    std::string_view code;
    std::string_view message;
  };
  const Refusal refusals[] = {
      {"code.run", "{}", "invalid_args", "missing field `source`"},
      {"code.cancel", R"({"runId": "nobody"})", "not_found", "no active code run nobody"},
      {"jobs.status", R"({"id": "nobody"})", "not_found", "no job nobody (finished and pruned, or never started)"},
  };
  for (const Refusal& r : refusals) {
    const auto answer = run(Caller::External{}, std::string(r.name), json(r.args));
    ASSERT_FALSE(answer.has_value()) << r.name;
    EXPECT_EQ(answer.error().code, r.code);
    EXPECT_EQ(answer.error().message, r.message);
  }
  // Arguments are ignored; the settled runs are still listed for a while, newest first.
  const auto listed = run(Caller::External{}, "jobs.list", json(R"({"anything": 1})"));
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->as_object().find("jobs")->as_array().size(), 2u);
  EXPECT_EQ(run(Caller::External{}, "jobs.status", json(R"({"id": "r1"})"))->as_object().find("status")->as_string(),
            "done");
}

// The file commands through the dispatcher, and a script reaching them as wm.fs: every answer
// is held to the reply type the surface declares.
TEST_F(CoreTest, FileCommandsAnswerWhatTheSurfaceDeclares) {
  orvex_surface::contract::install(orvex_surface::builtin());
  const std::string root = (dir_.path() / "tree").string();
  const std::string a = root + "/a.txt";
  struct Call {
    std::string name;
    std::string args;
    std::string_view key;  // a key the answer must have
  };
  const Call calls[] = {
      {"fs.write", R"({"path": ")" + a + R"(", "content": "one\ntwo note\n"})", "bytes"},
      {"fs.append", R"({"path": ")" + a + R"(", "content": "three\n"})", "bytes"},
      {"fs.read", R"({"path": ")" + a + R"(", "offset": 2, "limit": 1})", "nextOffset"},
      {"fs.patch", R"({"path": ")" + a + R"(", "find": "three", "replace": "3"})", "replaced"},
      {"fs.touch", R"({"path": ")" + root + R"(/b.md"})", "created"},
      {"fs.mkdir", R"({"path": ")" + root + R"(/sub/deeper"})", "path"},
      {"fs.copy", R"({"path": ")" + a + R"(", "to": ")" + root + R"(/sub/c.txt"})", "bytes"},
      {"fs.rename", R"({"path": ")" + root + R"(/sub/c.txt", "to": ")" + root + R"(/sub/d.txt"})", "to"},
      {"fs.listDir", R"({"path": ")" + root + R"("})", "entries"},
      {"fs.stat", R"({"path": ")" + a + R"("})", "modifiedUnix"},
      {"fs.exists", R"({"path": ")" + root + R"(/nothing"})", "exists"},
      {"fs.find", R"({"roots": [")" + root + R"("], "glob": "*.txt", "limit": 1})", "cursor"},
      {"fs.search", R"({"roots": [")" + root + R"("], "text": "NOTE", "contextLines": 1})", "matches"},
      {"fs.remove", R"({"path": ")" + root + R"(/sub", "recursive": true})", "path"},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.name + " " + c.args);
    const auto answer = run(Caller::Console{}, c.name, json(c.args));
    ASSERT_TRUE(answer.has_value()) << answer.error().code << ": " << answer.error().message;
    EXPECT_NE(answer->as_object().find(c.key), nullptr) << orvex_json::to_string(*answer);
  }
  const auto missing = run(Caller::Console{}, "fs.read", json(R"({"path": ")" + root + R"(/gone.txt"})"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "fs");
  EXPECT_EQ(missing.error().message, "cannot read " + root + "/gone.txt: No such file or directory (os error 2)");

  const auto ran = run(Caller::External{}, "code.run",
                       json(R"({"source": "return (await wm.fs.read(')" + a + R"(')).content"})"));
  ASSERT_TRUE(ran.has_value()) << ran.error().code << ": " << ran.error().message;
  EXPECT_EQ(ran->as_object().find("result")->as_string(), "one\ntwo note\n3\n");
}

// What the commands this build serves answer is what the surface tells scripts they answer.
TEST_F(CoreTest, ServedCommandsAnswerWhatTheSurfaceDeclares) {
  orvex_surface::contract::install(orvex_surface::builtin());
  struct Call {
    std::string_view name;
    std::string_view args;
  };
  const Call calls[] = {
      {"system.ping", "{}"},
      {"system.version", "{}"},
      {"system.about", "{}"},
      {"system.policy", "{}"},
      {"permissions.pending", "{}"},
      {"permissions.audit", "{}"},
      {"permissions.audit", R"({"limit": 5})"},
      {"policy.catalogue", "{}"},
      {"policy.effective", "{}"},
      {"policy.check", R"({"command": "fs.read"})"},
      {"policy.check", R"({"command": "terminal.exec", "lane": "task"})"},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(std::string(c.name) + " " + std::string(c.args));
    const auto answer = run(Caller::Console{}, std::string(c.name), json(c.args));
    EXPECT_TRUE(answer.has_value()) << answer.error().code << ": " << answer.error().message;
  }
}

// A result that lacks a required field of its declared reply becomes the error "contract"; the
// surface installed last is the one checked against.
TEST_F(CoreTest, ResultsAreHeldToTheirDeclaredReplies) {
  static constexpr std::array<std::string_view, 1> kTypes{"interface Pong {\n  pong: boolean;\n  at: number;\n}\n"};
  static constexpr std::array<orvex_surface::CatalogueEntry, 1> kCatalogue{{
      {orvex_surface::Shape::plain, "", "system.ping", "system.ping", "(): Promise<Pong>", "Answer.",
       orvex_wm_types::effect::Effect::Read},
  }};
  static const orvex_surface::Surface kSurface{kTypes, {}, "", kCatalogue, {}};
  orvex_surface::contract::install(kSurface);
  const auto answer = run(Caller::External{}, "system.ping");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().code, "contract");
  EXPECT_TRUE(answer.error().message.starts_with(
      "system.ping returned a value that does not match its declared type: `Pong` requires `at`"))
      << answer.error().message;
  // Errors pass unchanged.
  EXPECT_EQ(run(Caller::External{}, "no.such").error().code, "unknown_command");
}

// The task database's path: the override when it is set and readable, else under the home folder.
TEST(TaskStorePath, TheOverrideWinsElseTheHomeFolder) {
  orvex_testing::SavedEnv saved{"DOZAVUZ_IZ_ERIZE_RE", "HOME"};
  struct Case {
    const char* over;
    const char* home;
    std::string path;
  };
  const Case cases[] = {
      {"/data/t.sqlite", "/home/ana", "/data/t.sqlite"},
      {"relative/x y.sqlite", nullptr, "relative/x y.sqlite"},
      {nullptr, "/home/ana", "/home/ana/.orvex-desktop/tasks.sqlite"},
      {nullptr, nullptr, "./.orvex-desktop/tasks.sqlite"},
      {"/bad/\xff.sqlite", "/home/ana", "/home/ana/.orvex-desktop/tasks.sqlite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    c.over != nullptr ? ::setenv("DOZAVUZ_IZ_ERIZE_RE", c.over, 1) : ::unsetenv("DOZAVUZ_IZ_ERIZE_RE");
    c.home != nullptr ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    EXPECT_EQ(orvex_desktop::task_store::tasks_db_path(), c.path);
  }
}

// Building the core makes the performance recorder the task database's lock observer, so a write
// hold on the store shows up in the performance report.
TEST_F(CoreTest, TaskDatabaseLockHoldsReachThePerformanceReport) {
  EXPECT_FALSE(rurodi_db::observe::set_db_observer([](std::string_view, std::chrono::nanoseconds) {}));
  // The core opens the same file in the background (its start-up restore): a second open of a new
  // file while the first turns on its write-ahead log can find it locked, so the core's comes first.
  ASSERT_TRUE(core_->task_store().has_value());
  auto store = rurodi_db::Store::open_with(orvex_desktop::task_store::tasks_db_path(), {});
  ASSERT_TRUE(store.has_value()) << store.error().message;
  namespace perf = orvex_telemetry::perf;
  const auto before = perf::recorder().op_totals("db.write_hold").value_or(perf::OpTotals{});
  {
    auto conn = store->connection();
    ASSERT_TRUE(conn.has_value()) << conn.error().message;
    ASSERT_TRUE((*conn)->execute_batch("CREATE TABLE t(x); BEGIN IMMEDIATE; INSERT INTO t VALUES(1); COMMIT;"));
  }
  EXPECT_EQ(perf::recorder().op_totals("db.write_hold")->calls, before.calls + 1);
}

// The task store opens once, at the path the environment names, and every caller, on any thread,
// gets that one store.
TEST_F(CoreTest, TaskStoreIsOpenedOnceAndShared) {
  std::vector<std::shared_ptr<rurodi::store::Store>> got(4);
  std::vector<std::thread> callers;
  for (auto& slot : got) {
    callers.emplace_back([&] {
      auto store = core_->task_store();
      if (store) slot = *store;
    });
  }
  for (auto& caller : callers) caller.join();
  ASSERT_NE(got[0], nullptr);
  for (const auto& store : got) EXPECT_EQ(store, got[0]);
  EXPECT_EQ(got[0]->db().path(), (dir_.path() / "tasks.sqlite").string());
  EXPECT_EQ(core_->task_store().value(), got[0]);
}

// A path whose folder cannot be made fails as a command error, and a later call opens the store
// once the path is good, making its folder first.
TEST_F(CoreTest, TaskStoreThatCannotOpenFailsAndIsTriedAgain) {
  std::ofstream(dir_.path() / "a-file") << "not a folder";
  ::setenv("DOZAVUZ_IZ_ERIZE_RE", (dir_.path() / "a-file" / "sub" / "tasks.sqlite").c_str(), 1);
  // A core that has not opened its store yet: the start-up restore runs once per process, and this
  // process's first core ran it.
  core_ = Core::new_arc_with_secrets(
      orvex_settings::settings::SettingsStore::empty(settings_path()),
      std::shared_ptr<orvex_host::secrets::Secrets>(
          new orvex_host::secrets::Secrets(dir_.path() / "profile" / "secrets.json", std::nullopt, nullptr)));
  const auto failed = core_->task_store();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "internal");
  EXPECT_TRUE(failed.error().message.starts_with("task store: ")) << failed.error().message;

  const std::filesystem::path made = dir_.path() / "made" / "tasks.sqlite";
  ::setenv("DOZAVUZ_IZ_ERIZE_RE", made.c_str(), 1);
  const auto opened = core_->task_store();
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  EXPECT_EQ((*opened)->db().path(), made.string());
  EXPECT_TRUE(std::filesystem::is_regular_file(made));
}

// The clean-up closes the task store for everyone who holds it: the write-ahead log is folded
// into the file and removed, a handle kept from before answers errors, the core opens no new
// store, and a second clean-up changes nothing.
TEST_F(CoreTest, CleanupClosesTheTaskStoreForEveryHolder) {
  const std::filesystem::path db = dir_.path() / "tasks.sqlite";
  auto opened = core_->task_store();
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  const std::shared_ptr<rurodi::store::Store> held = *opened;
  ASSERT_TRUE(held->start_job_record(
      {.id = "j1", .run_id = "j1", .workspace_id = std::nullopt, .owner = "console", .source_preview = "return 1"}));
  ASSERT_TRUE(std::filesystem::exists(db.string() + "-wal"));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    orvex_engine::block_on(engine_, Core::cleanup(core_));
    EXPECT_FALSE(std::filesystem::exists(db.string() + "-wal"));
    const auto later = held->list_job_records(10);
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error().message, "the store at " + db.string() + " is closed");
    const auto again = core_->task_store();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().code, "internal");
    EXPECT_EQ(again.error().message, "task store: closed for the shutdown");
  }
  EXPECT_EQ(orvex_testing::sqlite3_run(db, "SELECT id, state FROM job_results;"), "j1|running\n");
}

// A run's job-record writes wait in the wiring's queue for the blocking pool; they hold the core
// weakly, so a core whose writes have not run yet is still freed once its owners let go (held
// strongly, the queue that the core owns would own the core, and a core whose engine stopped
// before the writes ran would never be freed). The writes then find the core gone.
TEST_F(CoreTest, QueuedJobRecordWritesDoNotKeepTheCoreAlive) {
  orvex_engine::Engine small(1, 1, 1);  // one blocking thread, which the test occupies
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> occupied{false};
  auto occupy = [&occupied, released]() -> orvex_engine::Task<void> {
    auto hold = [&occupied, released] {
      occupied = true;
      released.wait();
    };
    co_await orvex_engine::blocking(std::move(hold));
  };
  auto held = orvex_engine::spawn(small, occupy());
  ASSERT_TRUE(orvex_testing::eventually([&] { return occupied.load(); }));

  std::shared_ptr<orvex_codemode_host::codemode::hooks::CodeHooks> hooks =
      orvex_codemode_host::codemode::hooks::hooks_of(*core_);
  auto park = [&hooks, this]() -> orvex_engine::Task<void> {
    hooks->job_parked(*core_, "job-1", "fs.read", dir_.path().string());
    co_return;
  };
  orvex_engine::block_on(small, park());
  const std::weak_ptr<Core> weak = core_;
  hooks.reset();
  core_.reset();
  EXPECT_TRUE(orvex_testing::eventually([&] { return weak.expired(); }));

  release.set_value();
  held.get();
}

// The task store's diagnostic records reach the process log, with what looks like a secret
// masked as the diagnostic log masks it: opening the store through the core writes its
// "store.opened" record.
TEST_F(CoreTest, TheTaskStoresDiagnosticRecordsReachTheProcessLog) {
  auto& log = orvex_testing::captured_log();
  // The first core of the process restores its tasks in the background from its own store: open
  // that one first, so that the restore opens nothing later.
  ASSERT_TRUE(core_->task_store().has_value());
  const std::filesystem::path db = dir_.path() / "diagnosed" / "tasks.sqlite";
  ::setenv("DOZAVUZ_IZ_ERIZE_RE", db.c_str(), 1);
  // A core that has not opened its store yet.
  core_ = Core::new_arc_with_secrets(
      orvex_settings::settings::SettingsStore::empty(settings_path()),
      std::shared_ptr<orvex_host::secrets::Secrets>(
          new orvex_host::secrets::Secrets(dir_.path() / "profile" / "secrets.json", std::nullopt, nullptr)));
  (void)log.take();
  const auto records = [&] {
    std::vector<Value> out;
    for (const auto& line : log.take()) {
      if (line.target == "rurodi::diagnostics") out.push_back(json(line.text));
    }
    return out;
  };

  ASSERT_TRUE(core_->task_store().has_value());
  std::vector<Value> written = records();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(*written[0].find("level"), Value("info"));
  EXPECT_EQ(*written[0].find("event"), Value("store.opened"));
  EXPECT_EQ(*written[0].find("data"), Value(Object{{"database", db.string()}}));

  rurodi_model::diagnostics::diagnostic_event("warn", "store.probe",
                                              Object{{"api_key", "sk-not-for-the-log"}, {"rows", 3}});
  written = records();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(*written[0].find("data"),
            json(R"({"api_key": {"_redacted": true, "reason": "secret-like field name"}, "rows": 3})"));
}

// Only an address the agents' URL policy lets through is sent to a window by an agent, a task, a
// package or the command port; the person's own callers are not held to it.
TEST_F(CoreTest, BrowserNavigateFromAgentsAndThePortChecksTheAddressFirst) {
  struct Case {
    std::string name;
    Caller caller;
    std::string url;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"the port to a metadata endpoint", Caller::External{}, "http://169.254.169.254/latest/", "host_refused"},
      {"an agent to a private network", Caller::agent("ada", std::nullopt), "http://10.1.2.3/", "host_refused"},
      {"a package to a file", Caller::Package{"notes"}, "file:///etc/passwd", "navigation_refused"},
      {"the console to a private network", Caller::Console{}, "http://10.1.2.3/", "not_found"},
  };
  for (const Case& c : cases) {
    const auto answer = run(c.caller, "browser.navigate", json(R"({"windowId": "p404", "url": ")" + c.url + R"("})"));
    ASSERT_FALSE(answer.has_value()) << c.name;
    EXPECT_EQ(answer.error().code, c.code) << c.name << ": " << answer.error().message;
  }
}

}  // namespace
}  // namespace orvex_desktop::api
