// Switching the active workspace and giving workspaces folders, on a real settings file and a
// windows port that records its notices.
#include "desktop/workspaces/switching.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "desktop/workspaces/packages.h"
#include "desktop/workspaces/sources.h"
#include "desktop/workspaces/tests/world.h"
#include "libs/platform/json/write.h"
#include "libs/testing/json.h"

namespace {

namespace ws = orvex_workspaces::workspaces;
using orvex_wm_types::error::ApiError;
using orvex_workspaces::testing::Notice;
using orvex_workspaces::testing::source;
using orvex_workspaces::testing::workspace;
using orvex_workspaces::testing::World;

std::vector<Notice> switch_notices(const std::string& id) {
  return {{"applyWorkspaceVisibility", "null"},
          {"insetsChanged", "null"},
          {"pushState", "null"},
          {"indicatorsArrived", R"({"workspaceId":")" + id + R"("})"}};
}

TEST(WorkspaceSwitch, SavesTheActiveIdThenTellsTheWindowsInOrder) {
  World w;
  w.seed({workspace("ws-1", "One"), workspace("ws-2", "Two")}, "ws-1");
  std::vector<std::optional<std::string>> saved_at_notice;
  w.on_notice([&](std::string_view) { saved_at_notice.push_back(w.saved_active()); });

  auto switched = ws::switch_to(w.host(), "ws-2");
  ASSERT_TRUE(switched);
  EXPECT_EQ(orvex_json::to_string(*switched), R"({"active":"ws-2"})");
  EXPECT_EQ(w.notices(), switch_notices("ws-2"));
  EXPECT_EQ(saved_at_notice, std::vector<std::optional<std::string>>(4, "ws-2")) << "saved before the first notice";

  // The active workspace again: every step once more.
  ASSERT_TRUE(ws::switch_to(w.host(), "ws-2"));
  auto twice = switch_notices("ws-2");
  auto again = switch_notices("ws-2");
  twice.insert(twice.end(), again.begin(), again.end());
  EXPECT_EQ(w.notices(), twice);
}

TEST(WorkspaceSwitch, AnUnknownIdOrAFailedSaveTellsTheWindowsNothing) {
  World w;
  w.seed({workspace("ws-1", "One"), workspace("ws-2", "Two")}, "ws-1");
  const std::string before = w.file_text();
  auto unknown = ws::switch_to(w.host(), "ws-9");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), ApiError("not_found", "no workspace ws-9"));
  EXPECT_EQ(w.file_text(), before);

  w.break_saves();
  auto failed = ws::switch_to(w.host(), "ws-2");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "internal");
  EXPECT_EQ(ws::active_id(w.host()), "ws-1");
  EXPECT_EQ(w.notices(), std::vector<Notice>{});
}

