// Workspaces on the real program: `orvex-desktop` started headless in a temporary HOME with port 0,
// a real git repository with a bare file:// origin, and the workspace commands sent over the
// command port, directly and from a code-mode script.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/shell/startup/tests/window_fixture.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/git_repo.h"
#include "libs/testing/json.h"
#include "libs/testing/launch.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;

using orvex_startup_testing::text_at;

// The member at `key` of an object, or null.
Value member(const Value& value, std::string_view key) {
  if (!value.is_object()) return Value();
  const Value* found = value.as_object().find(key);
  return found != nullptr ? *found : Value();
}

// The workspace of `list` (a `workspace.list` result) with that id, or null.
Value listed(const Value& list, std::string_view id) {
  const Value workspaces = member(list, "workspaces");
  if (!workspaces.is_array()) return Value();
  for (const Value& workspace : workspaces.as_array()) {
    if (text_at(workspace, "id") == id) return workspace;
  }
  return Value();
}

// The primary source of a workspace (the first flagged primary, else the first), or null.
Value primary_source(const Value& workspace) {
  const Value sources = member(workspace, "sources");
  if (!sources.is_array() || sources.as_array().empty()) return Value();
  for (const Value& source : sources.as_array()) {
    const Value primary = member(source, "primary");
    if (primary.is_bool() && primary.as_bool()) return source;
  }
  return sources.as_array().front();
}

bool trusted(const Value& workspace) {
  const Value flag = member(workspace, "folderTrusted");
  return flag.is_bool() && flag.as_bool();
}

class WorkspacesProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_.emplace(git_.init("work"));
    repo_->commit("src/app.txt", "one\n", "app");
    origin_.emplace(git_.origin_of(*repo_));
    // The program's own HOME, apart from the sandbox's: its profile is marked as a test profile so
    // that the isolated test route is on, which lets a command-port client act as the person where
    // the consent gate allows it.
    const fs::path home = git_.path() / "program-home";
    fs::create_directories(home / ".orvex-desktop");
    std::ofstream(home / ".orvex-desktop" / "isolated-test-profile") << "";
    orvex_testing::write_settings_without_disk_floors(home / ".orvex-desktop" / "settings.json");
    launch_.emplace(ORVEX_DESKTOP_BINARY, home,
                    orvex_testing::LaunchOptions{.env = {{"ORVEX_ISOLATED_TEST_ROUTE", "1"}}});
    const auto port = launch_->port();
    ASSERT_TRUE(port.has_value()) << launch_->err();
    port_ = *port;
  }

  void TearDown() override {
    if (launch_) EXPECT_TRUE(launch_->stop()) << launch_->err();
  }

  // The whole answer of one command, `args` as JSON text.
  Value call(std::string_view cmd, const std::string& args = "{}") const {
    return orvex_startup_testing::command(port_,
                                          R"({"cmd": )" + orvex_json::quoted(cmd) + R"(, "args": )" + args + "}");
  }

  // The result of a command that must succeed; null (and a test failure) otherwise.
  Value ok(std::string_view cmd, const std::string& args = "{}") const {
    const Value answer = call(cmd, args);
    const Value done = member(answer, "ok");
    EXPECT_TRUE(done.is_bool() && done.as_bool()) << cmd << " " << args << ": " << orvex_json::to_string(answer);
    return orvex_startup_testing::result_of(answer);
  }

  orvex_testing::GitSandbox git_;
  std::optional<orvex_testing::GitRepo> repo_;
  std::optional<orvex_testing::GitRepo> origin_;
  std::optional<orvex_testing::Launch> launch_;
  int port_ = 0;
};

