// Closing, listing and reopening workspaces, and the entry point of the closing commands, on a
// real settings file, real folders, a windows port that keeps a registry of live windows and a
// dispatcher that records the package stops and window restores it is sent.
#include "desktop/workspaces/closing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/settings/store.h"
#include "desktop/workspaces/session.h"
#include "desktop/workspaces/tests/closing_world.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace {

namespace closing = orvex_workspaces::workspaces::closing;
using orvex_desktop_model::WorktreeInfo;
using orvex_host::host::DispatchResult;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_settings::settings::ClosedWorkspace;
using orvex_settings::settings::Settings;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
using orvex_workspaces::testing::live;
using orvex_workspaces::testing::LiveWindow;
using orvex_workspaces::testing::source;
using orvex_workspaces::testing::workspace;
using orvex_workspaces::testing::Closing;
using orvex_workspaces::testing::World;

Value json(std::string_view text) {
  auto read = orvex_json::read(text);
  if (!read) throw std::runtime_error("not JSON: " + std::string(text));
  return std::move(*read);
}

std::string outcome(const DispatchResult& result) {
  return result ? orvex_json::to_string(*result) : result.error().code + ": " + result.error().message;
}

// Every occurrence of `from` in `text` replaced by `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}


LiveWindow with(LiveWindow w, const std::function<void(LiveWindow&)>& change) {
  change(w);
  return w;
}

// Three open workspaces, each with its own folder ("$A", "$B", "$C" in the expectations), the
// first active.
void seed_three(Closing& w, std::size_t count = 3) {
  std::vector<orvex_desktop_model::Workspace> all = {workspace("ws-1", "One", {source(w.folder("a").string())}),
                                                     workspace("ws-2", "Two", {source(w.folder("b").string())}),
                                                     workspace("ws-3", "Three", {source(w.folder("c").string())})};
  all.resize(count);
  w.seed(std::move(all), "ws-1");
}

std::string with_folders(Closing& w, std::string text) {
  text = replaced(std::move(text), "$A", w.folder("a").string());
  text = replaced(std::move(text), "$B", w.folder("b").string());
  return replaced(std::move(text), "$C", w.folder("c").string());
}

struct CloseCase {
  std::string name;
  std::vector<LiveWindow> live;
  std::string id;
  bool stop = false;
  std::string answer;  // compact JSON, or "<code>: <message>"
  std::vector<std::string> open_after;
  std::optional<std::string> active_after;
  std::vector<std::string> live_after;
  std::size_t seeded = 3;
  std::function<void(Closing&)> arrange = [](Closing&) {};
};

