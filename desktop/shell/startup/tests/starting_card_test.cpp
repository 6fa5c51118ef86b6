// The start card's logic without a display: a fake card records what the toolkit was asked, the
// main thread's queue is the test's own, and the watcher sleeps on a clock the test moves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/shell/startup/starting_card.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/watched_clock.h"

namespace orvex_desktop::starting_card {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kVersion = "2.4.0";

// What the toolkit's card was asked, on the main thread.
class FakeCard final : public native::Card {
 public:
  bool show(std::string_view title) override {
    titles.emplace_back(title);
    return answer_show;
  }
  bool close() override {
    ++closes;
    return true;
  }
  void set_detail(std::string_view text) override { details.emplace_back(text); }

  bool answer_show = true;
  std::vector<std::string> titles;
  std::vector<std::string> details;
  int closes = 0;
};

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ino_t inode_of(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

class StartingCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orvex_testing::captured_log().take();
    native::CARD.reset();
    options_.version = std::string(kVersion);
    options_.record = dir_.path() / "profile" / "last-launched-version.txt";
    options_.post = [this](std::function<void()> job) { return queue_.post(std::move(job)); };
    options_.clock = clock_;
    options_.since_start = [clock = clock_] {
      return static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(clock->steady_now() - orvex_clock::SteadyTime{})
              .count());
    };
    options_.stages = [this] {
      std::lock_guard lock(mu_);
      return stages_;
    };
    options_.mark = [this](std::string_view stage) { marks_.emplace_back(stage); };
    options_.load = [this] {
      std::lock_guard lock(mu_);
      return load_;
    };
    options_.cores = [] { return 8u; };
    // The watcher's body is kept for the test to run on a thread of its own, or not at all.
    options_.start_thread = [this](std::string_view name, std::function<void()> body) {
      started_.emplace_back(name);
      watcher_body_ = std::move(body);
    };
    options_.closed = &closed_;
  }

  void TearDown() override {
    if (watcher_.joinable()) {
      closed_ = true;
      // The watcher ends at its next wake-up; one that never does would outlive what it uses.
      const bool ended = orvex_testing::eventually([&] {
        clock_->advance(1s);
        return watcher_done_.load();
      });
      if (!ended) {
        ADD_FAILURE() << "the watcher did not end";
        std::abort();
      }
      watcher_.join();
    }
    native::CARD.reset();
  }

  // The lines of the card's own target written since the last call.
  std::vector<orvex_testing::CapturedLine> lines() {
    std::vector<orvex_testing::CapturedLine> own;
    for (auto& line : orvex_testing::captured_log().take()) {
      if (line.target == kLogTarget) own.push_back(std::move(line));
    }
    return own;
  }
  std::vector<std::string> texts_starting(std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& line : lines()) {
      if (line.text.starts_with(prefix)) out.push_back(line.text);
    }
    return out;
  }

  void set_stages(std::vector<std::string> stages) {
    std::lock_guard lock(mu_);
    stages_ = std::move(stages);
  }
  void set_load(std::optional<double> load) {
    std::lock_guard lock(mu_);
    load_ = load;
  }

  // Shows the card and runs its watcher on a thread of the test's.
  void show_and_watch() {
    show(card_, options_);
    ASSERT_EQ(started_, std::vector<std::string>{std::string(kWatcherThread)});
    watcher_ = std::thread([this] {
      watcher_body_();
      watcher_done_ = true;
    });
  }

  // Moves the clock to the watcher's next wake-up (`second` since the start) once it sleeps
  // towards it, and waits until it sleeps again (or has ended, when `last`); then runs the jobs it
  // posted, as the main thread would.
  void wake_at(int second, bool last = false) {
    ASSERT_TRUE(clock_->wait_for_alarm(std::chrono::seconds(second))) << "no wake-up at " << second << " s";
    clock_->advance(1s);
    if (last) {
      ASSERT_TRUE(orvex_testing::eventually([&] { return watcher_done_.load(); })) << "the watcher went on";
      watcher_.join();
    } else {
      ASSERT_TRUE(clock_->wait_for_alarm(std::chrono::seconds(second + 1))) << "no wake-up after " << second << " s";
    }
    queue_.run_pending();
  }

  orvex_testing::TempDir dir_;
  orvex_engine::MainQueue queue_;
  std::shared_ptr<orvex_testing::WatchedClock> clock_ = std::make_shared<orvex_testing::WatchedClock>();
  std::atomic<bool> closed_{false};
  std::shared_ptr<FakeCard> card_ = std::make_shared<FakeCard>();
  Options options_;
  std::vector<std::string> marks_;
  std::vector<std::string> started_;
  std::function<void()> watcher_body_;
  std::thread watcher_;
  std::atomic<bool> watcher_done_{false};
  std::mutex mu_;
  std::vector<std::string> stages_;
  std::optional<double> load_ = 0.5;
};

