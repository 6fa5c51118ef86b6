// The pieces of a seat upload: the short list of names, the approval card, the approvals kept for
// a window or a workspace, and the folder check of the files (real paths, links, folders).
#include "desktop/computer-use/seat/upload.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/computer-use/seat/tests/seat_fixture.h"
#include "libs/testing/files.h"

namespace orvex_computer_use::seat {
namespace {

using orvex_desktop_permissions::PermissionScope;
using test_support::SeatWorkbench;

TEST(UploadNames, ShowFiveNamesThenCountTheOthers) {
  struct Case {
    std::vector<std::string> paths;
    std::string names;
  };
  const std::vector<Case> cases = {
      {{"/tmp/a/report.pdf"}, "report.pdf"},
      {{"notes.txt"}, "notes.txt"},
      {{"/a/1", "/a/2", "/a/3", "/a/4", "/a/5"}, "1, 2, 3, 4, 5"},
      {{"/a/1", "/a/2", "/a/3", "/a/4", "/a/5", "/b/6"}, "1, 2, 3, 4, 5 and 1 more"},
      {{"/a/1", "/a/2", "/a/3", "/a/4", "/a/5", "/b/6", "/b/7"}, "1, 2, 3, 4, 5 and 2 more"},
  };
  for (const Case& c : cases) EXPECT_EQ(upload::names(c.paths), c.names) << c.names;
}

TEST(UploadCard, AsksForTheSiteOverTheSeatsOwnWindow) {
  const auto one =
      upload::card("scribe", "scribe", "p2", "Docs", "https://docs.example", {"/tmp/a/report.pdf"}, std::string("p1"));
  EXPECT_EQ(one.id, "");
  EXPECT_EQ(one.requester, "scribe");
  EXPECT_EQ(one.capability, "agent:fileUpload");
  EXPECT_EQ(one.subject, R"(report.pdf to https://docs.example in window p2 "Docs")");
  EXPECT_EQ(one.reason, "scribe chose a file from its folders for the page's file field");
  EXPECT_EQ(one.title, "Let scribe upload report.pdf to https://docs.example?");
  EXPECT_EQ(one.suggested_scopes, (std::vector<PermissionScope>{PermissionScope::Once, PermissionScope::Session,
                                                                PermissionScope::Workspace}));
  EXPECT_EQ(one.excludes,
            R"(The page at https://docs.example in "Docs" gets these files as if you had chosen them: report.pdf. )"
            "Only files from scribe's own folders can be offered. This session: scribe may upload to "
            "https://docs.example in this window again without asking until Orvex quits. This workspace: the same for "
            "every window of the workspace.");
  EXPECT_EQ(one.window_id, "p1");
  EXPECT_FALSE(one.job_id);
  EXPECT_FALSE(one.origin);

  // The assistant's seat has no window of its own: the card goes over the target window.
  const std::vector<std::string> seven = {"/d/a", "/d/b", "/d/c", "/d/d", "/d/e", "/d/f", "g"};
  const auto many = upload::card("Ruza", "system", "p2", "Docs", "https://docs.example", seven, std::nullopt);
  EXPECT_EQ(many.window_id, "p2");
  EXPECT_EQ(many.requester, "system");
  EXPECT_EQ(many.reason, "Ruza chose 7 files from its folders for the page's file field");
  EXPECT_EQ(many.title, "Let Ruza upload a, b, c, d, e and 2 more to https://docs.example?");
  EXPECT_NE(many.excludes->find("as if you had chosen them: a, b, c, d, e, f, g. Only files from Ruza's own"),
            std::string::npos)
      << *many.excludes;
  EXPECT_EQ(upload::card("Ruza", "system", "p2", "Docs", "s", {"/x", "/y"}, std::nullopt).reason,
            "Ruza chose 2 files from its folders for the page's file field");
}

// The seat commands' workbench with a way to start over with recording leaves that hold nothing.
class UploadWorkbench : public SeatWorkbench {
 protected:
  void fresh_leaves() {
    h.leaves = std::make_shared<orvex_testing::RecordingComputerLeaves>(h.clock);
    h.computer_leaves.leaves = h.leaves;
  }
};

class UploadApprovals : public UploadWorkbench {
 protected:
  act::Ctx ctx(std::string window, std::optional<std::string> workspace) {
    act::Ctx out;
    out.host = h.host.get();
    out.lease.seat = lease::Seat{"scribe", "scribe", std::string("p1")};
    out.lease.window_id = std::move(window);
    out.lease.workspace_id = std::move(workspace);
    return out;
  }
};

// What a choice on the card keeps, and which later uploads it covers.
TEST_F(UploadApprovals, AChoiceCoversThisWindowOrTheWorkspaceForTheSameSite) {
  const std::string site = "https://docs.example";
  struct Case {
    std::string name;
    std::optional<PermissionScope> scope;
    std::optional<std::string> workspace;
    std::vector<std::string> recorded;  // the grant calls
    bool same_window;                   // same site, same window
    bool other_window;                  // same site, another window of the workspace
  };
  const std::string window_grant =
      "grant_record_literal session agent:fileUpload scribe may upload files to https://docs.example in window p2 "
      "scribe ";
  const std::vector<Case> cases = {
      {"once", PermissionScope::Once, "ws-1", {}, false, false},
      {"no scope", std::nullopt, "ws-1", {}, false, false},
      {"session", PermissionScope::Session, "ws-1", {window_grant + "ws-1"}, true, false},
      {"persistent", PermissionScope::Persistent, "ws-1", {window_grant + "ws-1"}, true, false},
      {"workspace",
       PermissionScope::Workspace,
       "ws-1",
       {"grant_record_literal workspace agent:fileUpload scribe may upload files to https://docs.example in the "
        "windows of workspace ws-1 scribe ws-1"},
       true,
       true},
      {"workspace without one", PermissionScope::Workspace, std::nullopt, {window_grant + "-"}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_leaves();
    EXPECT_FALSE(upload::held(ctx("p2", c.workspace), site));
    upload::remember(ctx("p2", c.workspace), site, c.scope);
    EXPECT_EQ(h.leaves->calls_starting("grant_record_literal"), c.recorded);
    EXPECT_EQ(upload::held(ctx("p2", c.workspace), site), c.same_window);
    EXPECT_EQ(upload::held(ctx("p3", c.workspace), site), c.other_window);
    EXPECT_FALSE(upload::held(ctx("p2", c.workspace), "https://other.example"));
  }
}

TEST_F(UploadApprovals, TheWindowIsAskedFirstThenTheWorkspaceWithItsLiteral) {
  EXPECT_FALSE(upload::held(ctx("p2", "ws-1"), "https://a.example"));
  EXPECT_EQ(h.leaves->calls_starting("grant_allows_literal"),
            (std::vector<std::string>{
                "grant_allows_literal agent:fileUpload scribe may upload files to https://a.example in window p2 ws-1",
                "grant_allows_literal agent:fileUpload scribe may upload files to https://a.example in the windows of "
                "workspace ws-1 ws-1"}));
  fresh_leaves();
  EXPECT_FALSE(upload::held(ctx("p2", std::nullopt), "https://a.example"));
  EXPECT_EQ(h.leaves->calls_starting("grant_allows_literal").size(), 1u);
}

class UploadCheck : public UploadWorkbench {
 protected:
  void SetUp() override {
    UploadWorkbench::SetUp();
    std::filesystem::create_directories(mine() / "sub");
    std::filesystem::create_directories(other());
    orvex_testing::write_file(mine() / "report.pdf", "pdf");
    orvex_testing::write_file(mine() / "b.txt", "b");
    orvex_testing::write_file(other() / "secret.txt", "secret");
    std::filesystem::create_symlink(other() / "secret.txt", mine() / "link.txt");
    std::filesystem::create_symlink(mine() / "report.pdf", mine() / "inner-link.pdf");
    h.leaves->admit_folder(mine());
  }
  std::filesystem::path mine() const { return dir_.path() / "mine"; }
  std::filesystem::path other() const { return dir_.path() / "other"; }
  std::string real(const std::filesystem::path& p) const { return std::filesystem::canonical(p).string(); }
  std::expected<std::vector<std::string>, std::string> check(std::vector<std::string> paths) {
    return upload::checked(*h.host, agent, std::string("ws-1"), paths);
  }
  orvex_testing::TempDir dir_{"orvex-upload"};
};

TEST_F(UploadCheck, FilesAreTakenAtTheirRealPathsInsideTheFolders) {
  struct Case {
    std::string path;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {(mine() / "report.pdf").string(), real(mine() / "report.pdf")},
      {(mine() / "sub" / ".." / "b.txt").string(), real(mine() / "b.txt")},
      {(mine() / "inner-link.pdf").string(), real(mine() / "report.pdf")},
  };
  for (const Case& c : cases) {
    auto got = check({c.path});
    ASSERT_TRUE(got) << c.path << ": " << got.error();
    EXPECT_EQ(*got, std::vector<std::string>{c.answer}) << c.path;
  }
}

TEST_F(UploadCheck, RefusalsNameThePathAndStopTheCheck) {
  const std::string secret = real(other() / "secret.txt");
  struct Case {
    std::string path;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {(other() / "secret.txt").string(), secret + " is outside your folders: this workbench has none to upload from"},
      // A link or ".." leads to the file it names, which the folder check then judges.
      {(mine() / "link.txt").string(), secret + " is outside your folders: this workbench has none to upload from"},
      {(mine() / ".." / "other" / "secret.txt").string(),
       secret + " is outside your folders: this workbench has none to upload from"},
      {(mine() / "sub").string(), (mine() / "sub").string() + " is a folder, and a seat never uploads folders"},
      {(mine() / "gone.txt").string(),
       (mine() / "gone.txt").string() + " does not lead to a file that can be uploaded (No such file or directory)"},
      {"report.pdf", "report.pdf is not an absolute path; name the file by its full path"},
  };
  for (const Case& c : cases) {
    fresh_leaves();
    h.leaves->admit_folder(mine());
    auto got = check({(mine() / "b.txt").string(), c.path, (mine() / "report.pdf").string()});
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error(), c.refusal);
    // The first file was checked; nothing after the refusal was.
    const auto asked = h.leaves->calls_starting("seat_file");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), "seat_file " + real(mine() / "b.txt"));
    EXPECT_LE(asked.size(), 2u);
  }
}

}  // namespace
}  // namespace orvex_computer_use::seat
