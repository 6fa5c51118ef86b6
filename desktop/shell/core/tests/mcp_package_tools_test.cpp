// The package-development tools over a real core: the catalogue, the checks that come before any
// card, the cards and the answers that stand in for them, and the `app.*` command each tool runs as
// the calling agent on packages linked from its workspace folder and from a folder outside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/mcp-server/package_cards.h"
#include "desktop/mcp-server/package_scope.h"
#include "desktop/mcp-server/package_tools.h"
#include "desktop/shell/core/tests/mcp_fixture.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/package.h"

namespace orvex_desktop::api {
namespace {

namespace fs = std::filesystem;
namespace tools = orvex_mcp_server::package_tools;
using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;

Value json(std::string_view text) { return orvex_json::read(text).value(); }

std::vector<std::string> keys_of(const Value& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.as_object().members()) keys.push_back(key);
  return keys;
}

TEST(McpPackageTools, TheCatalogueIsElevenToolsInTheirOrderWithTheirSchemas) {
  const orvex_json::Array listed = tools::tools();
  std::vector<std::string> names;
  for (const Value& tool : listed) {
    names.push_back(*tool.string_at("name"));
    EXPECT_EQ(keys_of(tool), (std::vector<std::string>{"name", "description", "inputSchema"}));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"package_docs", "package_create", "package_link", "package_reload",
                                             "package_inspect", "package_errors", "package_logs", "package_test",
                                             "package_request_approval", "package_commit", "package_kit"}));
  EXPECT_EQ(orvex_json::to_string(Value(tools::tools())), orvex_json::to_string(Value(listed)));
  const auto schema = [&](std::size_t i) -> const Value& { return *listed[i].find("inputSchema"); };
  EXPECT_EQ(keys_of(schema(0)), (std::vector<std::string>{"type", "properties"})) << "package_docs requires nothing";
  EXPECT_EQ(orvex_json::to_string(*schema(9).find("required")), R"(["message"])");
  const Value& git = *schema(1).find("properties")->find("git");
  EXPECT_EQ(keys_of(git), (std::vector<std::string>{"description", "oneOf"}));
  EXPECT_EQ(orvex_json::to_string(*git.find("oneOf")),
            R"([{"type":"string","enum":["init","none"]},{"type":"object","properties":{"remote":{"type":"string"}},"required":["remote"]}])");
  EXPECT_EQ(keys_of(*schema(9).find("properties")->find("paths")), (std::vector<std::string>{"type", "items", "description"}));
  EXPECT_EQ(orvex_json::to_string(schema(4)),
            R"({"type":"object","properties":{"id":{"type":"string","description":"The package id, the `id` in its manifest.json (lowercase letters, digits and dashes)."}},"required":["id"]})");
  EXPECT_EQ(orvex_json::to_string(*schema(10).find("properties")->find("reason")),
            R"({"type":"string","description":"One sentence for the person on the approval card: why you need this."})");

  for (const auto& [name, handled] : std::vector<std::pair<std::string, bool>>{
           {"package_request_approval", true}, {"Package_docs", false}, {"package_docs ", false}, {"package", false}, {"", false}}) {
    EXPECT_EQ(tools::handles(name), handled) << name;
  }
}

TEST(McpPackageTools, TheLogsOfAnInspectionArePerInstanceWithANoteWhenNothingRuns) {
  struct Case {
    const char* inspect;
    const char* logs;
  };
  const Case cases[] = {
      {R"({"instances": []})",
       R"({"appId":"x","instances":[],"note":"Not running, so there is no log: open it or call one of its commands."})"},
      {R"({})", R"({"appId":"x","instances":[],"note":"Not running, so there is no log: open it or call one of its commands."})"},
      {R"({"instances": [{"instance": "x-1", "logs": [{"line": "hi"}]}, {"other": 1}]})",
       R"({"appId":"x","instances":[{"instance":"x-1","logs":[{"line":"hi"}]},{"instance":null,"logs":[]}],"note":null})"},
  };
  for (const Case& c : cases) EXPECT_EQ(orvex_json::to_string(tools::logs_of("x", json(c.inspect))), c.logs) << c.inspect;
}