TEST(WorkspaceClose, ClosesStopsAndRefusesAsTheCaseSays) {
  const auto dirty = [](LiveWindow& w) { w.dirty = true; };
  const auto sticky = [](LiveWindow& w) { w.info.sticky = true; };
  const auto tab_of_w1 = [](LiveWindow& w) { w.info.host_id = "w1"; };
  const std::vector<CloseCase> cases = {
      {"no windows: closes without stop",
       {live("o1", "ws-2")},
       "ws-1",
       false,
       R"({"closed":"ws-1","kept":["$A"],"stoppedWindows":[],"stickyKept":[],"windowsSaved":0})",
       {"ws-2", "ws-3"},
       "ws-2",
       {"o1"}},
      {"a dirty window refuses even with stop",
       {live("w1", "ws-1", "Notes"), with(live("w2", "ws-1", "Draft"), dirty)},
       "ws-1",
       true,
       "unsaved: Draft unsaved changes; save or close them first, then close the workspace",
       {"ws-1", "ws-2", "ws-3"},
       "ws-1",
       {"w1", "w2"}},
      {"open windows without stop are busy",
       {live("w1", "ws-1", "Notes"), live("w2", "ws-1")},
       "ws-1",
       false,
       "workspace_busy: closing stops 2 open window(s): Notes, w2. Confirm with stop: true",
       {"ws-1", "ws-2", "ws-3"},
       "ws-1",
       {"w1", "w2"}},
      {"only sticky windows: closes without stop, they stay and are not saved",
       {with(live("s1", "ws-1", "Pinned"), sticky), live("o1", "ws-2")},
       "ws-1",
       false,
       R"({"closed":"ws-1","kept":["$A"],"stoppedWindows":[],"stickyKept":["s1"],"windowsSaved":0})",
       {"ws-2", "ws-3"},
       "ws-2",
       {"s1", "o1"}},
      {"a tab of another window is neither planned nor closed",
       {live("w1", "ws-1", "Browser"), with(live("t1", "ws-1", "Tab"), tab_of_w1), live("o1", "ws-2")},
       "ws-1",
       true,
       R"({"closed":"ws-1","kept":["$A"],"stoppedWindows":["w1"],"stickyKept":[],"windowsSaved":2})",
       {"ws-2", "ws-3"},
       "ws-2",
       {"t1", "o1"}},
      {"a window that does not close is left out, a late one is caught",
       {live("w1", "ws-1"), live("w2", "ws-1")},
       "ws-1",
       true,
       R"({"closed":"ws-1","kept":["$A"],"stoppedWindows":["w2","late"],"stickyKept":[],"windowsSaved":3})",
       {"ws-2", "ws-3"},
       "ws-2",
       {"w1"},
       3,
       [](Closing& w) {
         w.answer("close", [&w](const Value& args) -> orvex_host::ports::Dispatched {
           const std::string id = *args.string_at("windowId");
           if (id == "w1") return std::unexpected(ApiError("busy", "w1 will not close"));
           auto rest = w.live_windows();
           std::erase_if(rest, [&id](const LiveWindow& l) { return l.info.id == id; });
           w.set_live(std::move(rest));
           return Value();
         });
         // A window of the workspace opens once its sticky windows were handed over.
         w.on_notice([&w](std::string_view verb) {
           if (verb != "sticky.rehome") return;
           auto now = w.live_windows();
           now.push_back(live("late", "ws-1"));
           w.set_live(std::move(now));
         });
       }},
      {"closing a workspace that is not the active one keeps the active one",
       {},
       "ws-2",
       false,
       R"({"closed":"ws-2","kept":["$B"],"stoppedWindows":[],"stickyKept":[],"windowsSaved":0})",
       {"ws-1", "ws-3"},
       "ws-1",
       {}},
      {"closing the last open workspace leaves none active",
       {},
       "ws-1",
       false,
       R"({"closed":"ws-1","kept":["$A"],"stoppedWindows":[],"stickyKept":[],"windowsSaved":0})",
       {},
       std::nullopt,
       {},
       1},
      {"an id that is not open", {}, "ws-9", true, "not_found: no workspace ws-9", {"ws-1", "ws-2", "ws-3"}, "ws-1", {}},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Closing w;
    seed_three(w, c.seeded);
    w.set_live(c.live);
    c.arrange(w);
    const Array closed_before = w.closed_records();

    EXPECT_EQ(outcome(w.close(c.id, c.stop)), with_folders(w, c.answer));
    EXPECT_EQ(w.open_ids(), c.open_after);
    EXPECT_EQ(w.saved_active(), c.active_after);
    EXPECT_EQ(w.live_ids(), c.live_after);
    const bool closed = c.answer.starts_with("{");
    const std::vector<std::string> verbs = w.verbs();
    if (!closed) {
      EXPECT_EQ(w.closed_records(), closed_before) << "a refusal changes nothing";
      EXPECT_TRUE(w.commands().empty()) << "no package was stopped";
      EXPECT_EQ(std::count(verbs.begin(), verbs.end(), "close"), 0);
      EXPECT_EQ(std::count(verbs.begin(), verbs.end(), "sticky.rehome"), 0);
      continue;
    }
    EXPECT_EQ(w.commands(), std::vector<std::string>{"system app.stopForWorkspace {\"workspaceId\":\"" + c.id + "\"}"});
    ASSERT_GE(verbs.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(verbs.end() - 3, verbs.end()),
              (std::vector<std::string>{"applyWorkspaceVisibility", "insetsChanged", "pushState"}));
    const Array records = w.closed_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(*records[0].string_at("id"), c.id);
    EXPECT_NE(records[0].find("closedAt"), nullptr);
    // The saved windows are the workspace's own session records, lowest z first.
    const std::uint64_t saved = *json(with_folders(w, c.answer)).find("windowsSaved")->to_u64();
    const Value* windows = records[0].find("windows");
    if (saved == 0) {
      EXPECT_EQ(windows, nullptr) << "no empty windows key";
      continue;
    }
    ASSERT_NE(windows, nullptr);
    ASSERT_EQ(windows->as_array().size(), saved);
    for (const Value& record : windows->as_array()) EXPECT_EQ(*record.string_at("workspaceId"), c.id);
  }
}

