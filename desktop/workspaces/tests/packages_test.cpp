// A workspace's recorded packages: recording and forgetting them, planning and performing the
// relink on entering a workspace (real folders, a real settings file, fake apps and inbox ports),
// and stepping between workspaces.
#include "desktop/workspaces/packages.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "desktop/workspaces/tests/linking.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace {

namespace pk = orvex_workspaces::packages;
namespace ws = orvex_workspaces::workspaces;
using orvex_desktop_model::WorkspacePackage;
using orvex_host::ports::Dispatched;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using orvex_workspaces::testing::source;
using orvex_workspaces::testing::workspace;
using orvex_workspaces::testing::Linking;

WorkspacePackage entry(std::string id, const std::filesystem::path& path) { return WorkspacePackage{std::move(id), path.string()}; }

TEST(WorkspacePackagesPlan, EachOutcomeByTheFolderAndTheCurrentLink) {
  Linking w;
  const std::filesystem::path project = w.folder("project");
  const std::filesystem::path inside = w.package("project/pkg");
  const std::filesystem::path bare = w.folder("project/bare");
  const std::filesystem::path outside = w.package("elsewhere/pkg");
  const auto space = workspace("ws-1", "One", {source(project.string(), true)});
  using O = pk::Plan::Outcome;
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::optional<std::string> current;
    pk::Plan want;
  };
  const std::vector<Case> cases = {
      {"gone", project / "deleted", std::nullopt, {O::missing, (project / "deleted").string() + " is gone"}},
      {"no manifest", bare, std::nullopt, {O::missing, bare.string() + " has no manifest.json"}},
      {"linked from elsewhere", inside, outside.string(),
       {O::offer, "a is linked from " + outside.string() + " right now"}},
      {"outside the workspace", outside, std::nullopt, {O::offer, outside.string() + " is outside the workspace folder"}},
      {"link", inside, std::nullopt, {O::link, ""}},
      {"already linked (through a relative spelling)", inside, (project / "bare" / ".." / "pkg").string(),
       {O::already_linked, ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pk::plan(space, entry("a", c.path), c.current), c.want) << c.name;
  }
}

TEST(WorkspacePackagesRelink, LinksWhatItCanAndAsksTheAssistantAboutTheRest) {
  Linking w;
  const std::filesystem::path project = w.folder("project");
  const std::filesystem::path here = w.package("project/here");
  const std::filesystem::path quoted = w.package("out\"side/pkg");
  auto space = workspace("ws-1", " Site ", {source(project.string(), true)});
  space.packages = {entry("here", here), entry("far", quoted), entry("gone", project / "gone")};
  w.seed({workspace("ws-0", "Zero"), space}, "ws-0");

  auto entered = pk::enter(w.host(), "ws-1");
  ASSERT_TRUE(entered) << entered.error().message;
  const std::string report = R"({"workspaceId":"ws-1","relinked":["here"],"alreadyLinked":[],"offered":[{"id":"far","path":)" +
                             orvex_json::to_string(Value(quoted.string())) + R"(,"reason":)" +
                             orvex_json::to_string(Value(quoted.string() + " is outside the workspace folder")) +
                             R"(}],"missing":[{"id":"gone","path":)" +
                             orvex_json::to_string(Value((project / "gone").string())) + R"(,"reason":)" +
                             orvex_json::to_string(Value((project / "gone").string() + " is gone")) + R"(}],"failed":[]})";
  EXPECT_EQ(orvex_json::to_string(*entered), R"({"active":"ws-1","packages":)" + report + "}");
  EXPECT_EQ(w.saved_active(), "ws-1");
  EXPECT_EQ(w.links, std::vector<std::string>{R"({"path":)" + orvex_json::to_string(Value(here.string())) + R"(,"flow":false})"});

  ASSERT_EQ(w.posts.size(), 1u);
  const Value& post = w.posts[0];
  EXPECT_EQ(*post.string_at("sender"), "workspace");
  EXPECT_EQ(*post.string_at("kind"), "message");
  EXPECT_EQ(*post.string_at("to"), "system");
  EXPECT_EQ(*post.string_at("subject"), "Packages of Site to link again");
  // The path holds a double quote: the command line carries it escaped, as a literal.
  const std::string escaped = quoted.string().replace(quoted.string().find('"'), 1, "\\\"");
  EXPECT_EQ(*post.string_at("body"),
            "Opening Site left these packages unlinked. Ask the person before linking any.\n"
            "- far (" + quoted.string() + "): " + quoted.string() + " is outside the workspace folder. To link it: wm.app.link(\"" +
                escaped + "\")\n- gone could not be linked: " + (project / "gone").string() + " is gone");
  EXPECT_EQ(orvex_json::to_string(*post.find("payload")), report);
  EXPECT_EQ(*post.string_at("dedupeKey"), "workspace-packages:ws-1");
  EXPECT_EQ(*post.string_at("workspaceId"), "ws-1");
  EXPECT_EQ(post.find("wake")->as_bool(), false);
  EXPECT_TRUE(post.find("hops")->is_null());
  EXPECT_TRUE(post.find("replyTo")->is_null());
  EXPECT_TRUE(post.find("expectReply")->is_null());
}

