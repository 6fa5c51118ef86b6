// Session restore: saved windows opened again in their workspaces with their tabs, identities,
// cards, pins and sidebar states; package instances started once per package and workspace; what
// is left out and why; the start-up stages; the command held to the workbench itself.
#include "desktop/tabs/restore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/tabs/live.h"
#include "desktop/tabs/seams.h"
#include "desktop/tabs/sidebar_state.h"
#include "desktop/windows/building.h"
#include "desktop/windows/restore_batch.h"
#include "desktop/windows/tests/fixture.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"
#include "desktop/tabs/testing/fake_tab_leaves.h"
#include "libs/testing/json.h"

namespace orvex_tabs::session {
namespace {

namespace sidebar = orvex_tabs::windows::tabs::sidebar;
using orvex_json::Value;
using orvex_testing::eventually;
using orvex_wm_types::caller::Caller;
using Strings = std::vector<std::string>;

using orvex_testing::json;

// One saved window: its kind, a rectangle, and the further keys as JSON members.
std::string win(std::string_view kind, std::string_view rest = "") {
  std::string out = "{\"kind\":\"" + std::string(kind) + "\",\"rect\":{\"x\":11,\"y\":22,\"width\":700,\"height\":500}";
  if (!rest.empty()) out += "," + std::string(rest);
  return out + "}";
}

std::string list(const Strings& windows) {
  std::string out = "[";
  for (std::size_t i = 0; i < windows.size(); ++i) out += (i > 0 ? "," : "") + windows[i];
  return out + "]";
}

// The registry fixture with an application handle, workspaces "a" (active) and "b", the tab
// sidebars, a scripted tabs environment whose package openings add an app window to the registry
// (in the active workspace) unless the package is "blank" (an answer without "windowId") or
// "refused" (an error), and an engine of its own.
struct Restoring {
  orvex_windows::testing::Fixture f;
  orvex_engine::Engine engine{2};
  sidebar::TabsState tabs_state;
  std::shared_ptr<orvex_testing::FakeTabLeaves> leaves;
  seams::TabSeams held{leaves};
  std::mutex mu;
  std::vector<seams::OpenRequest> requests;  // guarded by mu

  explicit Restoring(std::shared_ptr<orvex_testing::FakeTabLeaves> given = std::make_shared<orvex_testing::FakeTabLeaves>())
      : leaves(std::move(given)) {
    orvex_engine::Engine::install(engine);
    f.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
    f.host->put_state(tabs_state);
    f.host->put_state(held);
    f.set_workspaces({{"a", std::nullopt}, {"b", std::nullopt}}, "a");
    leaves->script_open([this](orvex_host::host::Host&, const seams::OpenRequest& request) -> Result<Value> {
      {
        std::lock_guard lock(mu);
        requests.push_back(request);
      }
      if (request.package_id == "blank") return Value(orvex_json::Object());
      if (request.package_id == "refused") {
        return std::unexpected(ApiError(orvex_wm_types::error::code::app_error, "no room"));
      }
      const std::optional<std::string> active = f.settings->get()->active_workspace;
      auto state = f.registry->lock();
      state->window_counter += 1;
      WindowInfo w;
      w.id = "p" + std::to_string(state->window_counter);
      w.kind = WindowKind::App;
      w.app_id = request.package_id;
      w.agent = request.agent;
      w.workspace_id = active;
      w.z = ++state->top_z;
      state->windows.push_back(w);
      orvex_json::Object answer;
      answer.push_back("windowId", Value(w.id));
      return Value(std::move(answer));
    });
  }
  ~Restoring() {
    EXPECT_TRUE(eventually([] {
      return orvex_windows::windows::builds_running() == 0 && orvex_tabs::windows::tabs::live::builds_running() == 0;
    }));
    engine.shutdown();
    orvex_engine::Engine::install(orvex_windows::testing::parked_engine());
    f.main_queue.run_pending();
  }
  Restoring(const Restoring&) = delete;
  Restoring& operator=(const Restoring&) = delete;