// A closed record of a workspace whose folder is `folder` (none: no sources), with saved windows.
ClosedWorkspace closed_record(std::string id, std::string name, std::optional<std::string> folder,
                              std::vector<Value> windows = {}, std::string closed_at = "2026-01-02T03:04:05Z") {
  std::vector<orvex_desktop_model::WorkspaceSource> sources;
  if (folder) sources.push_back(source(*folder));
  return ClosedWorkspace{workspace(std::move(id), std::move(name), std::move(sources)), std::move(closed_at),
                         std::move(windows)};
}

Value saved_window(std::string_view kind, std::optional<std::string> workspace_id, std::int32_t z = 0) {
  Object record{{"kind", Value(kind)},
                {"rect", Value(Object{{"x", Value(1)}, {"y", Value(2)}, {"width", Value(300)}, {"height", Value(200)}})},
                {"z", Value(z)}};
  if (workspace_id) record.push_back("workspaceId", Value(*workspace_id));
  record.push_back("tabs", Value(Array{Value("kept as it was")}));
  return Value(std::move(record));
}

struct ReopenCase {
  std::string name;
  std::function<std::vector<ClosedWorkspace>(Closing&)> closed;
  std::string id;
  std::string answer;                  // compact JSON, or "<code>: <message>"
  std::optional<std::string> restore;  // the "session.restoreWindows" arguments sent, if any
  std::function<void(Closing&)> arrange = [](Closing&) {};
};

