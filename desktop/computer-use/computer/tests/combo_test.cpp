// Key combinations of the computer commands: what a text parses to, its refusals, the modifiers
// of a click, and which combinations act on the focused element or are the desktop's own.
#include "desktop/computer-use/computer/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex_computer_use::computer::keys {
namespace {

std::string text_of(const Result<Combo>& combo) {
  if (!combo) return combo.error().code + ": " + combo.error().message;
  std::string out = combo->key + " [";
  for (const std::string& m : combo->modifiers) out += (out.ends_with("[") ? "" : " ") + m;
  return out + "] " + combo->label();
}

std::string refusal(std::string_view text, std::string_view detail) {
  return "invalid_args: " + std::string(text) + ": " + std::string(detail) +
         ". Combos are modifiers and one key joined by +, for example return, escape, backspace, forward_delete, tab, "
         "shift+tab, up, shift+right, home, end, pageup, pagedown, space, cmd+a";
}

TEST(ComputerKeyCombos, WhatATextParsesTo) {
  struct Case {
    std::string text;
    std::string combo;
  };
  const std::vector<Case> cases = {
      {"Cmd+Shift+T", "t [cmd shift] Cmd+Shift+T"},
      {" ctrl + right_arrow ", "ArrowRight [ctrl] ctrl + right_arrow"},
      {"cmd+cmd+s", "s [cmd] cmd+cmd+s"},
      {"command+s", "s [cmd] command+s"},
      {"\u2318+s", "s [cmd] \u2318+s"},
      {"cmd++", "= [cmd] cmd++"},
      {"f12", "F12 [] f12"},
      {"f05", "F5 [] f05"},
      {"delete", "Backspace [] delete"},
      {"forward_delete", "Delete [] forward_delete"},
      {"plus", "= [] plus"},
      {"\u00e9", "\u00e9 [] \u00e9"},
      {"opt+\u21e7+pgdn", "PageDown [alt shift] opt+\u21e7+pgdn"},
      {"+", refusal(R"("+")", R"("" is not a modifier (cmd, ctrl, alt/option, shift))")},
      {"cmd+", refusal(R"("cmd+")", R"("" is not a key this knows)")},
      {"f13", refusal(R"("f13")", R"("f13" is not a key this knows)")},
      {"f0", refusal(R"("f0")", R"("f0" is not a key this knows)")},
      {"Hyper+a", refusal(R"("Hyper+a")", R"("hyper" is not a modifier (cmd, ctrl, alt/option, shift))")},
      {"", refusal(R"("")", "no key was named")},
      {"   ", refusal(R"("   ")", "no key was named")},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(parse(c.text)), c.combo) << c.text;
}

TEST(ComputerKeyCombos, TheModifiersOfAClick) {
  EXPECT_EQ(*modifiers(std::nullopt), std::vector<std::string>{});
  EXPECT_EQ(*modifiers("shift++cmd"), (std::vector<std::string>{"shift", "cmd"}));
  EXPECT_EQ(*modifiers(" Ctrl + control "), std::vector<std::string>{"ctrl"});
  const auto refused = modifiers("shift+x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, R"("x" is not a modifier; text on a click holds modifiers (shift, ctrl+shift, cmd))");
}

// Which combinations act on the focused element, and which are the desktop's own: the
// workbench's shortcuts and, on Linux, the session's.
TEST(ComputerKeyCombos, ElementAndSystemCombinations) {
  struct Case {
    std::string text;
    bool on_element;
    bool system;
  };
  const std::vector<Case> cases = {
      {"cmd+a", true, false},         {"enter", true, false},         {"escape", true, false},
      {"backspace", true, false},     {"cmd+shift+a", false, false},  {"shift+enter", false, false},
      {"cmd+q", false, true},         {"cmd+tab", false, true},       {"cmd+space", false, true},
      {"cmd+shift+4", false, true},   {"cmd+alt+escape", false, true}, {"ctrl+left", false, true},
      {"ctrl+space", false, true},    {"cmd+4", false, false},        {"cmd+escape", false, false},
      {"ctrl+a", false, false},       {"ctrl+alt+f2", false, true},   {"ctrl+alt+backspace", false, true},
      {"ctrl+alt+forward_delete", false, true}, {"alt+f4", false, true}, {"alt+tab", false, true},
      {"super+l", false, true},       {"ctrl+f4", false, false},      {"a", false, false},
  };
  for (const Case& c : cases) {
    const Result<Combo> combo = parse(c.text);
    ASSERT_TRUE(combo) << c.text;
    EXPECT_EQ(combo->acts_on_element(), c.on_element) << c.text;
    EXPECT_EQ(combo->is_system(), c.system) << c.text;
  }
}

}  // namespace
}  // namespace orvex_computer_use::computer::keys
