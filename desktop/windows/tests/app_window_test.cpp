// Package windows: the UI address, the size, title, smallest size and annotations taken from the
// manifest, the agent name and role the window runs, the workspace and whether the window takes the
// focus and is built at once, and the refusals, which leave the registry as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/windows/app_window.h"
#include "desktop/windows/building.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/deferred.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"

namespace orvex_windows::testing {
namespace {

using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_host::host::Host;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::manifest::AppManifest;
namespace aw = orvex_windows::opening::app_window;
namespace win = orvex_windows::windows;

using orvex_testing::eventually;
using Strings = std::vector<std::string>;

// The window leaves of these tests: which agent names are taken is the test's, the next free name
// counts up, and the agent questions and session marks are recorded.
class AppLeaves final : public seams::WindowLeaves, public CallLog {
 public:
  std::set<std::string, std::less<>> taken;

  bool agent_name_taken(Host&, std::string_view agent) override {
    note("agent_name_taken " + std::string(agent));
    return taken.contains(agent);
  }
  std::string agent_next_name(Host&) override {
    note("agent_next_name");
    return "agent-" + std::to_string(++next_);
  }
  void session_mark_dirty() override { note("session_mark_dirty"); }

 private:
  std::atomic<int> next_{0};
};

// The fixture on a 1000 × 800 canvas with the leaves above and an engine of its own for the builds
// and the delayed UI pushes. The engine stops before the fixture goes.
struct Apps {
  Fixture f;
  std::shared_ptr<AppLeaves> leaves = std::make_shared<AppLeaves>();
  seams::Leaves held{leaves};
  orvex_engine::Engine engine{2};

  Apps() {
    orvex_engine::Engine::install(engine);
    f.host->put_state(held);
    f.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
    win::canvas::set_inner_size(1000, 800);
  }
  ~Apps() {
    EXPECT_TRUE(eventually([] { return win::builds_running() == 0; }));
    engine.shutdown();
    orvex_engine::Engine::install(parked_engine());
    f.main_queue.run_pending();
  }
  Apps(const Apps&) = delete;
  Apps& operator=(const Apps&) = delete;

