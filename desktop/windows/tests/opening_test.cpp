// Opening windows: ids from the run's count, the cascade of six places, sizes by kind, quiet
// windows under the front window, windows of a workspace not shown, the refusals, a terminal whose
// session does not open leaving nothing behind, PDF windows, owners and private stores, the apps,
// inspector, settings and onboarding windows, and the UI push.
#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "desktop/host/events.h"
#include "desktop/shared/model/event.h"
#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/deferred.h"
#include "desktop/windows/opening.h"
#include "desktop/windows/owned_nav.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"

namespace orvex_windows::testing {
namespace {

using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_host::host::Host;
using orvex_wm_types::error::ApiError;
namespace op = orvex_windows::opening;
namespace win = orvex_windows::windows;

using orvex_testing::eventually;
using Strings = std::vector<std::string>;
const orvex_wm_types::caller::Caller kPerson = orvex_wm_types::caller::Caller::Console{};

// The window leaves of these tests: the terminal, PDF and package answers are the test's, and the
// calls opening makes are recorded.
class OpeningLeaves final : public PdfLeaves {
 public:
  std::optional<ApiError> pty_error;
  std::vector<std::string> installed;

  std::expected<orvex_json::Value, ApiError> pty_open(Host&, std::string_view id, const orvex_json::Value& start) override {
    note("pty_open " + std::string(id) + " " + orvex_json::to_string(start));
    if (pty_error) return std::unexpected(*pty_error);
    return orvex_json::Value();
  }
  void pty_close(Host&, std::string_view id) override { note("pty_close " + std::string(id)); }
  std::vector<std::string> installed_app_ids() override { return installed; }
};

// The fixture on a 1000 × 800 canvas with the leaves above and an engine of its own for the
// delayed UI pushes. The engine stops before the fixture goes.
struct Opening {
  Fixture f;
  std::shared_ptr<OpeningLeaves> leaves = std::make_shared<OpeningLeaves>();
  seams::Leaves held{leaves};
  orvex_engine::Engine engine{2};

  Opening() {
    orvex_engine::Engine::install(engine);
    f.host->put_state(held);
    win::canvas::set_inner_size(1000, 800);
  }
  ~Opening() {
    engine.shutdown();
    orvex_engine::Engine::install(parked_engine());
    f.main_queue.run_pending();
  }
  Opening(const Opening&) = delete;
  Opening& operator=(const Opening&) = delete;

