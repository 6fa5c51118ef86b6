#include "desktop/native-views/input_provenance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/testing/captured_log.h"

namespace orvex_native_views {
namespace {

using namespace std::chrono_literals;
using gestures::GestureOrigin;
using injected_input::EventType;
using person_input::InputKind;

TEST(PageKinds, AreToldByTheQueryOfTheUrl) {
  struct Case {
    std::string url;
    bool consent;
    bool console;
    bool answer;
    std::optional<std::string> frame_window;
  };
  const std::vector<Case> cases = {
      {"wm://ui/card.html?mode=permission", true, false, false, std::nullopt},
      {"wm://ui/card.html?a=1&mode=permission#top", true, false, false, std::nullopt},
      {"wm://ui/card.html?a=1#mode=permission", true, false, false, std::nullopt},
      {"wm://ui/card.html?mode=permissions", false, false, false, std::nullopt},
      {"wm://ui/card.html?xmode=permission", false, false, false, std::nullopt},
      {"wm://ui/card.html#mode=permission", false, false, false, std::nullopt},
      {"wm://ui/mode=permission", false, false, false, std::nullopt},
      {"wm://ui/index.html?mode=console", false, true, false, std::nullopt},
      {"wm://ui/index.html?x=1&mode=console&y", false, true, false, std::nullopt},
      {"wm://ui/index.html?mode=desktop", false, false, true, std::nullopt},
      {"wm://ui/index.html?mode=desktop#mode=console", false, true, true, std::nullopt},
      {"frame.html?mode=window&window=7#x", false, false, true, "7"},
      {"frame.html?window=7", false, false, false, std::nullopt},
      {"frame.html?mode=window&window=", false, false, false, std::nullopt},
      {"frame.html?mode=window", false, false, false, std::nullopt},
      // The last non-empty "window" piece names the window; only the query before "#" counts.
      {"frame.html?window=1&mode=window&window=2&window=", false, false, true, "2"},
      {"frame.html?mode=window#&window=7", false, false, false, std::nullopt},
      {"frame.html?window=7#&mode=window", false, false, false, std::nullopt},
      {"frame.html?mode=window&window=a=b", false, false, true, "a=b"},
      {"frame.html?mode=window=x&window=7", false, false, false, std::nullopt},
      {"frame.html?a?mode=window&window=7", false, false, false, std::nullopt},
      {"", false, false, false, std::nullopt},
      {"?", false, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(injected_input::is_consent_page(c.url), c.consent);
    EXPECT_EQ(injected_input::is_console_page(c.url), c.console);
    EXPECT_EQ(injected_input::is_answer_page(c.url), c.answer);
    EXPECT_EQ(band_presses::frame_window(c.url), c.frame_window);
  }
}

TEST(InjectedTag, IsNeverZeroAndOnlyItselfCountsAsTheMark) {
  const std::uint64_t tag = injected_input::tag();
  EXPECT_NE(tag, 0u);
  EXPECT_EQ(injected_input::tag(), tag);
  EXPECT_TRUE(injected_input::carries_tag(tag, tag));
  EXPECT_FALSE(injected_input::carries_tag(tag + 1, tag));
  EXPECT_FALSE(injected_input::carries_tag(0, tag));
  // User data 0 is untagged even against a marker of 0.
  EXPECT_FALSE(injected_input::carries_tag(0, 0));

  // Neighbouring times and process ids give different marks, none of them 0.
  std::set<std::uint64_t> seen;
  for (std::uint64_t nanos : {0ull, 1ull, 2ull, 1'767'000'000'000'000'000ull, 1'767'000'000'000'000'001ull}) {
    for (std::uint64_t pid : {0ull, 1ull, 2ull, 4'194'304ull}) {
      const std::uint64_t made = injected_input::make_tag(nanos, pid);
      EXPECT_NE(made, 0u);
      seen.insert(made);
    }
  }
  EXPECT_EQ(seen.size(), 20u);
}

class LedgerTest : public ::testing::Test {
 protected:
  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>();
};

TEST_F(LedgerTest, GestureOriginFollowsWhoseGesturesAreRecent) {
  gestures::Ledger ledger(clock_);
  EXPECT_EQ(ledger.origin(), GestureOrigin::none);
  ledger.note(false);
  clock_->advance(1s);
  for (int i = 0; i < 5; ++i) ledger.note(true);
  EXPECT_EQ(ledger.origin(), GestureOrigin::person);
  // At exactly three seconds the person's gesture is still recent; past it, only the posted ones are.
  clock_->advance(2s);
  EXPECT_EQ(ledger.origin(), GestureOrigin::person);
  clock_->advance(1ms);
  EXPECT_EQ(ledger.origin(), GestureOrigin::injected_only);
  clock_->advance(4s);
  EXPECT_EQ(ledger.origin(), GestureOrigin::none);
}

TEST_F(LedgerTest, GesturesKeepTheNewestSixtyFour) {
  gestures::Ledger ledger(clock_);
  ledger.note(false);
  for (std::size_t i = 0; i < gestures::Ledger::kCapacity - 1; ++i) ledger.note(true);
  EXPECT_EQ(ledger.origin(), GestureOrigin::person);
  ledger.note(true);  // the person's, the oldest, goes
  EXPECT_EQ(ledger.origin(), GestureOrigin::injected_only);
}

TEST_F(LedgerTest, BandPressClaimsPreferThePersonAndTakeEachPressOnce) {
  struct Press {
    std::string window;
    bool injected;
    double x;
    double y;
  };
  struct Claim {
    std::string window;
    double x;
    double y;
    std::optional<bool> posted;
  };
  struct Case {
    std::string name;
    std::vector<Press> presses;
    std::vector<Claim> claims;
  };
  const std::vector<Case> cases = {
      {"a posted press and the person's 50 points away: the posted one is taken, the person's remains",
       {{"7", true, 10, 10}, {"7", false, 60, 10}},
       {{"7", 10, 10, false}, {"7", 10, 10, false}, {"7", 10, 10, std::nullopt}}},
      {"a posted press alone is the program's",
       {{"7", true, 10, 10}},
       {{"7", 11, 12, true}, {"7", 11, 12, std::nullopt}}},
      {"near means within 2 points on each axis",
       {{"7", false, 100, 100}, {"7", true, 20, 20}},
       {{"7", 22, 18, false}, {"7", 22, 18, false}, {"7", 22, 18, std::nullopt}}},
      {"the person's press near the point before a posted one nearer",
       {{"7", true, 10, 10}, {"7", false, 11, 11}},
       {{"7", 10, 10, false}, {"7", 10, 10, true}}},
      {"far from every press: the person's anywhere in the window first",
       {{"7", true, 300, 300}, {"7", false, 5, 5}},
       {{"7", 150, 150, false}, {"7", 150, 150, true}}},
      {"oldest first within a pass",
       {{"7", true, 1, 1}, {"7", true, 2, 2}},
       {{"7", 500, 500, true}, {"7", 2, 2, true}, {"7", 1, 1, std::nullopt}}},
      {"only presses of the same window, by exact text",
       {{"7", false, 10, 10}, {"70", true, 10, 10}},
       {{"70", 10, 10, true}, {"7 ", 10, 10, std::nullopt}, {"7", 10, 10, false}}},
      {"no press at all", {}, {{"7", 0, 0, std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    band_presses::Ledger ledger(clock_);
    for (const Press& p : c.presses) ledger.note(p.window, p.injected, p.x, p.y);
    for (const Claim& claim : c.claims) {
      EXPECT_EQ(ledger.claim(claim.window, claim.x, claim.y), claim.posted) << claim.x << "," << claim.y;
    }
  }
}

TEST_F(LedgerTest, BandPressesExpireAfterThreeSecondsAndKeepTheNewestThirtyTwo) {
  band_presses::Ledger ledger(clock_);
  ledger.note("7", false, 1, 1);
  clock_->advance(3s);
  ledger.note("8", true, 1, 1);
  EXPECT_EQ(ledger.claim("7", 1, 1), false);  // three seconds old: still recent
  ledger.note("7", false, 1, 1);
  clock_->advance(3s + 1ms);
  EXPECT_EQ(ledger.claim("7", 1, 1), std::nullopt);
  EXPECT_EQ(ledger.claim("8", 1, 1), std::nullopt);

  ledger.note("7", false, 1, 1);
  for (std::size_t i = 0; i < band_presses::Ledger::kCapacity; ++i) ledger.note("7", true, 1, 1);
  // The person's press was the oldest and went: what remains is posted only.
  EXPECT_EQ(ledger.claim("7", 1, 1), true);
}

TEST(WatchedViews, MapViewsToWindowsAndTellWhetherAnyAreWatched) {
  person_input::Watched watched;
  int a = 0;
  int b = 0;
  int c = 0;
  EXPECT_FALSE(watched.any());
  watched.watch(nullptr, "1");
  EXPECT_FALSE(watched.any());
  watched.watch(&a, "1");
  watched.watch(&b, "1");
  watched.watch(&c, "2");
  watched.watch(&c, "3");  // replaces the earlier mapping
  EXPECT_TRUE(watched.any());
  EXPECT_EQ(watched.window_of(&a), "1");
  EXPECT_EQ(watched.window_of(&c), "3");
  watched.unwatch("2");
  EXPECT_EQ(watched.window_of(&c), "3");
  watched.unwatch("1");  // every view of the window at once
  EXPECT_EQ(watched.window_of(&a), std::nullopt);
  EXPECT_EQ(watched.window_of(&b), std::nullopt);
  EXPECT_TRUE(watched.any());
  watched.unwatch("3");
  EXPECT_FALSE(watched.any());
  EXPECT_EQ(watched.window_of(&c), std::nullopt);
}

TEST(PersonInput, KindsHaveTheSeatLeasesNames) {
  EXPECT_EQ(person_input::name_of(InputKind::press), "press");
  EXPECT_EQ(person_input::name_of(InputKind::key), "key");
  EXPECT_EQ(person_input::name_of(InputKind::scroll), "scroll");
}

// The target of an event as a fixture gives it, counting what the decision asked for.
class FakeTarget final : public EventTarget {
 public:
  FakeTarget(ViewRef view, std::optional<std::string> url, std::optional<std::pair<double, double>> at = std::nullopt)
      : view_(view), url_(std::move(url)), at_(at) {}
  ViewRef view() override {
    ++asked;
    return view_;
  }
  std::optional<std::string_view> url() override {
    ++asked;
    if (!url_) return std::nullopt;
    return std::string_view(*url_);
  }
  std::optional<std::pair<double, double>> point_in_view() override {
    ++asked;
    return at_;
  }
  int asked = 0;

 private:
  ViewRef view_;
  std::optional<std::string> url_;
  std::optional<std::pair<double, double>> at_;
};

class DecisionTest : public ::testing::Test {
 protected:
  void SetUp() override { log_.take(); }

  std::vector<orvex_testing::CapturedLine> drops() {
    std::vector<orvex_testing::CapturedLine> out;
    for (auto& line : log_.take()) {
      if (line.target == injected_input::kLogTarget) out.push_back(std::move(line));
    }
    return out;
  }

  orvex_testing::CapturedLog& log_ = orvex_testing::captured_log();
  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>();
  InputProvenance provenance_{clock_};
  int view_ = 0;
};

TEST_F(DecisionTest, PostedEventsAreDroppedOnlyWhereThePersonAloneActs) {
  const std::string card = "wm://ui/card.html?mode=permission";
  const std::string console = "wm://ui/index.html?mode=console";
  const std::string frame = "wm://ui/frame.html?mode=window&window=7";
  const std::string desktop = "wm://ui/index.html?mode=desktop";
  const std::string page = "https://example.test/?q=1";
  struct Case {
    EventType type;
    bool injected;
    std::optional<std::string> url;
    bool asks_waiting;
    Verdict verdict;
  };
  const std::vector<Case> cases = {
      {EventType::left_down, true, card, false, Verdict::drop},
      {EventType::left_down, false, card, false, Verdict::pass},
      {EventType::left_up, true, card, false, Verdict::drop},
      {EventType::right_down, true, card, true, Verdict::drop},
      {EventType::scroll, true, card, false, Verdict::drop},
      {EventType::other_dragged, true, card, false, Verdict::drop},
      {EventType::key_down, true, frame, false, Verdict::pass},
      {EventType::key_down, true, frame, true, Verdict::drop},
      {EventType::key_down, false, frame, true, Verdict::pass},
      {EventType::key_down, true, console, false, Verdict::drop},
      {EventType::key_down, true, console, true, Verdict::drop},
      {EventType::key_up, true, console, false, Verdict::drop},
      {EventType::key_down, false, console, true, Verdict::pass},
      {EventType::left_down, true, desktop, false, Verdict::pass},
      {EventType::left_down, true, desktop, true, Verdict::drop},
      {EventType::left_down, true, page, true, Verdict::pass},
      {EventType::left_down, true, std::nullopt, true, Verdict::pass},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.url ? *c.url : std::string("(no view)")) + " type " + std::to_string(static_cast<int>(c.type)) +
                 (c.injected ? " posted" : " the person's") + (c.asks_waiting ? ", asks waiting" : ""));
    provenance_.set_asks_waiting(c.asks_waiting);
    FakeTarget target(c.url ? &view_ : nullptr, c.url, std::pair{1.0, 2.0});
    EXPECT_EQ(provenance_.on_event(c.type, c.injected, target), c.verdict);
    // The double-click report of a press is judged as the press is.
    FakeTarget again(c.url ? &view_ : nullptr, c.url, std::pair{1.0, 2.0});
    EXPECT_EQ(provenance_.on_event(c.type, c.injected, again, true), c.verdict);
    const auto lines = drops();
    if (c.verdict == Verdict::drop) {
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[0].level, orvex_log::Level::warn);
      EXPECT_EQ(lines[0].text, "input: dropped a Orvex-posted event (type " +
                                   std::to_string(static_cast<int>(c.type)) +
                                   ") aimed at the permission card, the console, or a page answering a waiting ask; "
                                   "only the person answers or types there");
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST_F(DecisionTest, LeftPressesAndKeysAreNotedAsGesturesAndFramePressesAsBandPresses) {
  const std::string frame = "wm://ui/frame.html?mode=window&window=7";
  FakeTarget posted(&view_, frame, std::pair{30.0, 4.0});
  EXPECT_EQ(provenance_.on_event(EventType::left_down, true, posted), Verdict::pass);
  EXPECT_EQ(provenance_.gestures().origin(), GestureOrigin::injected_only);
  EXPECT_EQ(provenance_.band_presses().claim("7", 30, 4), true);

  // Echoes, releases, drags and other buttons are no gestures and no presses.
  for (EventType type : {EventType::left_up, EventType::left_dragged, EventType::right_down, EventType::other_down,
                         EventType::key_up, EventType::scroll}) {
    FakeTarget target(&view_, frame, std::pair{30.0, 4.0});
    provenance_.on_event(type, false, target);
  }
  FakeTarget echo(&view_, frame, std::pair{30.0, 4.0});
  provenance_.on_event(EventType::left_down, false, echo, true);
  EXPECT_EQ(provenance_.gestures().origin(), GestureOrigin::injected_only);
  EXPECT_EQ(provenance_.band_presses().claim("7", 30, 4), std::nullopt);

  FakeTarget key(&view_, frame);
  provenance_.on_event(EventType::key_down, false, key);
  EXPECT_EQ(provenance_.gestures().origin(), GestureOrigin::person);
  EXPECT_EQ(provenance_.band_presses().claim("7", 30, 4), std::nullopt);

  // A press on a page that is no frame page, or on no view, is a gesture but no band press.
  clock_->advance(4s);
  FakeTarget other(&view_, "wm://ui/index.html?mode=desktop", std::pair{1.0, 1.0});
  provenance_.on_event(EventType::left_down, false, other);
  FakeTarget nothing(nullptr, std::nullopt);
  provenance_.on_event(EventType::left_down, true, nothing);
  EXPECT_EQ(provenance_.gestures().origin(), GestureOrigin::person);
  EXPECT_EQ(provenance_.band_presses().claim("7", 1, 1), std::nullopt);
}

TEST_F(DecisionTest, ThePersonsTouchesOfWatchedViewsReachTheSink) {
  std::vector<std::pair<std::string, InputKind>> touched;
  ASSERT_TRUE(provenance_.set_sink([&](std::string_view window, InputKind kind) {
    touched.emplace_back(std::string(window), kind);
  }));
  EXPECT_FALSE(provenance_.set_sink([](std::string_view, InputKind) { FAIL() << "a second sink was taken"; }));

  // Nothing watched: the target is not even looked for.
  FakeTarget unwatched(&view_, "https://example.test/");
  provenance_.on_event(EventType::right_down, false, unwatched);
  EXPECT_EQ(unwatched.asked, 0);

  int other = 0;
  provenance_.watched().watch(&view_, "w-3");
  struct Case {
    EventType type;
    bool injected;
    ViewRef view;
    std::optional<InputKind> kind;
  };
  const std::vector<Case> cases = {
      {EventType::left_down, false, &view_, InputKind::press},
      {EventType::right_down, false, &view_, InputKind::press},
      {EventType::other_down, false, &view_, InputKind::press},
      {EventType::key_down, false, &view_, InputKind::key},
      {EventType::scroll, false, &view_, InputKind::scroll},
      {EventType::left_up, false, &view_, std::nullopt},
      {EventType::key_up, false, &view_, std::nullopt},
      {EventType::left_dragged, false, &view_, std::nullopt},
      {EventType::left_down, true, &view_, std::nullopt},
      {EventType::key_down, true, &view_, std::nullopt},
      {EventType::left_down, false, &other, std::nullopt},
      {EventType::left_down, false, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.type)) + (c.injected ? " posted" : " the person's"));
    touched.clear();
    FakeTarget target(c.view, "https://example.test/");
    EXPECT_EQ(provenance_.on_event(c.type, c.injected, target), Verdict::pass);
    if (c.kind) {
      ASSERT_EQ(touched.size(), 1u);
      EXPECT_EQ(touched[0].first, "w-3");
      EXPECT_EQ(touched[0].second, *c.kind);
    } else {
      EXPECT_TRUE(touched.empty());
    }
  }
}

TEST_F(DecisionTest, ThePersonsPressesAndKeysAreNotedForTheWindowOfTheirView) {
  int loose = 0;
  // Before the toolkit layer tells windows of views, nothing is noted and the target is not asked.
  FakeTarget early(&view_, "https://example.test/");
  provenance_.on_event(EventType::key_down, false, early);
  EXPECT_EQ(early.asked, 0);
  provenance_.set_window_resolver([this](ViewRef view) -> std::optional<std::string> {
    if (view == &view_) return "w-3";
    return std::nullopt;
  });
  struct Case {
    std::string name;
    EventType type;
    bool injected;
    bool echo;
    ViewRef view;
    std::optional<std::string> url;
    std::optional<std::string> noted;
  };
  const std::vector<Case> cases = {
      {"left press", EventType::left_down, false, false, &view_, "https://example.test/", "w-3"},
      {"right press", EventType::right_down, false, false, &view_, "https://example.test/", "w-3"},
      {"other press", EventType::other_down, false, false, &view_, std::nullopt, "w-3"},
      {"key", EventType::key_down, false, false, &view_, "https://example.test/", "w-3"},
      {"frame page press", EventType::left_down, false, false, &loose, "wm://ui/frame.html?mode=window&window=7", "7"},
      {"posted press", EventType::left_down, true, false, &view_, "https://example.test/", std::nullopt},
      {"posted key", EventType::key_down, true, false, &view_, "https://example.test/", std::nullopt},
      {"double-click report", EventType::left_down, false, true, &view_, "https://example.test/", std::nullopt},
      {"release", EventType::left_up, false, false, &view_, "https://example.test/", std::nullopt},
      {"key release", EventType::key_up, false, false, &view_, "https://example.test/", std::nullopt},
      {"scroll", EventType::scroll, false, false, &view_, "https://example.test/", std::nullopt},
      {"drag", EventType::left_dragged, false, false, &view_, "https://example.test/", std::nullopt},
      {"press on a view of no window", EventType::left_down, false, false, &loose, "https://example.test/",
       std::nullopt},
      {"press on no view", EventType::left_down, false, false, nullptr, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_->advance(1min);
    FakeTarget target(c.view, c.url);
    provenance_.on_event(c.type, c.injected, target, c.echo);
    for (const std::string window : {"w-3", "7"}) {
      EXPECT_EQ(provenance_.acted().within(window, 5s), c.noted == window) << window;
    }
  }

  // A press counts for as long as asked, on the injected clock.
  clock_->advance(1min);
  FakeTarget press(&view_, "https://example.test/");
  provenance_.on_event(EventType::left_down, false, press);
  clock_->advance(5s);
  EXPECT_TRUE(provenance_.acted().within("w-3", 5s));
  clock_->advance(1ms);
  EXPECT_FALSE(provenance_.acted().within("w-3", 5s));
  EXPECT_TRUE(provenance_.acted().within("w-3", 6s));
}

TEST(PersonActs, KeepTheNewestSixtyFourWindows) {
  auto clock = std::make_shared<orvex_clock::ManualClock>();
  person_input::Acted acted(clock);
  for (std::size_t i = 0; i <= person_input::Acted::kCapacity; ++i) {
    acted.note("w" + std::to_string(i));
    clock->advance(1ms);
  }
  EXPECT_FALSE(acted.within("w0", 1min));
  EXPECT_TRUE(acted.within("w1", 1min));
  EXPECT_TRUE(acted.within("w64", 1min));
  // Acting again keeps a window: the one acted in longest ago goes next.
  acted.note("w1");
  acted.note("w65");
  EXPECT_TRUE(acted.within("w1", 1min));
  EXPECT_FALSE(acted.within("w2", 1min));
}

TEST_F(DecisionTest, WithoutASinkThePersonsTouchStillPasses) {
  provenance_.watched().watch(&view_, "w-3");
  FakeTarget target(&view_, "https://example.test/");
  EXPECT_EQ(provenance_.on_event(EventType::left_down, false, target), Verdict::pass);
}

}  // namespace
}  // namespace orvex_native_views
