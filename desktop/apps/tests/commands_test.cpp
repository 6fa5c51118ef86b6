// The command road against scripted isolates: where a call goes and when it starts the package,
// the tab check, the manifest check, the busy mark and the 30 second limit, the command context,
// what the developer tools are told; and beside it the help lines, the declared inputs and
// outputs, how a script names a package and which asset paths a package page may read.
#include "desktop/apps/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/apps/tests/scripted_isolates.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "desktop/apps/testing/packages/fixtures.h"

namespace orvex_apps {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using scripted::AppRequest;
using scripted::Reply;

// "slow" is never answered, "boom" throws, everything else echoes its arguments and context.
std::optional<Reply> script(const AppRequest& request) {
  if (request.name == "slow") return std::nullopt;
  if (request.name == "boom") return Reply(std::unexpected(std::string("boom")));
  return scripted::echo_back(request);
}

class CommandsTest : public scripted::ScriptedRoadTest {
 protected:
  CommandsTest() : ScriptedRoadTest(script) { EXPECT_TRUE(orvex_testing::packages::notes(apps())); }

  Answer call(std::string command, Value args, Target target, bool no_start = false) {
    return run(call_command_at(*env_, "notes", std::move(command), std::move(args), std::move(target), no_start));
  }
};

TEST_F(CommandsTest, ACallStartsThePackageWhereItGoesWhenNothingServesIt) {
  struct Case {
    const char* args;
    const char* spawn;
  };
  const Case cases[] = {
      {R"({"text": "a"})", "spawn notes notes@ws-a"},
      {R"({"text": "b", "workspaceId": "ws-b"})", "spawn notes notes@ws-b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Value args = json(c.args);
    Answer answer = run(call_command(*env_, "notes", "echo", args));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer->find("args"), args);
    ASSERT_FALSE(spawns().empty());
    EXPECT_EQ(spawns().back(), c.spawn);
    // The instance now serves the target: a second call starts nothing more.
    const std::size_t before = spawns().size();
    ASSERT_TRUE(run(call_command(*env_, "notes", "echo", args)).has_value());
    EXPECT_EQ(spawns().size(), before);
  }
}

TEST_F(CommandsTest, WithoutStartingACallThatFindsNoInstanceSaysWhatItLookedForAndStartsNothing) {
  struct Case {
    Target target;
    const char* served;
  };
  const Case cases[] = {
      {Target{Target::Default{}}, "the active workspace"},
      {Target{Target::Workspace{"ws-b"}}, "workspace ws-b"},
      {Target{Target::Window{"w-7"}}, "window w-7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.served);
    Answer answer = call("add", json(R"({"text": "x"})"), c.target, true);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), ApiError("not_running", std::string("app notes has no isolate serving ") + c.served +
                                                          ", so there is nothing to read — its sessions went with it"));
  }
  EXPECT_TRUE(spawns().empty());
  EXPECT_FALSE(env_->registry.activity("notes"));
}

TEST_F(CommandsTest, TheTabCheckRefusesATabIdThatNamesNoWindowBeforeAnythingElse) {
  env_->on_window = [](std::string_view id) -> std::optional<orvex_desktop_model::WindowInfo> {
    if (id != "t-1") return std::nullopt;
    orvex_desktop_model::WindowInfo tab;
    tab.id = "t-1";
    return tab;
  };
  struct Case {
    const char* args;
    bool passes;
  };
  const Case cases[] = {
      {R"({"tabId": "   "})", false}, {R"({"tabId": ""})", false},      {R"({"tabId": 7})", false},
      {R"({"tabId": null})", false},  {R"({"tabId": "gone"})", false},  {R"({"tabId": " t-1 "})", true},
      {R"({"tabId": "t-1"})", true},  {R"({"windowId": "   "})", true}, {R"({})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Value args = json(c.args);
    EXPECT_EQ(check_tab(*env_, args).has_value(), c.passes);
    if (c.passes) continue;
    const std::size_t before = env_->calls_seen().size();
    Answer answer = run(call_command(*env_, "notes", "echo", args));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), ApiError("invalid_args", "tabId must name an existing tab or window"));
    EXPECT_EQ(env_->calls_seen().size(), before) << "something happened after the refusal";
  }
  EXPECT_TRUE(seen("command").empty());
}

