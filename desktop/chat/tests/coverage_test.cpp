#include "desktop/chat/coverage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/chat/tests/conversation_fixture.h"

namespace orvex_chat::chat::coverage {
namespace {

using orvex_chat::testing::result;
using orvex_chat::testing::turns;
using rurodi_model::model::UserMessage;

constexpr std::uint64_t kReserve = 32000;  // what the rest of a fast-lane request keeps free
constexpr std::string_view kNoted =
    " Every message that left was noted first; the <observations> block carries those notes with their source "
    "ranges.</windowed>";

std::string noted(std::uint64_t start) {
  const std::string plain = rolling::note(start);
  return plain.substr(0, plain.size() - std::string_view("</windowed>").size()) + std::string(kNoted);
}

std::string lost_note(std::uint64_t start, std::uint64_t a, std::uint64_t last) {
  const std::string plain = rolling::note(start);
  return plain.substr(0, plain.size() - std::string_view("</windowed>").size()) + " Messages " + std::to_string(a) +
         " to " + std::to_string(last) +
         " left before the workbench noted them, because the conversation outgrew this window; read them before "
         "relying on anything they might have said.</windowed>";
}

TEST(CoverageWindowTest, WidensTheWindowForUnobservedMessages) {
  struct Case {
    const char* name;
    bool covered;
    std::uint64_t upto;
    std::uint64_t coverage_room;  // the coverage limit above the reserve
    std::vector<std::uint64_t> results;
    std::uint64_t start;
    std::uint64_t budget;
    std::optional<Range> lost;
    std::uint64_t held;
    std::uint64_t uncovered;
    bool backpressure;
  };
  // 200 messages of 1000 tokens: the plain window (8000 tokens) starts at 192.
  const Case cases[] = {
      {"no observer", false, 0, 30000, {}, 192, 8000, std::nullopt, 0, 0, false},
      {"fully observed", true, 200, 30000, {}, 192, 8000, std::nullopt, 0, 0, false},
      {"observed up to the plain start", true, 192, 30000, {}, 192, 8000, std::nullopt, 0, 8000, false},
      {"40000 unobserved past a 30000 budget", true, 160, 30000, {}, 170, 30000, Range{160, 170}, 22, 40000, true},
      {"40000 unobserved within 64000", true, 160, 96000, {}, 160, 64000, std::nullopt, 32, 40000, true},
      {"30000 unobserved is no back pressure; start rounds down", true, 170, 96000, {}, 160, 64000, std::nullopt, 22,
       30000, false},
      {"rounding down would not fit", true, 170, 35000, {}, 170, 35000, std::nullopt, 22, 30000, false},
      {"results keep their call", true, 160, 96000, {159, 160}, 158, 64000, std::nullopt, 32, 40000, true},
      // A start on a result whose call the budget has no room for moves on past the results.
      {"a loss ending on results loses them too", true, 160, 30000, {170, 171}, 172, 30000, Range{160, 172}, 20, 40000,
       true},
      {"a rounded start on a result moves on within the observed part", true, 170, 40000, {160}, 161, 40000,
       std::nullopt, 22, 30000, false},
      {"a result at the observed point without room for its call is lost", true, 170, 30000, {170}, 171, 30000,
       Range{170, 171}, 21, 30000, false},
  };
  for (const Case& c : cases) {
    std::vector<Message> messages = turns(200, 1000);
    for (std::uint64_t i : c.results) messages[i] = result(1000);
    const Planned p = plan(messages, messages.size(), {kReserve + 8000, kReserve},
                           {kReserve + c.coverage_room, kReserve}, c.covered, c.upto);
    EXPECT_EQ(p.window.windowed, c.start) << c.name;
    EXPECT_EQ(p.window.budget, c.budget) << c.name;
    EXPECT_EQ(p.lost, c.lost) << c.name;
    EXPECT_EQ(p.held_for_coverage, c.held) << c.name;
    EXPECT_EQ(p.uncovered_tokens, c.uncovered) << c.name;
    EXPECT_EQ(p.observer_backpressure, c.backpressure) << c.name;

    ASSERT_EQ(p.window.messages.size(), 201 - c.start) << c.name;
    const std::string& note = std::get<UserMessage>(p.window.messages[0]).content;
    const std::string expected = !c.covered ? rolling::note(c.start)
                                 : c.lost   ? lost_note(c.start, c.lost->start, c.lost->end - 1)
                                            : noted(c.start);
    EXPECT_EQ(note, expected) << c.name;
    EXPECT_EQ(p.window.tokens, (200 - c.start) * 1000 + (note.size() + 3) / 4 + 4) << c.name;
    // The lost range ends where the window starts, and the kept messages fit the budget.
    if (p.lost) EXPECT_EQ(p.lost->end, p.window.windowed) << c.name;
    EXPECT_LE(p.window.tokens - ((note.size() + 3) / 4 + 4), p.window.budget) << c.name;
    EXPECT_EQ(p.window.messages[1], messages[c.start]) << c.name;
  }
}

TEST(CoverageWindowTest, ShortConversationsKeepEverything) {
  const std::vector<Message> messages = turns(3, 50000);
  for (const bool covered : {false, true}) {
    const Planned p = plan(messages, messages.size(), {100, 100}, {100, 100}, covered, 0);
    EXPECT_EQ(p.window.windowed, 0u);
    EXPECT_EQ(p.window.messages, messages);
    EXPECT_FALSE(p.lost);
    EXPECT_EQ(p.observer_backpressure, covered);
  }
  const Planned empty = plan({}, 0, {100, 0}, {100, 0}, true, 5);
  EXPECT_TRUE(empty.window.messages.empty());
  EXPECT_EQ(empty.window.tokens, 0u);
}

}  // namespace
}  // namespace orvex_chat::chat::coverage
