// The halo: which window carries it, where its view goes near the free area's edges, when a sync
// draws again (an unchanged plan costs nothing unless a restack may have moved the view), and the
// placement of the focused window moving the halo in its own main-thread step. The drawing is a
// fake that records what it was asked to do.
#include "desktop/windows/glow_native.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/windows/placement.h"
#include "desktop/windows/stacking.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/tests/registry_host.h"

namespace {

namespace win = orvex_windows::windows;
namespace glow = orvex_windows::windows::glow_native;
using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowKind;
using orvex_windows::testing::Fixture;

// Records each show ("show <frame label>" with where) and hide.
class FakeHalo final : public glow::Halo {
 public:
  struct Shown {
    std::string frame_label;
    glow::HaloFrame frame;
  };
  void show(std::string_view frame_label, const glow::HaloFrame& frame) override {
    std::lock_guard lock(mu_);
    calls_.push_back("show " + std::string(frame_label));
    last_ = Shown{std::string(frame_label), frame};
  }
  void hide() override {
    std::lock_guard lock(mu_);
    calls_.push_back("hide");
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::optional<Shown> last() const {
    std::lock_guard lock(mu_);
    return last_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::optional<Shown> last_;
};

struct Glowing : Fixture {
  std::shared_ptr<orvex_testing::RecordingApp> app = std::make_shared<orvex_testing::RecordingApp>();
  std::shared_ptr<FakeHalo> fake_halo = std::make_shared<FakeHalo>();
  glow::HaloShell halo_shell;

  Glowing() {
    host->set_app(app);
    halo_shell.set(fake_halo);
    host->put_state(halo_shell);
    win::reset_placement_for_tests();
    glow::reset_for_tests();
  }

  void focus(std::optional<std::string> id) { registry->lock()->focused = std::move(id); }
  // What the halo was asked to do by the syncs queued so far.
  std::vector<std::string> sync(bool restacked = false) {
    const std::size_t before = fake_halo->calls().size();
    glow::sync(*host, restacked);
    main_queue.run_pending();
    const std::vector<std::string> calls = fake_halo->calls();
    return {calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()};
  }
  void view(const std::string& label) {
    win::forget_layer(label);
    orvex_native_views::ViewSpec spec;
    spec.label = label;
    ASSERT_TRUE(fake_views->add_child(spec).has_value());
  }
};

using Calls = std::vector<std::string>;

// ---- where the halo's view goes ----

TEST(Glow, TheHalosViewReachesAHundredPointsWithinTheFreeArea) {
  const win::FreeArea free{8, 8, 1432, 892};
  const struct {
    const char* name;
    WindowRect window;
    std::optional<glow::HaloFrame> frame;
  } cases[] = {
      {"in the middle", {400, 300, 600, 400}, glow::HaloFrame{{300, 200, 800, 600}, {100, 100, 600, 400}}},
      {"near the top left", {30, 20, 600, 400}, glow::HaloFrame{{8, 8, 722, 512}, {22, 12, 600, 400}}},
      {"near the bottom right", {1000, 600, 400, 280}, glow::HaloFrame{{900, 500, 532, 392}, {100, 100, 400, 280}}},
      {"no width", {400, 300, 0, 400}, std::nullopt},
      {"no height", {400, 300, 600, -1}, std::nullopt},
      {"wholly past the right edge", {1600, 300, 200, 200}, std::nullopt},
      {"a sliver of view", {1531.5, 300, 200, 200}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(glow::halo_frame(c.window, free), c.frame) << c.name;
}

TEST(Glow, CornerRadiiAreCappedByHalfTheSides) {
  EXPECT_EQ(glow::corner_radius(12, 600, 400), 12);
  EXPECT_EQ(glow::corner_radius(12, 10, 400), 5);
  EXPECT_EQ(glow::corner_radius(14, 600, 6), 3);
  EXPECT_EQ(glow::corner_radius(13, -4, 400), 0);
}

// ---- which window carries it ----

TEST(Glow, TheFocusedWindowOfTheActiveWorkspaceCarriesIt) {
  Glowing f;
  f.set_workspaces({{"w1", std::nullopt}, {"w2", std::nullopt}}, "w1");
  f.add("p1", WindowKind::Browser, WindowRect{100, 100, 600, 400}).workspace_id = "w1";
  f.add("p2", WindowKind::Browser, WindowRect{100, 100, 600, 400}).workspace_id = "w2";
  f.add("p3", WindowKind::Terminal, WindowRect{100, 100, 600, 400});  // every workspace

  const struct {
    const char* name;
    std::optional<std::string> focused;
    bool win::WindowState::* overview;
    std::optional<std::string> target;
  } cases[] = {
      {"nothing focused", std::nullopt, nullptr, std::nullopt},
      {"focused here", "p1", nullptr, "p1"},
      {"focused in another workspace", "p2", nullptr, std::nullopt},
      {"shown in every workspace", "p3", nullptr, "p3"},
      {"focused but closed", "p9", nullptr, std::nullopt},
      {"expose", "p1", &win::WindowState::expose, std::nullopt},
      {"launcher", "p1", &win::WindowState::launcher_open, std::nullopt},
      {"create sheet", "p1", &win::WindowState::create_open, std::nullopt},
  };
  for (const auto& c : cases) {
    {
      auto state = f.registry->lock();
      state->focused = c.focused;
      state->expose = state->launcher_open = state->create_open = false;
      if (c.overview != nullptr) (*state).*c.overview = true;
    }
    EXPECT_EQ(glow::target_of(*f.host), c.target) << c.name;
  }
  orvex_windows::testing::RegistryHost bare(false);
  EXPECT_EQ(glow::target_of(*bare.host), std::nullopt);
}

// ---- when it draws ----

TEST(Glow, AnUnchangedPlanDrawsOnceUnlessARestackMayHaveMovedIt) {
  Glowing f;
  f.add("p1", WindowKind::Terminal, WindowRect{400, 300, 600, 400});
  EXPECT_EQ(f.sync(), Calls{"hide"}) << "the first sync always settles the halo";
  EXPECT_EQ(f.sync(), Calls{});

  f.focus("p1");
  EXPECT_EQ(f.sync(), Calls{}) << "a window never placed has no known rectangle";
  ASSERT_TRUE(win::glide_report::is_news("p1", WindowRect{400, 300, 600, 400}));
  EXPECT_EQ(f.sync(), Calls{"show wm-frame-p1"});
  EXPECT_EQ(f.fake_halo->last()->frame.container, (WindowRect{300, 200, 800, 600}));
  EXPECT_EQ(f.sync(), Calls{});
  EXPECT_EQ(f.sync(true), Calls{"show wm-frame-p1"});

  f.registry->lock()->expose = true;
  EXPECT_EQ(f.sync(), Calls{"hide"});
  EXPECT_EQ(f.sync(), Calls{});
  f.registry->lock()->expose = false;
  EXPECT_EQ(f.sync(), Calls{"show wm-frame-p1"}) << "closing expose brings it back";

  ASSERT_TRUE(win::glide_report::is_news("p1", WindowRect{410, 300, 600, 400}));
  EXPECT_EQ(f.sync(), Calls{"show wm-frame-p1"}) << "the window moved";
  EXPECT_EQ(f.fake_halo->last()->frame.container, (WindowRect{310, 200, 800, 600}));
}

TEST(Glow, AWindowWithoutAreaHidesTheHalo) {
  Glowing f;
  f.add("p1", WindowKind::Terminal, WindowRect{400, 300, 600, 400});
  f.focus("p1");
  ASSERT_TRUE(win::glide_report::is_news("p1", WindowRect{400, 300, 0, 400}));
  EXPECT_EQ(f.sync(), Calls{"hide"});
}

TEST(Glow, WithoutAnAppHandleOrAHaloNothingHappens) {
  Glowing f;
  f.add("p1", WindowKind::Terminal, WindowRect{400, 300, 600, 400});
  f.focus("p1");
  ASSERT_TRUE(win::glide_report::is_news("p1", WindowRect{400, 300, 600, 400}));
  f.host->set_app(nullptr);
  EXPECT_EQ(f.sync(), Calls{});
  EXPECT_FALSE(f.main_queue.pending());

  Fixture bare;
  bare.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
  bare.add("p1", WindowKind::Terminal, WindowRect{400, 300, 600, 400});
  bare.registry->lock()->focused = "p1";
  glow::sync(*bare.host, true);
  EXPECT_FALSE(bare.main_queue.pending());
  EXPECT_EQ(glow::plan_for(*bare.host, "p1", WindowRect{400, 300, 600, 400}, win::FreeArea{0, 0, 1440, 900}),
            std::nullopt);
  // The halo comes back on its window once the shell has one: nothing was noted meanwhile.
  f.host->set_app(f.app);
  EXPECT_EQ(f.sync(), Calls{"show wm-frame-p1"});
}

TEST(Glow, PlacingTheFocusedWindowMovesTheHaloInTheSameStep) {
  Glowing f;
  f.add("p1", WindowKind::Terminal, WindowRect{400, 300, 600, 400});
  f.add("p2", WindowKind::Terminal, WindowRect{100, 100, 600, 400});
  f.view("wm-frame-p1");
  f.view("wm-frame-p2");
  f.focus("p1");

  win::apply_geometry(*f.host, "p1");
  ASSERT_EQ(f.fake_halo->calls(), Calls{}) << "drawn on the main thread only";
  f.main_queue.run_pending();
  EXPECT_EQ(f.fake_halo->calls(), Calls{"show wm-frame-p1"});
  EXPECT_EQ(f.fake_halo->last()->frame.container, (WindowRect{300, 200, 800, 600}));
  EXPECT_EQ(f.sync(), Calls{}) << "the placement noted the plan";

  win::apply_geometry(*f.host, "p2");
  f.main_queue.run_pending();
  EXPECT_EQ(f.fake_halo->calls(), Calls{"show wm-frame-p1"}) << "an unfocused window moves no halo";
  EXPECT_EQ(glow::plan_for(*f.host, "p2", WindowRect{100, 100, 600, 400}, win::FreeArea{0, 0, 1440, 900}),
            std::nullopt);

  f.registry->lock()->expose = true;
  EXPECT_EQ(glow::plan_for(*f.host, "p1", WindowRect{400, 300, 600, 400}, win::FreeArea{0, 0, 1440, 900}),
            std::nullopt)
      << "the focused window carries no halo under expose";
}

}  // namespace
