// The canvas environment as the host keeps it (or does not), and the workspace reads.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/canvas/seams.h"
#include "desktop/canvas/tests/fake_canvas_leaves.h"
#include "libs/testing/env.h"
#include "desktop/host/testing/fake_host.h"

namespace orvex_canvas::testing {
namespace {

TEST(CanvasSeams, WithoutAnEnvironmentTheDefaultsAnswerNothing) {
  auto host = orvex_testing::FakeHost::make();
  seams::CanvasSeams empty;  // registered but holding no implementer: the defaults as well
  for (bool registered : {false, true}) {
    if (registered) host->put_state(empty);
    const std::shared_ptr<seams::CanvasLeaves> leaves = seams::leaves(*host);
    ASSERT_NE(leaves, nullptr);
    EXPECT_EQ(leaves.get(), &seams::DEFAULT_LEAVES) << registered;
    EXPECT_FALSE(leaves->app_manifest(*host, "pkg").has_value());
    EXPECT_FALSE(leaves->app_window_resource(*host, "p1").has_value());
    leaves->app_replay_activity(*host, "p1");
    leaves->app_annotations_changed(*host, "res", "why");
    leaves->agent_health_replay(*host, "p1");
  }
}

TEST(CanvasSeams, TheRegisteredEnvironmentIsTheOneCalled) {
  auto host = orvex_testing::FakeHost::make();
  auto fake = std::make_shared<FakeCanvasLeaves>();
  fake->give_manifest("pkg", true);
  fake->give_resource("p1", "doc:1");
  seams::CanvasSeams held{fake};
  host->put_state(held);

  const std::shared_ptr<seams::CanvasLeaves> leaves = seams::leaves(*host);
  EXPECT_EQ(leaves.get(), fake.get());
  ASSERT_TRUE(leaves->app_manifest(*host, "pkg").has_value());
  EXPECT_TRUE(leaves->app_manifest(*host, "pkg")->window.sticky);
  EXPECT_EQ(leaves->app_window_resource(*host, "p1"), "doc:1");
  leaves->app_annotations_changed(*host, "doc:1", "edited");
  EXPECT_EQ(fake->calls_starting("app_annotations_changed"),
            (std::vector<std::string>{"app_annotations_changed doc:1 edited"}));
}

TEST(CanvasWorkspaces, ExpandReplacesOnlyALeadingTildeSlash) {
  orvex_testing::SavedEnv saved{"HOME"};
  struct Case {
    std::optional<std::string> home;
    std::string path;
    std::string expanded;
  };
  const Case cases[] = {
      {"/Users/x", "~/Pictures/a.png", "/Users/x/Pictures/a.png"},
      {std::nullopt, "~/Pictures/a.png", "./Pictures/a.png"},
      {"/Users/x", "~", "~"},
      {"/Users/x", "~bob/a.png", "~bob/a.png"},
      {"/Users/x", "", ""},
      {"/Users/x", "/abs/~/a", "/abs/~/a"},
  };
  for (const Case& c : cases) {
    if (c.home) {
      ::setenv("HOME", c.home->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    EXPECT_EQ(seams::workspaces::expand(c.path), c.expanded) << c.path << " HOME=" << c.home.value_or("unset");
  }
}

}  // namespace
}  // namespace orvex_canvas::testing