TEST_F(CommandsTest, TheManifestCheckRefusesBeforeTheSendAndLeavesTheStatusAlone) {
  auto strict = orvex_testing::packages::write(
      apps(), "strict", "app.define({});",
      orvex_testing::packages::members_of(
          R"({"strictArgs": true, "commands": {"add": {"args": {"text": "string"}}, "list": {}}})"));
  ASSERT_TRUE(strict) << strict.error();
  struct Case {
    const char* command;
    const char* args;
    const char* code;
    const char* message;  // none: as the argument check words it
  };
  const Case cases[] = {
      {"zap", R"({})", "not_found", R"(app strict declares no command "zap"; it has add, list)"},
      {"z\"p", R"({})", "not_found", R"(app strict declares no command "z\"p"; it has add, list)"},
      {"add", R"({"text": 5})", "invalid_args", nullptr},
      {"add", R"([1])", "invalid_args", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Answer answer = run(call_command_at(*env_, "strict", c.command, json(c.args), Target{}, false));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().code, c.code);
    if (c.message) EXPECT_EQ(answer.error().message, c.message);
  }
  EXPECT_FALSE(env_->registry.activity("strict")) << "a refused call touched the activity";
  EXPECT_TRUE(seen("command").empty());
  EXPECT_TRUE(errors_.recent("strict").empty()) << "a refusal before the send was reported";

  // The dispatcher splits "apps.<id>.<command>" at the first point: what reaches the road may
  // hold points and is one command name. (Installed manifests refuse such names; an instance's
  // manifest is what the call is checked against.)
  AppManifest dotted_manifest;
  dotted_manifest.id = "dotted";
  dotted_manifest.commands["a.b"] = {};
  isolates_.run("dotted@ws-a", dotted_manifest);
  Answer dotted = run(call_command_at(*env_, "dotted", "a.b", Value(Object{}), Target{}, false));
  ASSERT_TRUE(dotted.has_value()) << dotted.error();
  ASSERT_EQ(seen("command").size(), 1u);
  EXPECT_EQ(seen("command")[0].name, "a.b");
  // A package without commands lists none.
  AppManifest bare;
  bare.id = "bare";
  EXPECT_EQ(declared(bare, "x", Value()).error().message, R"(app bare declares no command "x"; it has )");
}

TEST_F(CommandsTest, ACallThatTimesOutGivesItsBusyMarkBackAtOnceAndTheLateAnswerChangesNothing) {
  auto waiting =
      orvex_engine::spawn(engine_, call_command_at(*env_, "notes", "slow", json(R"({"ms": 31000})"), Target{}, false));
  ASSERT_TRUE(orvex_testing::eventually([&] { return clock_->alarms() == 1; }));
  Activity busy = *env_->registry.activity("notes");
  EXPECT_EQ(busy.in_flight, 1u);
  EXPECT_EQ(busy.status, "slow");

  clock_->advance(31s);
  Answer answer = waiting.get();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), ApiError("timeout", "app notes did not answer in time"));
  Activity after = *env_->registry.activity("notes");
  EXPECT_EQ(after.in_flight, 0u);
  EXPECT_EQ(after.status, std::nullopt);
  ASSERT_EQ(errors_.recent("notes").size(), 1u);
  EXPECT_EQ(errors_.recent("notes")[0].phase, "command");
  EXPECT_EQ(errors_.recent("notes")[0].message, "timeout: app notes did not answer in time");

  // The played isolate may read the request a moment after the send.
  std::vector<AppRequest> slow;
  ASSERT_TRUE(orvex_testing::eventually([&] { return (slow = seen("command")).size() == 1; }));
  EXPECT_FALSE(isolates_.complete(slow[0].id, Reply(Value(Object{{"slept", Value(31000)}}))));
  EXPECT_EQ(env_->registry.activity("notes")->in_flight, 0u);
  EXPECT_EQ(errors_.recent("notes").size(), 1u);
}