  std::string saved(const std::string& args) {
    Result<Value> answer = orvex_engine::block_on(engine, restore_saved(f.host, json(args)));
    return orvex_windows::testing::text_of(answer);
  }
  // "p1 p2 [p3]": the window's strip, its active member in brackets; "-" for a window without one.
  std::string strip(std::string_view id) {
    auto state = f.registry->lock();
    const WindowInfo* w = state->find(id);
    if (w == nullptr) return "missing";
    if (w->tabs.empty()) return "-";
    std::string out;
    for (const std::string& member : w->tabs) {
      if (!out.empty()) out += " ";
      out += member == w->active_tab ? "[" + member + "]" : member;
    }
    return out;
  }
  WindowInfo record(std::string_view id) {
    auto state = f.registry->lock();
    const WindowInfo* w = state->find(id);
    return w != nullptr ? *w : WindowInfo{};
  }
  // Top-level windows in opening order, as "id:kind@workspace".
  Strings opened() {
    Strings out;
    auto state = f.registry->lock();
    for (const WindowInfo& w : state->windows) {
      if (w.host_id) continue;
      out.push_back(w.id + ":" + std::string(orvex_json::word_of(w.kind)) + "@" + w.workspace_id.value_or("-"));
    }
    return out;
  }
  std::optional<std::string> active_workspace() { return f.settings->get()->active_workspace; }
  void give_tabs(std::string package, std::uint32_t max) {
    orvex_wm_types::manifest::AppManifest manifest;
    manifest.id = std::move(package);
    manifest.tabs.emplace();
    manifest.tabs->max = max;
    leaves->give_manifest(std::move(manifest));
  }
};

struct RestoreCase {
  const char* name;
  Strings windows;
  std::string answer;
  std::function<void(Restoring&)> check = {};
  std::function<void(Restoring&)> arrange = {};
  std::optional<std::string> active_before = "a";
};

std::vector<RestoreCase> restore_cases() {
  return {
      {"an empty list opens nothing", {}, R"({"restored":0})",
       [](Restoring& r) {
         EXPECT_EQ(r.opened(), Strings{});
         EXPECT_EQ(r.leaves->calls(), Strings{});
       }},
      {"onboarding windows alone open nothing", {win("onboarding"), win("onboarding", R"("z":3)")},
       R"({"restored":0})", [](Restoring& r) { EXPECT_EQ(r.opened(), Strings{}); }},
      {"a package is started once per workspace, before any window opens",
       {win("app", R"("appId":"pkg","workspaceId":"b","z":1)"), win("app", R"("appId":"pkg","workspaceId":"a","z":2)"),
        win("app", R"("appId":"other","workspaceId":"a","z":3)"), win("app", R"("appId":"pkg","workspaceId":"a","z":4)"),
        win("app", R"("appId":"pkg","workspaceId":"gone","z":5)")},
       R"({"restored":4,"skipped":["App in missing workspace gone"]})",
       [](Restoring& r) {
         Strings calls = r.leaves->calls_starting("start_app");
         std::sort(calls.begin(), calls.end());  // they run side by side
         EXPECT_EQ(calls, (Strings{"start_app other a", "start_app pkg a", "start_app pkg b"}));
         const Strings all = r.leaves->calls();
         const auto first_open = std::find_if(all.begin(), all.end(), [](const std::string& c) { return c.starts_with("open_app"); });
         const auto last_start = std::find(all.begin(), all.end(), "start_app pkg b");
         EXPECT_LT(last_start, first_open) << "windows open after every start";
         EXPECT_EQ(r.opened(), (Strings{"p1:app@b", "p2:app@a", "p3:app@a", "p4:app@a"}));
       }},
      {"a failed start skips that package's windows; the others open",
       {win("app", R"("appId":"pkg","workspaceId":"a","z":1)"), win("browser", R"("url":"https://x.test/","z":2)"),
        win("app", R"("appId":"pkg","workspaceId":"a","z":3)"), win("app", R"("appId":"other","workspaceId":"a","z":4)")},
       R"({"restored":2,"skipped":["App: it would not start","App: it would not start"]})",
       [](Restoring& r) {
         EXPECT_EQ(r.leaves->calls_starting("open_app"), Strings{"open_app other restore"});
         EXPECT_EQ(r.opened(), (Strings{"p1:browser@a", "p2:app@a"}));
         EXPECT_EQ(r.record("p1").url, "https://x.test/");
       },
       [](Restoring& r) {
         r.leaves->answer_start("pkg", std::unexpected(ApiError("app_error", "it would not start")));
       }},
      {"a window of a workspace that is gone is skipped; the others open",
       {win("browser", R"("workspaceId":"gone")"), win("viewer", R"("workspaceId":"a")")},
       R"({"restored":1,"skipped":["Browser in missing workspace gone"]})",
       [](Restoring& r) { EXPECT_EQ(r.opened(), Strings{"p1:viewer@a"}); }},
      {"windows of two workspaces interleaved by z switch back and forth, then back to the first",
       {win("browser", R"("workspaceId":"b","z":4)"), win("viewer", R"("workspaceId":"a","z":1)"),
        win("browser", R"("workspaceId":"a","z":3)"), win("viewer", R"("workspaceId":"b","z":2)"), win("apps", R"("z":5)")},
       R"({"restored":5,"skipped":[]})",
       [](Restoring& r) {
         EXPECT_EQ(r.opened(), (Strings{"p1:viewer@a", "p2:viewer@b", "p3:browser@a", "p4:browser@b", "p5:apps@b"}))
             << "further back first; a window without a workspace opens in the current one";
         EXPECT_EQ(r.leaves->calls_starting("switch_workspace"),
                   (Strings{"switch_workspace b", "switch_workspace a", "switch_workspace b", "switch_workspace a"}));
         EXPECT_EQ(r.active_workspace(), "a");
       }},
      {"with no workspace active at the start, the last one entered stays active",
       {win("viewer", R"("workspaceId":"a","z":1)"), win("viewer", R"("workspaceId":"b","z":2)")},
       R"({"restored":2,"skipped":[]})",
       [](Restoring& r) {
         EXPECT_EQ(r.leaves->calls_starting("switch_workspace"), (Strings{"switch_workspace a", "switch_workspace b"}));
         EXPECT_EQ(r.active_workspace(), "b");
       },
       {}, std::nullopt},
      {"failed openings are skipped with their kind and message; a package without id or answer silently",
       {win("editor"), win("app"), win("app", R"("appId":"blank")"), win("app", R"("appId":"refused")"), win("browser")},
       R"({"restored":1,"skipped":["Editor: editor windows are a planned follow-up and are not built yet","App: no room"]})",
       [](Restoring& r) { EXPECT_EQ(r.opened(), Strings{"p1:browser@a"}); }},
      {"until packages run, a package window is skipped with the opening's refusal",
       {win("app", R"("appId":"pkg")")}, R"({"restored":0,"skipped":["App: apps.open is not wired in this workbench"]})",
       {}, [](Restoring& r) { r.leaves->script_open({}); }},
      {"identities, card, pin, closed sidebar, rectangle and the agent's former names are taken over",
       {win("browser", R"("browserId":"b-saved","gadgetNormal":{"x":5,"y":6,"width":400,"height":300},"sticky":true,"tabsClosed":true)"),
        win("terminal", R"("terminalId":"tty-7")"),
        win("app", R"("appId":"pkg","agent":"bob","role":"lead","formerNames":["old","older"],"restore":{"page":3})"),
        win("app", R"("appId":"pkg","agent":"eve","formerNames":["gone"])")},
       R"({"restored":4,"skipped":[]})",
       [](Restoring& r) {
         const WindowInfo browser = r.record("p1");
         EXPECT_EQ(browser.browser_id, "b-saved");
         EXPECT_EQ(browser.rect.x, 11);
         EXPECT_EQ(browser.rect.width, 700);
         EXPECT_EQ(r.f.registry->lock()->gadget_normal("p1")->width, 400);
         EXPECT_TRUE(r.tabs_state.sidebars.closed.contains("p1"));
         EXPECT_EQ(r.leaves->calls_starting("set_sticky"), Strings{"set_sticky p1"});
         EXPECT_EQ(r.leaves->calls_starting("adopt_terminal_identity"), Strings{"adopt_terminal_identity p2 tty-7"});
         EXPECT_EQ(r.leaves->calls_starting("adopt_former_names"), Strings{"adopt_former_names p3 old older"})
             << "only where the agent's name leads to the new window";
         std::lock_guard lock(r.mu);
         ASSERT_EQ(r.requests.size(), 2u);
         EXPECT_EQ(r.requests[0].agent, "bob");
         EXPECT_EQ(r.requests[0].role, "lead");
         EXPECT_EQ(orvex_json::to_string(r.requests[0].restore.value_or(Value())), R"({"page":3})");
         EXPECT_EQ(r.requests[0].reason, "restore");
       },
       [](Restoring& r) {
         r.leaves->give_agent_window("bob", "p3");
         r.leaves->give_agent_window("eve", "p1");
       }},
      {"a host saved at 5 with two tabs is placed after both; the saved active member is shown and built",
       {win("browser", R"("tabs":[{"kind":"browser","url":"https://one.test/","title":"One"},{"kind":"browser","url":"https://two.test/"}],"hostAt":5,"active":1,"restore":{"scroll":9})")},
       R"({"restored":1,"skipped":[]})",
       [](Restoring& r) {
         EXPECT_EQ(r.strip("p1"), "p2 [p3] p1");
         EXPECT_EQ(r.record("p2").url, "https://one.test/");
         EXPECT_EQ(r.record("p2").title, std::nullopt) << "a browser tab's title is its page's";
         EXPECT_EQ(r.f.registry->lock()->page_title_of("p2")->title, "One");
         EXPECT_EQ(orvex_json::to_string(r.f.registry->lock()->tab_restore_of("p1").value_or(Value())), R"({"scroll":9})");
         EXPECT_TRUE(eventually([&] { return !r.leaves->calls_starting("build_content p3").empty(); }));
       }},
      {"a tab of another kind is skipped and keeps its place, so the active position still holds",
       {win("browser", R"("tabs":[{"kind":"browser","url":"https://one.test/"},{"kind":"terminal"},{"kind":"browser","url":"https://three.test/"}],"active":3)")},
       R"({"restored":1,"skipped":["a Terminal tab in p1: one window holds one kind"]})",
       [](Restoring& r) {
         EXPECT_EQ(r.strip("p1"), "p1 p2 [p3]");
         EXPECT_EQ(r.record("p3").url, "https://three.test/");
       }},
      {"a host saved after a tab that is skipped keeps its place before the tabs that followed it",
       {win("browser", R"("tabs":[{"kind":"pdf"},{"kind":"browser"},{"kind":"browser"}],"hostAt":1,"active":1)")},
       R"({"restored":1,"skipped":["a Pdf tab in p1: one window holds one kind"]})",
       [](Restoring& r) { EXPECT_EQ(r.strip("p1"), "[p1] p2 p3"); }},
      {"a window that cannot hold tabs restores none",
       {win("terminal", R"("tabs":[{"kind":"terminal"},{"kind":"terminal"}])")},
       R"({"restored":1,"skipped":["2 tab(s) of p1: its Terminal window cannot hold tabs"]})",
       [](Restoring& r) { EXPECT_EQ(r.strip("p1"), "-"); }},
      {"a package's tabs: its own package only, titles kept on the records, hints stored, each announced",
       {win("app", R"("appId":"pkg","tabs":[{"kind":"app","appId":"pkg","title":"Doc","restore":{"doc":1}},{"kind":"app","appId":"other"},{"kind":"app"}])")},
       R"({"restored":1,"skipped":["a App tab in p1: one window holds one kind","a App tab in p1: one window holds one kind"]})",
       [](Restoring& r) {
         EXPECT_EQ(r.strip("p1"), "[p1] p2");
         EXPECT_EQ(r.record("p2").title, "Doc");
         EXPECT_EQ(orvex_json::to_string(r.f.registry->lock()->tab_restore_of("p2").value_or(Value())), R"({"doc":1})");
         EXPECT_EQ(r.leaves->calls_starting("app_notify"),
                   Strings{R"(app_notify pkg p2 open {"windowId":"p2","reason":"restore","params":null})"});
       },
       [](Restoring& r) {
         r.give_tabs("pkg", 8);
         r.leaves->serve("pkg", "p2");
       }},
      {"a package's maximum of 0 is taken as 1 member",
       {win("app", R"("appId":"pkg","tabs":[{"kind":"app","appId":"pkg"}])")},
       R"({"restored":1,"skipped":["a tab of p1: p1 already holds 1 tabs, the most it may"]})",
       [](Restoring& r) { EXPECT_EQ(r.strip("p1"), "-"); }, [](Restoring& r) { r.give_tabs("pkg", 0); }},
      {"a package's maximum of 50 is taken as 24 members",
       {win("app", [] {
          std::string tabs = R"("appId":"pkg","tabs":[)";
          for (int i = 0; i < 25; ++i) tabs += std::string(i > 0 ? "," : "") + R"({"kind":"app","appId":"pkg"})";
          return tabs + "]";
        }())},
       R"({"restored":1,"skipped":["a tab of p1: p1 already holds 24 tabs, the most it may","a tab of p1: p1 already holds 24 tabs, the most it may"]})",
       [](Restoring& r) { EXPECT_EQ(r.record("p1").tabs.size(), 24u); }, [](Restoring& r) { r.give_tabs("pkg", 50); }},
  };
}

TEST(Restore, EdgeCases) {
  for (const RestoreCase& c : restore_cases()) {
    SCOPED_TRACE(c.name);
    Restoring r;
    if (!c.active_before) {
      r.f.set_workspaces({{"a", std::nullopt}, {"b", std::nullopt}}, std::nullopt);
    }
    if (c.arrange) c.arrange(r);
    EXPECT_EQ(r.saved("{\"windows\":" + list(c.windows) + "}"), c.answer);
    if (c.check) c.check(r);
  }
}

// Package starts that each wait, yielding, until all three have begun: they end having seen the
// others begin only when all run side by side.
class GatheringStarts final : public orvex_testing::FakeTabLeaves {
 public:
  std::atomic<int> begun{0};
  std::atomic<int> saw_all{0};

  Pending start_app(Host&, std::string, std::optional<std::string>) override { return gather(this); }

 private:
  static Pending gather(GatheringStarts* self) {
    self->begun.fetch_add(1);
    for (int i = 0; i < 200000 && self->begun.load() < 3; ++i) co_await orvex_engine::yield();
    if (self->begun.load() == 3) self->saw_all.fetch_add(1);
    co_return Value();
  }
};

TEST(Restore, StartsEveryPackageBeforeWaitingForTheFirst) {
  auto gathering = std::make_shared<GatheringStarts>();
  Restoring r(gathering);
  EXPECT_EQ(r.saved("{\"windows\":" +
                    list({win("app", R"("appId":"one","workspaceId":"a")"), win("app", R"("appId":"two","workspaceId":"a")"),
                          win("app", R"("appId":"one","workspaceId":"b")")}) +
                    "}"),
            R"({"restored":3,"skipped":[]})");
  EXPECT_EQ(gathering->begun.load(), 3);
  EXPECT_EQ(gathering->saw_all.load(), 3);
}

TEST(Restore, BuildsTheShownWorkspacesFramesAndPagesAndSetsTheOthersAside) {
  Restoring r;
  EXPECT_EQ(r.saved("{\"windows\":" +
                    list({win("browser", R"("url":"https://here.test/","workspaceId":"a")"),
                          win("browser", R"("url":"https://there.test/","workspaceId":"b")")}) +
                    "}"),
            R"({"restored":2,"skipped":[]})");
  EXPECT_FALSE(orvex_windows::windows::restore_batch::holding(*r.f.host)) << "the hold ended";
  EXPECT_TRUE(r.f.fake_views->view("wm-frame-p1").has_value());
  EXPECT_FALSE(r.f.fake_views->view("wm-frame-p2").has_value());
  EXPECT_TRUE(r.f.registry->lock()->set_aside.contains("p2")) << "built on first use";
  ASSERT_TRUE(eventually([&] { return r.f.fake_views->view("wm-content-p1").has_value(); }));
  EXPECT_EQ(r.f.fake_views->view("wm-content-p1")->url, "https://here.test/");
}

TEST(Restore, TheLaunchRestoreMarksItsStages) {
  std::vector<std::string> marks;
  auto mark = [&marks](std::string_view stage) { marks.emplace_back(stage); };
  {
    Restoring r;
    Session empty;
    const Value answer = orvex_engine::block_on(r.engine, restore_windows(empty, r.f.host, mark));
    EXPECT_EQ(orvex_json::to_string(answer), R"({"restored":0})");
    EXPECT_EQ(marks, Strings{}) << "nothing to restore marks nothing";
  }
  Restoring r;
  Session session;
  session.version = kVersion;
  session.windows.push_back(*orvex_json::from_value<PersistedWindow>(json(win("browser"))));
  session.windows.push_back(*orvex_json::from_value<PersistedWindow>(json(win("onboarding"))));
  const Value answer = orvex_engine::block_on(r.engine, restore_windows(session, r.f.host, mark));
  EXPECT_EQ(orvex_json::to_string(answer), R"({"restored":1,"skipped":[]})");
  EXPECT_EQ(marks, (Strings{"restorePackagesStarted", "restoreWindowsOpened", "sessionRestored"}));
}

TEST(RestoreCommand, IsTheSystemsOwnAndRefusesWhatDoesNotDecode) {
  Restoring r;
  const std::string windows = R"({"windows":[)" + win("browser") + "]}";
  for (const Caller& caller :
       {Caller(Caller::Task{"t1"}), Caller(Caller::Console{}), Caller(Caller::Package{"pkg"}), Caller(Caller::External{})}) {
    Result<Value> answer = orvex_engine::block_on(r.engine, restore_saved_as(r.f.host, caller, json(windows)));
    EXPECT_EQ(orvex_windows::testing::text_of(answer), "forbidden: session.restoreWindows is the workbench's own");
  }
  EXPECT_EQ(r.opened(), Strings{}) << "a refused caller opens nothing";

  struct Refused {
    std::string args;
    std::string answer;
  };
  for (const Refused& c : std::vector<Refused>{
           {"{}", "invalid_args: saved windows: invalid type: null, expected a sequence"},
           {"null", "invalid_args: saved windows: invalid type: null, expected a sequence"},
           {R"({"windows":[{"kind":"browser"}]})", "invalid_args: saved windows: missing field `rect`"},
       }) {
    SCOPED_TRACE(c.args);
    Result<Value> answer = orvex_engine::block_on(r.engine, restore_saved_as(r.f.host, Caller::System{}, json(c.args)));
    EXPECT_EQ(orvex_windows::testing::text_of(answer), c.answer);
  }
  EXPECT_EQ(r.opened(), Strings{}) << "nothing opens before the arguments decode";

  Result<Value> answer = orvex_engine::block_on(r.engine, restore_saved_as(r.f.host, Caller::System{}, json(windows)));
  EXPECT_EQ(orvex_windows::testing::text_of(answer), R"({"restored":1,"skipped":[]})");
}

}  // namespace
}  // namespace orvex_tabs::session