TEST(WorkspaceSwitch, TheCommandResolvesANameAndSwitchesNothingOnAnAmbiguousOne) {
  World w;
  w.seed({workspace("ws-1", "Api"), workspace("ws-2", "API"), workspace("ws-3", "Billing")}, "ws-1");
  struct Case {
    const char* args;
    std::string answer;  // the reply's JSON, or "<code>: <message>"
    std::optional<std::string> active;
  };
  const std::vector<Case> cases = {
      {R"({"id":"billing"})", R"({"active":"ws-3"})", "ws-3"},
      {R"({"id":"ws-2"})", R"({"active":"ws-2"})", "ws-2"},
      {R"({"id":"api"})", "ambiguous: \"api\" matches Api (ws-1), API (ws-2) \u2014 say which one", "ws-2"},
      {R"({"id":"nothing like it"})", "not_found: no project matches \"nothing like it\"", "ws-2"},
      {R"({})", "invalid_args: missing field `id`", "ws-2"},
      {R"({"id":3})", "invalid_args: invalid type: integer `3`, expected a string", "ws-2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto answer = orvex_workspaces::packages::switch_command(w.host(), orvex_testing::json(c.args));
    EXPECT_EQ(answer ? orvex_json::to_string(*answer) : answer.error().code + ": " + answer.error().message, c.answer);
    EXPECT_EQ(w.saved_active(), c.active);
  }
  EXPECT_EQ(w.verbs().size(), 8u) << "two switches, four notices each";
}

TEST(WorkspaceSources, AddingAppendsTheCanonicalFolderAsAFurtherSource) {
  World w;
  const auto main = w.folder("main");
  const auto extra = w.folder("extra");
  std::filesystem::create_directory_symlink(extra, w.root() / "extra-link");
  std::filesystem::create_directories(w.home() / "docs");
  orvex_testing::write_file(w.root() / "notes.txt", "n");
  w.seed({workspace("ws-1", "One", {source(main.string(), true)})});

  const std::vector<std::pair<std::string, std::string>> cases = {
      {(w.root() / "extra-link").string(), extra.string()},
      {(w.root() / "extra-link").string(), extra.string()},  // already a source: appended again
      {"~/docs", std::filesystem::canonical(w.home() / "docs").string()},
      {(w.root() / "notes.txt").string(), std::filesystem::canonical(w.root() / "notes.txt").string()},
  };
  std::vector<orvex_desktop_model::WorkspaceSource> expected = {source(main.string(), true)};
  for (const auto& [typed, added] : cases) {
    SCOPED_TRACE(typed);
    auto answer = ws::add_source(w.host(), "ws-1", typed);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(orvex_json::to_string(*answer),
              orvex_json::to_string(orvex_json::Value(orvex_json::Object{{"added", added}})));
    expected.push_back(source(added));
  }
  EXPECT_EQ(w.saved_workspaces().at(0).sources, expected);
  EXPECT_EQ(w.notices(), std::vector<Notice>{});
}

TEST(WorkspaceSources, AddingRefusesAFolderThatDoesNotResolveAndAnUnknownWorkspaceAndSavesNothing) {
  World w;
  const auto main = w.folder("main");
  w.seed({workspace("ws-1", "One", {source(main.string(), true)})});
  const std::string before = w.file_text();

  auto missing = ws::add_source(w.host(), "ws-1", "~/nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            ApiError("not_found", "cannot resolve " + (w.home() / "nowhere").string() + ": No such file or directory"));

  auto unknown = ws::add_source(w.host(), "ws-9", main.string());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), ApiError("not_found", "no workspace ws-9"));
  EXPECT_EQ(w.file_text(), before);
  EXPECT_EQ(ws::get(w.host(), "ws-1")->sources.size(), 1u);

  auto command = ws::add_source_command(w.host(), orvex_testing::json(R"({"id":"ws-1"})"));
  ASSERT_FALSE(command);
  EXPECT_EQ(command.error(), ApiError("invalid_args", "missing field `folder`"));

  w.break_saves();
  auto failed = ws::add_source(w.host(), "ws-1", main.string());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "internal");
}

