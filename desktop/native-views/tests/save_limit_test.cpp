// The Save chooser's bounded wait for the main thread: a main loop that never takes the step is
// given up on at the limit (by an injected clock), and the chooser is then never shown; once the
// chooser is up, the person's time is not limited.
#include "desktop/native-views/dialog.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"

namespace {

namespace dialog = orvex_native_views::dialog;
using Answer = orvex_wm_types::error::Result<std::optional<std::string>>;

// A chooser that keeps its answer until the test gives it, remembering the names it was shown.
class HeldPanels final : public dialog::Panels {
 public:
  void run_panel(bool, const std::optional<std::string>&, Done done) override { done(std::nullopt); }
  void run_save_panel(std::string_view name, Done done) override {
    const std::scoped_lock hold(mu);
    names.push_back(std::string(name));
    held = std::move(done);
  }
  std::mutex mu;
  std::vector<std::string> names;
  Done held;
};

// A main thread that keeps the steps it is given until the test runs them.
struct HeldSteps {
  std::mutex mu;
  std::vector<std::function<void()>> steps;
  dialog::Post post() {
    return [this](std::function<void()> step) -> std::expected<void, std::string> {
      const std::scoped_lock hold(mu);
      steps.push_back(std::move(step));
      return {};
    };
  }
  void run_all() {
    std::vector<std::function<void()>> taken;
    {
      const std::scoped_lock hold(mu);
      taken.swap(steps);
    }
    for (auto& step : taken) step();
  }
  std::size_t queued() {
    const std::scoped_lock hold(mu);
    return steps.size();
  }
};

std::string describe(const Answer& answer) {
  if (!answer) return "error " + answer.error().code + ": " + answer.error().message;
  return answer->value_or("none");
}

class SaveLimitTest : public ::testing::Test {
 protected:
  orvex_clock::ManualClock clock_;
  orvex_engine::Engine engine_{1};
  HeldSteps main_;
  std::shared_ptr<HeldPanels> panels_ = std::make_shared<HeldPanels>();
};

TEST_F(SaveLimitTest, AMainThreadThatNeverStartsTheChooserIsGivenUpOnAndShowsNothingLater) {
  auto waiting = orvex_engine::spawn(engine_, dialog::choose_save_path_within(main_.post(), panels_, "a.json", clock_));
  ASSERT_TRUE(orvex_testing::eventually([&] { return main_.queued() == 1 && clock_.alarms() == 1; }));
  clock_.advance(dialog::kStartLimit - std::chrono::milliseconds(1));
  clock_.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(describe(waiting.get()),
            "error internal: cannot reach the main thread: it did not put the Save panel up within 10 seconds");
  main_.run_all();  // the loop wakes up at last
  EXPECT_TRUE(panels_->names.empty()) << "no chooser comes up after the answer was given";
}

TEST_F(SaveLimitTest, OnceTheChooserIsUpThePersonTakesAsLongAsTheyLike) {
  auto waiting = orvex_engine::spawn(engine_, dialog::choose_save_path_within(main_.post(), panels_, "b.json", clock_));
  ASSERT_TRUE(orvex_testing::eventually([&] { return main_.queued() == 1; }));
  main_.run_all();
  ASSERT_EQ(panels_->names, std::vector<std::string>{"b.json"});
  clock_.advance(std::chrono::hours(1));
  dialog::Panels::Done done;
  {
    const std::scoped_lock hold(panels_->mu);
    done = std::move(panels_->held);
  }
  done(std::string("/home/p/b.json"));
  EXPECT_EQ(describe(waiting.get()), "/home/p/b.json");

  // A step dropped unrun is no limit case: the chooser went away.
  dialog::Post dropping = [](std::function<void()> step) -> std::expected<void, std::string> {
    std::function<void()> gone = std::move(step);
    return {};
  };
  EXPECT_EQ(describe(orvex_engine::block_on(engine_, dialog::choose_save_path_within(dropping, panels_, "c", clock_))),
            "error internal: the Save panel went away before answering");
}

}  // namespace
