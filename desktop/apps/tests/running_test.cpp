// Running instances against a scripted isolate: a thread that reads the instance's request queue
// and answers through the shared pending map as the isolate's reply op does, on a clock the test
// moves. Run and request numbering, the request's script form, the 30 second limit and the late
// answer, the closed queue, package errors, the registry's order and stop, terminating once, and
// many senders at once.
#include "desktop/apps/running.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "desktop/apps/testing/fake_apps_env.h"
#include "desktop/apps/testing/scripted_isolate.h"

namespace orvex_apps::running {
namespace {

using namespace std::chrono_literals;
using orvex_json::Object;
using orvex_json::Value;
using Answer = std::expected<Value, ApiError>;

using orvex_testing::ScriptedIsolate;

AppManifest manifest_of(std::string id) {
  AppManifest m;
  m.id = std::move(id);
  return m;
}

std::optional<Reply> echo(const AppRequest& request) { return ScriptedIsolate::echo(request); }

class RunningTest : public ::testing::Test {
 protected:
  struct Started {
    std::shared_ptr<RunningApp> app;
    std::unique_ptr<ScriptedIsolate> isolate;
  };

  Started start(std::string id, ScriptedIsolate::Script script = echo) {
    auto [sender, receiver] = request_queue();
    auto pending = std::make_shared<Pending>();
    Started out;
    out.app = std::make_shared<RunningApp>(manifest_of(std::move(id)), std::nullopt, std::move(sender), pending,
                                           std::nullopt, clock_);
    out.isolate = std::make_unique<ScriptedIsolate>(std::move(receiver), pending, std::move(script));
    return out;
  }

  Answer send(RunningApp& app, std::string kind, std::optional<std::string> name, Value payload) {
    return orvex_engine::block_on(engine_,
                                  app.send(std::move(kind), std::move(name), std::move(payload), std::nullopt));
  }

  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>();
  orvex_engine::Engine engine_{2};
};

TEST_F(RunningTest, RunIdsCountEveryInstanceOfTheProcessWhateverItsPackage) {
  Started first = start("notes");
  Started second = start("notes");
  Started third = start("mail");
  EXPECT_EQ(second.app->instance(), first.app->instance() + 1);
  EXPECT_EQ(third.app->instance(), first.app->instance() + 2);
  EXPECT_EQ(run_of(*second.app), "run-" + std::to_string(first.app->instance() + 1));
  EXPECT_GE(first.app->instance(), 1u);
}

TEST_F(RunningTest, RequestIdsCountRequestsAndNotificationsAndTheScriptSeesTheFieldsInOrder) {
  Started notes = start("notes");
  Answer added = send(*notes.app, "command", "add", Value(Object{{"title", Value("a")}}));
  ASSERT_TRUE(added.has_value()) << added.error().message;
  EXPECT_EQ(*added, Value(Object{{"echo", Value(Object{{"title", Value("a")}})}}));
  EXPECT_TRUE(notes.app->notify("publicMode", Value(Object{{"on", Value(true)}})));
  ASSERT_TRUE(send(*notes.app, "open", std::nullopt, Value()).has_value());
  notes.isolate->end();

  const std::vector<AppRequest> seen = notes.isolate->seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(orvex_json::to_string(seen[0].to_json()),
            R"({"id":"notes-0","kind":"command","name":"add","payload":{"title":"a"}})");
  EXPECT_EQ(orvex_json::to_string(seen[1].to_json()), R"({"id":"notes-1","kind":"publicMode","payload":{"on":true}})");
  EXPECT_EQ(seen[2].id, "notes-2");
  EXPECT_FALSE(seen[1].trace.has_value());
  // A command's context goes after the payload.
  AppRequest with_ctx{std::nullopt, "notes-3",       "command",
                      "add",        Value(Object{}), Value(Object{{"caller", Value("core")}})};
  EXPECT_EQ(orvex_json::to_string(with_ctx.to_json()),
            R"({"id":"notes-3","kind":"command","name":"add","payload":{},"ctx":{"caller":"core"}})");
  EXPECT_EQ(notes.app->pending_requests(), 0u);

  // A second instance of the package counts from 0 again.
  Started again = start("notes");
  EXPECT_EQ(again.app->next_id(), "notes-0");
}

TEST_F(RunningTest, AnUnansweredRequestTimesOutAfterThirtySecondsAndTheLateAnswerIsDropped) {
  std::atomic<int> asked{0};
  Started notes = start("notes", [&](const AppRequest&) -> std::optional<Reply> {
    ++asked;
    return std::nullopt;
  });
  auto waiting = orvex_engine::spawn(engine_, notes.app->send("command", "add", Value(), std::nullopt));
  ASSERT_TRUE(orvex_testing::eventually([&] { return clock_->alarms() == 1 && asked == 1; }));
  clock_->advance(30s - 1ms);
  EXPECT_EQ(clock_->alarms(), 1u) << "gave up before 30 seconds";
  EXPECT_EQ(notes.app->pending_requests(), 1u);
  clock_->advance(1ms);
  Answer answer = waiting.get();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().code, "timeout");
  EXPECT_EQ(answer.error().message, "app notes did not answer in time");
  // The answer a second later finds no entry.
  clock_->advance(1s);
  EXPECT_FALSE(notes.app->pending()->complete("notes-0", Reply(Value(1))));
  EXPECT_EQ(notes.app->pending_requests(), 0u);
}

TEST_F(RunningTest, AnInstanceWhoseIsolateEndedIsNotRunningAtOnce) {
  Started notes = start("notes");
  notes.isolate->end();
  Answer answer = send(*notes.app, "command", "add", Value());
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().code, "not_ready");
  EXPECT_EQ(answer.error().message, "app notes is not running");
  EXPECT_EQ(notes.app->pending_requests(), 0u);
  EXPECT_EQ(clock_->alarms(), 0u) << "waited for an answer that cannot come";
  EXPECT_FALSE(notes.app->notify("ping", Value()));
}

