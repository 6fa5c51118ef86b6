// The key layer over a recording poster: names to keysyms, the modifier keys around a key in their
// order, typing a character and holding a key.
#include "desktop/computer-use/input/keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "libs/platform/json/quote.h"
#include "desktop/computer-use/testing/recording_poster.h"

namespace orvex_computer_use::input::platform {
namespace {

using orvex_testing::PostedEvent;
using orvex_testing::RecordingPoster;

constexpr std::uint32_t kA = 0x61;
constexpr std::uint32_t kReturn = 0xff0d;

PostedEvent down(std::uint32_t keysym) { return PostedEvent::key(keysym, true); }
PostedEvent up(std::uint32_t keysym) { return PostedEvent::key(keysym, false); }

TEST(KeyNames, NamesFindTheirKeysymAfterTrimmingAndLowerCasing) {
  struct Case {
    std::string name;
    std::uint32_t keysym;
  };
  const std::vector<Case> cases{
      {"a", 0x61},           {"Z", 0x7a},
      {"0", 0x30},           {"9", 0x39},
      {"=", 0x3d},           {"-", 0x2d},
      {"]", 0x5d},           {"[", 0x5b},
      {"'", 0x27},           {";", 0x3b},
      {"\\", 0x5c},          {",", 0x2c},
      {"/", 0x2f},           {".", 0x2e},
      {"`", 0x60},           {"space", 0x20},
      {"enter", kReturn},    {"RETURN", kReturn},
      {" Tab ", 0xff09},     {"backspace", 0xff08},
      {"esc", 0xff1b},       {"Escape", 0xff1b},
      {"home", 0xff50},      {"pageup", 0xff55},
      {"delete", 0xffff},    {"forwarddelete", 0xffff},
      {"end", 0xff57},       {"pagedown", 0xff56},
      {"arrowleft", 0xff51}, {"arrowright", 0xff53},
      {"arrowdown", 0xff54}, {"ArrowUp", 0xff52},
      {"F1", 0xffbe},        {"f12", 0xffc9},
  };
  for (const Case& c : cases) {
    RecordingPoster poster;
    ASSERT_TRUE(key_event(poster, c.name, {}).has_value()) << c.name;
    // An upper-case letter presses its key alone: no Shift is implied.
    EXPECT_EQ(poster.events(), (std::vector<PostedEvent>{down(c.keysym), up(c.keysym)})) << c.name;
  }
}

TEST(KeyNames, NamesWithoutAKeyAreRefusedWithTheNameAsGiven) {
  for (const std::string name : {"up", "left", "page_up", " ", "", "f0", "f13", "f01", "fx", "é", "ctrl", "\"x"}) {
    RecordingPoster poster;
    const Result pressed = key_event(poster, name, {});
    ASSERT_FALSE(pressed.has_value()) << name;
    EXPECT_EQ(pressed.error().code, "unknown_key");
    EXPECT_EQ(pressed.error().message, "no keycode for key " + orvex_json::quoted(name));
    EXPECT_TRUE(poster.events().empty()) << name;
    EXPECT_FALSE(key_hold(poster, name, {}, true).has_value()) << name;
  }
  // The name as it was passed, untrimmed, in the messages' quoting.
  RecordingPoster poster;
  EXPECT_EQ(key_event(poster, " up\"", {}).error().message, "no keycode for key \" up\\\"\"");
}

TEST(KeyModifiers, ModifierKeysGoDownInOrderAroundTheKeyAndUpInReverse) {
  struct Case {
    std::vector<std::string> modifiers;
    std::vector<std::uint32_t> keys;  // in the order they go down
  };
  const std::vector<Case> cases{
      // Command is Control here; Shift comes after it whatever order the names came in.
      {{"shift", "cmd"}, {keysym::control_l, keysym::shift_l}},
      {{"ctrl", "alt", "shift", "super", "command"},
       {keysym::super_l, keysym::control_l, keysym::shift_l, keysym::alt_l}},
      {{"Control", "fn"}, {keysym::control_l}},
      {{" OPTION ", "meta", "ctrl"}, {keysym::control_l, keysym::alt_l}},
      {{"hyper", ""}, {}},
  };
  for (const Case& c : cases) {
    RecordingPoster poster;
    ASSERT_TRUE(key_event(poster, "a", c.modifiers).has_value());
    std::vector<PostedEvent> expected;
    for (std::uint32_t key : c.keys) expected.push_back(down(key));
    expected.push_back(down(kA));
    expected.push_back(up(kA));
    for (auto it = c.keys.rbegin(); it != c.keys.rend(); ++it) expected.push_back(up(*it));
    EXPECT_EQ(poster.events(), expected) << testing::PrintToString(c.modifiers);
  }
}

TEST(KeyModifiers, ReturnAloneIsOneDownAndOneUp) {
  RecordingPoster poster;
  ASSERT_TRUE(key_event(poster, "return", {}).has_value());
  EXPECT_EQ(poster.events(), (std::vector<PostedEvent>{down(kReturn), up(kReturn)}));
}

TEST(KeyHold, AHeldKeyStaysDownWithItsModifiersUntilItsRelease) {
  RecordingPoster poster;
  const std::vector<std::string> shift{"shift"};
  ASSERT_TRUE(key_hold(poster, "a", shift, true).has_value());
  EXPECT_EQ(poster.events(), (std::vector<PostedEvent>{down(keysym::shift_l), down(kA)}));
  ASSERT_TRUE(key_hold(poster, "A", shift, false).has_value());
  EXPECT_EQ(poster.events(), (std::vector<PostedEvent>{down(keysym::shift_l), down(kA), up(kA), up(keysym::shift_l)}));
}

TEST(KeyHold, AFailedPostEndsThePressLeavingWhatWasPosted) {
  RecordingPoster poster;
  poster.fail_post(4, ApiError("input_event_failed", "could not post"));
  const std::vector<std::string> modifiers{"shift"};
  const Result pressed = key_event(poster, "a", modifiers);
  ASSERT_FALSE(pressed.has_value());
  EXPECT_EQ(pressed.error(), ApiError("input_event_failed", "could not post"));
  // The up half stopped at Shift: it stays down.
  EXPECT_EQ(poster.events(), (std::vector<PostedEvent>{down(keysym::shift_l), down(kA), up(kA)}));
}

TEST(TypeChar, ACharacterBeyondTheBasicPlaneIsOneTypedCharacter) {
  RecordingPoster poster;
  ASSERT_TRUE(type_char(poster, U'\U0001F600').has_value());
  EXPECT_EQ(poster.events(), (std::vector<PostedEvent>{PostedEvent::character(U'\U0001F600')}));
}

}  // namespace
}  // namespace orvex_computer_use::input::platform
