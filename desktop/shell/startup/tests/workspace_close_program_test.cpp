// Closing and reopening a workspace on the real program: the windowed `orvex-desktop` on the
// test's X display, on the isolated test route (the port's client stands for the person), started
// with two saved browser windows of one workspace on nginx pages. `workspace.close` with stop
// closes both and keeps their session records with the closed workspace, `workspace.closed` lists
// it, and `workspace.reopen` makes it active again and brings both windows back on their pages.
// `workspace.trash` with the token of the plan the person saw moves the workspace's folder to the
// Trash in the test's home folder; a script that is not the person is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shell/startup/tests/window_fixture.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "libs/testing/nginx.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;
using orvex_startup_testing::kWindowDeadline;
using orvex_startup_testing::result_of;
using orvex_startup_testing::text_at;

class WorkspaceCloseProgramTest : public orvex_startup_testing::PortProgramTest {
 protected:
  WorkspaceCloseProgramTest() : PortProgramTest("orvex-workspace-close") { mark_test_profile(); }

  std::string url(std::string_view page) const { return nginx_.url("/" + std::string(page)); }

  // The top-level windows of a kind as `window.list` has them: id and url, in list order.
  std::vector<std::pair<std::string, std::string>> windows_of(std::string_view kind, std::string_view workspace) const {
    std::vector<std::pair<std::string, std::string>> out;
    const Value listed = result_of(call("window.list"));
    const Value* windows = listed.find("windows");
    if (windows == nullptr || !windows->is_array()) return out;
    for (const Value& w : windows->as_array()) {
      if (text_at(w, "kind") != kind || !text_at(w, "hostId").empty()) continue;
      if (!workspace.empty() && text_at(w, "workspaceId") != workspace) continue;
      out.emplace_back(text_at(w, "id"), text_at(w, "url"));
    }
    return out;
  }
  std::vector<std::string> urls_of(std::string_view workspace) const {
    std::vector<std::string> out;
    for (const auto& [id, page] : windows_of("browser", workspace)) out.push_back(page);
    std::sort(out.begin(), out.end());
    return out;
  }

  // Two workspaces, the first active, and the first's two browser windows saved in the session.
  void save() {
    for (const char* page : {"one.html", "two.html"}) {
      orvex_testing::write_file(nginx_.root() / page, std::string("<!doctype html><title>") + page + "</title>");
    }
    const fs::path a = dir_.path() / "a";
    const fs::path b = dir_.path() / "b";
    fs::create_directories(a);
    fs::create_directories(b);
    orvex_testing::write_file(home() / ".orvex-desktop" / "settings.json",
                              R"({"activeWorkspace": "ws-1", "workspaces": [)"
                              R"({"id": "ws-1", "name": "Project", "sources": [{"path": )" +
                                  orvex_json::quoted(fs::canonical(a).string()) + R"(}]},)"
                                  R"({"id": "ws-2", "name": "Other", "sources": [{"path": )" +
                                  orvex_json::quoted(fs::canonical(b).string()) + R"(}]}]})");
    std::string windows;
    int z = 0;
    for (const char* page : {"one.html", "two.html"}) {
      if (!windows.empty()) windows += ", ";
      windows += R"({"kind": "browser", "z": )" + std::to_string(z) + R"(, "rect": {"x": )" +
                 std::to_string(40 + 300 * z) + R"(, "y": 60, "width": 500, "height": 400}, "url": )" +
                 orvex_json::quoted(url(page)) + R"(, "workspaceId": "ws-1"})";
      ++z;
    }
    orvex_testing::write_file(home() / ".orvex-desktop" / "session.json",
                              R"({"version": 2, "windows": [)" + windows + "]}");
  }

  // Starts the program (on the isolated test route unless `test_route` is false), waits for both
  // browser windows and the first-run guide, and closes the guide.
  void start(bool test_route = true) {
    ASSERT_TRUE(launch(test_route));
    std::vector<std::pair<std::string, std::string>> guides;
    ASSERT_TRUE(orvex_testing::eventually(
        [&] {
          guides = windows_of("onboarding", "");
          return !guides.empty() && urls_of("ws-1").size() == 2;
        },
        kWindowDeadline))
        << launch_->err() << orvex_json::to_string(result_of(call("window.list")));
    for (const auto& [id, page] : guides) (void)call("window.close", R"({"windowId": )" + orvex_json::quoted(id) + "}");
  }

  orvex_testing::Nginx nginx_;
};

