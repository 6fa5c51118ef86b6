// The active item's file on real folders: its content with and without a source, its removal,
// what a repository may have put in the way (a linked `.orvexcode`, a linked or non-folder entry,
// a linked file), a primary folder that is gone, projections racing with changes, and a reset
// taking the files back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/workspaces/tests/world.h"
#include "desktop/workspaces/work.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"

namespace {

namespace fs = std::filesystem;
namespace work = orvex_workspaces::work;
using orvex_desktop_model::WorkItem;
using orvex_desktop_model::WorkSource;
using orvex_desktop_model::WorkStatus;
using orvex_workspaces::testing::source;
using orvex_workspaces::testing::workspace;

WorkItem active_item() {
  WorkItem w;
  w.id = "wt-2";
  w.title = "Fix \"login\"";
  w.description = "two\nlines";
  w.status = WorkStatus::InReview;
  w.labels = {"not", "written"};
  w.priority = "high";
  w.checklist = {{"first", true, "plan"}, {"second", false, std::nullopt}};
  w.order = 4;
  w.created_at = "2026-01-01T00:00:00Z";
  w.updated_at = "2026-02-03T04:05:06Z";
  return w;
}

// A world with ws-1 on the folder "project" (primary, after a first source elsewhere).
struct Projected : orvex_workspaces::testing::World {
  Projected() : project(folder("project")), file(project / ".orvexcode" / "work-item.json") {}

  void seed_with(std::vector<WorkItem> backlog, std::optional<std::string> active) {
    auto space = workspace("ws-1", "One", {source(folder("other").string()), source(project.string(), true)});
    space.backlog = std::move(backlog);
    space.active_item = std::move(active);
    seed({space}, "ws-1");
  }

  fs::path project;
  fs::path file;
};

TEST(WorkProjection, WritesTheActiveItemWithItsTicketAndTracker) {
  const std::string tail = R"(
  "title": "Fix \"login\"",
  "status": "in-review",
  "description": "two\nlines",
  "checklist": [
    {
      "text": "first",
      "done": true,
      "phase": "plan"
    },
    {
      "text": "second",
      "done": false
    }
  ],
  "url": )";
  struct Case {
    const char* name;
    std::optional<WorkSource> source;
    std::optional<std::string> url;
    std::string head;  // ticketId to trackerId
    const char* url_text;
  };
  const std::vector<Case> cases = {
      {"no source", std::nullopt, std::nullopt,
       R"("ticketId": "wt-2",
  "workItem": "wt-2",
  "source": null,
  "trackerId": null,)",
       "null"},
      {"a source without a subsystem", WorkSource{"tracker-pkg", "", "T-9"}, "https://t.test/T-9",
       R"("ticketId": "T-9",
  "workItem": "wt-2",
  "source": {
    "extension": "tracker-pkg",
    "subsystem": "",
    "externalRef": "T-9"
  },
  "trackerId": "tracker-pkg",)",
       R"("https://t.test/T-9")"},
      {"a source with a subsystem", WorkSource{"tracker-pkg", "issues", "T-9"}, std::nullopt,
       R"("ticketId": "T-9",
  "workItem": "wt-2",
  "source": {
    "extension": "tracker-pkg",
    "subsystem": "issues",
    "externalRef": "T-9"
  },
  "trackerId": "tracker-pkg/issues",)",
       "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Projected w;
    WorkItem item = active_item();
    item.source = c.source;
    item.url = c.url;
    w.seed_with({item}, "wt-2");
    work::project(w.host(), "ws-1");
    EXPECT_EQ(orvex_testing::read_file(w.file),
              "{\n  " + c.head + tail + c.url_text + ",\n  \"updatedAt\": \"2026-02-03T04:05:06Z\"\n}");
    EXPECT_FALSE(fs::exists(w.root() / "folders" / "other" / ".orvexcode")) << "only the primary folder";
  }
}