TEST(WorkspacePackagesRelink, AFailedLinkIsARowAndAllLinkedPostsNothing) {
  Linking w;
  const std::filesystem::path project = w.folder("project");
  const std::filesystem::path pkg = w.package("project/pkg");
  auto space = workspace("ws-1", "One", {source(project.string(), true)});
  space.packages = {entry("pkg", pkg)};
  w.seed({space}, "ws-1");

  // The port cannot link yet: a failed row with the port's message, and the message is posted.
  w.link_error = ApiError("unavailable", "packages are not running");
  auto failed = pk::relink(w.host(), "ws-1");
  ASSERT_TRUE(failed);
  EXPECT_EQ(orvex_json::to_string(*failed->find("failed")),
            R"([{"id":"pkg","path":)" + orvex_json::to_string(Value(pkg.string())) + R"(,"reason":"packages are not running"}])");
  ASSERT_EQ(w.posts.size(), 1u);
  EXPECT_EQ(*w.posts[0].string_at("body"),
            "Opening One left these packages unlinked. Ask the person before linking any.\n"
            "- pkg could not be linked: packages are not running");

  // Linked already from its recorded folder: listed so, nothing linked, nothing posted.
  w.linked = {{"pkg", pkg.string()}};
  w.links.clear();
  auto linked = pk::relink(w.host(), "ws-1");
  ASSERT_TRUE(linked);
  EXPECT_EQ(orvex_json::to_string(*linked),
            R"({"workspaceId":"ws-1","relinked":[],"alreadyLinked":["pkg"],"offered":[],"missing":[],"failed":[]})");
  EXPECT_TRUE(w.links.empty());
  EXPECT_EQ(w.posts.size(), 1u);
}

TEST(WorkspacePackagesRelink, NoRecordedPackagesNoReport) {
  Linking w;
  w.seed({workspace("ws-1", "One")});
  EXPECT_FALSE(pk::relink(w.host(), "ws-1"));
  EXPECT_FALSE(pk::relink(w.host(), "ws-9"));
  auto entered = pk::enter(w.host(), "ws-1");
  ASSERT_TRUE(entered);
  EXPECT_EQ(orvex_json::to_string(*entered), R"({"active":"ws-1"})");
  EXPECT_TRUE(w.posts.empty());
  auto missing = pk::enter(w.host(), "ws-9");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "not_found");
}

TEST(WorkspacePackagesRecord, FlowSamePathReplacementAndNoActiveWorkspace) {
  Linking w;
  const std::filesystem::path project = w.folder("project");
  const std::filesystem::path a = w.folder("project/a");
  const std::filesystem::path b = w.folder("project/b");
  const std::filesystem::path outside = w.folder("outside");
  w.seed({workspace("ws-1", "One", {source(project.string(), true)})});
  EXPECT_FALSE(pk::record(w.host(), "a", a, false)) << "no active workspace";

  w.seed({workspace("ws-1", "One", {source(project.string(), true)})}, "ws-1");
  EXPECT_FALSE(pk::record(w.host(), "out", outside, false)) << "outside without flow";
  EXPECT_EQ(pk::record(w.host(), "out", outside, true), "ws-1") << "flow records anywhere";
  EXPECT_EQ(pk::record(w.host(), "a", project / "b" / ".." / "a", false), "ws-1");
  EXPECT_EQ(pk::record(w.host(), "b", b, false), "ws-1");
  std::vector<WorkspacePackage> want = {entry("out", outside), entry("a", a), entry("b", b)};
  EXPECT_EQ(w.saved_workspaces()[0].packages, want) << "stored canonical";

  // The same id and path again writes nothing: it still answers with saves broken.
  w.break_saves();
  EXPECT_EQ(pk::record(w.host(), "a", a, false), "ws-1");
  EXPECT_FALSE(pk::record(w.host(), "a", b, false)) << "a failed save answers nothing";
}

