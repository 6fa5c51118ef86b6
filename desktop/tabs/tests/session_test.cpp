// The window session file: what a snapshot of the registry keeps, how the file is written (whole,
// in its folder, one save at a time, surviving a kill) and how it reads back, unreadable files
// included.
#include "desktop/tabs/session.h"

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/tabs/seams.h"
#include "desktop/tabs/sidebar_state.h"
#include "desktop/windows/api.h"
#include "desktop/windows/tests/registry_host.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "desktop/tabs/testing/fake_tab_leaves.h"
#include "libs/testing/files.h"
#include "libs/testing/reporting_child.h"

namespace orvex_tabs::session {
namespace {

namespace fs = std::filesystem;
namespace sidebar = orvex_tabs::windows::tabs::sidebar;
using orvex_windows::windows::PageTitle;
using orvex_windows::windows::WindowState;

constexpr const char* kSessionVariable = "VAVOVEZ_ER_SESSION";

WindowInfo window(std::string id, WindowKind kind = WindowKind::Browser) {
  WindowInfo w;
  w.id = std::move(id);
  w.kind = kind;
  w.rect = {10, 20, 300, 200};
  return w;
}

WindowInfo tab(std::string id, std::string host) {
  WindowInfo w = window(std::move(id));
  w.host_id = std::move(host);
  return w;
}

// A JSON text of exactly `bytes` bytes in compact form: a string of that length with its quotes.
orvex_json::Value hint_of(std::size_t bytes) { return orvex_json::Value(std::string(bytes - 2, 'a')); }

constexpr std::string_view kRect = R"("rect":{"x":10.0,"y":20.0,"width":300.0,"height":200.0})";

std::string saved(std::string_view kind, std::string_view rest = "") {
  return "{\"kind\":\"" + std::string(kind) + "\"," + std::string(kRect) + ",\"z\":0" + std::string(rest) + "}";
}

// A real registry in a host of its own, with the tab sidebars' state and a scripted tabs
// environment; the session file lies in the test's HOME unless the test names another.
struct SessionHost {
  orvex_testing::SavedEnv env{kSessionVariable};
  orvex_windows::testing::RegistryHost registry;
  sidebar::TabsState tabs_state;
  std::shared_ptr<orvex_testing::FakeTabLeaves> leaves = std::make_shared<orvex_testing::FakeTabLeaves>();
  orvex_tabs::seams::TabSeams seams{leaves};

  explicit SessionHost(bool with_registry = true, bool with_tabs_state = true) : registry(with_registry) {
    ::unsetenv(kSessionVariable);
    if (with_tabs_state) registry.host->put_state(tabs_state);
    registry.host->put_state(seams);
  }

  orvex_host::host::Host& host() { return *registry.host; }
  fs::path file() const { return registry.home.path() / ".orvex-desktop" / "session.json"; }