  std::string open(const AppManifest& manifest, std::optional<std::string> agent = std::nullopt,
                   std::optional<std::string> role = std::nullopt) {
    auto id = aw::open_app_window(*f.host, manifest, std::move(agent), std::move(role));
    EXPECT_TRUE(id.has_value()) << id.error();
    return id.value_or("");
  }
  WindowInfo record(const std::string& id) {
    auto state = f.registry->lock();
    const WindowInfo* w = state->find(id);
    EXPECT_NE(w, nullptr) << id;
    return w != nullptr ? *w : WindowInfo{};
  }
  std::optional<std::string> focused() { return f.registry->lock()->focused; }
  bool has_views(const std::string& id) { return f.fake_views->view("wm-frame-" + id).has_value(); }
};

// The manifest decoded from its JSON text, without the package checks (icon files and the like)
// that only a package folder can meet.
AppManifest manifest(std::string_view json) {
  auto value = orvex_json::read(json);
  if (!value) {
    ADD_FAILURE() << "the test's manifest is not JSON: " << json;
    return AppManifest{};
  }
  auto decoded = orvex_wm_types::error::parse<AppManifest>(std::move(*value));
  if (!decoded) ADD_FAILURE() << "the test's manifest does not decode: " << decoded.error() << "\n" << json;
  return decoded.value_or(AppManifest{});
}

// ---- the record taken from the manifest ----

TEST(AppWindow, TheUiAddressDropsEveryLeadingSlashOfTheUiPath) {
  struct Case {
    std::string ui;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"index.html", "wmapp://notes/index.html"},
      {"/index.html", "wmapp://notes/index.html"},
      {"//ui/main.html", "wmapp://notes/ui/main.html"},
      {"ui/deep/page.html?x=/y", "wmapp://notes/ui/deep/page.html?x=/y"},
  };
  for (const Case& c : cases) {
    Apps a;
    const std::string id = a.open(manifest(R"({"id": "notes", "ui": ")" + c.ui + R"("})"));
    EXPECT_EQ(a.record(id).url, c.url) << c.ui;
  }
}

TEST(AppWindow, AnAppRecordWithTheManifestsSizeCascadedLikeEveryWindow) {
  struct Case {
    std::string name;
    std::string window;  // the manifest's "window" block
    double width;
    double height;
  };
  const std::vector<Case> cases = {
      {"no size: 560 × 440", "{}", 560, 440},
      {"only a width", R"({"width": 900})", 900, 440},
      {"only a height", R"({"height": 300})", 560, 300},
      {"both", R"({"width": 700, "height": 500})", 700, 500},
  };
  for (const Case& c : cases) {
    Apps a;
    a.f.add("old", WindowKind::Viewer, {0, 0, 100, 100}, 4);
    {
      auto state = a.f.registry->lock();
      state->window_counter = 2;
      state->top_z = 4;
    }
    const std::string id = a.open(manifest(R"({"id": "notes", "ui": "index.html", "window": )" + c.window + "}"));
    ASSERT_EQ(id, "p3") << c.name << ": the run's third window";
    const WindowInfo w = a.record(id);
    EXPECT_EQ(w.kind, WindowKind::App) << c.name;
    EXPECT_EQ(w.app_id, "notes") << c.name;
    EXPECT_EQ(w.z, 5) << c.name << ": above the top";
    EXPECT_EQ(a.f.registry->lock()->top_z, 5) << c.name;
    // Third place of the cascade: offset (2 − 2.5) × 28 = −14.
    const WindowRect want{(1000 - c.width) * 0.5 - 14, std::max((800 - c.height) * 0.5 - 14, 0.0), c.width,
                          c.height};
    EXPECT_EQ(w.rect, want) << c.name;
    EXPECT_EQ(a.focused(), id) << c.name;
  }
}

TEST(AppWindow, TheWindowTitleElseTheNameElseTheId) {
  struct Case {
    std::string json;
    std::string title;
  };
  const std::vector<Case> cases = {
      {R"({"id": "notes", "name": "Notes", "ui": "i.html", "window": {"title": "My notes"}})", "My notes"},
      {R"({"id": "notes", "name": "Notes", "ui": "i.html"})", "Notes"},
      {R"({"id": "notes", "ui": "i.html"})", "notes"},
  };
  for (const Case& c : cases) {
    Apps a;
    EXPECT_EQ(a.record(a.open(manifest(c.json))).title, c.title) << c.json;
  }
}

TEST(AppWindow, TheSmallestSizeAndAnnotationsComeFromTheManifestAndNothingElseIsSet) {
  Apps a;
  const std::string card = a.open(manifest(
      R"({"id": "clock", "ui": "i.html", "annotations": true, "window": {"minWidget": {"width": 220, "height": 140}}})"));
  const std::string plain = a.open(manifest(R"({"id": "notes", "ui": "i.html"})"));
  {
    auto state = a.f.registry->lock();
    ASSERT_TRUE(state->min_sizes.contains(card));
    EXPECT_EQ(state->min_sizes.find(card)->second, (std::pair<double, double>{220, 140}));
    EXPECT_FALSE(state->min_sizes.contains(plain)) << "no smallest size without a minWidget";
  }
  const WindowInfo w = a.record(card);
  EXPECT_TRUE(w.comments.annotatable);
  EXPECT_FALSE(w.comments.enabled);
  EXPECT_EQ(w.comments.open, 0u);
  EXPECT_FALSE(a.record(plain).comments.annotatable);
  EXPECT_FALSE(w.browser_id || w.host_id || w.owner || w.agent || w.role || w.active_tab);
  EXPECT_FALSE(w.is_private || w.maximized || w.widget || w.gadget || w.sticky || w.pinnable || w.attention);
}

// ---- agent and role ----

TEST(AppWindow, TheAgentNameAndRoleTheWindowRuns) {
  struct Case {
    std::string name;
    std::string agent_block;  // "" for none
    std::optional<std::string> asked_agent;
    std::optional<std::string> asked_role;
    std::optional<std::string> agent;
    std::optional<std::string> role;
  };
  const std::string takes_role = R"(, "agent": {"acceptsRole": true, "defaultRole": "reviewer"})";
  const std::vector<Case> cases = {
      {"no agent block: asked name and role dropped", "", "ann", "lead", std::nullopt, std::nullopt},
      {"a free name is kept", takes_role, "ann", "lead", "ann", "lead"},
      {"a taken name gives the next free one", takes_role, "bob", "lead", "agent-1", "lead"},
      {"no name asked: the next free one", takes_role, std::nullopt, std::nullopt, "agent-1", "reviewer"},
      {"a blank role falls back to the default", takes_role, "ann", "   ", "ann", "reviewer"},
      {"an empty role falls back to the default", takes_role, "ann", "", "ann", "reviewer"},
      {"no role and no default", R"(, "agent": {"acceptsRole": true})", "ann", " \t", "ann", std::nullopt},
      {"an agent that takes no role has none", R"(, "agent": {"defaultRole": "reviewer"})", "ann", "lead", "ann",
       std::nullopt},
  };
  for (const Case& c : cases) {
    Apps a;
    a.leaves->taken = {"bob"};
    const std::string id =
        a.open(manifest(R"({"id": "crew", "ui": "i.html")" + c.agent_block + "}"), c.asked_agent, c.asked_role);
    const WindowInfo w = a.record(id);
    EXPECT_EQ(w.agent, c.agent) << c.name;
    EXPECT_EQ(w.role, c.role) << c.name;
    if (c.agent_block.empty()) {
      for (const std::string& call : a.leaves->calls()) {
        EXPECT_FALSE(call.starts_with("agent_")) << c.name << ": no agent questions: " << call;
      }
    }
  }
}

// ---- workspaces, focus and building ----

TEST(AppWindow, InTheActiveWorkspaceFocusedAndBuiltAtOnceElsewhereNeither) {
  struct Case {
    std::string name;
    std::optional<std::string> active;  // the settings' active workspace
    std::string workspace;              // asked for
    bool shown;
  };
  const std::vector<Case> cases = {
      {"the active workspace", "w1", "w1", true},
      {"another workspace", "w1", "w2", false},
      {"no active workspace at all", std::nullopt, "w1", false},
  };
  for (const Case& c : cases) {
    Apps a;
    a.f.set_workspaces({{"w1", std::nullopt}, {"w2", std::nullopt}}, c.active);
    a.f.add("before", WindowKind::Viewer, {0, 0, 100, 100}, 1).workspace_id = "w1";
    a.f.registry->lock()->focused = "before";
    auto id = aw::open_app_window_in(*a.f.host, manifest(R"({"id": "notes", "ui": "i.html"})"), std::nullopt,
                                     std::nullopt, c.workspace);
    ASSERT_TRUE(id.has_value()) << c.name << ": " << id.error();
    EXPECT_EQ(a.record(*id).workspace_id, c.workspace) << c.name;
    EXPECT_EQ(a.focused(), c.shown ? *id : "before") << c.name;
    if (c.shown) {
      EXPECT_TRUE(eventually([&] { return a.has_views(*id); })) << c.name << ": built at once";
      EXPECT_FALSE(win::deferred::just_built(*a.f.host, *id)) << c.name << ": not a quiet build";
    } else {
      EXPECT_TRUE(eventually([&] { return win::deferred::just_built(*a.f.host, *id); }))
          << c.name << ": built quietly, never taking the keyboard";
    }
    EXPECT_TRUE(eventually([&] {
      const Strings calls = a.leaves->calls();
      return std::find(calls.begin(), calls.end(), "session_mark_dirty") != calls.end();
    })) << c.name;
  }
}

TEST(AppWindow, OpenAppWindowUsesTheActiveOrDefaultWorkspaceAndNoneWhenThereIsNone) {
  {
    Apps a;
    a.f.set_workspaces({{"w1", std::nullopt}, {"w2", std::nullopt}}, "w2");
    const std::string id = a.open(manifest(R"({"id": "notes", "ui": "i.html"})"));
    EXPECT_EQ(a.record(id).workspace_id, "w2");
    EXPECT_EQ(a.focused(), id);
    EXPECT_TRUE(eventually([&] { return a.has_views(id); }));
  }
  {
    Apps a;
    const std::string id = a.open(manifest(R"({"id": "notes", "ui": "i.html"})"));
    EXPECT_FALSE(a.record(id).workspace_id.has_value()) << "no workspace is no error";
    EXPECT_EQ(a.focused(), id);
  }
}

// ---- refusals ----

TEST(AppWindow, RefusalsWithTheirTextsLeaveTheRegistryAsItWas) {
  Apps a;
  a.f.set_workspaces({{"w1", std::nullopt}}, "w1");
  const AppManifest headless = manifest(R"({"id": "daemon", "agent": {}})");
  const AppManifest notes = manifest(R"({"id": "notes", "ui": "i.html"})");
  const ApiError no_ui("invalid_args", "app daemon declares no ui, so it has no window");

  auto plain = aw::open_app_window(*a.f.host, headless, "ann", std::nullopt);
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error(), no_ui);
  auto in = aw::open_app_window_in(*a.f.host, headless, "ann", std::nullopt, "w1");
  ASSERT_FALSE(in.has_value());
  EXPECT_EQ(in.error(), no_ui);
  auto bound = aw::open_bound(*a.f.host, headless, "ann", std::nullopt, std::nullopt, false);
  ASSERT_FALSE(bound.has_value());
  EXPECT_EQ(bound.error(), no_ui);
  auto unknown = aw::open_app_window_in(*a.f.host, notes, std::nullopt, std::nullopt, "w9");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), ApiError("not_found", "no workspace w9"));

  auto state = a.f.registry->lock();
  EXPECT_TRUE(state->windows.empty());
  EXPECT_EQ(state->window_counter, 0u) << "no id was spent";
  EXPECT_EQ(state->top_z, 0);
  EXPECT_FALSE(state->focused.has_value());
  EXPECT_TRUE(a.leaves->calls().empty()) << "no agent name was asked for, no session marked";
}

TEST(AppWindow, WithoutARegistryTheRegistrysError) {
  RegistryHost bare(false);
  win::canvas::reset_for_tests();
  auto id = aw::open_app_window(*bare.host, manifest(R"({"id": "notes", "ui": "i.html"})"), std::nullopt,
                                std::nullopt);
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error(), ApiError("internal", "the host keeps no WindowRegistry (main inserts it at setup)"));
}

}  // namespace
}  // namespace orvex_windows::testing