TEST(WorkspacePackagesRecord, AnotherFolderReplacesTheEntryAtTheEnd) {
  Linking w;
  const std::filesystem::path project = w.folder("project");
  const std::filesystem::path a = w.folder("project/a");
  const std::filesystem::path b = w.folder("project/b");
  auto space = workspace("ws-1", "One", {source(project.string(), true)});
  space.packages = {entry("a", a), entry("b", b)};
  w.seed({space}, "ws-1");
  EXPECT_EQ(pk::record(w.host(), "a", b, false), "ws-1");
  std::vector<WorkspacePackage> want = {entry("b", b), entry("a", b)};
  EXPECT_EQ(w.saved_workspaces()[0].packages, want);
}

TEST(WorkspacePackagesForget, RemovesFromEveryWorkspaceInOneSave) {
  Linking w;
  auto one = workspace("ws-1", "One");
  one.packages = {entry("a", "/x/a"), entry("b", "/x/b")};
  auto two = workspace("ws-2", "Two");
  auto three = workspace("ws-3", "Three");
  three.packages = {entry("a", "/y/a")};
  w.seed({one, two, three}, "ws-1");
  EXPECT_EQ(pk::forget(w.host(), "a"), (std::vector<std::string>{"ws-1", "ws-3"}));
  const auto saved = w.saved_workspaces();
  EXPECT_EQ(saved[0].packages, std::vector<WorkspacePackage>{entry("b", "/x/b")});
  EXPECT_TRUE(saved[2].packages.empty());
  EXPECT_TRUE(pk::forget(w.host(), "a").empty());
  // A failed save still answers the workspaces that held it.
  w.break_saves();
  EXPECT_EQ(pk::forget(w.host(), "b"), std::vector<std::string>{"ws-1"});
}

TEST(WorkspaceStep, WrapsAroundTheListInBothDirections) {
  struct Case {
    std::vector<std::string> ids;
    std::optional<std::string> active;
    std::int32_t delta;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"ws-1", "ws-2", "ws-3"}, "ws-3", 1, "ws-1"},
      {{"ws-1", "ws-2", "ws-3"}, "ws-1", -1, "ws-3"},
      {{"ws-1", "ws-2", "ws-3"}, "ws-2", 1, "ws-3"},
      {{"ws-1", "ws-2", "ws-3"}, "ws-gone", 1, "ws-2"},
      {{"ws-1", "ws-2", "ws-3"}, std::nullopt, -1, "ws-3"},
      {{"ws-1", "ws-2", "ws-3"}, "ws-1", 7, "ws-2"},
      {{"ws-1", "ws-2", "ws-3"}, "ws-1", INT32_MIN, "ws-2"},
      {{"ws-1"}, "ws-1", 1, "ws-1"},
  };
  for (const Case& c : cases) {
    Linking w;
    std::vector<orvex_desktop_model::Workspace> all;
    for (const std::string& id : c.ids) all.push_back(workspace(id, id));
    w.seed(all, c.active);
    auto stepped = ws::step(w.host(), c.delta);
    ASSERT_TRUE(stepped) << c.want;
    EXPECT_EQ(orvex_json::to_string(*stepped), R"({"active":")" + c.want + R"("})") << c.delta;
    EXPECT_EQ(w.saved_active(), c.want);
  }
  Linking empty;
  auto none = ws::step(empty.host(), 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "not_found");
  EXPECT_EQ(none.error().message, "no workspaces");
}

}  // namespace