TEST(WorkProjection, DeletesTheFileWhenNoItemIsActive) {
  for (std::optional<std::string> active : {std::optional<std::string>(), std::optional<std::string>("wt-9")}) {
    SCOPED_TRACE(active.value_or("none"));
    Projected w;
    w.seed_with({active_item()}, "wt-2");
    work::project(w.host(), "ws-1");
    ASSERT_TRUE(fs::exists(w.file));
    w.seed_with({active_item()}, active);
    work::project(w.host(), "ws-1");
    EXPECT_FALSE(fs::exists(w.file));
    work::project(w.host(), "ws-1");  // a missing file is no error
    EXPECT_FALSE(fs::exists(w.file));
  }
}

TEST(WorkProjection, LeavesAlonePathsItMustNotMakeOrFollow) {
  {
    SCOPED_TRACE("a workspace without sources, or one that is gone");
    Projected w;
    auto bare = workspace("ws-1", "One");
    bare.backlog = {active_item()};
    bare.active_item = "wt-2";
    w.seed({bare}, "ws-1");
    work::project(w.host(), "ws-1");
    work::project(w.host(), "ws-9");
    EXPECT_FALSE(fs::exists(w.project / ".orvexcode"));
  }
  {
    SCOPED_TRACE("a primary folder that no longer exists is not made again");
    Projected w;
    w.seed_with({active_item()}, "wt-2");
    fs::remove(w.project);
    work::project(w.host(), "ws-1");
    EXPECT_FALSE(fs::exists(w.project));
  }
  for (bool active : {true, false}) {
    SCOPED_TRACE(active ? ".orvexcode a link to another folder, writing" : ".orvexcode a link, deleting");
    Projected w;
    const fs::path elsewhere = w.folder("elsewhere");
    orvex_testing::write_file(elsewhere / "keep.txt", "keep");
    if (!active) orvex_testing::write_file(elsewhere / "work-item.json", "theirs");
    fs::create_directory_symlink(elsewhere, w.project / ".orvexcode");
    w.seed_with({active_item()}, active ? std::optional<std::string>("wt-2") : std::nullopt);
    work::project(w.host(), "ws-1");
    EXPECT_TRUE(fs::is_symlink(w.project / ".orvexcode"));
    EXPECT_EQ(fs::exists(elsewhere / "work-item.json"), !active) << "nothing written into, or deleted from, the target";
    if (!active) EXPECT_EQ(orvex_testing::read_file(elsewhere / "work-item.json"), "theirs");
    const std::vector<fs::path> entries{fs::directory_iterator(elsewhere), fs::directory_iterator()};
    EXPECT_EQ(entries.size(), active ? 1u : 2u) << "no temporary left in the target either";
  }
  {
    SCOPED_TRACE(".orvexcode a file");
    Projected w;
    orvex_testing::write_file(w.project / ".orvexcode", "a file");
    w.seed_with({active_item()}, "wt-2");
    work::project(w.host(), "ws-1");
    EXPECT_EQ(orvex_testing::read_file(w.project / ".orvexcode"), "a file");
  }
}

TEST(WorkProjection, ReplacesALinkedFileNotItsTarget) {
  Projected w;
  const fs::path target = w.folder("elsewhere") / "secret.json";
  orvex_testing::write_file(target, "theirs");
  fs::create_directories(w.project / ".orvexcode");
  fs::create_symlink(target, w.file);
  w.seed_with({active_item()}, "wt-2");
  work::project(w.host(), "ws-1");
  EXPECT_FALSE(fs::is_symlink(w.file));
  EXPECT_TRUE(orvex_json::read(orvex_testing::read_file(w.file)).has_value());
  EXPECT_EQ(orvex_testing::read_file(target), "theirs");

  fs::remove(w.file);
  fs::create_symlink(target, w.file);
  w.seed_with({active_item()}, std::nullopt);
  work::project(w.host(), "ws-1");
  EXPECT_FALSE(fs::exists(fs::symlink_status(w.file))) << "the link itself is deleted";
  EXPECT_EQ(orvex_testing::read_file(target), "theirs");
}

