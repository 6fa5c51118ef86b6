#include "desktop/shared/chrome/keymap.h"

#include <gtest/gtest.h>

namespace orvex_desktop_chrome::keymap {
namespace {

TEST(KeymapTest, NormaliseChord) {
  struct Case {
    std::string_view text, canonical;
  } cases[] = {
      {"Shift+Command+K", "cmd+shift+k"},
      {" CTRL + Option +x", "alt+ctrl+x"},
      {"cmd+cmd+p", "cmd+p"},
      {"meta+super+k", "cmd+k"},
      {"Control+SHIFT", "ctrl+shift"},
      {"shift+alt", "alt+shift"},
      {"g+shift+a", "shift+g+a"},
      {"a+a", "a+a"},
      {"Space", "space"},
      {"ctrl+É", "ctrl+É"},  // only ASCII letters change case
      {"++", ""},
      {"", ""},
      {" + \t+", ""},
      {"ctrl++", "ctrl"},
      {"hyper+k", "hyper+k"},  // unknown modifiers are ordinary parts
  };
  for (const Case& c : cases) EXPECT_EQ(normalise(c.text), c.canonical) << c.text;
}

TEST(KeymapTest, NormaliseSequence) {
  EXPECT_EQ(normalise_sequence("ctrl+x   K"), (Sequence{"ctrl+x", "k"}));
  EXPECT_EQ(normalise_sequence("ctrl+x k"), normalise_sequence(" ctrl+x\t\u3000k "));
  EXPECT_EQ(normalise_sequence("ctrl+x + k"), (Sequence{"ctrl+x", "k"}));
  EXPECT_TRUE(normalise_sequence(" ++ ").empty());
}

TEST(KeymapTest, Decide) {
  const std::vector<Sequence> triggers = {{"ctrl+x", "k"}, {"cmd+p"}};
  struct Case {
    Sequence pending;
    std::string_view pressed;
    Outcome outcome;
  } cases[] = {
      {{}, "Control+X", Outcome::Pending},
      {{"ctrl+x"}, "k", Outcome::Fire},
      {{"ctrl+x"}, "j", Outcome::Abandon},
      // The pending chord is part of what is matched, so a single-chord binding does not fire.
      {{"ctrl+x"}, "cmd+p", Outcome::Abandon},
      {{}, "Command+P", Outcome::Fire},
      {{}, "q", Outcome::PassThrough},
      // A sequence longer than every trigger matches nothing.
      {{"ctrl+x", "k"}, "k", Outcome::Abandon},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide(c.pending, triggers, c.pressed), c.outcome) << c.pressed;
  }
  EXPECT_EQ(decide({}, {}, "a"), Outcome::PassThrough);
  // An exact match wins over a longer binding with the same start.
  const std::vector<Sequence> both = {{"ctrl+x", "k"}, {"ctrl+x"}};
  EXPECT_EQ(decide({}, both, "ctrl+x"), Outcome::Fire);
}

TEST(KeymapTest, PrefixConflict) {
  const std::vector<Sequence> existing = {{}, {"ctrl+x", "k"}, {"cmd+p"}, {"ctrl+x", "k", "j"}};
  struct Case {
    Sequence trigger;
    std::optional<Sequence> conflict;
  } cases[] = {
      {{"ctrl+x"}, Sequence{"ctrl+x", "k"}},  // a prefix of a longer trigger
      {{"cmd+p", "a"}, Sequence{"cmd+p"}},    // extends a shorter trigger
      {{"ctrl+x", "k"}, Sequence{"ctrl+x", "k", "j"}},
      {{"cmd+p"}, std::nullopt},  // identical: a replacement
      {{"ctrl+y", "k"}, std::nullopt},
      {{"k"}, std::nullopt},  // a shared tail is no conflict
  };
  for (const Case& c : cases) EXPECT_EQ(prefix_conflict(c.trigger, existing), c.conflict);
}

}  // namespace
}  // namespace orvex_desktop_chrome::keymap
