// Planning and making new packages on a real apps folder and settings file: ids derived from a
// sentence, the agent and git choices, the plan's texts, the scaffold (which passes its own deno
// tests and the kit's check), and the create step with each git choice and with linking off.
#include "desktop/apps/dev_start.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/apps/lookup.h"
#include "desktop/apps/tests/store_support.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/package.h"
#include "libs/testing/programs.h"

#ifndef ORVEX_DENO
#error "ORVEX_DENO must name the pinned deno"
#endif

namespace orvex_apps::dev_start {
namespace {

namespace fs = std::filesystem;
using orvex_json::Value;
using orvex_testing::shell_quoted;

std::string shown(const orvex_wm_types::error::Result<Value>& answer) {
  if (!answer) return answer.error().code + ": " + answer.error().message;
  return orvex_json::to_string(*answer);
}

std::string at(const Value& value, std::string_view key) {
  const Value* found = value.as_object().find(key);
  return found == nullptr ? "<absent>" : orvex_json::to_string(*found);
}

class DevStartTest : public ::testing::Test {
 protected:
  DevStartTest() {
    fs::create_directories(apps());
    fs::create_directories(parent());
    ::setenv("VAVOVEZ_ER_APPS_DIR", apps().c_str(), 1);
    ::setenv("TMPDIR", root_.path().c_str(), 1);
    ::setenv("HOME", (root_.path() / "home").c_str(), 1);
    // One shipped package, "ticker", which is not installed.
    const fs::path examples = root_.path() / "runfiles" / "_main" / "orvex-packages" / "examples";
    EXPECT_TRUE(orvex_testing::packages::write(examples, "ticker", "app.define({});"));
    ::setenv("RUNFILES_DIR", (root_.path() / "runfiles").c_str(), 1);
  }

  fs::path apps() const { return root_.path() / "apps"; }
  fs::path parent() const { return fs::canonical(root_.path()) / "work"; }

  StartArgs wish(std::string description, std::optional<std::string> agent = std::nullopt) const {
    return StartArgs{.id = std::nullopt,
                     .name = std::nullopt,
                     .description = std::move(description),
                     .parent = parent().string(),
                     .remote = std::nullopt,
                     .agent = std::move(agent)};
  }

  orvex_wm_types::error::Result<Value> make(const std::string& id, CreateOptions options) {
    return store_.run(create(store_.env(), id, std::move(options)));
  }
  CreateOptions options(dev_git::GitChoice git, bool link = false) const {
    return CreateOptions{.parent = parent().string(), .name = std::nullopt, .description = std::nullopt, .git = git, .link = link};
  }

