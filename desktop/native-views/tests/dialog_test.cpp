#include "desktop/native-views/dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/main_queue.h"

namespace {

namespace dialog = orvex_native_views::dialog;
using Answer = orvex_wm_types::error::Result<std::optional<std::string>>;

TEST(UsablePathTest, OnlyUtf8TextIsAPath) {
  EXPECT_EQ(dialog::usable_path(nullptr), std::nullopt);
  EXPECT_EQ(dialog::usable_path("/tmp/\xc3\xa9.txt"), std::string("/tmp/\xc3\xa9.txt"));
  EXPECT_EQ(dialog::usable_path("/tmp/\xff.txt"), std::nullopt);
}

// Choosers that answer what they are told to and remember on which thread and with what they ran.
class FakePanels final : public dialog::Panels {
 public:
  void run_panel(bool folder, const std::optional<std::string>& start, Done done) override {
    std::optional<std::string> chosen;
    {
      std::lock_guard lock(mu);
      thread = std::this_thread::get_id();
      calls.push_back(std::string(folder ? "folder" : "file") + " in " + start.value_or("(none)"));
      chosen = answer;
    }
    done(std::move(chosen));
  }
  void run_save_panel(std::string_view name, Done done) override {
    std::optional<std::string> chosen;
    {
      std::lock_guard lock(mu);
      thread = std::this_thread::get_id();
      calls.push_back("save " + std::string(name));
      chosen = answer;
    }
    done(std::move(chosen));
  }
  std::mutex mu;
  std::optional<std::string> answer;
  std::vector<std::string> calls;
  std::thread::id thread;
};

// The main thread: a queue drained by a thread of its own while the callers wait on the engine.
class PickTest : public ::testing::Test {
 protected:
  ~PickTest() override {
    queue_.stop();
    main_.join();
  }
  dialog::Post post() {
    return [this](std::function<void()> step) -> std::expected<void, std::string> {
      if (!queue_.post(std::move(step))) return std::unexpected(std::string("the main loop is not running"));
      return {};
    };
  }
  std::string describe(const Answer& answer) {
    if (!answer) return "error " + answer.error().code + ": " + answer.error().message;
    return answer->value_or("none");
  }

  orvex_engine::MainQueue queue_;
  std::thread main_{[this] { queue_.run(); }};
  orvex_engine::Engine engine_{1};
  std::shared_ptr<FakePanels> panels_ = std::make_shared<FakePanels>();
};

TEST_F(PickTest, TheChoosersRunOnTheMainThreadAndTheirPathOrCancelComesBack) {
  panels_->answer = "/home/p/a.txt";
  EXPECT_EQ(describe(orvex_engine::block_on(engine_, dialog::pick(post(), panels_, false, std::string("/home/p")))),
            "/home/p/a.txt");
  EXPECT_EQ(panels_->thread, main_.get_id());
  panels_->answer = std::nullopt;
  EXPECT_EQ(describe(orvex_engine::block_on(engine_, dialog::pick(post(), panels_, true, std::nullopt))), "none")
      << "a cancel is no error";
  panels_->answer = "/home/p/b.txt";
  EXPECT_EQ(describe(orvex_engine::block_on(engine_, dialog::choose_save_path(post(), panels_, "b.txt"))),
            "/home/p/b.txt");
  EXPECT_EQ(panels_->calls, (std::vector<std::string>{"file in /home/p", "folder in (none)", "save b.txt"}));
}

TEST_F(PickTest, AMainThreadThatCannotTakeOrDropsTheStepFailsInternally) {
  dialog::Post dropping = [](std::function<void()> step) -> std::expected<void, std::string> {
    std::function<void()> gone = std::move(step);  // queued, then dropped unrun
    return {};
  };
  EXPECT_EQ(describe(orvex_engine::block_on(engine_, dialog::pick(dropping, panels_, false, std::nullopt))),
            "error internal: the picker went away before answering");
  EXPECT_EQ(describe(orvex_engine::block_on(engine_, dialog::choose_save_path(dropping, panels_, "x"))),
            "error internal: the Save panel went away before answering");
  queue_.stop();
  EXPECT_EQ(describe(orvex_engine::block_on(engine_, dialog::pick(post(), panels_, false, std::nullopt))),
            "error internal: cannot reach the main thread: the main loop is not running");
  EXPECT_TRUE(panels_->calls.empty());
}

}  // namespace