  std::string open(WindowKind kind, op::OpenOptions options = {}) {
    auto answer = op::open_with(*f.host, kind, std::nullopt, std::move(options));
    EXPECT_TRUE(answer.has_value()) << answer.error();
    if (!answer) return {};
    return answer->as_object().find("windowId")->as_string();
  }
  WindowInfo record(const std::string& id) {
    auto state = f.registry->lock();
    const WindowInfo* w = state->find(id);
    EXPECT_NE(w, nullptr) << id;
    return w != nullptr ? *w : WindowInfo{};
  }
  std::optional<std::string> focused() { return f.registry->lock()->focused; }
  Strings ids() {
    Strings out;
    for (const WindowInfo& w : f.registry->lock()->windows) out.push_back(w.id);
    return out;
  }
};

// ---- ids, the cascade and the sizes ----

TEST(OpenWith, SevenOpensCascadeThroughSixPlacesAndTheSeventhLandsOnTheFirst) {
  Opening o;
  // A viewer is 560 × 440: centred on 1000 × 800 at (220, 180), then moved by the place's offset.
  struct Case {
    std::string id;
    WindowRect rect;
  };
  const std::vector<Case> cases = {
      {"p1", {150, 110, 560, 440}}, {"p2", {178, 138, 560, 440}}, {"p3", {206, 166, 560, 440}},
      {"p4", {234, 194, 560, 440}}, {"p5", {262, 222, 560, 440}}, {"p6", {290, 250, 560, 440}},
      {"p7", {150, 110, 560, 440}},
  };
  std::int32_t z = 0;
  for (const Case& c : cases) {
    const std::string id = o.open(WindowKind::Viewer);
    EXPECT_EQ(id, c.id);
    const WindowInfo w = o.record(id);
    EXPECT_EQ(w.rect, c.rect) << c.id;
    EXPECT_GT(w.z, z) << c.id << ": each window opens above the last";
    z = w.z;
    EXPECT_EQ(o.focused(), c.id);
  }
  EXPECT_EQ(o.f.registry->lock()->window_counter, 7u);
}

TEST(OpenWith, EachKindOpensAtItsSizeAndOnlyABrowserGetsABrowserId) {
  struct Case {
    WindowKind kind;
    double width;
    double height;
  };
  const std::vector<Case> cases = {
      {WindowKind::Browser, 760, 520},   {WindowKind::Terminal, 620, 400}, {WindowKind::Viewer, 560, 440},
      {WindowKind::Pdf, 640, 780},       {WindowKind::Inspector, 560, 440}, {WindowKind::Apps, 560, 440},
      {WindowKind::Settings, 720, 560},  {WindowKind::Onboarding, 640, 620},
  };
  for (const Case& c : cases) {
    Opening o;
    const WindowInfo w = o.record(o.open(c.kind));
    const std::string name(orvex_desktop_model::debug_name(c.kind));
    EXPECT_EQ(w.kind, c.kind) << name;
    EXPECT_EQ(w.rect.width, c.width) << name;
    EXPECT_EQ(w.rect.height, c.height) << name;
    EXPECT_EQ(w.rect.x, (1000 - c.width) * 0.5 - 70) << name;
    EXPECT_EQ(w.rect.y, std::max((800 - c.height) * 0.5 - 70, 0.0)) << name;
    if (c.kind == WindowKind::Browser) {
      ASSERT_TRUE(w.browser_id.has_value());
      EXPECT_TRUE(orvex_hash::Uuid::parse(*w.browser_id).has_value()) << *w.browser_id;
      EXPECT_EQ(w.browser_id->size(), 36u);
    } else {
      EXPECT_FALSE(w.browser_id.has_value()) << name;
    }
  }
}

TEST(OpenWith, OnACanvasSmallerThanTheWindowXGoesNegativeAndYStaysAtTheTop) {
  Opening o;
  win::canvas::set_inner_size(400, 300);
  const WindowInfo w = o.record(o.open(WindowKind::Browser));
  EXPECT_EQ(w.rect, (WindowRect{-250, 0, 760, 520}));
}

// ---- the refusals ----

TEST(OpenWith, RefusalsAnswerTheirTextsAndRegisterNothing) {
  struct Case {
    std::string name;
    std::function<std::expected<orvex_json::Value, ApiError>(Host&)> open;
    ApiError error;
  };
  op::OpenOptions private_viewer;
  private_viewer.private_store = "key";
  const std::vector<Case> cases = {
      {"editor", [](Host& h) { return op::open_window(h, WindowKind::Editor, std::nullopt); },
       ApiError("unsupported", "editor windows are a planned follow-up and are not built yet")},
      {"app", [](Host& h) { return op::open_window(h, WindowKind::App, std::nullopt); },
       ApiError("invalid_args", "use app.open to open an app window, so its isolate is started too")},
      {"a private store for a viewer",
       [&](Host& h) { return op::open_with(h, WindowKind::Viewer, std::nullopt, private_viewer); },
       ApiError("invalid_args", "only a browser window can be private")},
      {"window.open of a private terminal",
       [](Host& h) { return op::open_requested(h, op::OpenArgs{"terminal", std::nullopt, true, false}, kPerson); },
       ApiError("invalid_args", "only a browser window can be private")},
      {"window.open of a private editor",
       [](Host& h) { return op::open_requested(h, op::OpenArgs{"editor", std::nullopt, true, false}, kPerson); },
       ApiError("invalid_args", "only a browser window can be private")},
      {"window.open of an app", [](Host& h) { return op::open_requested(h, op::OpenArgs{"app", {}, false, false}, kPerson); },
       ApiError("invalid_args", "use app.open to open an app window, so its isolate is started too")},
      {"window.open of a private browser without a workbench window to make it in",
       [](Host& h) { return op::open_requested(h, op::OpenArgs{"browser", {}, true, false}, kPerson); },
       ApiError("isolation_unavailable",
                "a private browser window could not be made: there is no workbench window to make it in")},
  };
  for (const Case& c : cases) {
    Opening o;
    const auto answer = c.open(*o.f.host);
    ASSERT_FALSE(answer.has_value()) << c.name;
    EXPECT_EQ(answer.error(), c.error) << c.name;
    const auto state = o.f.registry->lock();
    EXPECT_TRUE(state->windows.empty()) << c.name;
    EXPECT_EQ(state->window_counter, 0u) << c.name;
    EXPECT_EQ(state->top_z, 0) << c.name;
  }
}

TEST(OpenRequested, AKindThatIsNoWindowKindIsTheDecodersError) {
  Opening o;
  const auto answer = op::open_requested(*o.f.host, op::OpenArgs{"tab", std::nullopt, false, false}, kPerson);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().code, "invalid_args");
  EXPECT_NE(answer.error().message.find("tab"), std::string::npos) << answer.error().message;
  EXPECT_TRUE(o.ids().empty());
}

TEST(OpenRequested, OpensWithTheUrlAndTheQuietFlag) {
  Opening o;
  const std::string front = o.open(WindowKind::Viewer);
  const auto answer = op::open_requested(*o.f.host, op::OpenArgs{"browser", "https://example.org/", false, true}, kPerson);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(orvex_json::to_string(*answer), R"({"windowId":"p2"})");
  const WindowInfo w = o.record("p2");
  EXPECT_EQ(w.url, "https://example.org/");
  EXPECT_EQ(o.focused(), front) << "a quiet window takes no focus";
}

TEST(OpenWith, WithoutARegistryTheRegistrysError) {
  RegistryHost bare(false);
  win::canvas::reset_for_tests();
  const auto answer = op::open_window(*bare.host, WindowKind::Viewer, std::nullopt);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), ApiError("internal", "the host keeps no WindowRegistry (main inserts it at setup)"));
}