// The agent "birch" of the package "claude" in window w1 of workspace ws-9, whose folder is
// <profile>/w; <profile>/elsewhere is outside it.
class McpPackageToolsTest : public McpServeTest {
 protected:
  McpPackageToolsTest() {
    root_ = fs::canonical(profile_.dir.path());
    fs::create_directories(root_ / "w");
    fs::create_directories(root_ / "elsewhere");
    EXPECT_TRUE(core_->settings().update([&](orvex_settings::settings::Settings& s) {
      orvex_desktop_model::Workspace workspace;
      workspace.id = "ws-9";
      workspace.name = "Nine";
      orvex_desktop_model::WorkspaceSource source;
      source.path = (root_ / "w").string();
      source.primary = true;
      workspace.sources.push_back(source);
      s.workspaces.push_back(workspace);
    }));
    agent_window("w1", "birch");
    core_->with_windows_mut([](orvex_agents::env::Windows& windows) { windows.back().workspace_id = "ws-9"; });
    agent_window("w2", "fern");
  }

  struct Called {
    std::string text;  // "error: " first when the result is an error
    std::vector<PermissionRequest> cards;
  };

  static orvex_engine::Task<Value> flagged(std::shared_ptr<Core> core, std::string instance, Value params,
                                           std::shared_ptr<std::atomic<bool>> done) {
    Value result = co_await orvex_mcp_server::call_tool(std::move(core), "claude", std::move(instance), std::move(params));
    done->store(true);
    co_return result;
  }

  // Calls the tool as `instance` and answers each card it raises with the next of `answers`: the
  // scope chosen, none to decline, or kExpire to take the card back unanswered. A card beyond the
  // answers fails the test and is declined.
  Called call_answering(std::string_view tool, std::string_view arguments,
                        std::vector<std::optional<PermissionScope>> answers = {}, std::string instance = "birch",
                        std::size_t expire_at = SIZE_MAX) {
    const auto broker = core_->workbench()->security();
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto handle = orvex_engine::spawn(
        engine_, flagged(core_, std::move(instance),
                         Value(Object{{"name", Value(std::string(tool))}, {"arguments", json(arguments)}}), done));
    Called called;
    for (;;) {
      EXPECT_TRUE(orvex_testing::eventually([&] { return done->load() || !broker->pending_details().empty(); }));
      const auto pending = broker->pending_details();
      if (pending.empty()) break;
      const PermissionRequest& card = pending.front().request;
      const std::size_t index = called.cards.size();
      called.cards.push_back(card);
      if (index == expire_at) {
        broker->withdraw([&](const PermissionRequest& r) { return r.id == card.id; }, "the test took it back");
      } else if (index < answers.size()) {
        broker->resolve(card.id, answers[index].has_value(), answers[index]);
      } else {
        ADD_FAILURE() << tool << " raised an unexpected card: " << card.title;
        broker->resolve(card.id, false, std::nullopt);
      }
    }
    const Value result = handle.get();
    called.text = (result.find("isError")->as_bool() ? "error: " : "") +
                  *result.find("content")->as_array()[0].string_at("text");
    return called;
  }

  std::vector<orvex_policy::permissions::DecisionRecord> decisions() {
    return core_->workbench()->security()->decisions().recent(100);
  }

  fs::path root_;
};

