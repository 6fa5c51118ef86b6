#include "desktop/telemetry/hooks.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <future>
#include <thread>

#include "libs/platform/json/write.h"

namespace hooks = orvex_telemetry::hooks;
using orvex_json::Value;

namespace {

// Runs `fn` on a thread of its own; false when it did not finish within the deadline (a
// deadlock), in which case the thread is left behind.
template <class F>
bool finishes(F fn, std::chrono::seconds deadline = std::chrono::seconds(20)) {
  std::packaged_task<void()> task(std::move(fn));
  auto done = task.get_future();
  std::thread(std::move(task)).detach();
  return done.wait_for(deadline) == std::future_status::ready;
}

}  // namespace

// Slots cannot be emptied once filled, so the empty ones are asked in a fresh process.
TEST(Hooks, EmptySlotsGiveNeutralAnswers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        hooks::Delivery delivery;
        delivery.message_id = "m-1";
        hooks::mail_delivered(delivery);  // nothing happens
        const bool neutral = hooks::app_delivery_report("ui.app.deliver.batch").is_null() &&
                             hooks::app_nap_report("appNap").is_null() && hooks::command_names().empty() &&
                             hooks::STALL_SINK.get() == nullptr;
        std::_Exit(neutral ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Hooks, InstalledCallbacksAnswerAndASecondSetReplacesTheFirst) {
  hooks::APP_DELIVERY_REPORT.set(std::make_shared<hooks::Report>([](std::string_view key) {
    return Value(orvex_json::Object{{"first", Value(key)}});
  }));
  hooks::APP_NAP_REPORT.set(std::make_shared<hooks::Report>([](std::string_view) { return Value(1); }));
  hooks::COMMAND_NAMES.set(std::make_shared<hooks::CommandNames>([] {
    return std::vector<std::string>{"window.focus"};
  }));
  std::vector<std::string> delivered;
  hooks::MAIL_DELIVERED.set(std::make_shared<hooks::MailDelivered>([&](const hooks::Delivery& d) {
    delivered.push_back(fmt::format("{}:{}", d.message_id, d.deliveries));
  }));

  EXPECT_EQ(orvex_json::to_string(hooks::app_delivery_report("ui.app.deliver.batch")),
            R"({"first":"ui.app.deliver.batch"})");
  EXPECT_EQ(orvex_json::to_string(hooks::app_nap_report("appNap")), "1");
  EXPECT_EQ(hooks::command_names(), std::vector<std::string>{"window.focus"});
  hooks::Delivery delivery;
  delivery.message_id = "m-1";
  delivery.deliveries = 2;
  hooks::mail_delivered(delivery);
  EXPECT_EQ(delivered, std::vector<std::string>{"m-1:2"});

  hooks::APP_DELIVERY_REPORT.set(std::make_shared<hooks::Report>([](std::string_view) { return Value("second"); }));
  hooks::COMMAND_NAMES.set(std::make_shared<hooks::CommandNames>([] { return std::vector<std::string>{}; }));
  EXPECT_EQ(orvex_json::to_string(hooks::app_delivery_report("ui.app.deliver.batch")), R"("second")");
  EXPECT_TRUE(hooks::command_names().empty());
  EXPECT_EQ(orvex_json::to_string(hooks::app_nap_report("appNap")), "1");  // other slots unchanged

  hooks::MAIL_DELIVERED.set(std::make_shared<hooks::MailDelivered>([](const hooks::Delivery&) {}));
}

// A callback runs outside the slot's lock: it may replace its own slot and call into telemetry,
// and a caller that took the previous callback finishes with it even after a replacement.
TEST(Hooks, CallbacksRunOutsideTheSlotLockAndOutliveTheirReplacement) {
  hooks::Hook<hooks::Report> slot;
  std::promise<void> entered;
  std::promise<void> go_on;
  auto go_on_signal = go_on.get_future().share();
  auto alive = std::make_shared<std::atomic<int>>(0);
  struct Tracked {
    std::shared_ptr<std::atomic<int>> alive;
    explicit Tracked(std::shared_ptr<std::atomic<int>> a) : alive(std::move(a)) { ++*alive; }
    Tracked(const Tracked& o) : alive(o.alive) { ++*alive; }
    ~Tracked() { --*alive; }
  };
  slot.set(std::make_shared<hooks::Report>([&, tracked = Tracked(alive), go_on_signal](std::string_view) {
    entered.set_value();
    go_on_signal.wait();
    (void)tracked;
    return Value("old");
  }));

  std::future<Value> old_answer = std::async(std::launch::async, [&] { return (*slot.get())("k"); });
  entered.get_future().wait();
  // The first callback is running; replacing it must not wait for it, nor destroy it under it.
  ASSERT_TRUE(finishes([&] { slot.set(std::make_shared<hooks::Report>([](std::string_view) { return Value("new"); })); }));
  EXPECT_GT(alive->load(), 0);
  EXPECT_EQ(orvex_json::to_string((*slot.get())("k")), R"("new")");
  go_on.set_value();
  EXPECT_EQ(orvex_json::to_string(old_answer.get()), R"("old")");
  EXPECT_EQ(alive->load(), 0);  // released once its last caller let go

  // A process slot whose callback replaces itself and asks another slot.
  ASSERT_TRUE(finishes([] {
    hooks::APP_NAP_REPORT.set(std::make_shared<hooks::Report>([](std::string_view key) {
      hooks::APP_NAP_REPORT.set(std::make_shared<hooks::Report>([](std::string_view) { return Value("replaced"); }));
      (void)hooks::command_names();
      return Value(key);
    }));
    EXPECT_EQ(orvex_json::to_string(hooks::app_nap_report("appNap")), R"("appNap")");
    EXPECT_EQ(orvex_json::to_string(hooks::app_nap_report("appNap")), R"("replaced")");
  }));
}