TEST_F(CommandsTest, FailuresAfterTheSendAreReportedAndTheCallerGetsThemUnchanged) {
  ASSERT_TRUE(orvex_testing::packages::notes(
      apps(), orvex_testing::packages::members_of(R"({"commands": {"boom": {}, "echo": {}}})")));
  Answer thrown = call("boom", Value(Object{}), Target{});
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error(), ApiError("app_error", "notes.boom threw: boom"));

  // An instance whose isolate has gone: its request queue no longer takes requests.
  auto [sender, receiver] = running::request_queue();
  receiver.close();
  env_->registry.insert("notes@ws-b", std::make_shared<running::RunningApp>(
                                          env_->registry.get("notes@ws-a")->manifest(), std::nullopt, std::move(sender),
                                          std::make_shared<running::Pending>(), std::nullopt, clock_));
  Answer gone = call("echo", Value(Object{}), Target{Target::Workspace{"ws-b"}});
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), ApiError("not_ready", "app notes is not running"));

  std::vector<std::string> reported;
  for (const dev::AppError& error : errors_.recent("notes")) reported.push_back(error.phase + " " + error.message);
  EXPECT_EQ(reported, (std::vector<std::string>{"command app_error: notes.boom threw: boom",
                                                "command not_ready: app notes is not running"}));
  EXPECT_EQ(env_->registry.activity("notes")->in_flight, 0u);
  EXPECT_TRUE(env_->registry.get("notes@ws-a")) << "a failed call stopped the instance";
}

TEST_F(CommandsTest, ThePackageGetsTheContextTheEnvironmentBuildsAndItsArgumentsUnchanged) {
  std::vector<std::optional<std::string>> callers;
  env_->on_command_ctx = [&](std::string_view id, const Value& args,
                             std::optional<std::string> caller) -> std::optional<Value> {
    callers.push_back(caller);
    EXPECT_EQ(id, "notes");
    // A window that holds tabs stands for its active tab; a tab named by "tabId" for itself.
    if (args.string_at("tabId")) return json(R"({"windowId": "w-1", "hostId": "w-1", "caller": "core"})");
    if (args.string_at("windowId")) return json(R"({"windowId": "t-2", "hostId": "w-1", "caller": "agent-3"})");
    return std::nullopt;
  };
  struct Case {
    const char* args;
    const char* ctx;
  };
  const Case cases[] = {
      {R"({"windowId": "w-1", "text": "a"})", R"({"windowId": "t-2", "hostId": "w-1", "caller": "agent-3"})"},
      {R"({"tabId": "w-1"})", R"({"windowId": "w-1", "hostId": "w-1", "caller": "core"})"},
      {R"({"text": "no window"})", R"({"windowId": null, "hostId": null, "caller": "core"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Value args = json(c.args);
    Answer answer = call("echo", args, Target::of(args));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const AppRequest request = seen("command").back();
    EXPECT_EQ(request.payload, args);
    ASSERT_TRUE(request.ctx);
    EXPECT_EQ(orvex_json::to_string(*request.ctx), orvex_json::to_string(json(c.ctx)));
  }
  EXPECT_EQ(callers, (std::vector<std::optional<std::string>>(3, std::nullopt)));
}

TEST(CallTarget, IdentifierLikeIdsAreDottedAndTheRestBracketed) {
  struct Case {
    const char* id;
    const char* target;
  };
  const Case cases[] = {
      {"notes", "wm.apps.notes"},     {"_x1", "wm.apps._x1"},
      {"Notes2", "wm.apps.Notes2"},   {"web-notes", R"(wm.apps["web-notes"])"},
      {"1x", R"(wm.apps["1x"])"},     {"", R"(wm.apps[""])"},
      {"a\"b", R"(wm.apps["a\"b"])"}, {"n\u00e9", "wm.apps[\"n\u00e9\"]"},
  };
  for (const Case& c : cases) EXPECT_EQ(call_target(c.id), c.target) << c.id;
}

