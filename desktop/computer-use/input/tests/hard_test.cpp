// Real input's sequences over a recording poster on a manual clock: what each posts, in which order
// and after which pauses, and where it refuses.
#include "desktop/computer-use/input/hard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "desktop/computer-use/input/tests/clocked_run.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/quote.h"
#include "desktop/computer-use/testing/recording_poster.h"

namespace orvex_computer_use::input::hard {
namespace {

using namespace std::chrono_literals;
using input::platform::ApiError;
using input::platform::LocalAction;
using orvex_testing::button_pairs;
using orvex_testing::joined;
using orvex_testing::PostedEvent;
using orvex_testing::RecordingPoster;
namespace keysym = input::platform::keysym;

// The stamps of the events, in milliseconds since the poster was made.
std::vector<long> stamps(const std::vector<PostedEvent>& events) {
  std::vector<long> out;
  for (const PostedEvent& e : events)
    out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(e.at).count());
  return out;
}

class HardInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Far from the start of the clock, so that a press another test remembered is long past.
    clock_->advance(24h);
    // The last press of the process (another test's, on another clock) is long past.
    pressed(real_);
    clock_->advance(1s);
    poster_ = std::make_shared<RecordingPoster>(clock_.get());
    real_.set_poster(poster_);
    real_.set_local_pointer(poster_);
  }

  template <class T>
  T run(orvex_engine::Task<T> task) {
    return testing_support::run_clocked(engine_, *clock_, std::move(task));
  }

  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>();
  orvex_engine::Engine engine_{2};
  RealInput real_{clock_};
  std::shared_ptr<RecordingPoster> poster_;
  const ScreenPoint at_{10, 20};
};

TEST_F(HardInputTest, AClickIsCountPairsClampedToThreeAndIsRememberedAsAPress) {
  struct Case {
    int count;
    int pairs;
  };
  for (const Case c : {Case{5, 3}, Case{0, 1}, Case{-2, 1}, Case{2, 2}, Case{3, 3}}) {
    poster_ = std::make_shared<RecordingPoster>(clock_.get());
    real_.set_poster(poster_);
    clock_->advance(1s);
    ASSERT_TRUE(click(real_, "left", c.count, {}, at_).has_value()) << c.count;
    EXPECT_EQ(poster_->events(), joined({{PostedEvent::move(10, 20), PostedEvent::move(10, 20)}, button_pairs(1, c.pairs)}))
        << c.count;
    EXPECT_EQ(last_press(), clock_->steady_now());
  }
  for (const auto& [name, button] : {std::pair{"middle", 2u}, std::pair{"right", 3u}}) {
    poster_ = std::make_shared<RecordingPoster>(clock_.get());
    real_.set_poster(poster_);
    ASSERT_TRUE(click(real_, name, 1, {}, at_).has_value());
    EXPECT_EQ(poster_->events(), joined({{PostedEvent::move(10, 20), PostedEvent::move(10, 20)}, button_pairs(button, 1)}));
  }
}

TEST_F(HardInputTest, APressWithCommandHoldsControlAroundAllItsPairs) {
  const std::vector<std::string> cmd{"cmd"};
  ASSERT_TRUE(input::platform::press(*poster_, "left", 2, cmd, at_).has_value());
  EXPECT_EQ(poster_->events(), joined({{PostedEvent::key(keysym::control_l, true), PostedEvent::move(10, 20)},
                                       button_pairs(1, 2),
                                       {PostedEvent::key(keysym::control_l, false)}}));
}