  orvex_testing::SavedEnv saved_{"VAVOVEZ_ER_APPS_DIR", "TMPDIR", "HOME", "RUNFILES_DIR"};
  orvex_testing::TempDir root_;
  store_testing::StoreEnv store_{root_.path() / "settings.json"};
};

TEST_F(DevStartTest, IdsAreDerivedFromTheWordsThatCountAndNumberedWhileTaken) {
  const std::string shipped = "ticker";
  fs::create_directories(apps() / ".timer");
  fs::create_directories(apps() / "notes");
  const auto taken = taken_ids();
  EXPECT_TRUE(taken.contains(shipped)) << "a shipped id is taken even when it is not installed";
  EXPECT_TRUE(taken.contains("notes"));
  EXPECT_FALSE(taken.contains(".timer"));

  struct Case {
    std::string text;
    std::set<std::string, std::less<>> taken;
    std::string id;
  };
  const Case cases[] = {
      {"Show me the weather in Paris", {}, "weather-paris"},
      {"A little timer app", {}, "timer"},
      {"make a new app", {}, "my-package"},
      {"", {}, "my-package"},
      {"Track coffee tea water intake", {}, "track-coffee-tea"},
      {"CAFÉ menu", {}, "caf-menu"},
      // Cut at byte 32, then the "-" left at the end trimmed.
      {std::string(31, 'a') + " bbb", {}, std::string(31, 'a')},
      {std::string(40, 'x'), {}, std::string(32, 'x')},
      {"timer", {"timer", "timer-2"}, "timer-3"},
      {"my-app", {"my-app"}, "my-package"},
      {shipped, taken, shipped + "-2"},
      {"timer", taken, "timer"},
  };
  for (const Case& c : cases) EXPECT_EQ(derive_id(c.text, c.taken), c.id) << c.text;
}

TEST_F(DevStartTest, TheAgentAndGitChoicesTakeTheirFewFormsAndNameWhatTheyRefuse) {
  struct AgentCase {
    std::optional<std::string> given;
    std::string chosen;  // "-" for no agent, else the agent or the error
  };
  const AgentCase agents[] = {
      {std::nullopt, "claude"},
      {"", "claude"},
      {" codex ", "codex"},
      {"claude", "claude"},
      {"none", "-"},
      {"Codex", R"(invalid_args: agent is "claude", "codex" or "none", not "Codex")"},
  };
  for (const AgentCase& c : agents) {
    const auto chosen = agent_choice(c.given);
    const std::string got =
        !chosen ? chosen.error().code + ": " + chosen.error().message : chosen->value_or("-");
    EXPECT_EQ(got, c.chosen) << c.given.value_or("(none)");
  }

  using dev_git::GitChoice;
  struct GitCase {
    std::optional<std::string> json;
    std::string chosen;
  };
  const GitCase gits[] = {
      {std::nullopt, "init"},
      {"null", "init"},
      {"true", "init"},
      {"\"init\"", "init"},
      {"false", "none"},
      {"\"none\"", "none"},
      {R"({"remote": "  git@example.invalid:me/x.git "})", "remote git@example.invalid:me/x.git"},
      {R"({"remote": " "})", "invalid_args: git: { remote } needs a repository URL"},
      {R"({"url": "x"})", "invalid_args: git: { remote } needs a repository URL"},
      {"\"INIT\"", R"(invalid_args: git is "init", "none" or { remote: url }, not "INIT")"},
      {"[1]", R"(invalid_args: git is "init", "none" or { remote: url }, not [1])"},
  };
  for (const GitCase& c : gits) {
    const std::optional<Value> value = c.json ? std::optional(*orvex_json::read(*c.json)) : std::nullopt;
    const auto chosen = GitChoice::from_arg(value ? &*value : nullptr);
    std::string got;
    if (!chosen) {
      got = chosen.error().code + ": " + chosen.error().message;
    } else if (const auto* remote = std::get_if<GitChoice::Remote>(&chosen->value)) {
      got = "remote " + remote->url;
    } else {
      got = std::holds_alternative<GitChoice::Init>(chosen->value) ? "init" : "none";
    }
    EXPECT_EQ(got, c.chosen) << c.json.value_or("(absent)");
  }
}

TEST_F(DevStartTest, APlanSaysWhatWillBeMadeAndWritesNothing) {
  const std::string folder = (parent() / "weather-paris").string();
  const auto with_agent = plan(*store_.env(), wish("Show me the weather in Paris"));
  ASSERT_TRUE(with_agent) << shown(with_agent);
  EXPECT_EQ(orvex_json::to_string(*with_agent),
            R"({"id":"weather-paris","name":"weather-paris","folder":")" + folder +
                R"(","git":"a new git repository with a first commit","agent":"Claude","start":{"description":"Show me the weather in Paris","id":"weather-paris","name":"weather-paris","parent":")" +
                parent().string() +
                R"(","agent":"claude"},"say":"I'll create the package weather-paris in )" + folder +
                R"x(, as a new git repository with a first commit, link it so every save reloads it, open its window, and have Claude build it there. Approve the card to start.","next":"await wm.dev.start(plan.start)"})x");
  EXPECT_FALSE(fs::exists(folder));