TEST_F(McpPackageToolsTest, ArgumentsAndFoldersAreCheckedBeforeAnyCardAndRefusalsAreRecorded) {
  ASSERT_TRUE(orvex_testing::packages::write(apps(), "notes", "app.define({});"));
  const std::string outside = (root_ / "elsewhere").string();
  const std::string rule = "A coding agent may only work on packages whose source is inside its workspace folder or a "
                           "folder the person approved for it.";
  struct Case {
    const char* tool;
    std::string arguments;
    std::string error;  // the start of the error text
    std::string instance = "birch";
  };
  const Case cases[] = {
      {"package_inspect", "[]", "this tool needs the package `id` (the id in its manifest.json)"},
      {"package_errors", R"({"id": "  "})", "this tool needs the package `id` (the id in its manifest.json)"},
      {"package_commit", "7", "package_commit needs a `message` saying what changed"},
      {"package_commit", R"({"message": " ", "id": "a", "path": "/x"})", "package_commit needs a `message` saying what changed"},
      {"package_commit", R"({"message": "m", "id": "a", "path": "/x"})", "package_commit takes `id` or `path`, not both"},
      {"package_commit", R"({"message": "m", "paths": ["a"]})",
       "package_commit needs the package: its `id`, or the absolute `path` of its folder"},
      {"package_link", R"({"path": ""})", "a path is needed"},
      {"package_kit", R"({"path": "pkg/x"})", "pkg/x is not an absolute path; give the folder's full path"},
      {"package_create", R"({"id": "x"})",
       "your window belongs to no workspace, so there is no folder to create the package in. " + rule, "fern"},
      {"package_create", R"({"id": "x", "parent": ")" + outside + R"("})", outside + " is outside your folders: your workspace folder is "},
      {"package_kit", R"({"path": ")" + outside + R"("})", outside + " is outside your folders: "},
      {"package_commit", R"({"message": "m", "path": ")" + outside + R"("})", outside + " is outside your folders: "},
      {"package_inspect", R"({"id": "notes"})", "notes is not linked from a folder, so it is not a package you are developing. " + rule},
  };
  for (const Case& c : cases) {
    const Called called = call_answering(c.tool, c.arguments, {}, c.instance);
    EXPECT_TRUE(called.text.starts_with("error: " + c.error)) << c.tool << " " << c.arguments << ": " << called.text;
    EXPECT_TRUE(called.cards.empty()) << c.tool;
  }
  // The three folder refusals and the package that is not linked, each as a denied access record.
  std::vector<std::string> refused;
  for (const auto& record : decisions()) {
    EXPECT_EQ(record.decision, orvex_policy::permissions::Decision::Denied);
    EXPECT_EQ(record.via, orvex_policy::permissions::Via::Access);
    EXPECT_EQ(record.note, "package: outside the agent's folders");
    EXPECT_EQ(record.requester, "birch");
    EXPECT_EQ(record.workspace_id, "ws-9");
    refused.push_back(record.capability + " " + record.subject);
  }
  EXPECT_EQ(refused, (std::vector<std::string>{"cmd:app.inspect notes", "cmd:app.devCommit " + outside,
                                               "cmd:app.devKit " + outside, "cmd:app.create " + outside}))
      << "newest first";

  // The documentation needs no scope and no card; an offset that is no whole number reads from 0.
  const std::string first = call_answering("package_docs", "{}").text;
  EXPECT_FALSE(first.starts_with("error: ")) << first;
  for (const char* arguments : {R"({"offset": -5})", R"({"offset": 2.5})", R"({"offset": "10"})", R"({"topic": "  "})"}) {
    EXPECT_EQ(call_answering("package_docs", arguments).text, first) << arguments;
  }
  EXPECT_NE(call_answering("package_docs", R"({"topic": "build-a-package"})").text, first);
}