// ---- quiet windows and workspaces ----

TEST(ZBelowFront, AQuietWindowTakesTheFrontWindowsPlaceAndTheFrontRisesToANewTop) {
  Opening o;
  o.f.set_workspaces({{"w1", std::nullopt}, {"w2", std::nullopt}}, "w1");
  o.f.add("a", WindowKind::Viewer, {0, 0, 400, 300}, 3).workspace_id = "w1";
  o.f.add("b", WindowKind::Viewer, {0, 0, 400, 300}, 5).workspace_id = "w1";
  o.f.add("c", WindowKind::Viewer, {0, 0, 400, 300}, 7).workspace_id = "w2";  // not shown in w1
  o.f.add("t", WindowKind::Browser, {0, 0, 400, 300}, 9).host_id = "b";       // a tab is no front window
  o.f.registry->lock()->focused = "a";

  op::OpenOptions quiet;
  quiet.quiet = true;
  const std::string id = o.open(WindowKind::Browser, quiet);
  EXPECT_EQ(o.record(id).z, 5) << "directly under the front window";
  EXPECT_EQ(o.record("b").z, 10) << "the front window rises above every z there is";
  EXPECT_EQ(o.record("a").z, 3);
  EXPECT_EQ(o.record("c").z, 7);
  EXPECT_EQ(o.f.registry->lock()->top_z, 10);
  EXPECT_EQ(o.focused(), "a") << "a quiet window is not focused";
  EXPECT_TRUE(eventually([&] { return win::deferred::just_built(*o.f.host, id); })) << "and is built quietly";
}

TEST(ZBelowFront, OnEqualZTheLaterWindowIsTheFrontAndWithoutOneANewTop) {
  {
    win::WindowState state;
    WindowInfo first;
    first.id = "x";
    first.z = 4;
    WindowInfo second = first;
    second.id = "y";
    state.windows = {first, second};
    state.top_z = 4;
    EXPECT_EQ(op::owned_browser::z_below_front(state, std::nullopt), 4);
    EXPECT_EQ(state.windows[0].z, 4);
    EXPECT_EQ(state.windows[1].z, 5) << "the later of equal windows is the front one";
    EXPECT_EQ(state.top_z, 5);
  }
  {
    win::WindowState state;
    WindowInfo other;
    other.id = "x";
    other.z = 6;
    other.workspace_id = "w2";
    state.windows = {other};
    state.top_z = 2;
    EXPECT_EQ(op::owned_browser::z_below_front(state, std::string("w1")), 7) << "nothing shows in w1";
    EXPECT_EQ(state.windows[0].z, 6);
    EXPECT_EQ(state.top_z, 7);
  }
}