  StartArgs named = wish("Show me the weather in Paris", "none");
  named.name = "Sky";
  const auto without = plan(*store_.env(), named);
  ASSERT_TRUE(without) << shown(without);
  EXPECT_EQ(at(*without, "id"), "\"sky\"");
  EXPECT_EQ(at(*without, "agent"), "\"no coding agent\"");
  EXPECT_EQ(at(*without, "say"), "\"I'll create the package Sky in " + (parent() / "sky").string() +
                                     ", as a new git repository with a first commit, link it so every save reloads "
                                     "it, and open its window. Approve the card to start.\"");

  // Inside a repository: described as such, unless a remote is given.
  ASSERT_TRUE(dev_git::git(parent(), {"init", "-q"}));
  const auto inside = plan(*store_.env(), wish("a timer"));
  ASSERT_TRUE(inside) << shown(inside);
  EXPECT_EQ(at(*inside, "git"), "\"inside the repository at " + parent().string() + "\"");
  StartArgs remote = wish("a timer");
  remote.remote = " git@example.invalid:me/timer.git ";
  const auto with_remote = plan(*store_.env(), remote);
  ASSERT_TRUE(with_remote) << shown(with_remote);
  EXPECT_EQ(at(*with_remote, "git"), "\"a new git repository with the remote git@example.invalid:me/timer.git (nothing is pushed)\"");
  EXPECT_EQ(at(*with_remote->as_object().find("start"), "remote"), "\"git@example.invalid:me/timer.git\"");
}

TEST_F(DevStartTest, PlansRefuseWhatCannotBeMadeAndTheScaffoldChecksTheIdsCharacters) {
  fs::create_directories(apps() / "timer");
  fs::create_directories(parent() / "clock");
  StartArgs taken = wish("anything");
  taken.id = " timer ";
  StartArgs folder_there = wish("a clock");
  StartArgs no_parent = wish("a clock");
  no_parent.parent = (root_.path() / "nowhere").string();
  StartArgs blank = wish("  ");
  StartArgs odd = wish("an app");
  odd.id = "My-App";
  const std::pair<StartArgs, std::string> cases[] = {
      {taken, "conflict: a package called timer already exists; try timer-2"},
      {folder_there, "conflict: " + (parent() / "clock").string() + " already exists; pick another id or folder"},
      {no_parent, "invalid_args: the folder " + (root_.path() / "nowhere").string() +
                      " does not exist; pass parent: an existing folder"},
      {blank, "invalid_args: start needs a description: what the package should do"},
  };
  for (const auto& [args, error] : cases) EXPECT_EQ(shown(plan(*store_.env(), args)), error);

  // The plan does not look at the id's characters; the scaffold refuses it, writing nothing.
  EXPECT_TRUE(plan(*store_.env(), odd));
  for (const char* id : {"My-App", "my_app", ""}) {
    EXPECT_EQ(shown(make(id, options({dev_git::GitChoice::None{}}))),
              "invalid_args: an app id is lowercase letters, digits and dashes")
        << id;
  }
  EXPECT_FALSE(fs::exists(parent() / "My-App"));
  EXPECT_EQ(shown(make("clock", options({dev_git::GitChoice::None{}}))),
            "conflict: " + (parent() / "clock").string() + " already exists");
}