TEST_F(McpPackageToolsTest, ACreateIsApprovedOnOneCardAndASessionAnswerStandsInForTheSameStepOnly) {
  const std::string folder = (root_ / "w" / "weather").string();
  const Called created = call_answering(
      "package_create", R"({"id": "weather", "link": "false", "git": null, "reason": "  The person asked.  "})",
      {PermissionScope::Session});
  ASSERT_EQ(created.cards.size(), 1u) << "one card for the step: " << created.text;
  const PermissionRequest& card = created.cards[0];
  EXPECT_EQ(card.capability, "cmd:app.create");
  EXPECT_EQ(card.subject, "weather in " + folder);
  EXPECT_EQ(card.title, "Create the package “weather” in " + folder);
  EXPECT_EQ(card.reason, "The person asked.");
  EXPECT_EQ(card.requester, "birch");
  EXPECT_EQ(card.window_id, "w1");
  EXPECT_EQ(card.excludes, "This session covers this step on exactly this package until Orvex quits. The package gets "
                           "no permissions from this: those are approved separately, by you.");
  EXPECT_EQ(card.suggested_scopes, (std::vector<PermissionScope>{PermissionScope::Once, PermissionScope::Session}));
  EXPECT_FALSE(created.text.starts_with("error: ")) << created.text;
  EXPECT_TRUE(fs::exists(root_ / "w/weather/manifest.json"));
  EXPECT_TRUE(fs::exists(root_ / "w/weather/.git")) << "git null is left out: the default repository";
  const Called inspected = call_answering("package_inspect", R"({"id": "weather"})");
  EXPECT_TRUE(inspected.text.contains(R"("linked": true)")) << "link given as a text links: " << inspected.text;

  // The same step again asks nothing: the earlier answer stands in, and says so in the log.
  const Called again = call_answering("package_create", R"({"id": "weather"})");
  EXPECT_TRUE(again.cards.empty());
  const auto stood_in = decisions().front();
  EXPECT_EQ(stood_in.decision, orvex_policy::permissions::Decision::Granted);
  EXPECT_EQ(stood_in.scope, PermissionScope::Session);
  EXPECT_EQ(stood_in.note, "package: an earlier answer for this session");
  EXPECT_EQ(stood_in.subject, "weather in " + folder);

  // Another package asks again; declined, nothing is made.
  const Called declined = call_answering("package_create", R"({"id": "storm"})", {std::nullopt});
  ASSERT_EQ(declined.cards.size(), 1u);
  EXPECT_EQ(declined.text, "error: storm in " + (root_ / "w/storm").string() +
                               " was not approved: the person declined. Nothing was changed.");
  EXPECT_FALSE(fs::exists(root_ / "w/storm"));

  // A kit refreshed "once" asks again the next time; a card nobody answers refuses.
  const std::string kit_args = R"({"path": ")" + (root_ / "w/weather").string() + R"("})";
  const Called once = call_answering("package_kit", kit_args, {PermissionScope::Once});
  ASSERT_EQ(once.cards.size(), 1u);
  EXPECT_EQ(once.cards[0].title, "Refresh the package kit in " + (root_ / "w/weather").string());
  EXPECT_FALSE(once.text.starts_with("error: ")) << once.text;
  const Called expired = call_answering("package_kit", kit_args, {}, "birch", 0);
  ASSERT_EQ(expired.cards.size(), 1u);
  EXPECT_EQ(expired.text, "error: " + (root_ / "w/weather").string() +
                              " was not approved: nobody answered in time, so it was refused — ask again if it is still "
                              "wanted. Nothing was changed.");

  // Committing from the workspace needs no card: a change is committed, a clean folder is not.
  orvex_testing::write_file(root_ / "w/weather/notes.md", "forecast\n");
  const Called committed = call_answering("package_commit", R"({"id": "weather", "message": "feat: notes"})");
  EXPECT_TRUE(committed.cards.empty());
  EXPECT_FALSE(committed.text.starts_with("error: ")) << committed.text;
  const Called clean = call_answering("package_commit", R"({"path": ")" + (root_ / "w/weather").string() +
                                                            R"(", "message": "again"})");
  EXPECT_TRUE(clean.text.contains("nothing_to_commit")) << clean.text;
}