// A worktree workspace made, listed with its git facts, renamed, switched to by its new name,
// resolved by a word of it, and answered as the current one.
TEST_F(WorkspacesProgramTest, AWorktreeWorkspaceIsMadeNamedSwitchedToAndResolved) {
  const Value created = ok("workspace.create", R"({"folder": )" + orvex_json::quoted(repo_->path().string()) +
                                                   R"(, "worktree": "feature/x"})");
  const std::string id = text_at(created, "id");
  ASSERT_FALSE(id.empty()) << orvex_json::to_string(created);
  const fs::path worktree = fs::path(text_at(primary_source(created), "path"));
  EXPECT_EQ(worktree.filename(), "feature-x") << orvex_json::to_string(created);
  EXPECT_TRUE(fs::is_regular_file(worktree / ".git")) << worktree;
  EXPECT_TRUE(fs::is_regular_file(worktree / "src" / "app.txt")) << worktree;

  // Git itself knows the worktree, on its new branch.
  const std::string worktrees = repo_->git({"worktree", "list", "--porcelain"});
  EXPECT_NE(worktrees.find("worktree " + fs::canonical(worktree).string() + "\n"), std::string::npos) << worktrees;
  EXPECT_NE(worktrees.find("branch refs/heads/feature/x\n"), std::string::npos) << worktrees;

  // The reply carries the git facts read once the workspace was made: the branch, the
  // repository's main working tree and the origin's URL, and that this is a linked worktree.
  const Value facts = member(primary_source(created), "git");
  EXPECT_EQ(text_at(facts, "branch"), "feature/x") << orvex_json::to_string(created);
  EXPECT_EQ(fs::canonical(text_at(facts, "repo")), fs::canonical(repo_->path())) << orvex_json::to_string(facts);
  EXPECT_EQ(text_at(facts, "remote"), orvex_testing::GitSandbox::url_of(origin_->path()))
      << orvex_json::to_string(facts);
  EXPECT_FALSE(member(facts, "primaryCheckout").is_bool() && member(facts, "primaryCheckout").as_bool())
      << "a linked worktree is not the main working tree: " << orvex_json::to_string(facts);

  // Listed, as the settings hold it, as the active workspace; the stored record keeps the facts
  // creation knew (the repository and the branch).
  const Value list = ok("workspace.list");
  EXPECT_EQ(text_at(list, "active"), id) << orvex_json::to_string(list);
  const Value stored = member(primary_source(listed(list, id)), "git");
  EXPECT_EQ(text_at(stored, "branch"), "feature/x") << orvex_json::to_string(list);
  EXPECT_EQ(fs::canonical(text_at(stored, "repo")), fs::canonical(repo_->path())) << orvex_json::to_string(list);

  // A second workspace, on the repository itself, takes the active place; then the first is
  // renamed and switched back to by its new name.
  const Value other = ok("workspace.create", R"({"folder": )" + orvex_json::quoted(repo_->path().string()) + "}");
  const std::string other_id = text_at(other, "id");
  ASSERT_FALSE(other_id.empty()) << orvex_json::to_string(other);
  EXPECT_NE(other_id, id);
  EXPECT_EQ(text_at(ok("workspace.list"), "active"), other_id);

  const Value renamed = ok("workspace.rename", R"({"id": )" + orvex_json::quoted(id) + R"(, "name": "Login work"})");
  EXPECT_EQ(text_at(renamed, "id"), id) << orvex_json::to_string(renamed);
  EXPECT_EQ(text_at(renamed, "name"), "Login work") << orvex_json::to_string(renamed);
  EXPECT_EQ(member(renamed, "customName"), Value(true)) << orvex_json::to_string(renamed);

  EXPECT_EQ(ok("workspace.switch", R"({"id": "Login work"})"), orvex_testing::json(R"({"active": ")" + id + R"("})"));
  EXPECT_EQ(text_at(ok("workspace.list"), "active"), id);

  const Value resolved = ok("workspace.resolve", R"({"query": "login"})");
  EXPECT_EQ(text_at(resolved, "query"), "login") << orvex_json::to_string(resolved);
  EXPECT_EQ(text_at(resolved, "id"), id) << orvex_json::to_string(resolved);
  const Value matches = member(resolved, "matches");
  ASSERT_TRUE(matches.is_array() && matches.as_array().size() == 1) << orvex_json::to_string(resolved);
  const Value& match = matches.as_array().front();
  EXPECT_EQ(text_at(match, "name"), "Login work");
  EXPECT_EQ(text_at(match, "branch"), "feature/x");
  EXPECT_EQ(fs::path(text_at(match, "folder")), worktree);

  // A reference that names nobody is an error, not a guess.
  const Value unknown = call("workspace.switch", R"({"id": "no such work"})");
  EXPECT_EQ(member(unknown, "ok"), Value(false)) << orvex_json::to_string(unknown);

  const Value current = ok("workspace.current");
  EXPECT_EQ(text_at(current, "id"), id) << orvex_json::to_string(current);
  EXPECT_EQ(text_at(current, "name"), "Login work") << orvex_json::to_string(current);
}

