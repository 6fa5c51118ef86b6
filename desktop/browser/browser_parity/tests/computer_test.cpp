#include "desktop/browser/browser_parity/computer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_browser::browser_parity::computer {
namespace {

TEST(BrowserComputerActions, NormalisedNamesAndWhatTheyNeed) {
  struct Case {
    std::string_view given;
    std::string_view normalised;
    std::optional<Action> card;
    bool click;
  };
  const Case cases[] = {
      {"leftClick", "left_click", Action::Input, true},
      {"left_click", "left_click", Action::Input, true},
      {" rightClick\t", "right_click", Action::Input, true},
      {"doubleClick", "double_click", Action::Input, true},
      {"triple_click", "triple_click", Action::Input, true},
      {"leftClickDrag", "left_click_drag", Action::Input, false},
      {"type", "type", Action::Input, false},
      {"key", "key", Action::Input, false},
      {"hover", "hover", Action::Input, false},
      {"scroll", "scroll", Action::Input, false},
      {"screenshot", "screenshot", Action::Capture, false},
      {"zoom", "zoom", Action::Capture, false},
      {"scroll_to", "scroll_to", std::nullopt, false},
      {"scrollTo", "scroll_to", std::nullopt, false},
      {"wait", "wait", std::nullopt, false},
      {"LeftClick", "_left_click", std::nullopt, false},
      {"left_clíck", "left_clíck", std::nullopt, false},  // only ASCII capitals change
      {"ÉClick", "É_click", std::nullopt, false},
      {"", "", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    const std::string name = normalise(c.given);
    EXPECT_EQ(name, c.normalised);
    EXPECT_EQ(card_for(name), c.card);
    EXPECT_EQ(is_click(name), c.click);
  }
}

TEST(BrowserComputerActions, AMetaLeftClickOpensTheLinkInATab) {
  using Mods = std::vector<std::string>;
  struct Case {
    std::string_view action;
    Mods modifiers;
    std::optional<bool> front;
  };
  const Case cases[] = {
      {"left_click", {"meta"}, false},
      {"left_click", {"shift", "meta"}, true},
      {"left_click", {"meta", "alt", "shift"}, true},
      {"left_click", {"shift"}, std::nullopt},
      {"left_click", {}, std::nullopt},
      {"right_click", {"meta"}, std::nullopt},
      {"right_click", {"meta", "shift"}, std::nullopt},
      {"double_click", {"meta"}, std::nullopt},
      {"left_click", {"Meta"}, std::nullopt},  // the names come normalised
  };
  for (const Case& c : cases) EXPECT_EQ(link_tab_front(c.action, c.modifiers), c.front) << c.action;
}

}  // namespace
}  // namespace orvex_browser::browser_parity::computer
