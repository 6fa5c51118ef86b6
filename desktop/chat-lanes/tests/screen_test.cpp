#include "desktop/chat-lanes/screen.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string_view>

namespace {

struct Case {
  std::string_view script;
  bool touches = false;
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.script; }

class TouchesScreenTest : public testing::TestWithParam<Case> {};

TEST_P(TouchesScreenTest, ByFragmentAnywhere) {
  EXPECT_EQ(orvex_chat_lanes::lanes::desktop::touches_screen(GetParam().script), GetParam().touches);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, TouchesScreenTest,
    testing::Values(Case{"await wm.apps.arrange({layout: 'split'})", true},
                    Case{"await wm.apps.restream.celebrate()", false}, Case{"await wm.app.open('notes')", true},
                    Case{"const w = await wm.window.list();", true}, Case{"await wm.input.type('hi')", true},
                    Case{"await wm.browser.open(url)", true}, Case{"await wm.workspace.switch('b')", true},
                    Case{"await wm.workspace.list()", false}, Case{"wm.viewer.show(path)", true},
                    Case{"wm.system.console('ls')", true}, Case{"await wm.system.info()", false},
                    Case{"const text = await wm.fs.read('a.txt'); // then wm.window.focus(1)", true},
                    Case{"", false}));

}  // namespace