TEST(WorkspaceReopen, ReopensRestoresAndRefusesAsTheCaseSays) {
  const Value unreadable = json(R"({"kind":"browser","z":1})");
  std::string unreadable_message;
  {
    auto decoded = orvex_json::from_value<orvex_workspaces::bridge::session::PersistedWindow>(unreadable);
    ASSERT_FALSE(decoded);
    unreadable_message = decoded.error().message;
  }
  const std::string good = orvex_json::to_string(saved_window("browser", "ws-4", 3));
  const std::vector<ReopenCase> cases = {
      {"its windows are restored, the others' and unreadable ones skipped",
       [&](Closing& w) {
         return std::vector{closed_record("ws-4", "Four", w.folder("d").string(),
                                          {unreadable, saved_window("terminal", "ws-2"), saved_window("pdf", {}),
                                           saved_window("browser", "ws-4", 3)})};
       },
       "ws-4",
       R"({"reopened":"ws-4","path":"$D","windowsRestored":1,"skipped":["an unreadable saved window: )" +
           unreadable_message +
           R"(","Terminal saved for another workspace","Pdf saved for another workspace","one of theirs"]})",
       R"({"windows":[)" + good + "]}",
       [](Closing& w) {
         w.restore = [](const Value& args) {
           return DispatchResult(Value(Object{{"restored", Value(args.find("windows")->as_array().size())},
                                              {"skipped", Value(Array{Value("one of theirs"), Value(7)})}}));
         };
       }},
      {"no saved windows: nothing is sent",
       [](Closing& w) { return std::vector{closed_record("ws-4", "Four", w.folder("d").string())}; },
       "ws-4",
       R"({"reopened":"ws-4","path":"$D","windowsRestored":0,"skipped":[]})",
       std::nullopt},
      {"a restore nothing answers still reopens",
       [](Closing& w) {
         return std::vector{closed_record("ws-4", "Four", w.folder("d").string(), {saved_window("browser", "ws-4")})};
       },
       "ws-4",
       R"({"reopened":"ws-4","path":"$D","windowsRestored":0,"skipped":["the windows could not be restored: )"
       R"(nothing on this workbench answers session.restoreWindows"]})",
       R"({"windows":[)" + orvex_json::to_string(saved_window("browser", "ws-4")) + "]}",
       [](Closing& w) {
         w.restore = [](const Value&) {
           return DispatchResult(
               std::unexpected(ApiError("unavailable", "nothing on this workbench answers session.restoreWindows")));
         };
       }},
      {"a removed folder is not recreated",
       [](Closing& w) {
         const std::string gone = w.folder("d").string();
         std::filesystem::remove(gone);
         return std::vector{closed_record("ws-4", "Four", gone)};
       },
       "ws-4",
       "folder_missing: $D is no longer there; nothing was recreated",
       std::nullopt},
      {"a record without a folder",
       [](Closing&) { return std::vector{closed_record("ws-4", "Four", std::nullopt)}; },
       "ws-4",
       "folder_missing: ws-4 has no folder to reopen",
       std::nullopt},
      {"another open workspace has the folder, through a symbolic link",
       [](Closing& w) {
         const std::filesystem::path link = w.root() / "link-to-b";
         std::filesystem::create_directory_symlink(w.folder("b"), link);
         return std::vector{closed_record("ws-4", "Four", link.string())};
       },
       "ws-4",
       "already_open: " + std::string("$ROOT/link-to-b is already open as Two (ws-2)"),
       std::nullopt},
      {"the id is open",
       [](Closing& w) { return std::vector{closed_record("ws-1", "Old one", w.folder("d").string())}; },
       "ws-1",
       "already_open: ws-1 is already open",
       std::nullopt},
      {"no closed record",
       [](Closing& w) { return std::vector{closed_record("ws-4", "Four", w.folder("d").string())}; },
       "ws-9",
       "not_found: no closed workspace ws-9",
       std::nullopt},
  };
  for (const ReopenCase& c : cases) {
    SCOPED_TRACE(c.name);
    Closing w;
    seed_three(w);
    w.put_closed(c.closed(w));
    c.arrange(w);
    const Array closed_before = w.closed_records();
    const std::vector<std::string> notices_before = w.verbs();

    std::string expected = replaced(with_folders(w, c.answer), "$ROOT", w.root().string());
    expected = replaced(std::move(expected), "$D", (w.root() / "folders" / "d").string());
    EXPECT_EQ(outcome(w.reopen(c.id)), expected);
    std::vector<std::string> restores;
    for (const std::string& sent : w.commands()) restores.push_back(sent);
    EXPECT_EQ(restores, c.restore ? std::vector<std::string>{"system session.restoreWindows " + *c.restore}
                                  : std::vector<std::string>{});
    if (!expected.starts_with("{")) {
      EXPECT_EQ(w.closed_records(), closed_before) << "the closed record stays";
      EXPECT_EQ(w.open_ids(), (std::vector<std::string>{"ws-1", "ws-2", "ws-3"}));
      EXPECT_EQ(w.saved_active(), "ws-1");
      EXPECT_EQ(w.verbs(), notices_before) << "the windows are told nothing";
      continue;
    }
    EXPECT_TRUE(w.closed_records().empty());
    EXPECT_EQ(w.open_ids(), (std::vector<std::string>{"ws-1", "ws-2", "ws-3", c.id})) << "reopened last";
    EXPECT_EQ(w.saved_active(), c.id);
    const std::vector<std::string> verbs = w.verbs();
    EXPECT_NE(std::find(verbs.begin(), verbs.end(), "indicatorsArrived"), verbs.end()) << "switched to it";
  }
}