TEST_F(RunningTest, TheIsolatesAnswerDecidesTheResult) {
  struct Case {
    const char* what;
    std::string kind;
    std::optional<std::string> name;
    std::optional<Reply> reply;  // none: the slot is dropped unanswered
    std::expected<Value, std::pair<std::string, std::string>> expected;
  };
  using Err = std::pair<std::string, std::string>;
  const std::vector<Case> cases = {
      {"an answer", "command", "add", Reply(Value(Object{{"id", Value(3)}})), Value(Object{{"id", Value(3)}})},
      {"an unparsable answer arrives as null", "command", "add", Reply(Value()), Value()},
      {"a coded error the rules keep", "command", "add",
       Reply(std::unexpected(std::string("\x01not_found\x01no note 3"))),
       std::unexpected(Err{"not_found", "notes.add: no note 3"})},
      {"a code the rules do not keep", "command", "add", Reply(std::unexpected(std::string("\x01weird\x01odd"))),
       std::unexpected(Err{"app_error", "notes.add threw: odd"})},
      {"a plain error", "command", "add", Reply(std::unexpected(std::string("boom"))),
       std::unexpected(Err{"app_error", "notes.add threw: boom"})},
      {"a plain error of a request that is no command", "open", "add", Reply(std::unexpected(std::string("boom"))),
       std::unexpected(Err{"app_error", "notes threw: boom"})},
      {"a dropped slot", "command", "add", std::nullopt, std::unexpected(Err{"app_error", "app dropped the request"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::shared_ptr<Pending> pending;
    Started notes = start("notes", [&](const AppRequest& request) -> std::optional<Reply> {
      if (!c.reply) pending->remove(request.id);
      return c.reply;
    });
    pending = notes.app->pending();
    Answer answer = send(*notes.app, c.kind, c.name, Value());
    if (c.expected) {
      ASSERT_TRUE(answer.has_value()) << answer.error().message;
      EXPECT_EQ(*answer, *c.expected);
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().code, c.expected.error().first);
      EXPECT_EQ(answer.error().message, c.expected.error().second);
    }
    notes.isolate->end();
  }
}

TEST_F(RunningTest, ASecondSlotUnderOneIdDropsTheFirst) {
  Pending pending;
  auto [first, first_wait] = orvex_engine::one_shot<Reply>();
  auto [second, second_wait] = orvex_engine::one_shot<Reply>();
  pending.insert("notes-0", std::move(first));
  pending.insert("notes-0", std::move(second));
  EXPECT_EQ(pending.size(), 1u);
  auto got = orvex_engine::block_on(
      engine_,
      [](orvex_engine::OneShotReceiver<Reply> wait, const orvex_clock::Clock& clock) -> orvex_engine::Task<bool> {
        auto r = co_await wait.wait(clock, std::nullopt);
        co_return !r && r.error() == orvex_engine::OneShotEnd::closed;
      }(std::move(first_wait), *clock_));
  EXPECT_TRUE(got) << "the older slot was not completed as dropped";
  EXPECT_TRUE(pending.complete("notes-0", Reply(Value(1))));
}

TEST_F(RunningTest, TerminatingCallsTheTerminatorOnceAndReplacingDropsTheOldOneUncalled) {
  Started notes = start("notes");
  int old_calls = 0;
  int calls = 0;
  notes.app->set_terminator([&] { ++old_calls; });
  notes.app->set_terminator([&] { ++calls; });
  notes.app->terminate();
  notes.app->terminate();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(old_calls, 0);
}

TEST_F(RunningTest, TheRegistryListsKeysInByteOrderAndStopAllTerminatesEveryInstanceOnce) {
  AppRegistry registry;
  Started a = start("a");
  Started b1 = start("b");
  Started b2 = start("b");
  std::vector<int> ended(3, 0);
  Started* all[] = {&a, &b1, &b2};
  for (int i = 0; i < 3; ++i) all[i]->app->set_terminator([&ended, i] { ++ended[i]; });
  registry.insert("b@w2", b2.app);
  registry.insert("a@global", a.app);
  registry.insert("b@w1", b1.app);
  EXPECT_EQ(registry.running_ids(), (std::vector<std::string>{"a@global", "b@w1", "b@w2"}));
  EXPECT_EQ(registry.get("b@w1"), b1.app);
  EXPECT_EQ(registry.get("b@w3"), nullptr);
  EXPECT_TRUE(registry.run_is_live(run_of(*b2.app)));
  EXPECT_FALSE(registry.run_is_live("run-0"));
  EXPECT_FALSE(registry.run_is_live("b@w2"));
  EXPECT_EQ(instance_key("b", "w1"), "b@w1");
  EXPECT_EQ(instance_key("a", std::nullopt), "a@global");

  // A replacement does not end the older instance; removing it only when it is still there.
  Started b3 = start("b");
  registry.insert("b@w2", b3.app);
  EXPECT_EQ(ended[2], 0);
  EXPECT_FALSE(registry.remove_if("b@w2", b2.app));
  EXPECT_TRUE(registry.remove_if("b@w2", b3.app));
  EXPECT_FALSE(registry.run_is_live(run_of(*b3.app)));
  registry.insert("b@w2", b2.app);

  registry.stop_all();
  EXPECT_TRUE(registry.running_ids().empty());
  EXPECT_EQ(ended, (std::vector<int>{1, 1, 1}));
  EXPECT_FALSE(registry.run_is_live(run_of(*a.app)));
}

TEST_F(RunningTest, ActivityIsKeptPerPackageFromItsFirstTouch) {
  AppRegistry registry;
  EXPECT_EQ(registry.activity("notes"), std::nullopt);
  Activity busy = registry.change_activity("notes", [](Activity& a) { ++a.in_flight; });
  EXPECT_EQ(busy.in_flight, 1u);
  registry.change_activity("notes", [](Activity& a) { a.status = "syncing"; });
  EXPECT_EQ(registry.activity("notes"), (Activity{std::nullopt, "syncing", std::nullopt, 1}));
}

TEST_F(RunningTest, ManySendersNotifiersAndAStopAtOnceEachGetTheirOwnAnswer) {
  // The registry as package code reaches it, through its environment.
  std::shared_ptr<orvex_testing::FakeAppsEnv> env = orvex_testing::FakeAppsEnv::make();
  AppRegistry& registry = env->env_arc()->apps();
  Started notes = start("notes");
  registry.insert("notes@w1", notes.app);
  ScriptedIsolate* isolate = notes.isolate.get();
  notes.app->set_terminator([isolate] { isolate->end(); });

  constexpr int kSenders = 8;
  constexpr int kEach = 50;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  std::atomic<int> answered{0};
  for (int t = 0; t < kSenders; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const Value payload(static_cast<double>(t * 1000 + i));
        if (i % 5 == 0) (void)notes.app->notify("ping", payload);
        Answer answer = send(*notes.app, "command", "add", payload);
        if (answer) {
          ++answered;
          if (*answer != Value(Object{{"echo", payload}})) ++wrong;
        } else if (answer.error().code != "not_ready") {
          ++wrong;
        }
      }
    });
  }
  threads.emplace_back([&] {
    (void)orvex_testing::eventually([&] { return answered.load() > kSenders * kEach / 2; });
    registry.stop_all();
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(answered.load(), 0);
  EXPECT_TRUE(registry.running_ids().empty());
  EXPECT_EQ(notes.app->pending_requests(), 0u);

  // Every request and notification the isolate read carried an id of its own.
  std::set<std::string> ids;
  for (const AppRequest& request : isolate->seen()) EXPECT_TRUE(ids.insert(request.id).second) << request.id;
}

}  // namespace
}  // namespace orvex_apps::running