  void change(const std::function<void(WindowState&)>& edit) {
    auto state = registry.registry->lock();
    edit(*state);
  }
  void close_sidebar(const std::string& id) {
    auto held = sidebar::sidebars(host());
    ASSERT_TRUE(held);
    (*held)->closed.insert(id);
  }
};

// ---- snapshot ----

struct SnapshotCase {
  const char* name;
  std::function<void(WindowState&, orvex_testing::FakeTabLeaves&, SessionHost&)> arrange;
  std::string windows;  // the compact JSON of the saved windows
  std::string err = "";  // what went to standard error
};

std::vector<SnapshotCase> snapshot_cases() {
  using enum WindowKind;
  return {
      {"inspectors, onboarding, tabs, parked, private and agents' windows are left out",
       [](WindowState& s, auto&, auto&) {
         s.windows.push_back(window("i", Inspector));
         s.windows.push_back(window("o", Onboarding));
         s.windows.push_back(tab("t", "gone"));
         WindowInfo parked = window("parked");
         parked.workspace_id = "wm-hidden";
         s.windows.push_back(parked);
         WindowInfo hidden = window("private");
         hidden.is_private = true;
         s.windows.push_back(hidden);
         WindowInfo owned = window("owned");
         owned.owner = "agent:bob";
         s.windows.push_back(owned);
       },
       "[]"},
      {"a window owned by \"agent:\" alone is saved, defaults left out",
       [](WindowState& s, auto&, auto&) {
         WindowInfo w = window("w");
         w.owner = "agent:";
         s.windows.push_back(w);
       },
       "[" + saved("browser") + "]"},
      {"every field copied in file order; a negative z is 0",
       [](WindowState& s, orvex_testing::FakeTabLeaves& leaves, SessionHost& h) {
         WindowInfo term = window("term", Terminal);
         term.z = 7;
         term.url = "u";
         term.app_id = "pkg";
         term.agent = "codex";
         term.role = "lead";
         term.workspace_id = "ws1";
         term.sticky = true;
         term.browser_id = "b-1";
         term.title = "not saved";
         s.windows.push_back(term);
         s.gadget_normals["term"] = {1, 2, 3, 4};
         s.tab_restores["term"] = orvex_json::Value(true);
         leaves.give_former_names("term", {"old", "older"});
         leaves.give_terminal_identity("term", "tty-1");
         WindowInfo web = window("web");
         web.z = -3;
         s.windows.push_back(web);
         // Only a browser's closed sidebar and only a terminal's identity are saved.
         leaves.give_terminal_identity("web", "never");
         s.windows.push_back(window("term2", Terminal));
         h.close_sidebar("web");
         h.close_sidebar("term2");
       },
       R"([{"kind":"terminal",)" + std::string(kRect) +
           R"(,"z":7,"url":"u","appId":"pkg","agent":"codex","role":"lead","formerNames":["old","older"],)"
           R"("workspaceId":"ws1","gadgetNormal":{"x":1.0,"y":2.0,"width":3.0,"height":4.0},"sticky":true,)"
           R"("browserId":"b-1","terminalId":"tty-1","restore":true},)" +
           saved("browser", R"(,"tabsClosed":true)") + "," + saved("terminal") + "]"},
      {"[host, t1, t2] with t2 active: the tabs in order, active 2, no hostAt",
       [](WindowState& s, auto&, auto&) {
         WindowInfo h = window("h");
         h.tabs = {"h", "p1", "p2"};
         h.active_tab = "p2";
         s.windows.push_back(h);
         WindowInfo p1 = tab("p1", "h");
         p1.title = "   ";  // blank: the page's title shows
         p1.url = "https://a.test/";
         p1.browser_id = "b-p1";
         s.windows.push_back(p1);
         {
           PageTitle page;
           page.title = "Docs";
           s.page_titles["p1"] = page;
         }
         WindowInfo p2 = tab("p2", "h");
         p2.title = "Two";
         s.windows.push_back(p2);
         s.tab_restores["p2"] = orvex_json::Value(std::int64_t{5});
       },
       "[" +
           saved("browser", R"(,"tabs":[{"kind":"browser","browserId":"b-p1","url":"https://a.test/","title":"Docs"},)"
                            R"({"kind":"browser","restore":5,"title":"Two"}],"active":2)") +
           "]"},
      {"[t1, host, t2] without an active tab: the host is at 1 and active",
       [](WindowState& s, auto&, auto&) {
         WindowInfo h = window("h");
         h.tabs = {"p1", "h", "p2"};
         s.windows.push_back(h);
         s.windows.push_back(tab("p1", "h"));
         s.windows.push_back(tab("p2", "h"));
       },
       "[" + saved("browser", R"(,"tabs":[{"kind":"browser"},{"kind":"browser"}],"active":1,"hostAt":1)") + "]"},
      {"a member that names no window is neither saved nor counted",
       [](WindowState& s, auto&, auto&) {
         WindowInfo h = window("h");
         h.tabs = {"h", "gone", "p2"};
         h.active_tab = "p2";
         s.windows.push_back(h);
         s.windows.push_back(tab("p2", "h"));
       },
       "[" + saved("browser", R"(,"tabs":[{"kind":"browser"}],"active":1)") + "]"},
      {"a hint of 16384 bytes is kept, one of 16385 dropped with a line",
       [](WindowState& s, auto&, auto&) {
         WindowInfo h = window("h");
         h.tabs = {"h", "p1"};
         s.windows.push_back(h);
         s.windows.push_back(tab("p1", "h"));
         s.tab_restores["h"] = hint_of(16384);
         s.tab_restores["p1"] = hint_of(16385);
       },
       "[" + saved("browser", R"(,"tabs":[{"kind":"browser"}],"restore":)" + orvex_json::to_string(hint_of(16384))) +
           "]",
       "[orvex-desktop] dropping p1's restore data: 16385 bytes is over the 16384-byte cap\n"},
  };
}

TEST(SessionSnapshotTest, KeepsWhatTheNextLaunchReopens) {
  for (const SnapshotCase& c : snapshot_cases()) {
    SCOPED_TRACE(c.name);
    SessionHost h;
    {
      auto state = h.registry.registry->lock();
      c.arrange(*state, *h.leaves, h);
    }
    ::testing::internal::CaptureStderr();
    auto taken = snapshot(h.host());
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(taken->version, 2u);
    EXPECT_EQ(orvex_json::to_json(taken->windows), c.windows);
    EXPECT_EQ(err, c.err);
  }
}

// ---- save ----

TEST(SessionSaveTest, WritesTwoSpacePrettyJsonMakingTheFolder) {
  SessionHost h;
  h.change([](WindowState& s) { s.windows.push_back(window("w", WindowKind::Editor)); });
  ASSERT_FALSE(fs::exists(h.file().parent_path()));
  ASSERT_TRUE(save(h.host()));
  EXPECT_EQ(orvex_testing::read_file(h.file()),
            "{\n"
            "  \"version\": 2,\n"
            "  \"windows\": [\n"
            "    {\n"
            "      \"kind\": \"editor\",\n"
            "      \"rect\": {\n"
            "        \"x\": 10.0,\n"
            "        \"y\": 20.0,\n"
            "        \"width\": 300.0,\n"
            "        \"height\": 200.0\n"
            "      },\n"
            "      \"z\": 0\n"
            "    }\n"
            "  ]\n"
            "}");
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(h.file().parent_path()), fs::directory_iterator()), 1);