// A reset takes back every workspace's file the program wrote, through the same handles as a
// projection: a linked `.orvexcode` and what its target holds stay, and workspaces without a file,
// without a source or whose folder is gone are passed over.
TEST(WorkProjection, RemovingTheProjectionsTakesBackEveryWorkspacesFileOnly) {
  Projected w;
  const fs::path second = w.folder("second");
  const fs::path linked = w.folder("linked");
  const fs::path elsewhere = w.folder("elsewhere");
  const fs::path gone = w.folder("gone");
  orvex_testing::write_file(elsewhere / "work-item.json", "theirs");
  fs::create_directory_symlink(elsewhere, linked / ".orvexcode");
  orvex_testing::write_file(w.project / ".orvexcode" / "notes.txt", "the agent's");
  std::vector<orvex_desktop_model::Workspace> spaces;
  for (const auto& [id, folder] : {std::pair{"ws-1", w.project}, std::pair{"ws-2", second}, std::pair{"ws-3", linked},
                                   std::pair{"ws-4", w.folder("empty")}, std::pair{"ws-5", gone}}) {
    auto space = workspace(id, id, {source(folder.string(), true)});
    space.backlog = {active_item()};
    space.active_item = "wt-2";
    spaces.push_back(std::move(space));
  }
  spaces.push_back(workspace("ws-6", "bare"));
  w.seed(spaces, "ws-1");
  for (const char* id : {"ws-1", "ws-2"}) work::project(w.host(), id);
  ASSERT_TRUE(fs::exists(w.file));
  ASSERT_TRUE(fs::exists(second / ".orvexcode" / "work-item.json"));
  fs::remove(gone);

  EXPECT_EQ(work::remove_projections(w.store().get()->workspaces), 2u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(w.file)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(second / ".orvexcode" / "work-item.json")));
  EXPECT_EQ(orvex_testing::read_file(w.project / ".orvexcode" / "notes.txt"), "the agent's");
  EXPECT_TRUE(fs::is_symlink(linked / ".orvexcode"));
  EXPECT_EQ(orvex_testing::read_file(elsewhere / "work-item.json"), "theirs");
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_FALSE(fs::exists(w.folder("empty") / ".orvexcode"));
  EXPECT_EQ(work::remove_projections(w.store().get()->workspaces), 0u);
}

// Projections of several threads while the item's title keeps changing: a reader never sees a
// part of a version, and after the last change a projection leaves that version.
TEST(WorkProjection, RacingProjectionsLeaveOneWholeVersion) {
  Projected w;
  w.seed_with({active_item()}, "wt-2");
  work::project(w.host(), "ws-1");
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      while (!done.load()) work::project(w.host(), "ws-1");
    });
  }
  threads.emplace_back([&] {
    while (!done.load()) {
      std::string text;
      try {
        text = orvex_testing::read_file(w.file);
      } catch (...) {
        ++torn;  // the file is never missing between versions
        continue;
      }
      if (!orvex_json::read(text)) ++torn;
    }
  });
  for (int i = 0; i < 200; ++i) {
    auto changed = w.store().update([i](orvex_settings::settings::Settings& s) {
      s.workspaces[0].backlog[0].title = std::string(static_cast<std::size_t>(i % 7) * 500, 'x') + std::to_string(i);
    });
    ASSERT_TRUE(changed);
  }
  done = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(torn.load(), 0);
  work::project(w.host(), "ws-1");
  auto last = orvex_json::read(orvex_testing::read_file(w.file));
  ASSERT_TRUE(last);
  EXPECT_EQ(*last->string_at("title"), std::string(static_cast<std::size_t>(199 % 7) * 500, 'x') + "199");
}

}  // namespace

namespace {

// A projection that would write what the file already holds leaves the file alone (most changes
// of a backlog keep its active item); a changed item replaces it.
TEST(WorkProjection, AnUnchangedItemLeavesTheFileAlone) {
  Projected w;
  WorkItem item = active_item();
  w.seed_with({item}, "wt-2");
  work::project(w.host(), "ws-1");
  const auto inode = [&]() -> ino_t {
    struct stat st {};
    return ::stat(w.file.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const auto first = inode();
  ASSERT_NE(first, 0u);
  work::project(w.host(), "ws-1");
  EXPECT_EQ(inode(), first) << "rewritten without a change";

  item.title = "Fix the login";
  w.seed_with({item}, "wt-2");
  work::project(w.host(), "ws-1");
  EXPECT_NE(inode(), first);
  EXPECT_NE(orvex_testing::read_file(w.file).find("Fix the login"), std::string::npos);
}

}  // namespace