TEST(WorkspaceReopen, ASaveThatFailsIsAnsweredAndNothingIsSwitched) {
  Closing w;
  seed_three(w);
  w.put_closed({closed_record("ws-4", "Four", w.folder("d").string(), {saved_window("browser", "ws-4")})});
  w.break_saves();
  const DispatchResult answer = w.reopen("ws-4");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "internal");
  EXPECT_TRUE(w.commands().empty()) << "nothing restored";
  EXPECT_TRUE(w.verbs().empty()) << "nothing switched";
}

TEST(WorkspaceClose, ASaveThatFailsIsAnsweredAfterTheWindowsClosedAndTellsNothing) {
  Closing w;
  seed_three(w);
  w.set_live({live("w1", "ws-1")});
  w.break_saves();
  const DispatchResult answer = w.close("ws-1", true);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "internal");
  EXPECT_TRUE(w.live_ids().empty()) << "the window was stopped";
  const std::vector<std::string> verbs = w.verbs();
  EXPECT_EQ(std::count(verbs.begin(), verbs.end(), "pushState"), 0);
  EXPECT_EQ(std::count(verbs.begin(), verbs.end(), "applyWorkspaceVisibility"), 0);
}

TEST(WorkspaceClose, ClosingAgainAfterAReopenKeepsOneNewerRecordAndTheWindowsComeBack) {
  Closing w;
  std::shared_ptr<const orvex_clock::Clock> clock =
      std::make_shared<orvex_clock::ManualClock>(orvex_clock::WallTime{} + std::chrono::seconds(1767323045));
  w.host().put_state(clock);
  seed_three(w);
  w.put_closed({closed_record("ws-4", "Four", w.folder("d").string(), {}, "2000-01-01T00:00:00Z")});
  ASSERT_TRUE(w.reopen("ws-4"));
  w.set_live({live("w1", "ws-4", "Docs"), with(live("w2", "ws-4"), [](LiveWindow& l) { l.info.z = -1; })});
  ASSERT_EQ(outcome(w.close("ws-4", true)),
            R"({"closed":"ws-4","kept":[")" + (w.root() / "folders" / "d").string() +
                R"("],"stoppedWindows":["w1","w2"],"stickyKept":[],"windowsSaved":2})");
  const Array records = w.closed_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(*records[0].string_at("closedAt"), "2026-01-02T03:04:05Z") << "stamped on the host's clock";
  const Array& saved = records[0].find("windows")->as_array();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].find("z")->to_i64(), -1) << "lowest z first";

  // Reopening sends both back to the window session.
  const DispatchResult reopened = w.reopen("ws-4");
  EXPECT_EQ(outcome(reopened), R"({"reopened":"ws-4","path":")" + (w.root() / "folders" / "d").string() +
                                   R"(","windowsRestored":2,"skipped":[]})");
}

TEST(WorkspaceClosed, ListsTheNewestCloseFirstWithWhetherItsFolderIsThere) {
  Closing w;
  seed_three(w);
  const std::string gone = w.folder("gone").string();
  w.put_closed({closed_record("ws-5", " Five ", w.folder("e").string(), {}, "2026-01-01T00:00:00Z"),
                closed_record("ws-6", "Six", gone, {}, "2026-01-02T00:00:00Z"),
                closed_record("ws-7", "", std::nullopt, {}, "2026-01-03T00:00:00Z")});
  std::filesystem::remove(gone);
  EXPECT_EQ(orvex_json::to_string(closing::closed(w.host())),
            R"([{"id":"ws-7","name":"ws-7","path":null,"closedAt":"2026-01-03T00:00:00Z","exists":false},)"
            R"({"id":"ws-6","name":"Six","path":")" + gone + R"(","closedAt":"2026-01-02T00:00:00Z","exists":false},)"
            R"({"id":"ws-5","name":"Five","path":")" + w.folder("e").string() +
                R"(","closedAt":"2026-01-01T00:00:00Z","exists":true}])");
}

