// The marks of windows an agent has just driven: fresh for under three whole seconds, and whether
// a view that newly holds the keyboard is explained by them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "desktop/windows/driven.h"
#include "libs/platform/clock/clock.h"

namespace orvex_windows::testing {
namespace {

using namespace std::chrono_literals;

struct Marks {
  std::shared_ptr<orvex_clock::ManualClock> clock = std::make_shared<orvex_clock::ManualClock>();
  driven::Driven driven{clock};
};

TEST(DrivenTest, AMarkIsFreshForUnderThreeWholeSeconds) {
  struct Case {
    std::chrono::milliseconds age;
    bool fresh;
  };
  const Case cases[] = {{0ms, true}, {1000ms, true}, {2900ms, true}, {2999ms, true}, {3000ms, false}, {3100ms, false},
                        {60000ms, false}};
  for (const Case& c : cases) {
    Marks m;
    m.driven.mark("p1");
    m.clock->advance(c.age);
    EXPECT_EQ(m.driven.just_driven("p1"), c.fresh) << c.age.count() << " ms";
    EXPECT_EQ(m.driven.claimed("p1", "wm-frame-p1"), c.fresh) << c.age.count() << " ms";
  }
}

TEST(DrivenTest, MarkingAgainRenewsAndForgetRemoves) {
  Marks m;
  m.driven.mark("p1");
  m.clock->advance(2s);
  m.driven.mark("p1");
  m.driven.mark("p2");
  m.clock->advance(2s);  // p1 four seconds after its first mark, two after its second
  EXPECT_TRUE(m.driven.just_driven("p1"));

  m.driven.forget("p1");
  EXPECT_FALSE(m.driven.just_driven("p1"));
  EXPECT_TRUE(m.driven.just_driven("p2"));

  // Forgetting a window that was never marked changes nothing.
  m.driven.forget("p9");
  m.driven.forget("");
  EXPECT_FALSE(m.driven.just_driven("p9"));
  EXPECT_TRUE(m.driven.just_driven("p2"));
}

TEST(DrivenTest, ClaimedByTheWindowOrByTheWindowItsContentLabelNames) {
  struct Case {
    const char* name;
    std::vector<std::string> marked;
    const char* window;
    const char* label;
    bool claimed;
  };
  // "p3" is a tab of "p2": the view holding the keyboard may be the host's content view.
  const Case cases[] = {
      {"the tab was driven", {"p3"}, "p3", "wm-content-p2", true},
      {"the host named by the label was driven", {"p2"}, "p3", "wm-content-p2", true},
      {"neither was driven", {"p4"}, "p3", "wm-content-p2", false},
      {"a frame label tests only the window", {"p2"}, "p3", "wm-frame-p2", false},
      {"a frame label, the window driven", {"p3"}, "p3", "wm-frame-p2", true},
      {"another overlay's label", {"p2"}, "p3", "wm-palette", false},
      {"the prefix alone", {"p2"}, "p3", "wm-content-", false},
      {"an empty id after the prefix is still an id to look up", {""}, "p3", "wm-content-", true},
      {"a label that only ends with the prefix", {"p2"}, "p3", "x-wm-content-p2", false},
      {"a content label with a longer id", {"p2"}, "p3", "wm-content-p22", false},
  };
  for (const Case& c : cases) {
    Marks m;
    for (const std::string& id : c.marked) m.driven.mark(id);
    EXPECT_EQ(m.driven.claimed(c.window, c.label), c.claimed) << c.name;
    m.clock->advance(3s);
    EXPECT_FALSE(m.driven.claimed(c.window, c.label)) << c.name << ", three seconds later";
  }
}

}  // namespace
}  // namespace orvex_windows::testing
