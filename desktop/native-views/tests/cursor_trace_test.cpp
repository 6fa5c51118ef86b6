#include "desktop/native-views/cursor_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace orvex_native_views::cursor_overlay;

TEST(CursorTrace, OnlyExactlyOneAsksForIt) {
  const struct {
    const char* value;
    bool asked;
  } kCases[] = {{"1", true}, {nullptr, false}, {"", false}, {"true", false}, {"yes", false}, {" 1", false}, {"1 ", false},
                {"01", false}, {"0", false}};
  for (const auto& c : kCases) {
    EXPECT_EQ(trace_asked(c.value), c.asked) << (c.value != nullptr ? c.value : "(unset)");
  }
}

TEST(CursorTrace, LinesShowEntriesOneToThirteenWithWhiteSpaceCollapsed) {
  std::vector<std::string> stack{"hook itself"};
  for (int i = 1; i <= 20; ++i) stack.push_back(std::to_string(i) + "  lib.so\t(0x" + std::to_string(i) + ")");
  std::string expected = "cursor-trace #7 hand: ";
  for (int i = 1; i <= 13; ++i) {
    if (i > 1) expected += " | ";
    expected += std::to_string(i) + " lib.so (0x" + std::to_string(i) + ")";
  }
  EXPECT_EQ(trace_line(7, CursorKind::hand, stack), expected);

  const std::vector<std::string> short_stack{"hook", "a \n\n b  "};
  EXPECT_EQ(trace_line(0, CursorKind::arrow, short_stack), "cursor-trace #0 arrow: a b ");
  const std::vector<std::string> lone{"hook"};
  EXPECT_EQ(trace_line(3, CursorKind::other, lone), "cursor-trace #3 other: ");
  EXPECT_EQ(trace_line(3, CursorKind::other, {}), "cursor-trace #3 other: ");
}

// Sixty changes are numbered across threads, each number once; every later change is not traced.
TEST(CursorTrace, TheFirstSixtyChangesAreNumberedOnce) {
  ChangeCounter counter;
  std::vector<std::vector<std::size_t>> seen(4);
  std::vector<std::thread> threads;
  for (auto& mine : seen) {
    threads.emplace_back([&counter, &mine] {
      for (int i = 0; i < 50; ++i) {
        if (const auto n = counter.next()) mine.push_back(*n);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<bool> numbered(kTracedChanges, false);
  std::size_t total = 0;
  for (const auto& mine : seen) {
    for (const std::size_t n : mine) {
      ASSERT_LT(n, kTracedChanges);
      EXPECT_FALSE(numbered[n]) << n;
      numbered[n] = true;
      ++total;
    }
  }
  EXPECT_EQ(total, kTracedChanges);
  EXPECT_FALSE(counter.next().has_value());
}

}  // namespace