// A press takes one to three clicks; any other count is refused before anything is posted, however
// large.
TEST_F(HardInputTest, APressTakesOneToThreeClicks) {
  const ApiError refused("invalid_args", std::string(input::platform::kClickCountMessage));
  struct Case {
    int count;
    bool taken;
  };
  const Case cases[] = {{1, true},  {3, true},  {0, false}, {-1, false},
                        {4, false}, {1000000, false}, {std::numeric_limits<int>::max(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    poster_ = std::make_shared<RecordingPoster>(clock_.get());
    const auto pressed = input::platform::press(*poster_, "left", c.count, {}, at_);
    if (c.taken) {
      EXPECT_TRUE(pressed.has_value());
      EXPECT_EQ(poster_->events(), joined({{PostedEvent::move(10, 20)}, button_pairs(1, c.count)}));
    } else {
      EXPECT_EQ(pressed.error(), refused);
      EXPECT_TRUE(poster_->events().empty());
    }
  }
}

TEST_F(HardInputTest, ButtonNamesAreComparedExactlyAndAnUnknownOnePostsNothing) {
  for (const std::string name : {"Left", "left ", "back", ""}) {
    const ApiError expected("invalid_args", "unknown button " + orvex_json::quoted(name));
    EXPECT_EQ(click(real_, name, 1, {}, at_).error(), expected);
    EXPECT_EQ(input::platform::press(*poster_, name, 1, {}, at_).error(), expected);
    EXPECT_EQ(input::platform::pointer_pid(*poster_, "click", name, 1, at_).error(), expected);
    EXPECT_EQ(run(drag(real_, {at_}, name, 1)).error(), expected);
  }
  EXPECT_TRUE(poster_->events().empty());
}

TEST_F(HardInputTest, WithoutThePermissionNothingIsPostedButTheLocalPointerAndTheCursorWork) {
  poster_->set_injectable(std::unexpected(input::platform::not_permitted()));
  poster_->set_cursor(ScreenPoint{3, 4});
  const std::vector<std::string> none;
  EXPECT_EQ(click(real_, "left", 1, none, at_).error(), input::platform::not_permitted());
  EXPECT_EQ(left_button(real_, true, at_).error(), input::platform::not_permitted());
  EXPECT_EQ(run(key(real_, "a", none)).error(), input::platform::not_permitted());
  EXPECT_EQ(run(type_text(real_, "a", 0ms)).error(), input::platform::not_permitted());
  EXPECT_EQ(run(drag(real_, {at_}, "left", 1)).error(), input::platform::not_permitted());
  EXPECT_EQ(run(wheel(real_, at_, 10, 0)).error(), input::platform::not_permitted());
  EXPECT_TRUE(poster_->events().empty());
  EXPECT_EQ(cursor(real_), (ScreenPoint{3, 4}));

  // Page input's injector: a move and two pairs, for this program only.
  ASSERT_TRUE(input::platform::pointer_pid(*poster_, "click", "left", 2, at_).has_value());
  ASSERT_TRUE(input::platform::pointer_pid(*poster_, "scroll", "right", 7, at_).has_value());
  ASSERT_TRUE(input::platform::pointer_pid(*poster_, "click", "middle", 9, at_).has_value());
  EXPECT_EQ(poster_->events(), (std::vector<PostedEvent>{PostedEvent::local(LocalAction::click, 1, 2, 10, 20),
                                                         PostedEvent::local(LocalAction::move, 3, 3, 10, 20),
                                                         PostedEvent::local(LocalAction::click, 2, 3, 10, 20)}));
}

TEST_F(HardInputTest, TheWheelTurnsWholeNotchesInChunksCarryingTheRemainder) {
  struct Case {
    double dy;
    double dx;
    std::vector<WheelChunk> chunks;
    std::vector<std::vector<PostedEvent>> turns;  // the buttons of each chunk
  };
  // One notch is 64 px (`kWheelNotchCssPx`).
  const std::vector<Case> cases{
      // 100 px are two chunks of 50 and 1.5625 notches: rounded to 2, one in each chunk.
      {100, 0, {{50, 0}, {50, 0}}, {button_pairs(5, 1), button_pairs(5, 1)}},
      // 61 px: two chunks of 30.5, 0.95 notches: 1, in the first chunk, none left for the second.
      {61, 0, {{30.5, 0}, {30.5, 0}}, {button_pairs(5, 1), {}}},
      // Nothing to scroll: one chunk that turns nothing.
      {0, 0, {{0, 0}}, {{}}},
      // Up and to the left; half a notch (32 px) rounds away from zero.
      {-32, -96, {{-16, -48}, {-16, -48}}, {joined({button_pairs(4, 1), button_pairs(6, 1)}), button_pairs(6, 1)}},
      {0, 19, {{0, 19}}, {{}}},
      // Two notches over three chunks: what a chunk leaves over is carried to the next.
      {-130,
       130,
       {{-130.0 / 3, 130.0 / 3}, {-130.0 / 3, 130.0 / 3}, {-130.0 / 3, 130.0 / 3}},
       {joined({button_pairs(4, 1), button_pairs(7, 1)}), {}, joined({button_pairs(4, 1), button_pairs(7, 1)})}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wheel_chunks(c.dy, c.dx), c.chunks) << c.dy << "," << c.dx;
    poster_ = std::make_shared<RecordingPoster>(clock_.get());
    real_.set_poster(poster_);
    ASSERT_TRUE(run(wheel(real_, at_, c.dy, c.dx)).has_value());
    const std::vector<PostedEvent> events = poster_->events();
    std::vector<PostedEvent> expected{PostedEvent::move(10, 20)};
    std::vector<long> expected_at{0};
    for (std::size_t i = 0; i < c.turns.size(); ++i) {
      for (const PostedEvent& e : c.turns[i]) {
        expected.push_back(e);
        expected_at.push_back(60 + 10 * static_cast<long>(i));  // 60 ms after the move, 10 ms apart
      }
    }
    EXPECT_EQ(events, expected) << c.dy << "," << c.dx;
    EXPECT_EQ(stamps(events), expected_at) << c.dy << "," << c.dx;
  }
  // Deltas that are no number of pixels, or too far to count in chunks, are refused unposted.
  poster_ = std::make_shared<RecordingPoster>(clock_.get());
  real_.set_poster(poster_);
  for (const auto& [dy, dx] : {std::pair{std::nan(""), 0.0}, std::pair{0.0, HUGE_VAL}, std::pair{-1e300, 0.0},
                               std::pair{0.0, kMaxWheelDelta + 1}}) {
    EXPECT_TRUE(wheel_chunks(dy, dx).empty()) << dy << "," << dx;
    EXPECT_EQ(run(wheel(real_, at_, dy, dx)).error().code, "invalid_args") << dy << "," << dx;
  }
  EXPECT_TRUE(poster_->events().empty());
  EXPECT_EQ(wheel_chunks(kMaxWheelDelta, 0).size(), 16667u);
}

TEST_F(HardInputTest, ADragPressesMovesInStepsAndReleasesWithItsPauses) {
  ASSERT_TRUE(run(drag(real_, {{10, 10}, {30, 10}, {30, 50}}, "right", 2)).has_value());
  const std::vector<PostedEvent> events = poster_->events();
  EXPECT_EQ(events, (std::vector<PostedEvent>{
                        PostedEvent::move(10, 10), PostedEvent::move(10, 10), PostedEvent::button(3, true),
                        PostedEvent::move(20, 10), PostedEvent::move(30, 10), PostedEvent::move(30, 30),
                        PostedEvent::move(30, 50), PostedEvent::move(30, 50), PostedEvent::button(3, false)}));
  EXPECT_EQ(stamps(events), (std::vector<long>{0, 0, 0, 40, 48, 56, 64, 112, 112}));
  EXPECT_EQ(last_press(), clock_->steady_now());

  // One point: a press and a release there, 80 ms apart.
  poster_ = std::make_shared<RecordingPoster>(clock_.get());
  real_.set_poster(poster_);
  ASSERT_TRUE(run(drag(real_, {{5, 6}}, "left", 0)).has_value());
  EXPECT_EQ(poster_->events(),
            (std::vector<PostedEvent>{PostedEvent::move(5, 6), PostedEvent::move(5, 6), PostedEvent::button(1, true),
                                      PostedEvent::move(5, 6), PostedEvent::button(1, false)}));
  EXPECT_EQ(stamps(poster_->events()), (std::vector<long>{0, 0, 0, 80, 80}));

  EXPECT_EQ(run(drag(real_, {}, "left", 1)).error(), ApiError("invalid_args", "a drag needs points"));
  EXPECT_EQ(poster_->events().size(), 5u);
}

TEST_F(HardInputTest, AKeySoonAfterAPressWaitsOutTheSettleTime) {
  ASSERT_TRUE(click(real_, "left", 1, {}, at_).has_value());
  clock_->advance(30ms);
  const std::vector<std::string> none;
  ASSERT_TRUE(run(key(real_, "a", none)).has_value());
  const std::vector<PostedEvent> events = poster_->events();
  ASSERT_EQ(events.size(), 6u);
  // The click at 0, the key 30 + 90 ms later.
  EXPECT_EQ(stamps(events), (std::vector<long>{0, 0, 0, 0, 120, 120}));
  EXPECT_EQ(events[4], PostedEvent::key(0x61, true));

  EXPECT_EQ(remaining(std::nullopt, clock_->steady_now()), 0ns);
  const orvex_clock::SteadyTime now = clock_->steady_now();
  EXPECT_EQ(remaining(now - 30ms, now), 90ms);
  EXPECT_EQ(remaining(now - 120ms, now), 0ns);
  EXPECT_EQ(remaining(now - 1s, now), 0ns);
  EXPECT_EQ(remaining(now + 50ms, now), 120ms);
}

TEST_F(HardInputTest, KeysWaitForTheWorkbenchToComeForwardOrFailAfter400Ms) {
  poster_->set_frontmost(false);
  const std::vector<std::string> none;
  const orvex_clock::SteadyTime start = clock_->steady_now();
  EXPECT_EQ(run(key(real_, "a", none)).error(), ApiError("not_frontmost", std::string(kNotFrontmostMessage)));
  EXPECT_EQ(clock_->steady_now() - start, 400ms);
  EXPECT_EQ(poster_->activations(), 1);
  EXPECT_TRUE(poster_->events().empty());

  // Front-most once asked: the first look 40 ms later finds it.
  poster_->frontmost_after_activate(2);
  ASSERT_TRUE(run(key(real_, "return", none)).has_value());
  EXPECT_EQ(poster_->activations(), 2);
  EXPECT_EQ(stamps(poster_->events()), (std::vector<long>{440, 440}));
  // In front already: not asked again.
  ASSERT_TRUE(run(bring_forward(real_)).has_value());
  EXPECT_EQ(poster_->activations(), 2);
}

// The text waits on the input's clock where the poster asks for a pause before a character; at
// its end, and after a failure, the server takes what was sent and the clients get 150 ms to
// read it before the key map is given back.
TEST_F(HardInputTest, TypingGivesTheKeyMapBackAfterTheTextAndAfterAFailure) {
  poster_->pause_before_char(U'x', 250ms);
  ASSERT_TRUE(run(type_text(real_, "é😀x", 5ms)).has_value());
  std::vector<PostedEvent> events = poster_->events();
  EXPECT_EQ(events, (std::vector<PostedEvent>{PostedEvent::character(U'é'), PostedEvent::character(U'\U0001F600'),
                                              PostedEvent::character(U'x'), PostedEvent::sync(),
                                              PostedEvent::end_text()}));
  EXPECT_EQ(stamps(events), (std::vector<long>{0, 5, 260, 265, 415}));

  poster_ = std::make_shared<RecordingPoster>(clock_.get());
  real_.set_poster(poster_);
  poster_->fail_post(2, ApiError("input_event_failed", "no key"));
  EXPECT_EQ(run(type_text(real_, "abc", 0ms)).error(), ApiError("input_event_failed", "no key"));
  EXPECT_EQ(poster_->events(),
            (std::vector<PostedEvent>{PostedEvent::character(U'a'), PostedEvent::sync(), PostedEvent::end_text()}));
}

TEST_F(HardInputTest, TheLeftButtonHalvesAndTheWaits) {
  ASSERT_TRUE(left_button(real_, true, at_).has_value());
  EXPECT_EQ(last_press(), clock_->steady_now());
  clock_->advance(1s);
  ASSERT_TRUE(left_button(real_, false, {11, 21}).has_value());
  EXPECT_LT(*last_press(), clock_->steady_now());  // a release is no press
  EXPECT_EQ(poster_->events(), (std::vector<PostedEvent>{PostedEvent::move(10, 20), PostedEvent::button(1, true),
                                                         PostedEvent::move(11, 21), PostedEvent::button(1, false)}));
  const orvex_clock::SteadyTime start = clock_->steady_now();
  run(delivered(real_));
  EXPECT_EQ(clock_->steady_now() - start, 150ms);
}

}  // namespace
}  // namespace orvex_computer_use::input::hard