// Only the console's create trusts the new folder (the trust makes coding agents trust it). A
// command-port client is the External caller, and the isolated test route does not change who it
// is (it only lets the consent gate count it as the person for the person-only commands), so its
// create leaves the folder untrusted; a code-mode script's calls through `wm` leave it untrusted
// too.
TEST_F(WorkspacesProgramTest, NeitherAPortClientNorAScriptTrustsTheFolderItCreates) {
  const fs::path by_port = git_.path() / "by-port";
  const fs::path by_script = git_.path() / "by-script";
  fs::create_directories(by_port);
  fs::create_directories(by_script);

  const Value port_made = ok("workspace.create", R"({"folder": )" + orvex_json::quoted(by_port.string()) + "}");
  const std::string port_id = text_at(port_made, "id");
  ASSERT_FALSE(port_id.empty()) << orvex_json::to_string(port_made);
  EXPECT_FALSE(trusted(port_made)) << orvex_json::to_string(port_made);

  const std::string source = "const w = await wm.workspace.create({folder: " + orvex_json::quoted(by_script.string()) +
                             "}); return w.id;";
  const Value ran = ok("code.run", R"({"source": )" + orvex_json::quoted(source) + "}");
  const std::string script_id = text_at(ran, "result");
  ASSERT_FALSE(script_id.empty()) << orvex_json::to_string(ran);
  EXPECT_NE(script_id, port_id);

  // The stored records, as the list reads them back from the settings file.
  const Value list = ok("workspace.list");
  for (const std::string& id : {port_id, script_id}) {
    SCOPED_TRACE(id);
    const Value workspace = listed(list, id);
    ASSERT_TRUE(workspace.is_object()) << orvex_json::to_string(list);
    EXPECT_FALSE(trusted(workspace)) << orvex_json::to_string(workspace);
  }
  EXPECT_EQ(fs::path(text_at(primary_source(listed(list, script_id)), "path")), by_script);
}

// A workspace started from a file:// bare repository holding one package folder: cloned into the
// empty folder and the package found (the package system is not in this build, so the link is
// reported among the errors); the worktree workspace passes the isolation check and the main
// checkout does not; a folder inspected before a workspace is made from it; and the next and
// previous workspaces wrap around the list.
TEST_F(WorkspacesProgramTest, AWorkspaceStartsFromAGitURLIsCheckedForIsolationAndStepsAround) {
  repo_->commit("apps/notes/manifest.json", R"({"id": "notes", "version": "1.0.0"})", "notes package");
  repo_->push();
  const fs::path target = git_.path() / "started";
  fs::create_directories(target);
  const std::string url = orvex_testing::GitSandbox::url_of(origin_->path());

  const Value started = ok("workspace.create", R"({"folder": )" + orvex_json::quoted(target.string()) +
                                                   R"(, "from": )" + orvex_json::quoted(url) + "}");
  const std::string started_id = text_at(started, "id");
  ASSERT_FALSE(started_id.empty()) << orvex_json::to_string(started);
  const Value report = member(started, "from");
  EXPECT_EQ(member(report, "cloned"), Value(true)) << orvex_json::to_string(report);
  EXPECT_EQ(text_at(report, "from"), url) << orvex_json::to_string(report);
  EXPECT_TRUE(fs::is_regular_file(target / "apps" / "notes" / "manifest.json")) << "the clone is in the folder itself";
  const std::string package = fs::canonical(target / "apps" / "notes").string();
  EXPECT_EQ(member(report, "discovered"),
            orvex_testing::json(R"([{"id": "notes", "path": )" + orvex_json::quoted(package) + "}]"))
      << orvex_json::to_string(report);
  EXPECT_EQ(member(report, "linked"), orvex_testing::json("[]")) << orvex_json::to_string(report);
  const Value errors = member(report, "errors");
  ASSERT_TRUE(errors.is_array() && errors.as_array().size() == 1) << orvex_json::to_string(report);
  EXPECT_TRUE(errors.as_array().front().as_string().starts_with("link notes: ")) << orvex_json::to_string(report);

  // Isolation: a linked worktree passes, the repository's own checkout does not.
  const Value worktree = ok("workspace.create", R"({"folder": )" + orvex_json::quoted(repo_->path().string()) +
                                                    R"(, "worktree": "feature/iso"})");
  const std::string worktree_id = text_at(worktree, "id");
  const Value passed = ok("workspace.isolation", R"({"id": )" + orvex_json::quoted(worktree_id) + "}");
  EXPECT_EQ(member(passed, "ok"), Value(true)) << orvex_json::to_string(passed);
  EXPECT_EQ(text_at(passed, "branch"), "feature/iso") << orvex_json::to_string(passed);
  EXPECT_EQ(fs::path(text_at(passed, "worktree")), fs::canonical(text_at(primary_source(worktree), "path")));

  const Value main = ok("workspace.create", R"({"folder": )" + orvex_json::quoted(repo_->path().string()) + "}");
  const std::string main_id = text_at(main, "id");
  const Value refused = ok("workspace.isolation", "{}");
  EXPECT_EQ(text_at(refused, "workspaceId"), main_id) << "no id: the active workspace";
  EXPECT_EQ(member(refused, "ok"), Value(false)) << orvex_json::to_string(refused);
  EXPECT_EQ(text_at(refused, "reason"),
            repo_->path().string() + " is a main checkout, not a linked worktree; work there is not isolated")
      << orvex_json::to_string(refused);

  // The repository inspected: its branches and both of its worktrees.
  const Value inspected = ok("workspace.inspect", R"({"folder": )" + orvex_json::quoted(repo_->path().string()) + "}");
  EXPECT_EQ(member(inspected, "git"), Value(true)) << orvex_json::to_string(inspected);
  EXPECT_EQ(text_at(inspected, "currentBranch"), "main") << orvex_json::to_string(inspected);
  const Value worktrees = member(inspected, "worktrees");
  EXPECT_TRUE(worktrees.is_array() && worktrees.as_array().size() == 2) << orvex_json::to_string(inspected);
  EXPECT_EQ(member(inspected, "taken"), orvex_testing::json(R"(["main", "feature/iso"])"))
      << orvex_json::to_string(inspected);
  EXPECT_EQ(member(call("workspace.inspect", R"({"path": "x"})"), "ok"), Value(false));

  // Stepping, in list order (the program's first workspace comes before these), from the main
  // workspace, which is the last one and active.
  const Value order = member(ok("workspace.list"), "workspaces");
  ASSERT_TRUE(order.is_array() && order.as_array().size() >= 3);
  const std::string first = text_at(order.as_array().front(), "id");
  ASSERT_EQ(text_at(order.as_array().back(), "id"), main_id);
  EXPECT_EQ(text_at(ok("workspace.next"), "active"), first) << "next from the last wraps to the first";
  EXPECT_EQ(text_at(ok("workspace.prev"), "active"), main_id) << "prev from the first wraps to the last";
  EXPECT_EQ(text_at(ok("workspace.prev"), "active"), worktree_id);
  EXPECT_EQ(text_at(ok("workspace.current"), "id"), worktree_id);
}