TEST(WorkspaceClosePlan, ListsWindowsAgentsUnsavedPinsAndTheStoredGitFacts) {
  Closing w;
  const std::string a = w.folder("a").string();
  const std::string gone = w.folder("wt").string();
  std::filesystem::remove(gone);
  auto one = workspace("ws-1", "One", {source(a, true), source(gone)});
  one.sources[0].git = WorktreeInfo{"/repos/main", "main", std::nullopt};
  one.sources[1].git = WorktreeInfo{"/repos/main", "feature/x", std::nullopt};
  w.seed({one, workspace("ws-2", "Two")}, "ws-1");
  w.set_live({with(live("w1", "ws-1"), [](LiveWindow& l) { l.info.app_id = "notes"; }),
              with(live("w2", "ws-1", "Draft"),
                   [](LiveWindow& l) {
                     l.info.agent = "Ada";
                     l.dirty = true;
                   }),
              with(live("s1", "ws-1"), [](LiveWindow& l) { l.info.sticky = true; }),
              with(live("t1", "ws-1"), [](LiveWindow& l) { l.info.host_id = "w1"; }), live("o1", "ws-2"),
              live("n1", std::nullopt)});
  const DispatchResult planned = w.dispatch(Caller::Agent{"codex", "codex"}, "workspace.closePlan", json(R"({"id":"ws-1"})"));
  EXPECT_EQ(outcome(planned),
            R"({"id":"ws-1","name":"One","windows":[)"
            R"({"id":"w1","title":"notes","appId":"notes","agent":null,"dirty":false},)"
            R"({"id":"w2","title":"Draft","appId":null,"agent":"Ada","dirty":true}],)"
            R"("agents":1,"unsaved":[{"id":"w2","title":"Draft","appId":null,"agent":"Ada","dirty":true}],)"
            R"("pinned":["s1"],"keeps":[")" + a + R"(",")" + gone + R"("],)"
            R"("deleteRemoves":[{"path":")" + a + R"(","repo":"/repos/main","branch":"main","exists":true},)"
            R"({"path":")" + gone + R"(","repo":"/repos/main","branch":"feature/x","exists":false}],)"
            R"("branchesKept":["main","feature/x"]})");
  for (const std::string& verb : w.verbs()) EXPECT_TRUE(verb == "list" || verb == "dirty") << verb << " changes something";
  EXPECT_EQ(w.live_ids().size(), 6u);
}

struct DispatchCase {
  std::string name;
  Caller caller;
  std::string command;
  std::string args;     // JSON text
  std::string answer;   // "<code>: <message>", or the start of a compact JSON answer
};