TEST(OpenWith, TheWorkspaceAndWhetherTheWindowTakesTheFocus) {
  struct Case {
    std::string name;
    std::optional<std::string> workspace;  // asked for
    std::optional<std::string> landed;      // the record's
    bool focused;
  };
  const std::vector<Case> cases = {
      {"no workspace asked: the active one", std::nullopt, "w1", true},
      {"the active workspace asked", "w1", "w1", true},
      {"another workspace: not focused", "w2", "w2", false},
  };
  for (const Case& c : cases) {
    Opening o;
    o.f.set_workspaces({{"w1", std::nullopt}, {"w2", std::nullopt}}, "w1");
    const std::string before = o.open(WindowKind::Viewer);
    op::OpenOptions options;
    options.workspace = c.workspace;
    const std::string id = o.open(WindowKind::Viewer, options);
    const WindowInfo w = o.record(id);
    EXPECT_EQ(w.workspace_id, c.landed) << c.name;
    EXPECT_EQ(o.focused(), c.focused ? id : before) << c.name;
    EXPECT_GT(w.z, o.record(before).z) << c.name;
    if (!c.focused) {
      EXPECT_TRUE(eventually([&] { return win::deferred::just_built(*o.f.host, id); }))
          << c.name << ": built quietly, so that it never takes the keyboard";
    }
  }
}

TEST(OpenWith, WithoutAnyWorkspaceTheWindowHasNone) {
  Opening o;
  EXPECT_FALSE(o.record(o.open(WindowKind::Viewer)).workspace_id.has_value());
}

// ---- terminals ----

TEST(OpenWith, ATerminalsSessionOpensInTheWorkspaceRootForItsId) {
  Opening o;
  o.f.set_workspaces({{"w1", "/tmp/orvex-ws"}}, "w1");
  const std::string id = o.open(WindowKind::Terminal);
  EXPECT_EQ(o.leaves->calls_starting("pty_open"), Strings{"pty_open " + id + " \"/tmp/orvex-ws\""});
  EXPECT_EQ(o.focused(), id);
}

TEST(OpenWith, ATerminalWhoseSessionDoesNotOpenIsWithdrawnWithItsError) {
  Opening o;
  o.leaves->pty_error = ApiError("pty_error", "could not start /bin/sh: no such file");
  const std::string before = o.open(WindowKind::Viewer);

  op::OpenOptions owned;
  owned.owner = "agent:ada";
  const auto answer = op::open_with(*o.f.host, WindowKind::Terminal, std::nullopt, owned);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), *o.leaves->pty_error);
  EXPECT_EQ(o.ids(), Strings{before}) << "no record of the terminal stays";
  EXPECT_EQ(o.focused(), before) << "the window focused before keeps the focus";
  {
    const std::lock_guard lock(o.f.registry->owners_lock());
    EXPECT_TRUE(o.f.registry->owners().empty()) << "nor does its owner record";
  }
  EXPECT_FALSE(o.f.registry->lock()->created.contains("p2")) << "nothing was built for it";
  EXPECT_EQ(o.leaves->calls_starting("session_mark_dirty").size(), 1u) << "only the viewer's open changed the session";

  o.leaves->pty_error.reset();
  EXPECT_EQ(o.open(WindowKind::Viewer), "p3") << "the withdrawn id is not used again";
}

// ---- PDF windows, owners, private stores ----

TEST(OpenWith, APdfWindowShowsWhatThePdfLayerPreparedAndAnswersItsDescription) {
  Opening o;
  o.f.set_workspaces({{"w1", "/tmp/orvex-ws"}}, "w1");
  orvex_json::Object details;
  details.push_back("title", orvex_json::Value("Report.pdf"));
  o.leaves->prepared = seams::PdfOpening{"file:///tmp/orvex-ws/Report.pdf", orvex_json::Value(std::move(details))};
  orvex_json::Object description;
  description.push_back("error", orvex_json::Value("the file is not a PDF"));
  o.leaves->description = orvex_json::Value(std::move(description));

  const auto answer = op::open_with(*o.f.host, WindowKind::Pdf, "Report.pdf", {});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(orvex_json::to_string(*answer), R"({"windowId":"p1","pdf":{"error":"the file is not a PDF"}})")
      << "the description is answered even when the file cannot be shown";
  const WindowInfo w = o.record("p1");
  EXPECT_EQ(w.url, "file:///tmp/orvex-ws/Report.pdf");
  EXPECT_EQ(w.title, "Report.pdf");
  EXPECT_EQ(o.leaves->calls_starting("pdf_"),
            (Strings{"pdf_prepare_open Report.pdf \"/tmp/orvex-ws\"",
                     "pdf_describe p1 file:///tmp/orvex-ws/Report.pdf /tmp/orvex-ws",
                     R"(pdf_report p1 {"error":"the file is not a PDF"})"}));
}

