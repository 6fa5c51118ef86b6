// Media surface sessions over fake surfaces, hosts and token sources: the one sequence of handles
// and owner numbers (checked in a fresh process of its own), finding a session only from the
// package and isolate that opened it, opening (the window check before anything else, the click
// watches, the audit records, the pump's start, the host's error passed through), the bounded
// event queue and the long poll, posting, and ending (once, whoever asks; a close script that
// never answers; the owner's drop; state while ending).
#include "desktop/app-host/media_surface/session.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/captured_log.h"
#include "desktop/app-host/testing/fake_media_surface.h"
#include "libs/testing/json.h"
#include "libs/testing/watched_clock.h"

namespace orvex_app_host::media_surface {
namespace {

using namespace std::chrono_literals;
using orvex_engine::Task;
using orvex_json::Value;
using orvex_testing::FakeMediaHost;
using orvex_testing::FakeMediaSurface;
using orvex_testing::FakeMediaTokens;
using orvex_testing::json;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;
using Strings = std::vector<std::string>;

constexpr std::string_view kCloseScript = "window.__orvexSurface.close()";

class MediaSurfaceSessionTest : public ::testing::Test {
 protected:
  MediaSurfaceSessionTest() { host->set_windows({"w1"}); }

  Opening opening(std::string window, std::uint64_t owner, std::string app = "player") {
    return Opening{.app = std::move(app),
                   .window = std::move(window),
                   .owner = owner,
                   .host = host,
                   .tokens = tokens,
                   .clock = clock,
                   .start_pump = [this](std::shared_ptr<Session> session) {
                     std::lock_guard lock(mu);
                     pumped.push_back(std::move(session));
                   }};
  }
  Result<Value> open(std::string window, std::uint64_t owner, std::string app = "player") {
    return orvex_engine::block_on(engine, media_surface::open(opening(std::move(window), owner, std::move(app))));
  }
  // A session opened for "w1" by the given owner, and its surface.
  std::pair<std::shared_ptr<Session>, std::shared_ptr<FakeMediaSurface>> opened(std::uint64_t owner) {
    std::shared_ptr<FakeMediaSurface> surface = host->next_surface();
    Result<Value> answer = open("w1", owner);
    EXPECT_TRUE(answer) << answer.error();
    if (!answer) return {};
    Result<std::shared_ptr<Session>> found = session(*answer->string_at("handle"), "player", owner);
    EXPECT_TRUE(found) << found.error();
    return {found ? *found : nullptr, surface};
  }
  template <class T>
  T run(Task<T> task) {
    return orvex_engine::block_on(engine, std::move(task));
  }