TEST(WorkspaceClosingCommands, RouteDecodeAndGuardAsTheGroupSays) {
  const std::string trash_refusal =
      "consent_is_the_persons: moving a workspace's folders to the Trash discards work, so only the person does it, "
      "from the workspaces sidebar after seeing exactly what is lost; ";
  const std::string delete_refusal =
      "consent_is_the_persons: deleting a worktree with uncommitted changes discards work, so only the person does it, "
      "from the workspaces sidebar after seeing exactly what is lost; ";
  const std::vector<DispatchCase> cases = {
      {"closed reads no arguments", Caller::Agent{"a", "a"}, "workspace.closed", "7", "[]"},
      {"close without an id looks up the empty id", Caller::Console{}, "workspace.close", "{}",
       "not_found: no workspace "},
      {"close with null arguments", Caller::Console{}, "workspace.close", "null", "not_found: no workspace "},
      {"close of a workspace with no windows", Caller::Package{"notes"}, "workspace.close",
       R"({"id":"ws-2","other":1})", R"({"closed":"ws-2")"},
      {"arguments that are not an object", Caller::Console{}, "workspace.close", "true",
       "invalid_args: invalid type: boolean `true`, expected struct Args"},
      {"reopen of an id never closed", Caller::Console{}, "workspace.reopen", R"({"id":"ws-2"})",
       "not_found: no closed workspace ws-2"},
      {"trash from an agent, before any plan", Caller::Agent{"codex", "ada"}, "workspace.trash",
       R"({"id":"ws-1","confirm":"0123456789abcdef"})", trash_refusal + "ada cannot"},
      {"trash from a package", Caller::Package{"notes"}, "workspace.trash", R"({"id":"ws-1"})",
       trash_refusal + "notes cannot"},
      {"a forced delete from a task", Caller::Task{"t-1"}, "workspace.delete", R"({"id":"ws-1","force":true})",
       delete_refusal + "task:t-1 cannot"},
      {"a delete by a name two workspaces share", Caller::Agent{"a", "a"}, "workspace.delete", R"({"id":"Twin"})",
       "ambiguous: "},
      {"a delete of no workspace", Caller::Console{}, "workspace.delete", R"({"id":"nothing like it","force":true})",
       "not_found: "},
      {"a name outside the group", Caller::Console{}, "workspace.rename", R"({"id":"ws-1"})",
       "not_found: workspace.rename is not a workspace close command"},
  };
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    Closing w;
    w.seed({workspace("ws-1", "One", {source(w.folder("a").string())}), workspace("ws-2", "Two"),
            workspace("ws-3", "Twin"), workspace("ws-4", "Twin")},
           "ws-1");
    const std::string got = outcome(w.dispatch(c.caller, c.command, json(c.args)));
    EXPECT_TRUE(got.starts_with(c.answer)) << got;
    if (c.answer.starts_with("consent_is_the_persons")) {
      EXPECT_EQ(got, c.answer);
      EXPECT_TRUE(w.verbs().empty()) << "nothing was planned";
      EXPECT_EQ(w.open_ids().size(), 4u);
    }
    if (c.answer == "ambiguous: ") EXPECT_EQ(w.open_ids().size(), 4u) << "nothing deleted";
  }
}

TEST(WorkspaceClosingCommands, OnlyTheForcedDeleteAndTheTrashAreThePersons) {
  const std::vector<Caller> callers = {Caller::Console{}, Caller::System{}, Caller::Package{"notes"},
                                       Caller::Agent{"codex", "ada"}, Caller::Task{"t-1"}, Caller::External{}};
  for (const Caller& caller : callers) {
    SCOPED_TRACE(caller.address());
    const bool person = caller.holds<Caller::Console>();
    EXPECT_EQ(static_cast<bool>(closing::the_persons(caller, "x")), person);
    Closing w;
    w.seed({workspace("ws-1", "One")}, "ws-1");
    const DispatchResult unforced = w.dispatch(caller, "workspace.delete", json(R"({"id":"One"})"));
    if (!unforced) EXPECT_NE(unforced.error().code, "consent_is_the_persons") << "a delete without force is anyone's";
    const DispatchResult forced = w.dispatch(caller, "workspace.delete", json(R"({"id":"One","force":true})"));
    EXPECT_EQ(!forced && forced.error().code == "consent_is_the_persons", !person);
    const DispatchResult trashed = w.dispatch(caller, "workspace.trash", json(R"({"id":"ws-1"})"));
    EXPECT_EQ(!trashed && trashed.error().code == "consent_is_the_persons", !person);
  }
}

}  // namespace