TEST_F(DevStartTest, TheScaffoldPassesItsOwnTestsAndTheKitsCheck) {
  const auto made = make("3d-viewer", options({dev_git::GitChoice::None{}}));
  ASSERT_TRUE(made) << shown(made);
  const fs::path folder = parent() / "3d-viewer";
  EXPECT_EQ(at(*made, "git"), R"({"state":"skipped"})");
  EXPECT_FALSE(fs::exists(folder / ".git"));
  EXPECT_EQ(at(*made, "next"), R"x(["await wm.dev.link(\")x" + folder.string() +
                                   R"x(\")","await wm.app.open(\"3d-viewer\")","await wm.apps[\"3d-viewer\"].greet({ who: \"world\" })","await wm.dev.reload(\"3d-viewer\", { report: true })"])x");
  const Value& files = *made->as_object().find("files");
  ASSERT_EQ(files.as_array().size(), 13u);
  EXPECT_EQ(files.as_array()[0].as_string(), (folder / "manifest.json").string());
  EXPECT_EQ(files.as_array()[4].as_string(), (folder / "icon.svg").string());
  EXPECT_EQ(files.as_array()[5].as_string(), (folder / "runtime/wm.d.ts").string());
  EXPECT_TRUE(AppManifest::load(folder)) << "the template is a manifest that loads";

  const std::string deno = shell_quoted(ORVEX_DENO);
  const std::string env = "env PATH=" + shell_quoted(fs::path(ORVEX_DENO).parent_path().string() + ":" + std::getenv("PATH")) +
                          " DENO_NO_UPDATE_CHECK=1 NO_COLOR=1 DENO_DIR=" + shell_quoted((root_.path() / "deno").string()) + " ";
  const auto ran = orvex_testing::run_capture("cd " + shell_quoted(folder.string()) + " && " + env + deno +
                                              " test --allow-read main.test.ts 2>&1 && " + env +
                                              "ORVEX_RUNTIME_DIR=runtime bash scripts/check-package-api.sh . 2>&1; echo exit $?");
  ASSERT_TRUE(ran);
  EXPECT_NE(ran->find("2 passed | 0 failed"), std::string::npos) << *ran;
  EXPECT_NE(ran->find("exit 0"), std::string::npos) << *ran;
}