// A daily schedule whose first occurrence lies a minute back is minted at once by its creation: the
// backlog shows the item with its schedule reference and the inbox the notice. An item added and
// activated is projected into the workspace folder for coding agents, and its removal takes the
// file away.
TEST_F(WorkspacesProgramTest, ASchedulesDueOccurrenceIsMintedAndTheActiveItemIsProjected) {
  const fs::path folder = git_.path() / "backlog";
  fs::create_directories(folder);
  const Value made = ok("workspace.create", R"({"folder": )" + orvex_json::quoted(folder.string()) + "}");
  const std::string id = text_at(made, "id");
  ASSERT_FALSE(id.empty()) << orvex_json::to_string(made);

  const std::string start =
      orvex_clock::utc_seconds_text(std::chrono::system_clock::now() - std::chrono::minutes(1));
  const Value schedule =
      ok("schedule.create", R"({"title": "Standup {date}", "brief": "say what moved", "autonomy": "notify", )"
                            R"("targetWorkspace": )" + orvex_json::quoted(id) + R"(, "timing": {"start": )" +
                                orvex_json::quoted(start) + R"(, "tz": "UTC", "recur": "FREQ=DAILY"}})");
  const std::string schedule_id = text_at(schedule, "id");
  ASSERT_FALSE(schedule_id.empty()) << orvex_json::to_string(schedule);

  const Value backlog = ok("work.list", R"({"workspaceId": )" + orvex_json::quoted(id) + "}");
  const Value items = member(backlog, "items");
  ASSERT_TRUE(items.is_array() && items.as_array().size() == 1) << orvex_json::to_string(backlog);
  const Value& minted = items.as_array().front();
  EXPECT_EQ(text_at(minted, "title"), "Standup " + start.substr(0, 10)) << orvex_json::to_string(minted);
  EXPECT_EQ(text_at(member(minted, "scheduleRef"), "scheduleId"), schedule_id) << orvex_json::to_string(minted);

  const Value mail = ok("inbox.list", R"({"to": "system"})");
  const Value events = member(mail, "events");
  ASSERT_TRUE(events.is_array()) << orvex_json::to_string(mail);
  std::size_t notices = 0;
  for (const Value& event : events.as_array()) {
    if (text_at(event, "dedupeKey").starts_with("schedule-fire:" + schedule_id + ":")) ++notices;
  }
  EXPECT_EQ(notices, 1u) << orvex_json::to_string(mail);

  // The active item, as coding agents in the folder read it.
  const Value added = ok("work.add", R"({"title": "Fix the login", "activate": true, "workspaceId": )" +
                                         orvex_json::quoted(id) + "}");
  const std::string item = text_at(added, "id");
  ASSERT_FALSE(item.empty()) << orvex_json::to_string(added);
  const fs::path projected = folder / ".orvexcode" / "work-item.json";
  const auto read = orvex_json::read(orvex_testing::read_file(projected));
  ASSERT_TRUE(read.has_value()) << projected;
  EXPECT_EQ(text_at(*read, "workItem"), item);
  EXPECT_EQ(text_at(*read, "title"), "Fix the login");
  EXPECT_EQ(text_at(*read, "status"), "active");

  ok("work.remove", R"({"id": )" + orvex_json::quoted(item) + R"(, "workspaceId": )" + orvex_json::quoted(id) + "}");
  EXPECT_FALSE(fs::exists(projected));
}

}  // namespace
