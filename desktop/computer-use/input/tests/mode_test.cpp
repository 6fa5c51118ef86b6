// The input modes and the quiet commands on a fake host over a real settings store: the mode
// words, the default from the settings, setting the default (saved to the file), the status of
// real input, and the agent cursor's switch, events and labels.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/computer-use/input/cursor.h"
#include "desktop/computer-use/input/mode.h"
#include "desktop/computer-use/input/tests/input_fixture.h"
#include "desktop/shared/model/event.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/write.h"
#include "libs/testing/json.h"

namespace orvex_computer_use::input {
namespace {

using orvex_json::Value;
using orvex_testing::json;

std::string text_of(const std::expected<Value, ApiError>& answer) {
  return answer ? orvex_json::to_string(*answer) : answer.error().code + ": " + answer.error().message;
}

class ModeTest : public ::testing::Test {
 protected:
  std::string quiet(std::string_view name, std::string_view args = "{}") {
    return text_of(input::quiet(*h.host, name, json(args)));
  }
  void store_mode(std::string word) {
    h.change_settings([&](orvex_settings::settings::Settings& s) { s.input_mode = word; });
  }
  std::string settings_file() const {
    std::ifstream in(h.settings->path());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The cursor events published since `rx` was made, as JSON texts.
  static std::vector<std::string> cursor_events(orvex_host::events::EventBus::Receiver& rx) {
    std::vector<std::string> out;
    while (auto got = rx.try_recv()) {
      if (got->name() == "input.cursor") out.push_back(got->to_json());
    }
    return out;
  }

  testing::InputHost h;
};

TEST_F(ModeTest, ModeWordsAreTrimmedAndLowerCasedAndNothingElseIsAMode) {
  struct Case {
    std::string_view text;
    std::optional<Mode> mode;
  };
  const std::vector<Case> cases = {
      {"light", Mode::Light}, {" HARD ", Mode::Hard}, {"\tSeat\n", Mode::Seat}, {"Hard", Mode::Hard},
      {"", std::nullopt},     {"fast", std::nullopt}, {"h ard", std::nullopt},  {"lights", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(Mode::parse(c.text), c.mode);
    if (c.mode) EXPECT_EQ(Mode::parse(c.mode->word()), c.mode);
  }
}

// A "mode" argument counts when it is a text naming a mode; otherwise the settings' default does,
// and a default that names no mode is light.
TEST_F(ModeTest, TheEffectiveModeFallsBackToTheSettingsThenToLight) {
  struct Case {
    std::string_view stored;
    std::string_view args;
    Mode mode;
  };
  const std::vector<Case> cases = {
      {"light", R"({"mode":"hard"})", Mode::Hard}, {"hard", R"({"mode":"fast"})", Mode::Hard},
      {"hard", R"({"mode":1})", Mode::Hard},       {"seat", "{}", Mode::Seat},
      {"bogus", R"({"mode":"  "})", Mode::Light},  {"hard", R"({"mode":" SEAT"})", Mode::Seat},
      {"hard", "null", Mode::Hard},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " " + std::string(c.args));
    store_mode(std::string(c.stored));
    EXPECT_EQ(effective_mode(*h.host, json(c.args)), c.mode);
  }
}

TEST_F(ModeTest, SetModeStoresLightOrHardOnlyAndSavesAtOnce) {
  EXPECT_EQ(quiet("input.mode"), R"({"default":"light"})");
  EXPECT_EQ(quiet("input.setMode", R"({"mode":" HARD "})"), R"({"mode":"hard"})");
  EXPECT_EQ(quiet("input.mode"), R"({"default":"hard"})");
  EXPECT_NE(settings_file().find(R"("inputMode": "hard")"), std::string::npos) << settings_file();

  for (std::string_view refused : {R"({"mode":"seat"})", R"({"mode":"fast"})", R"({"mode":true})", "{}"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(quiet("input.setMode", refused), R"(invalid_args: mode is "light" or "hard")");
  }
  EXPECT_EQ(quiet("input.mode"), R"({"default":"hard"})");

  store_mode("seat");
  EXPECT_EQ(quiet("input.mode"), R"({"default":"seat"})");
}

TEST_F(ModeTest, StatusSaysWhetherThePosterMayPost) {
  EXPECT_EQ(quiet("input.status"), R"({"ok":true,"permission":"granted","detail":"OS-level input injection is permitted"})");
  h.poster->set_injectable(std::unexpected(platform::not_permitted()));
  EXPECT_EQ(quiet("input.status"), R"({"ok":false,"permission":"denied","detail":)" +
                                       orvex_json::quoted(platform::kNotPermittedMessage) + "}");
}

TEST_F(ModeTest, TheCursorSwitchStoresThenPublishes) {
  auto rx = h.host->bus().subscribe();
  EXPECT_EQ(quiet("input.cursor"), R"({"visible":true})");
  for (std::string_view refused : {R"({"visible":"no"})", "{}", R"({"visible":0})"}) {
    EXPECT_EQ(quiet("input.setCursor", refused), "invalid_args: visible is true or false") << refused;
  }
  EXPECT_EQ(quiet("input.setCursor", R"({"visible":false})"), R"({"visible":false})");
  EXPECT_EQ(quiet("input.cursor"), R"({"visible":false})");
  EXPECT_EQ(quiet("input.setCursor", R"({"visible":true})"), R"({"visible":true})");
  EXPECT_EQ(cursor_events(rx), (std::vector<std::string>{R"({"event":"input.cursor","action":"conceal"})",
                                                         R"({"event":"input.cursor","action":"reveal"})"}));
}

TEST_F(ModeTest, CursorEventsLeaveOutWhatTheyDoNotHave) {
  auto rx = h.host->bus().subscribe();
  emit_cursor(*h.host, "click", CanvasPoint{12.5, 40}, "p1", std::nullopt);
  emit_cursor(*h.host, "key", std::nullopt, std::nullopt, "ctrl+k");
  EXPECT_EQ(cursor_events(rx),
            (std::vector<std::string>{R"({"event":"input.cursor","x":12.5,"y":40.0,"action":"click","windowId":"p1"})",
                                      R"({"event":"input.cursor","action":"key","label":"ctrl+k"})"}));
}

TEST_F(ModeTest, LabelsKeepTwentyFourCharactersCountedAsScalarValues) {
  const std::string twenty_four(24, 'a');
  const std::string forty(40, 'b');
  std::string accented;
  for (int i = 0; i < 25; ++i) accented += "é";
  std::string accented_24;
  for (int i = 0; i < 24; ++i) accented_24 += "é";
  std::string accented_23;
  for (int i = 0; i < 23; ++i) accented_23 += "é";
  EXPECT_EQ(flash_label(""), "");
  EXPECT_EQ(flash_label(twenty_four), twenty_four);
  EXPECT_EQ(flash_label(forty), std::string(23, 'b') + "…");
  EXPECT_EQ(flash_label(accented_24), accented_24);
  EXPECT_EQ(flash_label(accented), accented_23 + "…");
}

}  // namespace
}  // namespace orvex_computer_use::input