TEST_F(DevStartTest, CreateSetsUpGitAsChosenAndNamesTheManifest) {
  CreateOptions init = options({dev_git::GitChoice::Init{}});
  init.name = R"(Say "hi")";
  init.description = "  Says hello.  ";
  const auto made = make("hello", init);
  ASSERT_TRUE(made) << shown(made);
  const fs::path folder = parent() / "hello";
  const Value& git = *made->as_object().find("git");
  EXPECT_EQ(at(git, "state"), "\"initialized\"");
  EXPECT_EQ(at(git, "remote"), "null");
  EXPECT_EQ(at(git, "commit"), "\"" + *dev_git::git(folder, {"rev-parse", "--short", "HEAD"}) + "\"");
  EXPECT_EQ(*dev_git::git(folder, {"log", "--format=%an|%s"}), "Orvex|feat: scaffold a Orvex package");
  EXPECT_EQ(*dev_git::git(folder, {"status", "--porcelain"}), "") << "everything is in the first commit";
  EXPECT_EQ(at(*made, "linked"), "false");
  EXPECT_EQ(at(*made, "link"), "<absent>");
  EXPECT_EQ(at(*made, "reload"), "<absent>");
  const auto manifest = AppManifest::load(folder);
  ASSERT_TRUE(manifest) << manifest.error().message;
  EXPECT_EQ(manifest->name, std::optional<std::string>(R"(Say "hi")"));
  EXPECT_NE(orvex_testing::read_file(folder / "manifest.json").find(R"("name": "Say \"hi\"",)"), std::string::npos);
  EXPECT_NE(orvex_testing::read_file(folder / "manifest.json").find(R"("description": "Says hello.",)"), std::string::npos);

  const auto remote = make("remote", options({dev_git::GitChoice::Remote{"git@example.invalid:me/remote.git"}}));
  ASSERT_TRUE(remote) << shown(remote);
  EXPECT_EQ(at(*remote->as_object().find("git"), "remote"), "\"git@example.invalid:me/remote.git\"");
  EXPECT_EQ(*dev_git::git(parent() / "remote", {"remote", "get-url", "origin"}), "git@example.invalid:me/remote.git");

  // A folder made inside that repository: the repository stays as it was.
  const auto inside = make("inner", CreateOptions{.parent = folder.string(), .name = std::nullopt, .description = std::nullopt, .git = {dev_git::GitChoice::Init{}}, .link = false});
  ASSERT_TRUE(inside) << shown(inside);
  EXPECT_EQ(at(*inside->as_object().find("git"), "state"), "\"monorepo\"");
  EXPECT_EQ(at(*inside->as_object().find("git"), "root"), "\"" + folder.string() + "\"");
  EXPECT_FALSE(fs::exists(folder / "inner/.git"));
}

// A link that fails leaves the package made but unlinked: no window is opened, the start is not
// ok, and the summary says so.
TEST_F(DevStartTest, AStartWhoseLinkFailsSaysThePackageIsNotLinkedYet) {
  fs::remove_all(apps());
  orvex_testing::write_file(apps(), "not a folder");
  StartArgs args = wish("A little timer app...", "none");
  args.name = "   ";
  const auto started = store_.run(start(store_.env(), args));
  ASSERT_TRUE(started) << shown(started);
  const fs::path folder = parent() / "my-package";
  EXPECT_EQ(at(*started, "ok"), "false");
  EXPECT_EQ(at(*started, "name"), "\"my-package\"") << "a blank name: the id derived from it";
  EXPECT_EQ(at(*started, "window"), R"({"error":"not linked"})");
  EXPECT_EQ(at(*started, "agent"), R"({"opened":false,"agent":"none"})");
  EXPECT_EQ(at(*started, "say"), "\"I created the package my-package in " + folder.string() +
                                     " with a new git repository and a first commit. It is not linked yet.\"");
  EXPECT_EQ(at(*started, "next"),
            R"x(["await wm.dev.inspect(\"my-package\")","await wm.dev.errors(\"my-package\")","await wm.dev.test(\"my-package\")"])x");
  EXPECT_NE(orvex_testing::read_file(folder / "manifest.json").find(R"("name": "my-package",)"), std::string::npos);
  EXPECT_NE(orvex_testing::read_file(folder / "manifest.json").find(R"("description": "A little timer app...",)"),
            std::string::npos);
}

TEST_F(DevStartTest, TheBriefRoleAndSummaryReadAsWritten) {
  const fs::path folder = "/p/timer";
  const std::string brief = agent_brief("timer", "  A timer...  ", folder);
  EXPECT_TRUE(brief.starts_with("Build this Orvex package: A timer. The package `timer` is in /p/timer and already works"))
      << brief;
  EXPECT_NE(brief.find(R"(`wm.dev.inspect("timer")`)"), std::string::npos);
  EXPECT_NE(brief.find(R"(package_commit { id: "timer", message })"), std::string::npos);
  EXPECT_TRUE(brief.ends_with("anything the person must approve or decide.")) << brief;
  EXPECT_EQ(agent_role("timer", folder),
            "Package developer: you build the Orvex package `timer` in /p/timer. Follow AGENTS.md there, and report "
            "back to Ruza when you are done.");

  const Value initialized = *orvex_json::read(R"({"state": "initialized"})");
  const Value window = *orvex_json::read(R"({"windowId": "w1"})");
  const Value none = *orvex_json::read(R"({"opened": false, "agent": "none"})");
  const Value missing = *orvex_json::read(R"({"opened": false, "agent": "codex", "error": "the codex package is not installed"})");
  const Value working = *orvex_json::read(R"({"opened": true, "agent": "codex"})");
  EXPECT_EQ(summary("Timer", folder, initialized, true, window, none),
            "I created the package Timer in /p/timer with a new git repository and a first commit. It is linked and "
            "its window is open; every save reloads it.");
  EXPECT_EQ(summary("Timer", folder, Value(), false, *orvex_json::read(R"({"error": "not linked"})"), missing),
            "I created the package Timer in /p/timer. It is not linked yet. The coding agent did not open: the codex "
            "package is not installed.");
  EXPECT_EQ(summary("Timer", folder, *orvex_json::read(R"({"state": "monorepo"})"), true, Value(), working),
            "I created the package Timer in /p/timer inside the repository that was already there. It is linked, so "
            "every save reloads it, but its window did not open. Codex is working on it in that folder and will report "
            "back when it is done.");
}

}  // namespace
}  // namespace orvex_apps::dev_start