TEST_F(McpPackageToolsTest, AFolderOutsideTheWorkspaceIsAskedAboutOnceThenLinkedAndReloadedOnCards) {
  ASSERT_TRUE(orvex_testing::packages::write(root_ / "elsewhere", "ext", "app.define({});"));
  ASSERT_TRUE(orvex_testing::packages::write(root_ / "w", "home", "app.define({});"));
  const std::string ext = (root_ / "elsewhere/ext").string();

  const Called asked = call_answering("package_link", R"({"path": ")" + ext + R"(", "reason": "to fix it"})",
                                      {PermissionScope::Session});
  ASSERT_EQ(asked.cards.size(), 1u) << "the folder card alone: " << asked.text;
  EXPECT_EQ(asked.cards[0].capability, "agent:packageFolder");
  EXPECT_EQ(asked.cards[0].subject, ext);
  EXPECT_EQ(asked.cards[0].title, "Let birch link and work on the package in this folder, outside its workspace");
  EXPECT_EQ(asked.cards[0].suggested_scopes, (std::vector<PermissionScope>{PermissionScope::Session}));
  EXPECT_TRUE(asked.cards[0].excludes->starts_with("Only this folder, and only until Orvex quits; revoke it in Settings ▸ Permissions. The package"));
  EXPECT_FALSE(asked.text.starts_with("error: ")) << asked.text;

  // Approved now, the folder gets the link card instead.
  const Called relinked = call_answering("package_link", R"({"path": ")" + ext + R"("})", {PermissionScope::Once});
  ASSERT_EQ(relinked.cards.size(), 1u);
  EXPECT_EQ(relinked.cards[0].capability, "cmd:app.link");
  EXPECT_EQ(relinked.cards[0].title, "Link the package in " + ext);

  // A reload from the approved folder is asked about; one from the workspace is not.
  const Called reloaded = call_answering("package_reload", R"({"id": "ext"})", {PermissionScope::Once});
  ASSERT_EQ(reloaded.cards.size(), 1u);
  EXPECT_EQ(reloaded.cards[0].title, "Reload the package “ext”");
  EXPECT_EQ(reloaded.cards[0].subject, "ext in " + ext);
  EXPECT_TRUE(reloaded.text.contains("stages") || reloaded.text.contains("stage")) << reloaded.text;
  ASSERT_FALSE(call_answering("package_link", R"({"path": ")" + (root_ / "w/home").string() + R"("})",
                              {PermissionScope::Once}).text.starts_with("error: "));
  const Called home = call_answering("package_reload", R"({"id": "home"})");
  EXPECT_TRUE(home.cards.empty());
  EXPECT_FALSE(home.text.starts_with("error: ")) << home.text;

  // Reading tools on a package in scope.
  const Called logs = call_answering("package_logs", R"({"id": "ext"})");
  EXPECT_TRUE(logs.text.starts_with(R"({
  "appId": "ext",
  "instances": )")) << logs.text;
  EXPECT_FALSE(call_answering("package_errors", R"({"id": "ext", "clear": true})").text.starts_with("error: "));
  const Called tested = call_answering("package_test", R"({"id": "home"})");
  EXPECT_TRUE(tested.cards.empty());
  EXPECT_TRUE(tested.text.contains(R"("folder": ")" + (root_ / "w/home").string() + "\"")) << tested.text;
  const Called approval = call_answering("package_request_approval", R"({"id": "home"})");
  EXPECT_TRUE(approval.cards.empty()) << "nothing declared, nothing to approve";
  EXPECT_FALSE(approval.text.starts_with("error: ")) << approval.text;
  // A command's failure answers its message alone, without its code.
  const Called unknown = call_answering("package_reload", R"({"id": "nobody"})");
  EXPECT_TRUE(unknown.text.starts_with("error: ") && !unknown.text.starts_with("error: not_found")) << unknown.text;
}

}  // namespace
}  // namespace orvex_desktop::api