TEST_F(CommandsTest, AssetPathsResolveOnlyToFilesInsideThePackageFolder) {
  orvex_testing::write_file(root_.path() / "other" / "x", "outside");
  fs::create_symlink(root_.path() / "other" / "x", apps() / "notes" / "out");
  fs::create_symlink("ui/index.html", apps() / "notes" / "front");
  // A package folder that is itself a link (a linked development folder).
  orvex_testing::write_file(root_.path() / "dev" / "linked" / "index.html", "linked");
  fs::create_directory_symlink(root_.path() / "dev" / "linked", apps() / "linked");

  const fs::path notes = fs::canonical(apps() / "notes");
  struct Case {
    const char* id;
    const char* relative;
    std::optional<fs::path> path;
  };
  const Case cases[] = {
      {"notes", "/ui/index.html", notes / "ui" / "index.html"},
      {"notes", "ui/index.html", notes / "ui" / "index.html"},
      {"notes", "///ui/index.html", notes / "ui" / "index.html"},
      {"notes", "ui/../manifest.json", notes / "manifest.json"},
      {"notes", "front", notes / "ui" / "index.html"},
      {"notes", "../other/x", std::nullopt},
      {"notes", "ui/../../other/x", std::nullopt},
      {"notes", "out", std::nullopt},
      {"notes", "ui/missing.html", std::nullopt},
      {"missing", "index.html", std::nullopt},
      {"../other", "x", std::nullopt},
      {"linked", "index.html", fs::canonical(root_.path() / "dev" / "linked" / "index.html")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.relative);
    EXPECT_EQ(resolve_asset(c.id, c.relative), c.path);
  }
}

TEST_F(CommandsTest, HelpLinesListTheCommandsInNameOrderThenTheTabAndStrictLines) {
  auto lines = help_lines("notes");
  ASSERT_TRUE(lines.has_value()) << lines.error();
  EXPECT_EQ(*lines, (std::vector<std::string>{
                        "wm.apps.notes.add({ text: string }) \u2192 { id: string }   Adds a note",
                        "wm.apps.notes.echo()",
                        "wm.apps.notes.list()",
                        "wm.apps.notes.seen()",
                        "wm.apps.notes.slow()",
                    }));

  ASSERT_TRUE(orvex_testing::packages::notes(
      apps(), orvex_testing::packages::members_of(R"({"tabs": {}, "strictArgs": true, "commands": {
        "list": {}, "add": {"help": "Adds a note", "args": {"text": "string"}, "returns": {"id": "string"}},
        "tag": {"args": {}}}})")));
  lines = help_lines("notes");
  ASSERT_TRUE(lines.has_value()) << lines.error();
  EXPECT_EQ(*lines, (std::vector<std::string>{
                        "wm.apps.notes.add({ text: string, tabId?: string }) \u2192 { id: string }   Adds a note",
                        "wm.apps.notes.list({ tabId?: string })",
                        "wm.apps.notes.tag({ tabId?: string })",
                        "tabId: the tab a command is about, from wm.tabs.list(); omit for the active tab.",
                        "Arguments are checked: a wrong shape is refused with invalid_args, saying what was expected.",
                    }));

  EXPECT_EQ(help_lines("missing").error().code, "not_found");
  EXPECT_EQ(help_lines("../notes").error().code, "invalid_args");
}

TEST_F(CommandsTest, DescribeIoListsTheDeclaredInputsAndOutputsInNameOrder) {
  Answer io = describe_io("notes");
  ASSERT_TRUE(io.has_value()) << io.error();
  EXPECT_EQ(orvex_json::to_string(*io),
            R"({"inputs":[{"name":"say","help":"Something to say"}],"outputs":[{"name":"note","help":null}]})");

  ASSERT_TRUE(orvex_testing::packages::notes(
      apps(), orvex_testing::packages::members_of(R"({"inputs": {"say": {}, "ask": {"help": "A question"}},
                                                      "outputs": {}})")));
  io = describe_io("notes");
  ASSERT_TRUE(io.has_value()) << io.error();
  EXPECT_EQ(orvex_json::to_string(*io),
            R"({"inputs":[{"name":"ask","help":"A question"},{"name":"say","help":null}],"outputs":[]})");
  EXPECT_EQ(describe_io("missing").error().code, "not_found");
  EXPECT_EQ(describe_io("../notes").error().code, "invalid_args");
}

}  // namespace
}  // namespace orvex_apps