TEST(WorkspaceSources, SettingTheFolderPutsItFirstAndDropsTheOldPrimaryAndItsOwnPath) {
  World w;
  const auto a = w.folder("a");
  const auto b = w.folder("b");
  const auto c = w.folder("c");
  auto diagnostics = std::make_shared<orvex_testing::FakePort>("diagnostics");
  std::vector<std::string> traced;
  diagnostics->on_dispatch([&](orvex_host::host::Host&, const orvex_wm_types::caller::Caller&, std::string_view verb,
                               orvex_json::Value args) {
    traced.push_back(std::string(verb) + " " + orvex_json::to_string(args));
    return orvex_host::ports::Dispatched(orvex_json::Value());
  });
  w.host().set_diagnostics(diagnostics);

  struct Case {
    const char* name;
    std::vector<orvex_desktop_model::WorkspaceSource> before;
    std::filesystem::path folder;
    std::vector<orvex_desktop_model::WorkspaceSource> after;
  };
  const std::vector<Case> cases = {
      {"A primary, B, C; C", {source(a, true), source(b), source(c)}, c, {source(c, true), source(b)}},
      {"no flag: the first is the primary", {source(a), source(b)}, c, {source(c, true), source(b)}},
      {"the folder is the primary already", {source(a, true), source(b)}, a, {source(a, true), source(b)}},
      {"two flagged primary", {source(a, true), source(b, true), source(c)}, c, {source(c, true)}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    traced.clear();
    w.seed({workspace("ws-1", "One", k.before)});
    auto answer = ws::sources::set_folder(w.host(), "ws-1", k.folder.string());
    ASSERT_TRUE(answer) << answer.error();
    const std::string reply = R"({"id":"ws-1","folder":")" + k.folder.string() + R"("})";
    EXPECT_EQ(orvex_json::to_string(*answer), reply);
    EXPECT_EQ(w.saved_workspaces().at(0).sources, k.after);
    EXPECT_EQ(traced,
              std::vector<std::string>{R"(trace {"boundary":"workspace","event":"folderSet","detail":)" + reply + "}"});
  }
}

TEST(WorkspaceSources, SettingTheFolderRefusesWhatCannotBeAWorkspaceFolder) {
  World w;
  const auto a = w.folder("a");
  orvex_testing::write_file(w.root() / "file.txt", "x");
  const std::string file = std::filesystem::canonical(w.root() / "file.txt").string();
  w.seed({workspace("ws-1", "One", {source(a.string(), true)})});
  const std::string before = w.file_text();
  struct Case {
    const char* id;
    std::string folder;
    ApiError error;
  };
  const std::vector<Case> cases = {
      {"ws-1",
       "~/missing",
       {"not_found", "cannot resolve " + (w.home() / "missing").string() + ": No such file or directory"}},
      {"ws-1", file, {"invalid_args", file + " is not a folder"}},
      {"ws-1", "/", {"invalid_args", "the root of the disk cannot be a workspace's folder"}},
      {"ws-1", "/..", {"invalid_args", "the root of the disk cannot be a workspace's folder"}},
      {"ws-9", a.string(), {"not_found", "no workspace ws-9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    // A save replaces the file, so an untouched file keeps its inode.
    struct stat before_call {};
    ASSERT_EQ(::stat(w.settings_file().c_str(), &before_call), 0);
    auto answer = ws::sources::set_folder(w.host(), c.id, c.folder);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
    struct stat after_call {};
    ASSERT_EQ(::stat(w.settings_file().c_str(), &after_call), 0);
    EXPECT_EQ(after_call.st_ino, before_call.st_ino) << "a refused change saves nothing";
    EXPECT_EQ(w.saved_workspaces().at(0).sources, std::vector{source(a.string(), true)});
  }
  auto command = ws::set_folder_command(w.host(), orvex_testing::json(R"({"folder":"/tmp"})"));
  ASSERT_FALSE(command);
  EXPECT_EQ(command.error(), ApiError("invalid_args", "missing field `id`"));
}

TEST(WorkspaceSources, TheDefaultFolderIsTheWorkingDirectoryUnlessItIsTheRoot) {
  World w;
  const auto here = w.folder("here");
  const std::filesystem::path start = std::filesystem::current_path();
  orvex_testing::SavedEnv env({"HOME"});
  struct Case {
    std::filesystem::path cwd;
    std::optional<const char*> home;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {here, "/home/p", here.string()}, {"/", "/home/p", "/home/p"}, {"/", " /home/p ", " /home/p "}, {"/", "  ", "."},
      {"/", std::nullopt, "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cwd.string() + " " + c.home.value_or("(unset)"));
    std::filesystem::current_path(c.cwd);
    if (c.home) {
      ::setenv("HOME", *c.home, 1);
    } else {
      ::unsetenv("HOME");
    }
    EXPECT_EQ(ws::sources::default_folder(), c.folder);
  }
  std::filesystem::current_path(start);
}

}  // namespace