TEST_F(StartingCardTest, VersionRecordDecidesTheTitleAndIsWrittenOnlyWhenItDiffers) {
  struct Case {
    const char* name;
    std::optional<std::string> record;  // none: no record yet
    std::string title;
    bool rewritten;
  };
  const std::string plain = "Starting Orvex\u2026";
  const Case cases[] = {
      {"first launch", std::nullopt, plain, true},
      {"this version with a line break", "2.4.0\n", plain, false},
      {"this version among spaces", "  2.4.0 \n\n", plain, false},
      {"another version", "2.3.9\n", plain + " updated to 2.4.0", true},
      {"only white space", " \n\t", plain, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(options_.record.parent_path());
    ino_t before = 0;
    if (c.record) {
      fs::create_directories(options_.record.parent_path());
      std::ofstream(options_.record, std::ios::binary) << *c.record;
      before = inode_of(options_.record);
    }
    card_ = std::make_shared<FakeCard>();
    started_.clear();
    lines();

    show(card_, options_);

    EXPECT_EQ(card_->titles, std::vector<std::string>{c.title});
    EXPECT_EQ(native::CARD, card_);
    EXPECT_EQ(texts_starting("starting: "), std::vector<std::string>{"starting: card made: " + c.title});
    EXPECT_EQ(started_, std::vector<std::string>{std::string(kWatcherThread)});
    if (c.rewritten) {
      EXPECT_EQ(read_text(options_.record), "2.4.0\n");
    } else {
      EXPECT_EQ(read_text(options_.record), *c.record);
      EXPECT_EQ(inode_of(options_.record), before) << "the record was replaced";
    }
  }
}

TEST_F(StartingCardTest, TheRecordLiesBesideTheSettingsFile) {
  orvex_testing::SavedEnv env{"VAVOVEZ_ER_SETTINGS"};
  const fs::path settings = dir_.path() / "elsewhere" / "my-settings.json";
  ::setenv("VAVOVEZ_ER_SETTINGS", settings.c_str(), 1);
  EXPECT_EQ(process_options().record, dir_.path() / "elsewhere" / "last-launched-version.txt");
}

TEST_F(StartingCardTest, AnUnwritableRecordIsAWarningAndTheCardStillShows) {
  // A file where the record's folder should be: neither the folder nor the record can be made.
  std::ofstream(dir_.path() / "blocker") << "x";
  options_.record = dir_.path() / "blocker" / "last-launched-version.txt";

  show(card_, options_);

  const auto warned = texts_starting("starting: could not record this launch's version at ");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_TRUE(warned[0].starts_with("starting: could not record this launch's version at " +
                                    options_.record.string() + ": "))
      << warned[0];
  EXPECT_EQ(card_->titles, std::vector<std::string>{"Starting Orvex\u2026"});
  EXPECT_EQ(native::CARD, card_);
  EXPECT_EQ(started_.size(), 1u);
}

TEST_F(StartingCardTest, ACardThatDoesNotShowHasNoWatcherAndNothingToClose) {
  for (const bool null_card : {false, true}) {
    SCOPED_TRACE(null_card ? "no card" : "refused");
    auto card = std::make_shared<FakeCard>();
    card->answer_show = false;
    closed_ = false;
    lines();

    show(null_card ? nullptr : card, options_);

    EXPECT_EQ(texts_starting("starting: "), std::vector<std::string>{"starting: the starting card could not be shown"});
    EXPECT_TRUE(started_.empty());
    EXPECT_EQ(native::CARD, nullptr);
    request_close(true, options_);
    queue_.run_pending();
    EXPECT_EQ(card->closes, 0);
    EXPECT_TRUE(marks_.empty());
  }
}

TEST_F(StartingCardTest, AWatcherThatCannotStartIsAWarningAndTheCardStays) {
  options_.start_thread = [](std::string_view, std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  show(card_, options_);
  const auto warned = texts_starting("starting: the card's watcher did not start: ");
  EXPECT_EQ(warned.size(), 1u);
  EXPECT_EQ(native::CARD, card_);
  EXPECT_EQ(card_->closes, 0);
}

TEST_F(StartingCardTest, DetailNamesTheStageTheSecondsAndABusyMachine) {
  struct Case {
    std::uint64_t ms;
    bool load_known;
    unsigned cores;
    double load;
    std::string detail;
  };
  const std::string waiting = "Making the window\u2026 ";
  const Case cases[] = {
      {2999, true, 8, 0.5, ""},
      {3000, true, 8, 0.5, waiting + "3 s so far."},
      {3999, true, 8, 0.5, waiting + "3 s so far."},
      {5000, true, 8, 9.6, waiting + "5 s so far. This computer is busy (load 10 on 8 cores)."},
      {5000, true, 8, 8.0, waiting + "5 s so far."},
      // Halves round away from zero.
      {5000, true, 8, 8.5, waiting + "5 s so far. This computer is busy (load 9 on 8 cores)."},
      {5000, false, 8, 20.0, waiting + "5 s so far."},
      // One core, or none said: a load of 1.5 is more than the one core counted.
      {5000, true, 1, 1.5, waiting + "5 s so far. This computer is busy (load 2 on 1 cores)."},
      {5000, true, 0, 1.5, waiting + "5 s so far. This computer is busy (load 2 on 1 cores)."},
      {5000, true, 1, 1.0, waiting + "5 s so far."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail(c.ms, "Making the window", c.load_known, c.cores, c.load), c.detail)
        << c.ms << " ms, load " << c.load << (c.load_known ? "" : " (unknown)") << ", " << c.cores << " cores";
  }

  struct Stage {
    std::vector<std::string> marked;
    std::string_view text;
  };
  const Stage stages[] = {
      {{}, "Making the window"},
      {{"core", "frontendReady"}, "Making the window"},
      {{"core", "desktopWebview"}, "Loading the desktop"},
      {{"frontendReady", "desktopWebview"}, "Drawing the desktop"},
  };
  for (const Stage& s : stages) EXPECT_EQ(stage_text(s.marked), s.text) << ::testing::PrintToString(s.marked);
}

TEST_F(StartingCardTest, CoresAndLoadComeFromTheSystem) {
  EXPECT_GE(cores(), 1u);
  EXPECT_LE(cores(), std::thread::hardware_concurrency() > 0 ? std::thread::hardware_concurrency() : 1u);
  // Linux always gives the load averages.
  EXPECT_TRUE(one_minute_load().has_value());
}

// Each second the detail reaches the card through the main thread; the log names each stage once.
TEST_F(StartingCardTest, TheWatcherUpdatesEachSecondAndLogsEachStageOnce) {
  show_and_watch();
  lines();
  wake_at(1);
  EXPECT_EQ(marks_, std::vector<std::string>{"startingCard"});
  wake_at(2);
  EXPECT_TRUE(card_->details.empty()) << "a detail before the third second";
  for (int s = 3; s <= 5; ++s) wake_at(s);
  set_stages({"core", "desktopWebview"});
  wake_at(6);
  set_load(std::nullopt);
  wake_at(7);
  set_stages({"core", "desktopWebview", "frontendReady"});
  wake_at(8);
  wake_at(9);

  const std::string e = "\u2026 ";
  EXPECT_EQ(card_->details,
            (std::vector<std::string>{"Making the window" + e + "3 s so far.", "Making the window" + e + "4 s so far.",
                                      "Making the window" + e + "5 s so far.", "Loading the desktop" + e + "6 s so far.",
                                      "Loading the desktop" + e + "7 s so far.",
                                      "Drawing the desktop" + e + "8 s so far.",
                                      "Drawing the desktop" + e + "9 s so far."}));
  EXPECT_EQ(texts_starting("starting: still waiting at "),
            (std::vector<std::string>{"starting: still waiting at 3000ms: Making the window (load 0.5)",
                                      "starting: still waiting at 6000ms: Loading the desktop (load 0.5)",
                                      "starting: still waiting at 8000ms: Drawing the desktop (load unknown)"}));

  // The first frame: the card goes on the main thread, and the watcher ends at its next wake-up.
  request_close(true, options_);
  wake_at(10, /*last=*/true);
  EXPECT_EQ(card_->closes, 1);
  EXPECT_EQ(card_->details.size(), 7u) << "a detail after the close";
  EXPECT_EQ(marks_, (std::vector<std::string>{"startingCard", "startingCardClosed"}));
  EXPECT_EQ(native::CARD, nullptr);
}

TEST_F(StartingCardTest, TheWatcherStopsAfterTwoMinutesAndLeavesTheCard) {
  show_and_watch();
  for (int s = 1; s <= 120; ++s) wake_at(s);
  wake_at(121, /*last=*/true);

  ASSERT_FALSE(card_->details.empty());
  EXPECT_EQ(card_->details.back(), "Making the window\u2026 120 s so far.");
  EXPECT_EQ(card_->details.size(), 118u);
  EXPECT_EQ(card_->closes, 0);
  EXPECT_EQ(native::CARD, card_);
  EXPECT_EQ(texts_starting("starting: still waiting at ").size(), 1u);
}

TEST_F(StartingCardTest, OnlyTheFirstCloseWithTheApplicationHeldPostsOneClose) {
  show(card_, options_);

  // Before the core holds the application handle: nothing changes, a later request still counts.
  request_close(false, options_);
  EXPECT_FALSE(queue_.pending());
  EXPECT_FALSE(closed_.load());

  request_close(true, options_);
  request_close(true, options_);
  EXPECT_TRUE(closed_.load());
  queue_.run_pending();
  EXPECT_EQ(card_->closes, 1);
  EXPECT_EQ(marks_, std::vector<std::string>{"startingCardClosed"});
  EXPECT_EQ(native::CARD, nullptr);
  EXPECT_FALSE(queue_.pending());
}

TEST_F(StartingCardTest, LaunchPriorityLineNamesBothClassesAndTheLoad) {
  namespace priority = orvex_native_views::priority;
  struct Case {
    std::optional<double> load;
    std::string text;
  };
  const Case cases[] = {{std::nullopt, "unknown"}, {0.57, "0.6"}, {12.0, "12.0"}};
  for (const Case& c : cases) {
    set_load(c.load);
    log_launch_priority(options_);
    // The entry of this test binary never set the class at launch.
    EXPECT_EQ(texts_starting("priority: "),
              std::vector<std::string>{"priority: launch: main thread unspecified at start, " +
                                       std::string(priority::name_of(priority::thread_qos())) + " at setup; load " +
                                       c.text});
  }
}

}  // namespace
}  // namespace orvex_desktop::starting_card