  // The variable's path is taken instead, its missing folders made too.
  const fs::path chosen = h.registry.home.path() / "a" / "b" / "mine.json";
  ::setenv(kSessionVariable, chosen.c_str(), 1);
  ASSERT_TRUE(save(h.host()));
  EXPECT_EQ(orvex_testing::read_file(chosen), orvex_testing::read_file(h.file()));
}

TEST(SessionSaveTest, FailuresLeaveTheFileAlone) {
  struct Case {
    const char* name;
    bool registry;
    bool tabs_state;
    bool folder_is_a_file;
    std::function<ApiError(const fs::path& parent)> expected;
  };
  const Case cases[] = {
      {"no registry", false, true, false, [](const fs::path&) { return orvex_windows::api::no_registry(); }},
      {"no tab state", true, false, false,
       [](const fs::path&) { return ApiError("internal", "the host keeps no TabsState (main inserts it at setup)"); }},
      {"the folder cannot be made", true, true, true,
       [](const fs::path& parent) { return ApiError("internal", "mkdir " + parent.string() + ": Not a directory"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionHost h(c.registry, c.tabs_state);
    fs::path file = h.file();
    if (c.folder_is_a_file) {
      orvex_testing::write_file(h.registry.home.path() / "plain", "x");
      file = h.registry.home.path() / "plain" / "session.json";
      ::setenv(kSessionVariable, file.c_str(), 1);
    }
    auto saved_now = save(h.host());
    ASSERT_FALSE(saved_now);
    EXPECT_EQ(saved_now.error(), c.expected(file.parent_path()));
    EXPECT_FALSE(fs::exists(file));
    if (!c.folder_is_a_file) EXPECT_FALSE(snapshot(h.host()));
  }
}

// Saves racing each other (the autosave against the shutdown save) never interleave, and the last
// one to finish holds the newest state: each takes its snapshot in its turn.
TEST(SessionSaveTest, RacingSavesLeaveTheNewestWholeFile) {
  SessionHost h;
  constexpr int kRounds = 40;
  std::barrier both(2);
  std::vector<std::string> failures;
  std::mutex failures_mu;
  auto note = [&](const std::expected<void, ApiError>& r) {
    if (r) return;
    std::lock_guard lock(failures_mu);
    failures.push_back(r.error().message);
  };
  std::thread changer([&] {
    for (int round = 0; round < kRounds; ++round) {
      both.arrive_and_wait();
      h.change([round](WindowState& s) {
        WindowInfo w = window("w" + std::to_string(round));
        s.windows.push_back(w);
        s.tab_restores[w.id] = hint_of(8000);
      });
      note(save(h.host()));
      both.arrive_and_wait();
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    both.arrive_and_wait();
    note(save(h.host()));
    both.arrive_and_wait();
    // Checked between rounds, the other thread waiting at the barrier; never left early, so that
    // the other thread is never left waiting for good.
    auto file = orvex_json::from_text<Session>(orvex_testing::read_file(h.file()));
    auto now = snapshot(h.host());
    EXPECT_TRUE(file && now && *file == *now) << "round " << round;
  }
  changer.join();
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(std::distance(fs::directory_iterator(h.file().parent_path()), fs::directory_iterator()), 1);
}

// The killed writer: a registry that flips between a small session and a large one, saved over and
// over, one progress line after each save.
constexpr const char* kWriterVariable = "ORVEX_SESSION_WRITER";

void arrange_flip(WindowState& s, bool large) {
  s.windows.clear();
  s.tab_restores.clear();
  const int count = large ? 200 : 1;
  for (int i = 0; i < count; ++i) {
    WindowInfo w = window("w" + std::to_string(i));
    w.url = large ? "https://large.test/" : "https://small.test/";
    s.windows.push_back(w);
    if (large) s.tab_restores[w.id] = hint_of(4000);
  }
}

TEST(SessionKillChild, SavesUntilKilled) {
  if (std::getenv(kWriterVariable) == nullptr) GTEST_SKIP() << "the killed writer of SessionSaveTest";
  // No temp folder of its own: a killed child would leave it behind. The parent names the file.
  ::setenv(kSessionVariable, std::getenv(kWriterVariable), 1);
  auto registry = orvex_windows::windows::WindowRegistry::create();
  sidebar::TabsState tabs_state;
  auto host = orvex_testing::FakeHost::make();
  host->put_state(registry);
  host->put_state(tabs_state);
  for (bool large = false;; large = !large) {
    {
      auto state = registry->lock();
      arrange_flip(*state, large);
    }
    if (!save(*host)) std::_Exit(3);
    orvex_testing::report_progress("saved");
  }
}

TEST(SessionSaveTest, AKillMidSaveLeavesTheOldFileOrTheNew) {
  SessionHost h;
  const fs::path file = h.registry.home.path() / "killed" / "session.json";
  std::vector<Session> either;
  for (bool large : {false, true}) {
    h.change([large](WindowState& s) { arrange_flip(s, large); });
    auto taken = snapshot(h.host());
    ASSERT_TRUE(taken);
    either.push_back(*taken);
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  orvex_testing::SavedEnv writer_env{kWriterVariable};
  ::setenv(kWriterVariable, file.c_str(), 1);
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(round);
    orvex_testing::ReportingChild writer(self, {"--gtest_filter=SessionKillChild.SavesUntilKilled", "--gtest_brief=1"});
    // gtest's main may print one line of its own first; a later kill point serves as well.
    ASSERT_TRUE(writer.wait_for_lines(2 + round % 4));
    writer.kill_now();
    auto read = orvex_json::from_text<Session>(orvex_testing::read_file(file));
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_TRUE(*read == either[0] || *read == either[1]);
  }
}

// ---- autosave ----

// The autosave thread never ends, so it runs in a child of its own: this test is that child.
constexpr const char* kAutosaveVariable = "ORVEX_SESSION_AUTOSAVE";

// The host of a child that runs the autosave, saving to `file`: a registry and the tab sidebars'
// state, kept for the rest of the process (never destroyed), as the thread keeps the host.
struct AutosavedHost {
  std::shared_ptr<orvex_windows::windows::WindowRegistry> registry;
  std::shared_ptr<orvex_testing::FakeHost> host;
};

const AutosavedHost& autosaved_host(const fs::path& file) {
  ::setenv(kSessionVariable, file.c_str(), 1);
  static auto* const tabs_state = new sidebar::TabsState;
  static auto* const made = new AutosavedHost{orvex_windows::windows::WindowRegistry::create(),
                                              orvex_testing::FakeHost::make()};
  made->host->put_state(made->registry);
  made->host->put_state(*tabs_state);
  return *made;
}


TEST(SessionAutosaveChild, ManyChangesOneSaveAndNoneAfterTheLast) {
  if (std::getenv(kAutosaveVariable) == nullptr) GTEST_SKIP() << "the child of SessionAutosaveTest";
  const fs::path file = std::getenv(kAutosaveVariable);
  const auto& [registry, host] = autosaved_host(file);
  auto windows_saved = [&file] {
    auto read = orvex_json::from_text<Session>(orvex_testing::read_file(file));
    return read ? read->windows.size() : std::size_t{0};
  };
  registry->lock()->windows.push_back(window("w1"));
  // Three changes before the thread's first look, so that it finds them all at once.
  for (int i = 0; i < 3; ++i) mark_dirty();
  autosave(host);
  ASSERT_TRUE(orvex_testing::eventually([&] { return windows_saved() == 1; }));
  // The three changes were taken by that one save.
  EXPECT_FALSE(DIRTY.load());
  registry->lock()->windows.push_back(window("w2"));
  mark_dirty();
  EXPECT_TRUE(orvex_testing::eventually([&] { return windows_saved() == 2; }));
  // The shutdown's save is the last: windows closing afterwards do not reach the file. The loop
  // clears the flag just before its save, so once it has cleared it twice more, the first of those
  // saves is over.
  registry->lock()->windows.push_back(window("w3"));
  ASSERT_TRUE(save_final(*host).has_value());
  EXPECT_EQ(windows_saved(), 3u);
  registry->lock()->windows.clear();
  for (int round = 0; round < 2; ++round) {
    mark_dirty();
    ASSERT_TRUE(orvex_testing::eventually([] { return !DIRTY.load(); }));
  }
  EXPECT_EQ(windows_saved(), 3u);
}

TEST(SessionAutosaveTest, ManyChangesWithinAPeriodCostOneSave) {
  orvex_testing::TempDir folder{"orvex-tabs-autosave"};
  orvex_process::Spawn child;
  child.program = fs::read_symlink("/proc/self/exe").string();
  child.args = {"--gtest_filter=SessionAutosaveChild.ManyChangesOneSaveAndNoneAfterTheLast"};
  child.env = {{kAutosaveVariable, (folder.path() / "session.json").string()}};
  const auto ran = orvex_process::run_collecting(std::move(child), std::chrono::seconds(60));
  ASSERT_TRUE(ran) << ran.error().message();
  ASSERT_TRUE(ran->status);
  EXPECT_EQ(*ran->status, 0) << ran->out << ran->err;
  EXPECT_NE(ran->out.find("[  PASSED  ] 1 test"), std::string::npos) << ran->out;
}

// ---- answered changes ----

// The killed child of SessionAnsweredTest: it runs the autosave, so it is a process of its own.
constexpr const char* kAnsweredVariable = "ORVEX_SESSION_ANSWERED";
constexpr const char* kAnsweredLine = "answered";

TEST(SessionAnsweredChild, SavesAnAnsweredChangeAtOnceAndLeavesTheRestToTheAutosave) {
  if (std::getenv(kAnsweredVariable) == nullptr) GTEST_SKIP() << "the killed child of SessionAnsweredTest";
  const fs::path file = std::getenv(kAnsweredVariable);
  const auto& [registry, host] = autosaved_host(file);
  const auto change = [&](double x, std::optional<std::string> agent) {
    {
      auto state = registry->lock();
      if (state->windows.empty()) state->windows.push_back(window("w1"));
      state->windows[0].rect.x = x;
      state->windows[0].agent = std::move(agent);
    }
    mark_dirty();
  };
  const auto on_disk = [&file] { return orvex_json::from_text<Session>(orvex_testing::read_file(file)); };

  // Until the autosave runs the session is not kept: no answer writes it.
  change(1, std::nullopt);
  ASSERT_EQ(save_answered(*host, "window.move"), false);
  EXPECT_FALSE(fs::exists(file));
  // A burst of changes no answer tells of is one save of the autosave.
  for (int x = 2; x <= 50; ++x) {
    change(x, std::nullopt);
    ASSERT_EQ(save_answered(*host, "window.list"), false);
  }
  autosave(host);
  ASSERT_TRUE(orvex_testing::eventually([&] { return saves() == 1; }));
  ASSERT_TRUE(on_disk());
  EXPECT_EQ(on_disk()->windows.at(0).rect.x, 50);
  // A change the answer tells of is in the file before the answer; it costs one save, whichever
  // of the two takes it.
  change(500, "kai");
  ASSERT_TRUE(save_answered(*host, "agents.rename").has_value());
  EXPECT_EQ(saves(), 2u);
  ASSERT_TRUE(on_disk());
  EXPECT_EQ(on_disk()->windows.at(0).rect.x, 500);
  EXPECT_EQ(on_disk()->windows.at(0).agent, "kai");
  // With nothing waiting, an answer writes nothing.
  ASSERT_EQ(save_answered(*host, "window.move"), false);
  EXPECT_EQ(saves(), 2u);
  if (::testing::Test::HasFailure()) std::_Exit(1);
  orvex_testing::report_progress(kAnsweredLine);
  for (;;) ::pause();
}

TEST(SessionAnsweredTest, AnAnsweredChangeSurvivesAKillRightAfterTheAnswer) {
  orvex_testing::TempDir folder{"orvex-tabs-answered"};
  const fs::path file = folder.path() / "session.json";
  orvex_testing::SavedEnv child_env{kAnsweredVariable};
  ::setenv(kAnsweredVariable, file.c_str(), 1);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  orvex_testing::ReportingChild child(
      self, {"--gtest_filter=SessionAnsweredChild.SavesAnAnsweredChangeAtOnceAndLeavesTheRestToTheAutosave",
             "--gtest_brief=1"});
  ASSERT_TRUE(child.wait_for_line(kAnsweredLine)) << "the child failed or ended";
  child.kill_now();
  auto read = orvex_json::from_text<Session>(orvex_testing::read_file(file));
  ASSERT_TRUE(read) << read.error().to_string();
  ASSERT_EQ(read->windows.size(), 1u);
  EXPECT_EQ(read->windows[0].rect.x, 500);
  EXPECT_EQ(read->windows[0].agent, "kai");
}

// ---- load ----

TEST(SessionLoadTest, ReadsWhatThereIsAndSetsAsideWhatDoesNotRead) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file
    std::uint32_t version;
    std::size_t windows;
    std::string err_prefix;  // empty: nothing printed, and the file stays where it is
  };
  const std::string rect = R"("rect":{"x":0,"y":0,"width":1,"height":1})";
  const Case cases[] = {
      {"no file", std::nullopt, 0, 0, ""},
      {"an empty object", "{}", 1, 0, ""},
      {"a version alone", R"({"version": 2})", 2, 0, ""},
      {"unknown keys are skipped and a null hint is none",
       R"({"windows":[{"kind":"terminal",)" + rect + R"(,"later":1,"restore":null}]})", 1, 1, ""},
      {"a window without a kind", R"({"version":2,"windows":[{)" + rect + "}]}", 0, 0,
       "[orvex-desktop] ignoring unreadable session: missing field `kind`"},
      {"a window without a rect", R"({"version":2,"windows":[{"kind":"browser"}]})", 0, 0,
       "[orvex-desktop] ignoring unreadable session: missing field `rect`"},
      {"not JSON", "{\"windows\": [", 0, 0, "[orvex-desktop] ignoring unreadable session: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionHost h;
    if (c.text) orvex_testing::write_file(h.file(), *c.text);
    ::testing::internal::CaptureStderr();
    const Session loaded = load();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded.version, c.version);
    EXPECT_EQ(loaded.windows.size(), c.windows);
    if (c.windows == 1) EXPECT_FALSE(loaded.windows[0].restore.has_value());
    if (c.err_prefix.empty()) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(fs::exists(h.file()), c.text.has_value());
      continue;
    }
    EXPECT_TRUE(err.starts_with(c.err_prefix)) << err;
    EXPECT_TRUE(err.ends_with("\n")) << err;
    // Kept aside whole, so that the next save cannot replace what the person had.
    EXPECT_FALSE(fs::exists(h.file()));
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(h.file().parent_path())) aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(aside[0].filename().string().starts_with("session.json.corrupt-")) << aside[0];
    EXPECT_EQ(orvex_testing::read_file(aside[0]), *c.text);
  }
}

TEST(SessionLoadTest, ReadsBackWhatWasSavedAndSweepsLeftovers) {
  SessionHost h;
  h.change([](WindowState& s) {
    WindowInfo w = window("h");
    w.tabs = {"p1", "h"};
    w.active_tab = "p1";
    w.workspace_id = "ws";
    s.windows.push_back(w);
    WindowInfo p1 = tab("p1", "h");
    p1.title = "One";
    s.windows.push_back(p1);
    s.tab_restores["p1"] = orvex_json::Value(orvex_json::Object{{"scroll", orvex_json::Value(std::int64_t{3})}});
    s.gadget_normals["h"] = {5, 6, 7, 8};
  });
  h.close_sidebar("h");
  ASSERT_TRUE(save(h.host()));
  const fs::path leftover = h.file().parent_path() / "session.json.tmp-Ab12Cd";
  orvex_testing::write_file(leftover, "{\"windows\": []}");
  ASSERT_TRUE(orvex_testing::age_file(leftover, std::chrono::hours(1)));

  auto taken = snapshot(h.host());
  ASSERT_TRUE(taken);
  EXPECT_EQ(load(), *taken);
  EXPECT_FALSE(fs::exists(leftover));
}

// ---- the file's place ----

TEST(SessionPathTest, TheVariableElseHome) {
  struct Case {
    std::optional<std::string> variable;
    std::optional<std::string> home;
    fs::path expected;
  };
  const Case cases[] = {
      {"/x/saved.json", "/h", "/x/saved.json"},
      {"", "/h", "/h/.orvex-desktop/session.json"},  // empty counts as unset
      {std::nullopt, "/h", "/h/.orvex-desktop/session.json"},
      {std::nullopt, std::nullopt, "./.orvex-desktop/session.json"},
  };
  orvex_testing::SavedEnv saved_env{kSessionVariable, "HOME"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    auto put = [](const char* name, const std::optional<std::string>& value) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    };
    put(kSessionVariable, c.variable);
    put("HOME", c.home);
    EXPECT_EQ(session_path(), c.expected);
  }
}

}  // namespace
}  // namespace orvex_tabs::session
