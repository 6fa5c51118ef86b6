#include "desktop/shared/model/workspace.h"

#include <gtest/gtest.h>

#include "libs/platform/json/read.h"

namespace orvex_desktop_model {
namespace {

WorkItem item(std::string id, std::optional<WorkSource> source = std::nullopt) {
  WorkItem w;
  w.id = std::move(id);
  w.title = "t";
  w.source = std::move(source);
  return w;
}

TEST(WorkspaceJson, MinimalAndFullForms) {
  Workspace bare;
  bare.id = "ws-1";
  bare.name = "Site";
  const std::string minimal = R"({"id":"ws-1","name":"Site","sources":[]})";
  EXPECT_EQ(orvex_json::to_json(bare), minimal);
  EXPECT_EQ(orvex_json::to_value(bare), *orvex_json::read(minimal));
  EXPECT_EQ(orvex_json::from_text<Workspace>(minimal).value(), bare);

  Workspace full = bare;
  full.custom_name = true;
  full.folder_trusted = true;
  full.previous_names = {"Old"};
  full.sources = {WorkspaceSource{"local", "/a", false, std::nullopt},
                  WorkspaceSource{"local", "/b", true, WorktreeInfo{"/b", "main", "git@x:y", true, 1, 0, 2}}};
  full.background = Background{"image", "/bg.png"};
  full.backlog = {item("wt-1")};
  full.active_item = "wt-1";
  full.packages = {WorkspacePackage{"notes", "/a/notes"}};
  const std::string full_json =
      R"({"id":"ws-1","name":"Site","customName":true,"folderTrusted":true,"previousNames":["Old"],)"
      R"("sources":[{"kind":"local","path":"/a","primary":false},{"kind":"local","path":"/b","primary":true,)"
      R"("git":{"repo":"/b","branch":"main","remote":"git@x:y","primaryCheckout":true,"dirty":1,"behind":2}}],)"
      R"("background":{"kind":"image","path":"/bg.png"},)"
      R"("backlog":[{"id":"wt-1","title":"t","description":"","status":"todo","order":0,"createdAt":"","updatedAt":""}],)"
      R"("activeItem":"wt-1","packages":[{"id":"notes","path":"/a/notes"}]})";
  EXPECT_EQ(orvex_json::to_json(full), full_json);
  EXPECT_EQ(orvex_json::to_value(full), *orvex_json::read(full_json));
  auto back = orvex_json::from_text<Workspace>(full_json);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, full);
}

TEST(WorkspaceJson, PartsWrittenAlone) {
  struct Case {
    std::string written;
    std::string expected;
  } cases[] = {
      // Read with only its path, a source is a local one and not primary.
      {orvex_json::to_json(orvex_json::from_text<WorkspaceSource>(R"({"path":"/p"})").value()),
       R"({"kind":"local","path":"/p","primary":false})"},
      {orvex_json::to_json(WorkspaceSource{"remote", "/p", true, std::nullopt}),
       R"({"kind":"remote","path":"/p","primary":true})"},
      // A clean main checkout without an origin.
      {orvex_json::to_json(WorktreeInfo{"/r", "main", std::nullopt, true, 0, 0, 0}),
       R"({"repo":"/r","branch":"main","primaryCheckout":true})"},
      // A linked worktree with changes, ahead of its upstream.
      {orvex_json::to_json(WorktreeInfo{"/r", "feat", std::nullopt, false, 3, 2, 0}),
       R"({"repo":"/r","branch":"feat","dirty":3,"ahead":2})"},
      {orvex_json::to_json(WorkspacePackage{"", ""}), R"({"id":"","path":""})"},
      {orvex_json::to_json(Background{"video", "/v.mp4"}), R"({"kind":"video","path":"/v.mp4"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.written, c.expected);
}

TEST(WorkspaceJson, ReadingDefaultsAliasAndNulls) {
  auto ws = orvex_json::from_text<Workspace>(
      R"({"name":"n","activeTicket":"wt-3","id":"ws-2","background":null,"later":{"x":1},)"
      R"("sources":[{"path":"/p","git":null},{"path":"/q","git":{"repo":"/q","branch":"HEAD","remote":null}}]})");
  ASSERT_TRUE(ws) << ws.error().to_string();
  EXPECT_EQ(ws->active_item, "wt-3");
  EXPECT_FALSE(ws->custom_name);
  EXPECT_FALSE(ws->folder_trusted);
  EXPECT_FALSE(ws->background);
  EXPECT_TRUE(ws->previous_names.empty() && ws->backlog.empty() && ws->packages.empty());
  ASSERT_EQ(ws->sources.size(), 2u);
  EXPECT_EQ(ws->sources[0], (WorkspaceSource{"local", "/p", false, std::nullopt}));
  EXPECT_EQ(ws->sources[1].git, (WorktreeInfo{"/q", "HEAD", std::nullopt, false, 0, 0, 0}));
  // The second key is only ever read: writing puts the item under "activeItem".
  EXPECT_EQ(orvex_json::to_json(*ws),
            R"({"id":"ws-2","name":"n","sources":[{"kind":"local","path":"/p","primary":false},)"
            R"({"kind":"local","path":"/q","primary":false,"git":{"repo":"/q","branch":"HEAD"}}],)"
            R"("activeItem":"wt-3"})");

  auto nulled = orvex_json::from_text<Workspace>(R"({"id":"ws-2","name":"n","activeItem":null})");
  ASSERT_TRUE(nulled);
  EXPECT_FALSE(nulled->active_item);
}

template <class T>
std::string failure(std::string_view text) {
  auto r = orvex_json::from_text<T>(text);
  return r ? "read" : r.error().to_string();
}

TEST(WorkspaceJson, Refusals) {
  struct Case {
    std::string (*read)(std::string_view);
    std::string text;
    std::string error;
  } cases[] = {
      {failure<Workspace>, R"({"id":"ws-1"})", "missing field `name` at line 1 column 13"},
      {failure<Workspace>, R"({"id":"ws-1","name":"n","sources":[{"path":"/a"},{"kind":"local"}]})",
       "missing field `path` at line 1 column 65"},
      {failure<Workspace>, R"({"id":"ws-1","name":"n","activeItem":"a","activeTicket":"b"})",
       "duplicate field `activeItem` at line 1 column 55"},
      {failure<Workspace>, R"({"id":"ws-1","name":"n","id":"ws-2"})", "duplicate field `id` at line 1 column 28"},
      {failure<Workspace>, R"({"id":"ws-1","name":5})", "invalid type: integer `5`, expected a string at line 1 column 21"},
      {failure<Workspace>, R"({"id":"ws-1","name":"n","customName":null})",
       "invalid type: null, expected a boolean at line 1 column 41"},
      {failure<Workspace>, R"({"id":"ws-1","name":"n","sources":{}})",
       "invalid type: map, expected a sequence at line 1 column 34"},
      {failure<Workspace>, R"({"id":"ws-1","name":"n","backlog":[{"id":"wt-1"}]})",
       "missing field `title` at line 1 column 48"},
      {failure<Workspace>, R"({"id":"ws-1","name":"n","backlog":[{"id":"wt-1","title":"t","status":"Done"}]})",
       "unknown variant `Done`, expected one of `backlog`, `todo`, `active`, `in-review`, `blocked`, `done`, "
       "`cancelled` at line 1 column 75"},
      {failure<Workspace>, R"({"id":"ws-1","name":"n","packages":[{"path":"/p"}]})",
       "missing field `id` at line 1 column 49"},
      {failure<Workspace>, R"({"id":"ws-1","name":"n","background":{"path":"/p"}})",
       "missing field `kind` at line 1 column 50"},
      {failure<Workspace>, R"(["ws-1"])", "invalid length 1, expected struct Workspace with 10 elements at line 1 column 7"},
      {failure<WorkspaceSource>, R"({"path":"/p","primary":"yes"})",
       R"(invalid type: string "yes", expected a boolean at line 1 column 28)"},
      {failure<WorkspaceSource>, R"("/p")", R"(invalid type: string "/p", expected struct WorkspaceSource at line 1 column 4)"},
      {failure<WorkspaceSource>, R"({"path":"/p","git":{"repo":"/r"}})", "missing field `branch` at line 1 column 32"},
      {failure<WorktreeInfo>, R"({"repo":"/r","branch":"b","dirty":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 36"},
      {failure<WorktreeInfo>, R"({"repo":"/r","branch":"b","ahead":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 44"},
      {failure<WorktreeInfo>, R"({"repo":"/r","branch":"b","behind":1.5})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 38"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.error) << c.text;
}

// How a closed workspace is kept: the workspace's own members, then those of the entry.
struct ClosedEntry {
  Workspace workspace;
  std::string closed_at;
  std::vector<std::string> windows;

  static auto json_record() {
    using orvex_json::field;
    using S = ClosedEntry;
    return orvex_json::record<S>("ClosedEntry", orvex_json::flatten(&S::workspace), field("closedAt", &S::closed_at),
                                 field("windows", &S::windows));
  }
  friend bool operator==(const ClosedEntry&, const ClosedEntry&) = default;
};

TEST(WorkspaceJson, MembersOfAnEnclosingObject) {
  ClosedEntry entry;
  entry.workspace.id = "ws-4";
  entry.workspace.name = "Old";
  entry.workspace.custom_name = true;
  entry.workspace.active_item = "wt-1";
  entry.closed_at = "2026-12-17T10:00:00Z";
  entry.windows = {"w1"};
  const std::string text =
      R"({"id":"ws-4","name":"Old","customName":true,"sources":[],"activeItem":"wt-1",)"
      R"("closedAt":"2026-12-17T10:00:00Z","windows":["w1"]})";
  EXPECT_EQ(orvex_json::to_json(entry), text);
  EXPECT_EQ(orvex_json::to_value(entry), *orvex_json::read(text));
  EXPECT_EQ(orvex_json::from_text<ClosedEntry>(text).value(), entry);

  // Written into an object the caller has opened, after a member of its own.
  std::string out;
  orvex_json::TextSink sink(out);
  sink.begin_object();
  sink.key("n");
  sink.integer(1);
  orvex_json::encode_members(sink, entry.workspace);
  sink.end_object();
  EXPECT_EQ(out, R"({"n":1,"id":"ws-4","name":"Old","customName":true,"sources":[],"activeItem":"wt-1"})");

  EXPECT_EQ(failure<ClosedEntry>(R"({"id":"ws-4","closedAt":"c","windows":[]})"),
            "missing field `name` at line 1 column 41");

  // The older key of the active item reaches the workspace inside the entry too.
  auto older = orvex_json::from_text<ClosedEntry>(
      R"({"id":"ws-4","name":"n","activeTicket":"wt-3","closedAt":"c","windows":[]})");
  ASSERT_TRUE(older) << older.error().to_string();
  EXPECT_EQ(older->workspace.active_item, "wt-3");
  EXPECT_EQ(failure<ClosedEntry>(R"({"id":"ws-4","name":"n","activeItem":"a","activeTicket":"b","closedAt":"c","windows":[]})"),
            "duplicate field `activeItem` at line 1 column 55");
}

TEST(WorkspaceHelpers, DisplayName) {
  struct Case {
    std::string name;
    std::string shown;
  } cases[] = {
      {"Site", "Site"},
      {"  My site \t", "My site"},
      {"", "ws-7"},
      {"   ", "ws-7"},
      {"\u00a0\u3000\n", "ws-7"},  // white space beyond ASCII
      {"\u00a0Caf\u00e9\u2003", "Caf\u00e9"},
  };
  for (const Case& c : cases) {
    Workspace ws;
    ws.id = "ws-7";
    ws.name = c.name;
    EXPECT_EQ(ws.display_name(), c.shown) << c.name;
  }
}

TEST(WorkspaceHelpers, PrimarySourcePathAndBranch) {
  const WorktreeInfo git{"/r", "feat", std::nullopt, false, 0, 0, 0};
  struct Case {
    const char* what;
    std::vector<WorkspaceSource> sources;
    std::optional<std::string> path;
    std::optional<std::string> branch;
  } cases[] = {
      {"no sources", {}, std::nullopt, std::nullopt},
      {"none flagged: the first", {{"local", "/a", false, git}, {"local", "/b", false, std::nullopt}}, "/a", "feat"},
      {"the second flagged", {{"local", "/a", false, std::nullopt}, {"local", "/b", true, git}}, "/b", "feat"},
      {"two flagged: the first of them",
       {{"local", "/a", false, git}, {"local", "/b", true, std::nullopt}, {"local", "/c", true, git}},
       "/b",
       std::nullopt},
  };
  for (const Case& c : cases) {
    Workspace ws;
    ws.sources = c.sources;
    const WorkspaceSource* p = ws.primary();
    EXPECT_EQ(p ? std::optional(p->path) : std::nullopt, c.path) << c.what;
    EXPECT_EQ(ws.primary_path(), c.path) << c.what;
    EXPECT_EQ(ws.branch(), c.branch) << c.what;
  }
}

TEST(WorkspaceHelpers, ActiveWorkAndTicketRef) {
  Workspace ws;
  ws.backlog = {item("wt-1"), item("wt-2", WorkSource{"tracker", "", "T-9"}), item("wt-3", WorkSource{"tracker", "", ""}),
                item("wt-2")};
  struct Case {
    std::optional<std::string> active;
    const WorkItem* work;
    std::optional<std::string> ref;
  } cases[] = {
      {std::nullopt, nullptr, std::nullopt},
      {"wt-9", nullptr, std::nullopt},
      {"WT-1", nullptr, std::nullopt},  // byte for byte
      {"wt-1", &ws.backlog[0], std::nullopt},  // made in the workbench: no ticket
      {"wt-2", &ws.backlog[1], "T-9"},          // the first of two with that id
      {"wt-3", &ws.backlog[2], std::nullopt},   // an empty reference names no ticket
  };
  for (const Case& c : cases) {
    ws.active_item = c.active;
    EXPECT_EQ(ws.active_work(), c.work) << c.active.value_or("(absent)");
    EXPECT_EQ(ws.ticket_ref(), c.ref) << c.active.value_or("(absent)");
  }
}

TEST(WorkspaceHelpers, WorkBySource) {
  Workspace ws;
  ws.backlog = {item("wt-1"), item("wt-2", WorkSource{"tracker", "bugs", "T-1"}),
                item("wt-3", WorkSource{"tracker", "bugs", "T-1"}), item("wt-4", WorkSource{"tracker", "", "T-2"})};
  struct Case {
    WorkSource source;
    const WorkItem* found;
  } cases[] = {
      {{"tracker", "bugs", "T-1"}, &ws.backlog[1]},
      {{"tracker", "", "T-1"}, nullptr},  // differs only in the subsystem
      {{"tracker", "", "T-2"}, &ws.backlog[3]},
      {{"other", "", "T-2"}, nullptr},
      {{"", "", ""}, nullptr},  // items without a source never match
  };
  for (const Case& c : cases) EXPECT_EQ(ws.work_by_source(c.source), c.found) << c.source.external_ref;
}

}  // namespace
}  // namespace orvex_desktop_model
