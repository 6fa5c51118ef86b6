#include "desktop/chat-lanes/rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/json/utf8.h"

namespace {

namespace rows = orvex_chat_lanes::lanes::rows;

TEST(RowsSecondsLeft, RoundsDownAndSwitchesToMinutesAtTwo) {
  constexpr std::uint64_t kNow = 1'760'000'000'000;
  struct Case {
    std::uint64_t deadline;
    std::string_view expected;
  };
  const Case cases[] = {
      {kNow - 5'000, "due"},            // already past
      {kNow, "due"},
      {kNow + 999, "due"},              // less than a second
      {kNow + 1'000, "1 s left"},
      {kNow + 1'999, "1 s left"},
      {kNow + 119'999, "119 s left"},   // just under two minutes stays in seconds
      {kNow + 120'000, "2 min left"},
      {kNow + 179'999, "2 min left"},
      {kNow + 3'600'000, "60 min left"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rows::seconds_left(c.deadline, kNow), c.expected) << "deadline now + " << static_cast<std::int64_t>(c.deadline - kNow);
  }
  EXPECT_EQ(rows::seconds_left(0, 0), "due");
}

std::size_t chars(std::string_view text) { return orvex_json::utf8_length(text); }

TEST(RowsFit, KeepsSixtyAndCutsBackToASpace) {
  const std::string sixty(60, 'a');
  const std::string sixty_one(61, 'a');
  const std::string words = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu";  // 67
  const std::string accents = std::string(30, 'a') + " " + std::string(40, 'e') + "\u00e9";
  struct Case {
    std::string text;
    std::string fitted;
  };
  const Case cases[] = {
      {sixty, sixty},
      {"   " + sixty + "\n", sixty},
      {sixty_one, std::string(59, 'a') + "…"},
      {words, "alpha beta gamma delta epsilon zeta eta theta iota kappa…"},
      // The space ends the cut; white space before it goes too.
      {"aaaa   " + std::string(60, 'b'), "aaaa…"},
      {"x " + std::string(70, 'y'), "x…"},
      {accents, std::string(30, 'a') + "…"},
      {std::string(), ""},
  };
  for (const Case& c : cases) {
    const std::string fitted = rows::fit(c.text);
    EXPECT_EQ(fitted, c.fitted) << c.text;
    EXPECT_LE(chars(fitted), 60u) << c.text;
  }
  // Characters, not bytes: 60 two-byte letters stay whole, 61 keep 59.
  std::string letters;
  for (int i = 0; i < 60; ++i) letters += "\u00e9";
  EXPECT_EQ(rows::fit(letters), letters);
  std::string expected;
  for (int i = 0; i < 59; ++i) expected += "\u00e9";
  EXPECT_EQ(rows::fit(letters + "\u00e9"), expected + "…");
}

TEST(RowsTitle, TakesTheFirstSentenceOrClause) {
  const std::string long_tail(70, 'z');
  std::string accented;  // 60 characters in 120 bytes
  for (int i = 0; i < 60; ++i) accented += "\u00e9";
  struct Case {
    std::optional<std::string> given;
    std::string text;
    std::string title;
  };
  const Case cases[] = {
      {std::nullopt, "Find the invoice. Then mail it to Ana.", "Find the invoice"},
      {std::nullopt, "Is the build green? Tell me!", "Is the build green"},
      {std::nullopt, "Open   the\nnotes app!", "Open the notes app"},
      // A dot between digits does not end the sentence.
      {std::nullopt, "Upgrade the player to version 2.5 tonight", "Upgrade the player to version 2.5 tonight"},
      {std::nullopt, ". starts with a mark", ""},
      // An 80-character sentence with a comma after four words gives those words.
      {std::nullopt, "Check the open tabs, then close every one that shows an old copy of the wiki pages",
       "Check the open tabs"},
      // Clause breaks: each kind, the dash only after a space.
      {std::nullopt, "Sort the mail folders (oldest first and then by sender and by size, if possible)",
       "Sort the mail folders"},
      {std::nullopt, "Three words here: then a long tail of text that goes well past the sixty limit",
       "Three words here"},
      {std::nullopt, "Look at the calendar; then write down every meeting that clashes with lunch breaks",
       "Look at the calendar"},
      {std::nullopt, "Draft the weekly note \u2014 include the numbers from every team and each project",
       "Draft the weekly note"},
      {std::nullopt, "Rename the build - artefacts are kept in a folder named after the date and time",
       "Rename the build"},
      // A hyphen inside a word is no break: the sentence is fitted instead.
      {std::nullopt, "Re-run the nightly build on the second machine and then tell me what failed there",
       "Re-run the nightly build on the second machine and then…"},
      // Fewer than three words before the break: fitted.
      {std::nullopt, "Tabs, all of them, sorted by the time they were last opened and grouped by their site",
       "Tabs, all of them, sorted by the time they were last…"},
      // Too long before the break: fitted.
      {std::nullopt, long_tail + ", short", std::string(59, 'z') + "…"},
      // Sixty characters count as sixty however many bytes they take.
      {std::nullopt, accented + ". Next one.", accented},
      {std::nullopt, "Kurz " + accented + ". Next one.", "Kurz…"},
      // A given title wins, fitted; a blank one falls back to the text.
      {"  Tabs,\n  sorted  ", "Collect the open tabs.", "Tabs, sorted"},
      {"   ", "Collect the open tabs.", "Collect the open tabs"},
      {"", "Collect the open tabs.", "Collect the open tabs"},
      {"A given title that is much too long to be shown whole in a single row of the list",
       "Whatever", "A given title that is much too long to be shown whole in a…"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> given =
        c.given ? std::optional<std::string_view>(*c.given) : std::nullopt;
    const std::string title = rows::title(given, c.text);
    EXPECT_EQ(title, c.title) << c.text;
    EXPECT_LE(chars(title), 60u) << c.text;
  }
}

TEST(RowsFirstCall, ReadsTheCallAndItsArguments) {
  struct Case {
    std::string_view source;
    std::optional<std::string_view> call;
  };
  const Case cases[] = {
      {"const w = await wm.windows.list();", "wm.windows.list()"},
      {"return wm.fs.read(\"notes/a).md\", { max: 10 })", "wm.fs.read(\"notes/a).md\", { max: 10 })"},
      {"wm.tabs.get(ids[0](1)).title", "wm.tabs.get(ids[0](1))"},
      {"await wm.clipboard.write(`a ${b} 'c'`) ; next()", "wm.clipboard.write(`a ${b} 'c'`)"},
      // Property reads without a call.
      {"const n = wm.windows.count.", "wm.windows.count"},
      {"x = wm.apps['calc'].id", "wm.apps['calc'].id"},
      {"wm.x'y'", "wm.x"},
      // Too short and no parenthesis: no call.
      {"wm.", std::nullopt},
      {"wm.;", std::nullopt},
      // Preceded by a name character: not a call; the next hit counts.
      {"swm.fake(); _wm.no(); $wm.no(); a.wm.no(); wm.yes()", "wm.yes()"},
      // Only the first hit that passes the check is read.
      {"wm. ; wm.windows.list()", std::nullopt},
      {"let a = 1;", std::nullopt},
      // An unclosed bracket takes the rest.
      {"wm.run(1, 2", "wm.run(1, 2"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> call = rows::first_call(c.source);
    EXPECT_EQ(call, c.call) << c.source;
  }
}

TEST(RowsNow, SaysWhatEachStateIsDoing) {
  using V = std::optional<std::string_view>;
  const std::string long_what(80, 'w');
  struct Case {
    std::uint8_t kind;
    V source;
    V progress;
    V wait;
    std::optional<std::string> now;
  };
  const Case cases[] = {
      {0, {}, {}, "8 of 8 running", "Queued (8 of 8 running)"},
      {0, {}, {}, "  ", "Waiting to start"},
      {0, {}, {}, {}, "Waiting to start"},
      {1, "const w = await wm.windows.list();\nreturn w", {}, {}, "Running wm.windows.list()"},
      {1, "\r\n   \r\n  let total = 1 +   2;\r\nreturn total", {}, {}, "Running let total = 1 + 2;"},
      {1, "", "ignored while a run is in flight", {}, "Running "},
      {1, {}, "  sorting\n the   tabs ", {}, "sorting the tabs"},
      {1, {}, "   ", {}, "Thinking"},
      {1, {}, {}, {}, "Thinking"},
      {2, {}, {}, "approve\n deleting 3 files", "Waiting for you: approve deleting 3 files"},
      {2, {}, {}, long_what, "Waiting for you:…"},
      {2, {}, {}, " ", "Waiting for your approval"},
      {3, {}, {}, "2 min left", "Waiting on a timer, 2 min left"},
      {3, {}, {}, {}, "Waiting on a timer"},
      {4, {}, {}, "coder\tone", "Waiting on coder one"},
      {4, {}, {}, "", "Waiting on another agent"},
      {5, "wm.x()", "note", "text", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rows::now(c.kind, c.source, c.progress, c.wait), c.now)
        << int(c.kind) << " " << c.source.value_or("-") << " " << c.progress.value_or("-") << " "
        << c.wait.value_or("-");
  }
}

}  // namespace