TEST(OpenWith, OtherKindsKeepTheirUrlAndHaveNoTitle) {
  Opening o;
  const auto answer = op::open_with(*o.f.host, WindowKind::Viewer, "file:///tmp/a.png", {});
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(orvex_json::to_string(*answer), R"({"windowId":"p1"})");
  EXPECT_EQ(o.record("p1").url, "file:///tmp/a.png");
  EXPECT_FALSE(o.record("p1").title.has_value());
  EXPECT_TRUE(o.leaves->calls_starting("pdf_").empty());
}

TEST(OpenWith, AnOwnerAndAPrivateStoreAreRecorded) {
  Opening o;
  op::OpenOptions options;
  options.owner = "agent:ada";
  options.private_store = "7d2a1c9e-0000-4000-8000-000000000001";
  const std::string id = o.open(WindowKind::Browser, options);
  const WindowInfo w = o.record(id);
  EXPECT_EQ(w.owner, "agent:ada");
  EXPECT_TRUE(w.is_private);
  {
    const auto state = o.f.registry->lock();
    ASSERT_TRUE(state->private_stores.contains(id));
    EXPECT_EQ(state->private_stores.find(id)->second, *options.private_store);
  }
  const std::lock_guard lock(o.f.registry->owners_lock());
  ASSERT_TRUE(o.f.registry->owners().contains("agent:ada"));
  EXPECT_TRUE(o.f.registry->owners().find("agent:ada")->second.contains(id));
}

// ---- the apps, inspector, settings and onboarding windows ----

TEST(OpenAppsWindow, EveryCallOpensANewOne) {
  Opening o;
  const auto first = op::open_apps_window(*o.f.host);
  const auto second = op::open_apps_window(*o.f.host);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(orvex_json::to_string(*first), R"({"id":"p1"})");
  EXPECT_EQ(orvex_json::to_string(*second), R"({"id":"p2"})");
  EXPECT_EQ(o.record("p2").kind, WindowKind::Apps);
}

TEST(WindowRefOf, TheIdOrTheEmptyText) {
  orvex_json::Object opened;
  opened.push_back("windowId", orvex_json::Value("p4"));
  opened.push_back("pdf", orvex_json::Value(nullptr));
  EXPECT_EQ(orvex_json::to_string(op::window_ref_of(orvex_json::Value(std::move(opened)))), R"({"id":"p4"})");
  orvex_json::Object numbered;
  numbered.push_back("windowId", orvex_json::Value(4));
  EXPECT_EQ(orvex_json::to_string(op::window_ref_of(orvex_json::Value(std::move(numbered)))), R"({"id":""})");
  EXPECT_EQ(orvex_json::to_string(op::window_ref_of(orvex_json::Value(nullptr))), R"({"id":""})");
}

TEST(OpenInspector, ThePackageIsTheGivenOneElseTheFirstInstalledElseNone) {
  struct Case {
    std::string name;
    std::optional<std::string> asked;
    std::vector<std::string> installed;
    std::string app_id;
  };
  const std::vector<Case> cases = {
      {"asked", "notes", {"clock", "mail"}, "notes"},
      {"the first installed", std::nullopt, {"clock", "mail"}, "clock"},
      {"nothing installed", std::nullopt, {}, ""},
  };
  for (const Case& c : cases) {
    Opening o;
    o.leaves->installed = c.installed;
    const auto answer = op::open_inspector(*o.f.host, c.asked);
    ASSERT_TRUE(answer.has_value()) << c.name;
    EXPECT_EQ(orvex_json::to_string(*answer), R"({"id":"p1","windowId":"p1","appId":")" + c.app_id + R"("})") << c.name;
    const WindowInfo w = o.record("p1");
    EXPECT_EQ(w.kind, WindowKind::Inspector) << c.name;
    EXPECT_EQ(w.title, "Inspector") << c.name;
    EXPECT_EQ(w.app_id, c.app_id) << c.name;
  }
}

