#include "desktop/diagnostics/trace_log.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/diagnostics/trace_labels.h"
#include "libs/platform/clock/clock.h"
#include "libs/testing/captured_log.h"

namespace orvex_diagnostics::trace {
namespace {

using orvex_json::Value;

std::int64_t n_of(const Value& entry) { return entry.find("detail")->find("n")->to_i64().value_or(-1); }

TEST(TraceLog, KeepsTheNewestFourHundredNewestFirst) {
  TraceLog log;
  for (int i = 0; i < 401; ++i) log.record("policy", "requestAccess", orvex_json::Object{{"n", i}});
  const auto all = log.recent(400);
  ASSERT_EQ(all.size(), 400u);
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(n_of(all[i]), 400 - static_cast<std::int64_t>(i));
  EXPECT_EQ(log.recent(1000).size(), 400u);  // the first record is gone, not merely left out
  EXPECT_TRUE(log.recent(0).empty());
}

TEST(TraceLog, AnswersWhatItHasInTheEntryForm) {
  TraceLog log;
  log.record("webview", "fullscreen", orvex_json::Object{});
  log.record("core", "test-crash", Value());
  log.record("webview", "crash", "x");
  const auto got = log.recent(1000);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(*got[0].string_at("event"), "crash");
  EXPECT_EQ(*got[1].string_at("event"), "test-crash");
  EXPECT_EQ(*got[2].string_at("event"), "fullscreen");
  EXPECT_TRUE(got[1].find("detail")->is_null());  // a null detail stays null
  EXPECT_TRUE(got[2].find("detail")->is_object());
  std::vector<std::string> keys;
  for (const auto& member : got[2].as_object()) keys.push_back(member.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"at", "boundary", "event", "detail"}));
  EXPECT_GT(got[2].find("at")->to_u64().value_or(0), 1'700'000'000'000u);
  const auto newest = log.recent(1);
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0], got[0]);
}

// Whole milliseconds of the wall clock; a clock set before the epoch stamps 0.
TEST(TraceLog, StampsWholeMillisecondsSinceTheEpoch) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    orvex_clock::WallTime now;
    std::uint64_t at;
  };
  const orvex_clock::WallTime epoch{};
  const Case cases[] = {
      {"at the epoch", epoch, 0},
      {"a fraction of a millisecond is dropped", epoch + milliseconds(1'766'966'400'123) + microseconds(999),
       1'766'966'400'123},
      {"before the epoch", epoch - milliseconds(5), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orvex_clock::ManualClock clock(c.now);
    TraceLog log(clock);
    log.record("core", "x", Value());
    EXPECT_EQ(log.recent(1).at(0).find("at")->to_u64(), c.at);
  }
}

TEST(TraceLabels, EqualTextsShareOneStoredCopy) {
  Labels labels;
  std::string first = "package.notes";
  const std::string_view stored = labels.intern(first);
  first.assign("overwritten!!");  // the caller's text may go; the stored copy stays
  const std::string again = "package.notes";
  const std::string_view second = labels.intern(again);
  EXPECT_EQ(stored, "package.notes");
  EXPECT_EQ(second.data(), stored.data());
  EXPECT_NE(second.data(), again.data());
  EXPECT_EQ(labels.size(), 1u);
}

// Threads interning the same texts all get the one stored copy of each.
TEST(TraceLabels, ThreadsShareTheStoredCopies) {
  Labels labels;
  constexpr int kThreads = 8;
  std::vector<std::vector<const char*>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&labels, &mine = seen[t]] {
      for (int i = 0; i < 100; ++i) mine.push_back(labels.intern("label-" + std::to_string(i)).data());
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(labels.size(), 100u);
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
}

// Past the cap a new text is "(other)", with one warning for the whole set; texts stored before
// are still answered with their copies.
TEST(TraceLabels, NewTextsPastTheCapAreOther) {
  auto& log = orvex_testing::captured_log();
  struct Case {
    const char* name;
    std::vector<std::string> fill;  // texts that fit
    std::string refused;            // the first text past the cap
  };
  std::vector<std::string> names;
  for (std::size_t i = 0; i < Labels::kMaxNames; ++i) names.push_back("n" + std::to_string(i));
  const Case cases[] = {
      {"too many names", names, "one more"},
      {"too many bytes", {std::string(Labels::kMaxBytes - 1, 'a')}, "bc"},
      {"one text longer than the whole budget", {}, std::string(Labels::kMaxBytes + 1, 'z')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Labels labels;
    log.take();
    std::vector<std::string_view> stored;
    for (const std::string& text : c.fill) {
      stored.push_back(labels.intern(text));
      ASSERT_EQ(stored.back(), text);
    }
    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(labels.intern(c.refused), Labels::kOther);
    EXPECT_EQ(labels.intern(c.refused + "!"), Labels::kOther);
    EXPECT_EQ(labels.size(), c.fill.size());
    if (!c.fill.empty()) EXPECT_EQ(labels.intern(c.fill.front()).data(), stored.front().data());
    const auto lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, orvex_log::Level::warn);
    EXPECT_EQ(lines[0].target, "orvex_diagnostics::trace");
    EXPECT_NE(lines[0].text.find("\"(other)\""), std::string::npos) << lines[0].text;
  }
  // Exactly the budget fits.
  Labels labels;
  const std::string whole(Labels::kMaxBytes, 'w');
  EXPECT_EQ(labels.intern(whole), whole);
}

}  // namespace
}  // namespace orvex_diagnostics::trace