TEST_F(WorkspaceCloseProgramTest, AClosedWorkspaceIsListedAndReopensWithBothItsWindows) {
  save();
  start();
  if (HasFatalFailure()) return;
  const std::vector<std::string> pages = {url("one.html"), url("two.html")};
  ASSERT_EQ(urls_of("ws-1"), pages);

  // Without stop the open windows hold the close back.
  const Value busy = call("workspace.close", R"({"id": "ws-1"})");
  const Value* refusal = busy.find("error");
  ASSERT_NE(refusal, nullptr) << orvex_json::to_string(busy);
  EXPECT_EQ(text_at(*refusal, "code"), "workspace_busy") << orvex_json::to_string(busy);

  const Value closed = ok("workspace.close", R"({"id": "ws-1", "stop": true})");
  EXPECT_EQ(text_at(closed, "closed"), "ws-1") << orvex_json::to_string(closed);
  EXPECT_EQ(closed.find("windowsSaved")->to_u64(), 2u) << orvex_json::to_string(closed);
  EXPECT_EQ(closed.find("stoppedWindows")->as_array().size(), 2u) << orvex_json::to_string(closed);
  EXPECT_TRUE(orvex_testing::eventually([&] { return urls_of("ws-1").empty(); }, kWindowDeadline))
      << orvex_json::to_string(result_of(call("window.list")));

  const Value list = ok("workspace.list");
  EXPECT_EQ(text_at(list, "active"), "ws-2") << orvex_json::to_string(list);
  const Value listed = ok("workspace.closed");
  ASSERT_TRUE(listed.is_array() && !listed.as_array().empty()) << orvex_json::to_string(listed);
  const Value& first = listed.as_array().front();
  EXPECT_EQ(text_at(first, "id"), "ws-1");
  EXPECT_EQ(text_at(first, "name"), "Project");
  EXPECT_EQ(*first.find("exists"), Value(true)) << orvex_json::to_string(first);

  const Value reopened = ok("workspace.reopen", R"({"id": "ws-1"})");
  EXPECT_EQ(text_at(reopened, "reopened"), "ws-1") << orvex_json::to_string(reopened);
  EXPECT_EQ(reopened.find("windowsRestored")->to_u64(), 2u) << orvex_json::to_string(reopened);
  EXPECT_EQ(*reopened.find("skipped"), Value(orvex_json::Array())) << orvex_json::to_string(reopened);
  EXPECT_TRUE(orvex_testing::eventually([&] { return urls_of("ws-1") == pages; }, kWindowDeadline))
      << orvex_json::to_string(result_of(call("window.list")));
  EXPECT_EQ(text_at(ok("workspace.list"), "active"), "ws-1");
  EXPECT_EQ(ok("workspace.closed"), Value(orvex_json::Array())) << "the closed record is gone";
}

TEST_F(WorkspaceCloseProgramTest, TheTokenOfThePlanSeenMovesTheFolderToTheTrash) {
  save();
  start();
  if (HasFatalFailure()) return;
  const std::string folder = fs::canonical(dir_.path() / "a").string();
  orvex_testing::write_file(dir_.path() / "a" / "notes.txt", "kept in the Trash\n");
  const Value plan = ok("workspace.trashPlan", R"({"id": "ws-1"})");
  const Value* folders = plan.find("folders");
  ASSERT_TRUE(folders != nullptr && folders->as_array().size() == 1) << orvex_json::to_string(plan);
  EXPECT_EQ(text_at(folders->as_array()[0], "path"), folder);
  EXPECT_EQ(plan.find("windows")->as_array().size(), 2u) << orvex_json::to_string(plan);

  const Value trashed = ok("workspace.trash", R"({"id": "ws-1", "confirm": )" + orvex_json::quoted(text_at(plan, "token")) + "}");
  EXPECT_EQ(orvex_json::to_string(trashed), R"({"trashed":"ws-1","movedToTrash":[)" + orvex_json::quoted(folder) + "]}");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(orvex_testing::read_file(home() / ".local" / "share" / "Trash" / "files" / "a" / "notes.txt"),
            "kept in the Trash\n");
  EXPECT_TRUE(orvex_testing::eventually([&] { return urls_of("ws-1").empty(); }, kWindowDeadline));
  const Value list = ok("workspace.list");
  EXPECT_EQ(orvex_json::to_string(list).find("ws-1"), std::string::npos) << orvex_json::to_string(list);
  EXPECT_EQ(ok("workspace.closed"), Value(orvex_json::Array())) << "neither open nor closed";
}

// Off the test route a script of the port's client is not the person: its trash is refused by the
// program before anything is planned, and the folder stays.
TEST_F(WorkspaceCloseProgramTest, AScriptCannotTrashAWorkspace) {
  save();
  start(false);
  if (HasFatalFailure()) return;
  const Value ran = call("code.run", R"({"runId": "trash", "source": )" +
                                         orvex_json::quoted("return await wm.call('workspace.trash', {id: 'ws-1', confirm: 'x'});") +
                                         "}");
  EXPECT_NE(orvex_json::to_string(ran).find("consent_is_the_persons"), std::string::npos) << orvex_json::to_string(ran);
  EXPECT_TRUE(fs::is_directory(dir_.path() / "a"));
  EXPECT_EQ(urls_of("ws-1").size(), 2u);
}

}  // namespace