TEST(FocusOrOpen, SettingsAndOnboardingOpenOnceThenTheOpenOneIsFocused) {
  for (const WindowKind kind : {WindowKind::Settings, WindowKind::Onboarding}) {
    const std::string name(orvex_desktop_model::debug_name(kind));
    Opening o;
    const auto first = op::focus_or_open(*o.f.host, kind);
    ASSERT_TRUE(first.has_value()) << name;
    EXPECT_EQ(orvex_json::to_string(*first), R"({"id":"p1"})") << name;
    const std::string other = o.open(WindowKind::Viewer);
    ASSERT_EQ(o.focused(), other);

    const auto second = op::focus_or_open(*o.f.host, kind);
    ASSERT_TRUE(second.has_value()) << name;
    EXPECT_EQ(orvex_json::to_string(*second), R"({"id":"p1","focused":true})") << name;
    EXPECT_EQ(o.ids(), (Strings{"p1", other})) << name << ": no second window";
    EXPECT_EQ(o.focused(), "p1") << name;
    EXPECT_GT(o.record("p1").z, o.record(other).z) << name << ": drawn on top";
  }
}

// ---- the UI push, and concurrent opens ----

TEST(OpenWith, TheUiIsPushedExceptWhileARestoreHoldsAndTheSessionChangesEitherWay) {
  for (const bool holding : {false, true}) {
    Opening o;
    orvex_host::events::EventBus::Receiver events = o.f.host->bus().subscribe();
    if (holding) o.f.registry->lock()->restore_hold = std::vector<std::string>{};
    (void)o.open(WindowKind::Viewer);
    std::size_t pushed = 0;
    for (auto got = events.try_recv(); got; got = events.try_recv()) {
      if (std::holds_alternative<orvex_desktop_model::events::StateChanged>(got->event)) ++pushed;
    }
    EXPECT_EQ(pushed, holding ? 0u : 1u) << (holding ? "holding" : "not holding");
    EXPECT_EQ(o.leaves->calls_starting("session_mark_dirty").size(), 1u);
  }
}

TEST(OpenWith, ConcurrentOpensGetDistinctIdsAndStackingValues) {
  Opening o;
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) (void)op::open_window(*o.f.host, WindowKind::Viewer, std::nullopt);
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::string> ids;
  std::set<std::int32_t> zs;
  for (const WindowInfo& w : o.f.registry->lock()->windows) {
    ids.insert(w.id);
    zs.insert(w.z);
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(zs.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_TRUE(ids.contains("p1") && ids.contains("p100"));
}

}  // namespace
}  // namespace orvex_windows::testing

namespace orvex_windows::testing {
namespace {

// Browser windows that agents, tasks, packages and the command port open are policed like an
// agent's own (their navigations judged by the URL policy); the person's own are not, nor are
// windows of other kinds.
TEST(OpenRequested, BrowserWindowsOpenedForAgentsPackagesAndThePortArePoliced) {
  using orvex_wm_types::caller::Caller;
  struct Case {
    std::string name;
    Caller caller;
    std::string kind;
    bool policed;
  };
  const std::vector<Case> cases = {
      {"an agent", Caller::agent("ada", std::nullopt), "browser", true},
      {"a task", Caller::Task{"t1"}, "browser", true},
      {"a package", Caller::Package{"notes"}, "browser", true},
      {"the command port", Caller::External{}, "browser", true},
      {"the console", Caller::Console{}, "browser", false},
      {"the program", Caller::System{}, "browser", false},
      {"an agent's viewer", Caller::agent("ada", std::nullopt), "viewer", false},
  };
  for (const Case& c : cases) {
    Opening o;
    const auto answer = op::open_requested(*o.f.host, op::OpenArgs{c.kind, "https://a.test/", false, false}, c.caller);
    ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error();
    EXPECT_EQ(o.f.registry->lock()->policed.contains("p1"), c.policed) << c.name;
    EXPECT_EQ(owned_nav::policed(*o.f.host, "p1"), c.policed) << c.name;
    if (c.kind == "browser") {
      EXPECT_EQ(owned_nav::decide(*o.f.host, "p1", "http://169.254.169.254/latest/", false), !c.policed) << c.name;
    }
  }
}

}  // namespace
}  // namespace orvex_windows::testing
