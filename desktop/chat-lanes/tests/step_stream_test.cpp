#include "desktop/chat-lanes/step_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/task.h"

namespace {

namespace step_stream = orvex_chat_lanes::lanes::step_stream;
using orvex_engine::Task;
using std::chrono::milliseconds;

TEST(StepStreamEnoughTest, LevelsOfAStepsTextInAnyLetterCase) {
  struct Case {
    std::string_view text;
    int level;
  };
  const Case cases[] = {
      {"", 0},
      {"<run>wm.windows.list()", 0},
      {"<report>{}</report>", 0},
      {"<run>return 1</run>", 1},
      {"<RUN>return 1</Run>\nThat should do it.", 1},
      {"<run>a</run></run>", 1},                      // a stray closing tag opens nothing
      {"<report>{}</report><run>a</run>", 1},         // only what follows the first run counts
      {"<run>a</run><report>{\"status\":", 2},
      {"<run>a</RUN>\n<Report>{", 2},
      {"<run>a</run><report>{}</report>", 3},         // a closed report is level 3, not 2
      {"<run>a</run><report>{}</REPORT>", 3},
      {"<run>a</run><Result id=\"r1\">{}", 3},
      {"<run>a</run>\n<rUn>b", 3},
      {"<run>a</run><run>b</run><report>", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(step_stream::enough(c.text), c.level);
  }
}

// A text kept level by level as it grows has at each length the level of that text read whole,
// however it was cut into chunks, also where a chunk ends inside a tag.
TEST(StepStreamEnoughTest, AGrowingTextHasTheLevelOfTheWholeTextAtEveryLength) {
  const std::string_view texts[] = {
      "<run>return 1</Run>\nThat should do it.",
      "<run>a</run><report>{\"status\":\"done\"}</REPORT>",
      "<RUN>a</run>\n<Result id=\"r1\">{}",
      "<run>a</run><run>b</run><report>",
      "<report>{}</report><run>a</run> <report",
      "<<</ru</run</run>< /report></repor<report><<run",
  };
  for (const std::string_view text : texts) {
    for (std::size_t chunk = 1; chunk <= 10; ++chunk) {
      SCOPED_TRACE(testing::Message() << text << " in chunks of " << chunk);
      step_stream::Level level;
      for (std::size_t end = chunk;; end += chunk) {
        const std::string_view grown = text.substr(0, std::min(end, text.size()));
        ASSERT_EQ(level.of(grown), step_stream::enough(grown)) << "at " << grown.size();
        if (end >= text.size()) break;
      }
    }
  }
}

// Whether a waiter spawned on the engine has woken.
using Flag = std::shared_ptr<std::atomic<bool>>;

Task<void> mark_when(Task<void> wait, Flag woke) {
  co_await std::move(wait);
  woke->store(true);
}

Task<void> nothing() { co_return; }

// One worker, so that the engine runs what is queued in order; the clock moves only by hand.
struct StepStreamTest : ::testing::Test {
  std::shared_ptr<orvex_clock::ManualClock> clock = std::make_shared<orvex_clock::ManualClock>();
  orvex_engine::Engine engine{1};
  std::shared_ptr<step_stream::StepStream> stream = step_stream::StepStream::make(clock, engine);

  // Lets everything queued on the engine so far run, and what that queued in turn.
  void settle() {
    for (int i = 0; i < 2; ++i) orvex_engine::block_on(engine, nothing());
  }
  Flag when_run_closed(std::uint64_t generation) { return watch(stream->run_closed(generation)); }
  Flag when_stopped(std::uint64_t generation) { return watch(stream->stopped(generation)); }
  Flag watch(Task<void> wait) {
    Flag woke = std::make_shared<std::atomic<bool>>(false);
    orvex_engine::spawn(engine, mark_when(std::move(wait), woke));  // detached
    settle();
    return woke;
  }
  void advance(milliseconds by) {
    clock->advance(by);
    settle();
  }
  void push(std::string_view chunk) {
    stream->push(chunk);
    settle();
  }
};

// One step as it streams: after each beat (the clock moved, then a chunk pushed) whether the
// run-closed and the stopped waiters have woken.
struct Beat {
  milliseconds advance{0};
  std::string_view push{};
  bool run_closed = false;
  bool stopped = false;
};

struct Scenario {
  std::string_view name;
  std::vector<Beat> beats;
};

TEST_F(StepStreamTest, AStepIsStoppedAtOnceAfterOneSecondOrAfterTenSeconds) {
  const Scenario scenarios[] = {
      {"a run block alone: stopped 1 s after it closed",
       {{.push = "<run>return wm"},
        {.push = ".windows.list()</RUN>", .run_closed = true},
        {.advance = milliseconds(999), .run_closed = true},
        {.advance = milliseconds(1), .run_closed = true, .stopped = true}}},
      {"a report begun: no stop at 1 s, at once when it closes",
       {{.push = "<run>return 1</run>", .run_closed = true},
        {.push = "<report>{\"status\":", .run_closed = true},
        {.advance = milliseconds(1000), .run_closed = true},
        {.advance = milliseconds(3000), .push = "\"done\"}</Report>", .run_closed = true, .stopped = true}}},
      {"a report that never closes: stopped 10 s after the run closed",
       {{.push = "<run>return 1</run><report>{", .run_closed = true},
        {.advance = milliseconds(1000), .push = "\"status\": \"done\"", .run_closed = true},
        {.advance = milliseconds(8999), .run_closed = true},
        {.advance = milliseconds(1), .run_closed = true, .stopped = true}}},
      {"a result of the model's own after the run: stopped at once",
       {{.push = "<run>return 1</run>", .run_closed = true},
        {.push = "\n<RESULT id=\"r1\">", .run_closed = true, .stopped = true}}},
      {"a second run in the same chunk: closed and stopped together",
       {{.push = "<Run>a</rUn><run>b", .run_closed = true, .stopped = true}}},
      {"no run block: neither notice, however long",
       {{.push = "Let me think about this. <report>{"},
        {.advance = milliseconds(10000), .push = "}</report>"},
        {.advance = milliseconds(60000)}}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    const std::uint64_t generation = stream->reset();
    const Flag run_closed = when_run_closed(generation);
    const Flag stopped = when_stopped(generation);
    std::string pushed;
    for (std::size_t i = 0; i < s.beats.size(); ++i) {
      SCOPED_TRACE(i);
      const Beat& beat = s.beats[i];
      if (beat.advance.count() > 0) advance(beat.advance);
      if (!beat.push.empty()) push(beat.push);
      pushed += beat.push;
      EXPECT_EQ(run_closed->load(), beat.run_closed);
      EXPECT_EQ(stopped->load(), beat.stopped);
    }
    EXPECT_EQ(stream->text(), pushed);
  }
}

TEST_F(StepStreamTest, AChunkPushedAfterTheStopIsStillKept) {
  const std::uint64_t generation = stream->reset();
  push("<run>a</run><result>");
  orvex_engine::block_on(engine, stream->stopped(generation));
  push(" and more");
  EXPECT_EQ(stream->text(), "<run>a</run><result> and more");
}

TEST_F(StepStreamTest, TheFirstOutputIsTimedFromTheStepsStart) {
  stream->reset();
  EXPECT_EQ(stream->first_output(), std::nullopt);
  advance(milliseconds(1250));
  push("<run>");
  advance(milliseconds(500));
  push("a</run>");
  EXPECT_EQ(stream->first_output(), 1250u);

  stream->reset();  // the next step times its own
  EXPECT_EQ(stream->text(), "");
  EXPECT_EQ(stream->first_output(), std::nullopt);
  advance(milliseconds(40));
  push("<run>");
  EXPECT_EQ(stream->first_output(), 40u);
}

TEST_F(StepStreamTest, TimersAndWaitersOfAnOlderStepNeverTouchTheNewOne) {
  const std::uint64_t first = stream->reset();
  const Flag first_stopped = when_stopped(first);
  push("<run>a</run>");  // the first step's 1 s and 10 s timers are set
  advance(milliseconds(500));

  const std::uint64_t second = stream->reset();
  EXPECT_EQ(second, first + 1);
  const Flag first_run_closed_late = when_run_closed(first);  // its flag belonged to the old step
  const Flag second_run_closed = when_run_closed(second);
  const Flag second_stopped = when_stopped(second);
  push("<run>b");  // level 0 in the new step
  advance(milliseconds(500));    // the first step's 1 s timer fires
  advance(milliseconds(10000));  // and its 10 s one
  EXPECT_FALSE(second_stopped->load());
  EXPECT_FALSE(second_run_closed->load());
  EXPECT_EQ(stream->text(), "<run>b");

  push("</run>");
  EXPECT_TRUE(second_run_closed->load());
  advance(milliseconds(1000));
  EXPECT_TRUE(second_stopped->load());
  // The new step's run closed and it stopped; nothing of that wakes the old step's waiters.
  EXPECT_FALSE(first_stopped->load());
  EXPECT_FALSE(first_run_closed_late->load());
}

}  // namespace