  orvex_engine::Engine engine{2};
  std::shared_ptr<orvex_testing::WatchedClock> clock = std::make_shared<orvex_testing::WatchedClock>();
  std::shared_ptr<FakeMediaHost> host = std::make_shared<FakeMediaHost>();
  std::shared_ptr<FakeMediaTokens> tokens = std::make_shared<FakeMediaTokens>();
  std::mutex mu;
  std::vector<std::shared_ptr<Session>> pumped;
};

// ---- handles and owners ----

// The numbers of a fresh process, so this test is the child of the one below.
constexpr const char* kFreshVariable = "ORVEX_MEDIA_SURFACE_FRESH";

TEST_F(MediaSurfaceSessionTest, FreshProcessChildDrawsOneSequence) {
  if (std::getenv(kFreshVariable) == nullptr) GTEST_SKIP() << "the child of MediaSurfaceFreshProcessTest";
  host->set_windows({"w1"});
  const std::uint64_t first = draw();
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(open("w1", first), json(R"({"handle":"ms2"})"));
  EXPECT_EQ(open("w1", first), json(R"({"handle":"ms3"})"));
  const std::uint64_t second = draw();
  EXPECT_EQ(second, 4u);
  EXPECT_EQ(open("w1", second), json(R"({"handle":"ms5"})"));
}

TEST(MediaSurfaceFreshProcessTest, HandlesAndOwnerNumbersShareOneSequenceFromOne) {
  orvex_process::Spawn child;
  child.program = std::filesystem::read_symlink("/proc/self/exe").string();
  child.args = {"--gtest_filter=MediaSurfaceSessionTest.FreshProcessChildDrawsOneSequence"};
  child.env = {{kFreshVariable, "1"}};
  const auto ran = orvex_process::run_collecting(std::move(child), std::chrono::seconds(60));
  ASSERT_TRUE(ran) << ran.error().message();
  ASSERT_TRUE(ran->status);
  EXPECT_EQ(*ran->status, 0) << ran->out << ran->err;
  EXPECT_NE(ran->out.find("[  PASSED  ] 1 test"), std::string::npos) << ran->out;
}

TEST_F(MediaSurfaceSessionTest, AHandleIsFoundOnlyForThePackageAndIsolateThatOpenedIt) {
  const std::uint64_t owner = draw();
  auto [opened_session, surface] = opened(owner);
  ASSERT_TRUE(opened_session);
  const std::string handle = opened_session->handle;
  const std::string not_mine = "no media surface \"" + handle + "\" of this package";
  struct Case {
    const char* name;
    std::string handle;
    std::string app;
    std::uint64_t owner;
    std::string message;  // empty: found
  };
  const Case cases[] = {
      {"the opener", handle, "player", owner, ""},
      {"another isolate of the package", handle, "player", draw(), not_mine},
      {"another package", handle, "other", owner, not_mine},
      {"a handle never drawn", "ms0", "player", owner, "no media surface \"ms0\" of this package"},
      {"a handle with a quote", "ms\"1", "player", owner, "no media surface \"ms\\\"1\" of this package"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::shared_ptr<Session>> found = session(c.handle, c.app, c.owner);
    if (c.message.empty()) {
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(found->get(), opened_session.get());
    } else {
      EXPECT_EQ(found, std::unexpected(ApiError("not_found", c.message)));
    }
  }
  (void)run(opened_session->close());
}

// ---- open ----

TEST_F(MediaSurfaceSessionTest, OpenForAWindowNotThePackagesFailsBeforeAnyWatchOrDraw) {
  const std::uint64_t owner = draw();
  const std::uint64_t before = NEXT.load();
  EXPECT_EQ(open("w9", owner), std::unexpected(ApiError("not_found", "window \"w9\" is not one of this package's")));
  EXPECT_EQ(host->calls().seen(), Strings{"window_open w9"});
  EXPECT_EQ(NEXT.load(), before);
  EXPECT_EQ(host->audits().seen(), Strings{});
  EXPECT_TRUE(pumped.empty());
}

TEST_F(MediaSurfaceSessionTest, OpenWatchesEveryWindowOwnerFirstThenAuditsLogsAndStartsThePump) {
  orvex_testing::captured_log().take();
  host->set_windows({"w2", "w1", "w3"});
  host->on_watch = [](std::string_view window) { return window != "w1"; };
  const std::uint64_t owner = draw();
  Result<Value> answer = open("w1", owner);
  ASSERT_TRUE(answer) << answer.error();
  const std::string handle = *answer->string_at("handle");
  EXPECT_EQ(host->calls().seen(),
            (Strings{"window_open w1", "watch w1", "windows", "watch w2", "watch w3", "open " + handle}));
  EXPECT_EQ(host->audits().seen(), Strings{"open opened " + handle});
  ASSERT_EQ(pumped.size(), 1u);
  const std::shared_ptr<Session> made = pumped[0];
  EXPECT_EQ(made, *session(handle, "player", owner));
  EXPECT_EQ(made->window, "w1");
  EXPECT_EQ(made->owner, owner);
  // The owner window's watch answered false: the pump tries again.
  EXPECT_FALSE(made->locked([](const Session::Fields& f) { return f.watching; }));
  EXPECT_EQ(made->state(), json(R"({"handle":")" + handle +
                                R"(","status":"open","windowId":"w1","activated":false,"gestureRefused":null})"));
  bool logged = false;
  for (const orvex_testing::CapturedLine& line : orvex_testing::captured_log().take()) {
    logged |= line.level == orvex_log::Level::info && line.target == "orvex_app_host::media_surface" &&
              line.text == "media surface " + handle + ": opened for player, owner window w1";
  }
  EXPECT_TRUE(logged);
  (void)run(made->close());
}

TEST_F(MediaSurfaceSessionTest, AHostThatCannotOpenTheViewFailsTheOpenWithItsOwnErrorAndAnAudit) {
  const ApiError refused("timeout", "the media surface's start page did not load");
  host->set_windows({"w1", "w2"});
  host->on_open = [&](std::string_view) { return std::unexpected(refused); };
  const std::uint64_t owner = draw();
  EXPECT_EQ(open("w1", owner), std::unexpected(refused));
  const Strings calls = host->calls().seen();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(Strings(calls.begin(), calls.begin() + 4), (Strings{"window_open w1", "watch w1", "windows", "watch w2"}));
  const std::string handle = calls[4].substr(std::string_view("open ").size());
  EXPECT_EQ(host->audits().seen(), Strings{"open failed timeout"});
  EXPECT_TRUE(pumped.empty());
  EXPECT_FALSE(session(handle, "player", owner));
}

// ---- events ----

TEST_F(MediaSurfaceSessionTest, AFullQueueLosesItsOldestAndOneCallTakesTheRestInOrder) {
  auto [s, surface] = opened(draw());
  ASSERT_TRUE(s);
  for (int i = 0; i <= 500; ++i) s->queue(Value(orvex_json::Object{{"type", "message"}, {"data", i}}));
  const Value taken = run(s->events());
  ASSERT_TRUE(taken.is_array());
  ASSERT_EQ(taken.as_array().size(), 500u);
  for (std::size_t i = 0; i < 500; ++i) EXPECT_EQ(*taken.as_array()[i].find("data"), Value(i + 1)) << i;
  EXPECT_TRUE(s->locked([](const Session::Fields& f) { return f.events.empty(); }));
  (void)run(s->close());
}

// 500 events of 60,000 bytes each are about 30 MB: more than one answer may hand a package. Each
// call takes what fits in order and leaves the rest for the next, so none is lost.
TEST_F(MediaSurfaceSessionTest, EventsPastWhatOneAnswerCarriesWaitForTheNextCall) {
  auto [s, surface] = opened(draw());
  ASSERT_TRUE(s);
  const std::string payload(60'000, 'x');
  for (int i = 0; i < 500; ++i) {
    s->queue(Value(orvex_json::Object{{"type", "message"}, {"data", Value(orvex_json::Object{{"n", i}, {"text", payload}})}}));
  }
  std::vector<int> seen;
  for (int call = 0; call < 10 && seen.size() < 500; ++call) {
    const Value taken = run(s->events());
    ASSERT_TRUE(taken.is_array());
    ASSERT_FALSE(taken.as_array().empty());
    EXPECT_LE(orvex_json::to_string(taken).size(), kMaxEventsText);
    for (const Value& event : taken.as_array()) {
      const Value* n = event.find("data")->find("n");
      ASSERT_NE(n, nullptr);
      seen.push_back(static_cast<int>(n->to_i64().value_or(-1)));
    }
  }
  ASSERT_EQ(seen.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(seen[i], i);
  (void)run(s->close());
}

TEST_F(MediaSurfaceSessionTest, AnEventsCallWaitsForAnEventOrTwentySeconds) {
  auto [s, surface] = opened(draw());
  ASSERT_TRUE(s);
  // An event queued during the wait ends it at once.
  auto woken = orvex_engine::spawn(engine, s->events());
  ASSERT_TRUE(clock->wait_for_alarm(20s));
  s->queue(json(R"({"type":"message","data":7})"));
  EXPECT_EQ(woken.get(), json(R"([{"type":"message","data":7}])"));
  // With nothing queued it answers an empty list once the clock has moved 20 s.
  clock->advance(1s);
  auto idle = orvex_engine::spawn(engine, s->events());
  ASSERT_TRUE(clock->wait_for_alarm(21s));
  clock->advance(20s);
  EXPECT_EQ(idle.get(), json("[]"));
  (void)run(s->close());
}

// ---- post ----

TEST_F(MediaSurfaceSessionTest, PostChecksSizeAndJsonBeforeTheSurfaceSeesIt) {
  const std::string largest = "\"" + std::string(kMaxPost - 2, 'a') + "\"";
  ASSERT_EQ(largest.size(), 65536u);
  const std::string bad = "{\"a\":";
  const std::string bad_message = "post takes JSON: " + orvex_json::check(bad).error().to_string();
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> eval_error;  // what the surface's evaluation fails with
    Result<Value> answer;
    bool delivered;
  };
  const Case cases[] = {
      {"a small message", R"({"n":1})", std::nullopt, json(R"({"ok":true})"), true},
      {"exactly 64 KB", largest, std::nullopt, json(R"({"ok":true})"), true},
      {"one byte more", largest + " ", std::nullopt,
       std::unexpected(ApiError("too_large", "a media surface message is at most 64 KB")), false},
      {"not JSON", bad, std::nullopt, std::unexpected(ApiError("invalid_args", bad_message)), false},
      {"a surface that does not take it", "null", "the media surface is gone",
       std::unexpected(ApiError("unavailable", "the surface did not take it: the media surface is gone")), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<FakeMediaSurface> surface = host->next_surface();
    if (c.eval_error) {
      surface->on_eval = [error = *c.eval_error](std::string_view) { return std::unexpected(error); };
    }
    auto [s, same] = opened(draw());
    ASSERT_TRUE(s);
    EXPECT_EQ(run(s->post(c.text)), c.answer);
    const std::string deliver = "eval window.__orvexSurface.deliver(" + orvex_json::to_script_text(Value(c.text)) + ")";
    EXPECT_EQ(surface->calls().seen(), c.delivered ? Strings{deliver} : Strings{});
    (void)run(s->close());
  }
}

TEST_F(MediaSurfaceSessionTest, PostToAClosedSessionFailsWithClosed) {
  auto [s, surface] = opened(draw());
  ASSERT_TRUE(s);
  (void)run(s->close());
  EXPECT_EQ(run(s->post("1")), std::unexpected(ApiError("closed", "this media surface has closed")));
  EXPECT_EQ(s->closed(), std::unexpected(ApiError("closed", "this media surface has closed")));
  EXPECT_EQ(surface->calls().count("eval window.__orvexSurface.deliver"), 0u);
}

// ---- ending ----

TEST_F(MediaSurfaceSessionTest, TwoClosesAtOnceEndTheSessionOnceAndStateSaysClosedWhileItEnds) {
  const std::uint64_t owner = draw();
  auto [s, surface] = opened(owner);
  ASSERT_TRUE(s);
  const std::string handle = s->handle;
  surface->hold(std::string(kCloseScript));
  auto waiting = orvex_engine::spawn(engine, s->events());
  ASSERT_TRUE(clock->wait_for_alarm(20s));

  auto first = orvex_engine::spawn(engine, s->close());
  ASSERT_TRUE(surface->calls().wait_for("eval " + std::string(kCloseScript), 1));
  EXPECT_EQ(run(s->close()), json(R"({"ok":true})"));
  // Ending, not yet removed: still found, answered as closed, and an events call answers at once.
  Result<std::shared_ptr<Session>> ending = session(handle, "player", owner);
  ASSERT_TRUE(ending);
  EXPECT_EQ(*(*ending)->state().string_at("status"), "closed");
  EXPECT_EQ(run(s->events()), json("[]"));

  surface->release();
  EXPECT_EQ(first.get(), json(R"({"ok":true})"));
  EXPECT_EQ(waiting.get(), json(R"([{"type":"closed","reason":"closed"}])"));
  EXPECT_EQ(surface->calls().seen(), (Strings{"eval " + std::string(kCloseScript), "close"}));
  EXPECT_EQ(host->audits().seen(), (Strings{"open opened " + handle, "close closed " + handle}));
  EXPECT_EQ(session(handle, "player", owner),
            std::unexpected(ApiError("not_found", "no media surface \"" + handle + "\" of this package")));
  EXPECT_EQ(run(s->close()), json(R"({"ok":true})"));
  EXPECT_EQ(surface->closes(), 1u);
}

TEST_F(MediaSurfaceSessionTest, ACloseScriptThatNeverAnswersIsGivenOneSecond) {
  auto [s, surface] = opened(draw());
  ASSERT_TRUE(s);
  surface->hold(std::string(kCloseScript));
  auto closing = orvex_engine::spawn(engine, s->close());
  ASSERT_TRUE(clock->wait_for_alarm(1s));
  EXPECT_EQ(surface->closes(), 0u);
  clock->advance(1s);
  EXPECT_EQ(closing.get(), json(R"({"ok":true})"));
  EXPECT_EQ(surface->closes(), 1u);
  EXPECT_EQ(host->audits().count("close closed " + s->handle), 1u);
  EXPECT_EQ(run(s->events()), json(R"([{"type":"closed","reason":"closed"}])"));
}

TEST_F(MediaSurfaceSessionTest, DroppingTheOwnerEndsEachOfItsSessionsWithPackageStopped) {
  auto owner = std::make_unique<Owner>(draw());
  auto [a, surface_a] = opened(owner->number());
  auto [b, surface_b] = opened(owner->number());
  auto [other, surface_other] = opened(draw());
  ASSERT_TRUE(a && b && other);
  // Both wait for events when the isolate ends, so both hear of it.
  auto heard_a = orvex_engine::spawn(engine, a->events());
  ASSERT_TRUE(clock->wait_for_alarm(20s));
  clock->advance(1s);
  auto heard_b = orvex_engine::spawn(engine, b->events());
  ASSERT_TRUE(clock->wait_for_alarm(21s));

  owner.reset();
  const Value stopped = json(R"([{"type":"closed","reason":"package_stopped"}])");
  EXPECT_EQ(heard_a.get(), stopped);
  EXPECT_EQ(heard_b.get(), stopped);
  EXPECT_EQ(host->audits().count("close package_stopped " + a->handle), 1u);
  EXPECT_EQ(host->audits().count("close package_stopped " + b->handle), 1u);
  EXPECT_EQ(host->audits().count("close "), 2u);
  EXPECT_EQ(surface_a->closes() + surface_b->closes(), 2u);
  EXPECT_EQ(*other->state().string_at("status"), "open");
  EXPECT_EQ(surface_other->closes(), 0u);
  (void)run(other->close());
}

}  // namespace
}  // namespace orvex_app_host::media_surface
