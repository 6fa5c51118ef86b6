// The bridge in a bare page run by Node (the bounded outbox, what `orvex.post` refuses, handlers
// that throw, token promises answered by the core's scripts, a second evaluation changing
// nothing) and the pump over fake surfaces, hosts and token sources on a watched clock: drained
// entries becoming events in outbox order, token requests answered one after another and only for
// the declared providers, the owner window's close, and a surface given up after twelve failed
// drains in a row.
#include "desktop/app-host/media_surface/pump.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/app-host/media_surface/bridge.h"
#include "desktop/app-host/media_surface/tests/node_page.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "desktop/app-host/testing/fake_media_surface.h"
#include "libs/testing/json.h"
#include "libs/testing/watched_clock.h"

namespace orvex_app_host::media_surface {
namespace {

using namespace std::chrono_literals;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_testing::FakeMediaHost;
using orvex_testing::FakeMediaSurface;
using orvex_testing::FakeMediaTokens;
using orvex_testing::json;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;
using Strings = std::vector<std::string>;

const std::string kNotApproved = " is not an approved oauth provider listed under permissions.mediaSurface.oauth";

std::string bridge_text() { return std::string(bridge::script()); }

// The drain's value in a page, read back as the array of entries it holds.
Value drained(const Value& step) {
  const std::string* text = step.string_at("value");
  if (text == nullptr) return Value();
  return json(*text);
}

// ---- the bridge in a page ----

TEST(MediaSurfaceBridgeTest, AFullOutboxKeepsTheLast500InOrder) {
  const auto pages = testing::run_pages({{bridge_text(), "for (let i = 0; i < 600; i++) orvex.post(i); 0",
                                          std::string(bridge::kDrain), std::string(bridge::kDrain)}});
  ASSERT_TRUE(pages);
  const Array& steps = (*pages)[0].as_array();
  const Value entries = drained(steps[2]);
  ASSERT_TRUE(entries.is_array());
  ASSERT_EQ(entries.as_array().size(), 500u);
  for (std::size_t i = 0; i < 500; ++i) {
    EXPECT_EQ(entries.as_array()[i], json(R"({"type":"message","data":")" + std::to_string(i + 100) + "\"}")) << i;
  }
  // The drain took them all.
  EXPECT_EQ(steps[3], json(R"({"value":"[]"})"));
}

TEST(MediaSurfaceBridgeTest, PostRefusesValuesWithoutJsonAndTextsOver64K) {
  const std::string attempts = R"js(
    const tried = [];
    for (const value of [() => 1, undefined, Symbol("s"), 1n, "a".repeat(65535), "a".repeat(65534), null]) {
      try { orvex.post(value); tried.push("posted"); } catch (e) { tried.push(e.name + ": " + e.message); }
    }
    tried)js";
  const auto pages = testing::run_pages({{bridge_text(), attempts, std::string(bridge::kDrain)}});
  ASSERT_TRUE(pages);
  const Array& steps = (*pages)[0].as_array();
  const std::string no_json = "TypeError: orvex.post takes a JSON value";
  EXPECT_EQ(*steps[1].find("value"),
            Value(Array{Value(no_json), Value(no_json), Value(no_json), Value(no_json),
                        Value("RangeError: orvex.post: a message is at most 64 KB"), Value("posted"), Value("posted")}));
  const Value entries = drained(steps[2]);
  ASSERT_TRUE(entries.is_array());
  ASSERT_EQ(entries.as_array().size(), 2u);
  EXPECT_EQ(entries.as_array()[0].string_at("data")->size(), 65536u);
  EXPECT_EQ(entries.as_array()[1], json(R"({"type":"message","data":"null"})"));
}

TEST(MediaSurfaceBridgeTest, AThrowingHandlerLeavesTheOthersRunningAndAnErrorEntryCutTo300) {
  const std::string handlers = R"js(
    orvex.onMessage(() => { throw new Error("first " + "x".repeat(400)); });
    orvex.onMessage((value) => { window.heard = value; });
    orvex.onMessage(() => { throw "y".repeat(299) + "\u{1F600}"; });
    orvex.onActivate(() => { window.activated = (window.activated || 0) + 1; });
    orvex.onClose(() => { throw new TypeError("bye"); });
    0)js";
  const auto pages = testing::run_pages(
      {{bridge_text(), handlers, bridge::deliver(R"({"a":[1,2]})"), "window.heard", std::string(bridge::kActivate),
        std::string(bridge::kActivate), "window.activated", std::string(bridge::kClose), std::string(bridge::kDrain)}});
  ASSERT_TRUE(pages);
  const Array& steps = (*pages)[0].as_array();
  EXPECT_EQ(steps[2], json(R"({"value":3})"));
  EXPECT_EQ(steps[3], json(R"({"value":{"a":[1,2]}})"));
  EXPECT_EQ(steps[4], json(R"({"value":1})"));
  EXPECT_EQ(steps[6], json(R"({"value":2})"));
  EXPECT_EQ(steps[7], json(R"({"value":1})"));
  const Value entries = drained(steps[8]);
  ASSERT_TRUE(entries.is_array());
  ASSERT_EQ(entries.as_array().size(), 3u);
  EXPECT_EQ(*entries.as_array()[0].string_at("message"), "first " + std::string(294, 'x'));
  // A cut that would split the pair keeps it out, so that the drain still reads as JSON.
  EXPECT_EQ(*entries.as_array()[1].string_at("message"), std::string(299, 'y'));
  EXPECT_EQ(entries.as_array()[2], json(R"({"type":"error","message":"bye"})"));
}

TEST(MediaSurfaceBridgeTest, TokenPromisesAreSettledOnlyByTheCoresAnswersOnce) {
  const std::string asks = R"js(
    window.got = [];
    orvex.token("music").then((t) => got.push("granted " + t), (e) => got.push("refused " + e.code + " " + e.message));
    orvex.token({ toString: () => "video" }).then((t) => got.push("granted " + t),
                                                  (e) => got.push("refused " + e.code + " " + e.message));
    0)js";
  const auto pages = testing::run_pages({{bridge_text(), asks, std::string(bridge::kDrain), bridge::token(1, "tok\"en"),
                                          bridge::token_failed(2, "denied", "not yours"), bridge::token(1, "again"),
                                          bridge::token_failed(3, "denied", "never asked"), "got"}});
  ASSERT_TRUE(pages);
  const Array& steps = (*pages)[0].as_array();
  EXPECT_EQ(drained(steps[2]),
            json(R"([{"type":"token","id":1,"name":"music"},{"type":"token","id":2,"name":"video"}])"));
  EXPECT_EQ(steps[3], json(R"({"value":true})"));
  EXPECT_EQ(steps[4], json(R"({"value":true})"));
  EXPECT_EQ(steps[5], json(R"({"value":false})"));
  EXPECT_EQ(steps[6], json(R"({"value":false})"));
  EXPECT_EQ(steps[7], json(R"({"value":["granted tok\"en","refused denied not yours"]})"));
}

TEST(MediaSurfaceBridgeTest, TheGlobalsAreFrozenAndASecondBridgeChangesNothing) {
  const auto pages = testing::run_pages(
      {{bridge_text(), "orvex.post(1); 0", bridge_text(),
        "window.orvex = null; window.__orvexSurface = null; orvex.post = null; typeof orvex.post", "orvex.post(2); 0",
        std::string(bridge::kDrain)}});
  ASSERT_TRUE(pages);
  const Array& steps = (*pages)[0].as_array();
  EXPECT_EQ(steps[3], json(R"({"value":"function"})"));
  EXPECT_EQ(drained(steps[5]), json(R"([{"type":"message","data":"1"},{"type":"message","data":"2"}])"));
}

// ---- the pump ----

class MediaSurfacePumpTest : public ::testing::Test {
 protected:
  MediaSurfacePumpTest() {
    host->set_windows({"w1"});
    surface = host->next_surface();
    surface->on_eval = [this](std::string_view script) { return answer(script); };
  }
  ~MediaSurfacePumpTest() override {
    if (session) (void)orvex_engine::block_on(engine, session->close());
  }

  // Opens the session for "w1"; its pump answers token requests for `providers`.
  void open(std::vector<std::string> providers = {}) {
    const std::uint64_t owner = draw();
    Opening opening{.app = "player",
                    .window = "w1",
                    .owner = owner,
                    .host = host,
                    .tokens = tokens,
                    .clock = clock,
                    .start_pump = pump_start(std::move(providers))};
    Result<Value> opened = orvex_engine::block_on(engine, media_surface::open(std::move(opening)));
    ASSERT_TRUE(opened) << opened.error();
    Result<std::shared_ptr<Session>> found = media_surface::session(*opened->string_at("handle"), "player", owner);
    ASSERT_TRUE(found);
    session = *found;
  }
  // What the next drains answer, in order; once they are used up, "[]".
  void drains(std::vector<Surface::Evaluated> answers) {
    std::lock_guard lock(mu);
    for (Surface::Evaluated& a : answers) scripted.push_back(std::move(a));
  }
  Surface::Evaluated answer(std::string_view script) {
    if (script != bridge::kDrain) return Value(true);
    std::lock_guard lock(mu);
    if (scripted.empty()) return Value("[]");
    Surface::Evaluated next = std::move(scripted.front());
    scripted.pop_front();
    return next;
  }
  // Waits until the pump has done the tick that began at `tick` × 250 ms and sleeps until the next.
  void after_tick(int tick) { ASSERT_TRUE(clock->wait_for_alarm((tick + 1) * kPumpEvery)); }
  // Lets the pump's next tick begin.
  void next_tick() { clock->advance(kPumpEvery); }
  // The session's events, left queued.
  Array events() {
    return session->locked([](const Session::Fields& f) { return Array(f.events.begin(), f.events.end()); });
  }
  // Waits until the session's end has queued its "closed" event.
  bool ended() {
    return orvex_testing::eventually([this] {
      const Array queued = events();
      return !queued.empty() && queued.back().string_at("type") != nullptr && *queued.back().string_at("type") == "closed";
    });
  }
  std::uint32_t failures() {
    return session->locked([](const Session::Fields& f) { return f.failures; });
  }
  // The surface's evaluations other than its drains.
  Strings answers_to_surface() {
    Strings out;
    for (const std::string& call : surface->calls().seen()) {
      if (call != "eval " + std::string(bridge::kDrain)) out.push_back(call);
    }
    return out;
  }

  orvex_engine::Engine engine{2};
  std::shared_ptr<orvex_testing::WatchedClock> clock = std::make_shared<orvex_testing::WatchedClock>();
  std::shared_ptr<FakeMediaHost> host = std::make_shared<FakeMediaHost>();
  std::shared_ptr<FakeMediaTokens> tokens = std::make_shared<FakeMediaTokens>();
  std::shared_ptr<FakeMediaSurface> surface;
  std::shared_ptr<Session> session;
  std::mutex mu;
  std::deque<Surface::Evaluated> scripted;
};

TEST_F(MediaSurfacePumpTest, The600PostsOfAPageReachThePackageAsItsLast500InOrder) {
  const auto pages = testing::run_pages(
      {{bridge_text(), "for (let i = 0; i < 600; i++) orvex.post({ n: i }); 0", std::string(bridge::kDrain)}});
  ASSERT_TRUE(pages);
  const Value& drain = *(*pages)[0].as_array()[2].find("value");
  ASSERT_TRUE(drain.is_string());
  drains({drain});
  open();
  after_tick(0);
  const Array queued = events();
  ASSERT_EQ(queued.size(), 500u);
  for (std::size_t i = 0; i < 500; ++i) {
    EXPECT_EQ(queued[i], json(R"({"type":"message","data":{"n":)" + std::to_string(i + 100) + "}}")) << i;
  }
}

TEST_F(MediaSurfacePumpTest, DrainedEntriesBecomeEventsInOrderAndWhatIsNotUnderstoodIsDropped) {
  const std::string largest = "\"" + std::string(65534, 'a') + "\"";
  Array entries{
      json(R"({"type":"message","data":"{\"a\":1}"})"),
      json(R"({"type":"message"})"),
      json(R"({"type":"message","data":5})"),
      json(R"({"type":"message","data":"{bad"})"),
      Value(Object{{"type", "message"}, {"data", largest}}),
      Value(Object{{"type", "message"}, {"data", largest + " "}}),
      Value(Object{{"type", "error"}, {"message", std::string(400, 'x')}}),
      Value(Object{{"type", "error"}, {"message", "\u00e9" + std::string(299, 'x') + "z"}}),
      json(R"({"type":"error","message":7})"),
      json("7"),
      json(R"({"type":5,"data":"1"})"),
      json(R"({"type":"other","data":"1"})"),
      json(R"({"type":"message","data":"[true]"})"),
  };
  drains({Value(orvex_json::to_string(Value(std::move(entries)))), Value("not JSON"), Value("{\"type\":\"message\"}"),
          Value("\"[]\"")});
  open();
  for (int tick = 0; tick < 3; ++tick) {
    ASSERT_NO_FATAL_FAILURE(after_tick(tick));
    next_tick();
  }
  after_tick(3);
  const Array expected{
      json(R"({"type":"message","data":{"a":1}})"),
      json(R"({"type":"message","data":null})"),
      json(R"({"type":"message","data":null})"),
      Value(Object{{"type", "message"}, {"data", std::string(65534, 'a')}}),
      Value(Object{{"type", "error"}, {"code", "surface_script"}, {"message", std::string(300, 'x')}}),
      Value(Object{{"type", "error"}, {"code", "surface_script"}, {"message", "\u00e9" + std::string(299, 'x')}}),
      json(R"({"type":"error","code":"surface_script","message":""})"),
      json(R"({"type":"message","data":[true]})"),
  };
  EXPECT_EQ(Value(events()), Value(expected));
  // Answers that are strings, read or not, are good drains.
  EXPECT_EQ(failures(), 0u);
}

TEST_F(MediaSurfacePumpTest, TokenRequestsAreAnsweredInOrderOnlyForDeclaredProvidersAndRefusalsArePaired) {
  tokens->on_token = [](std::string_view name) -> Result<std::string> {
    if (name == "music") return std::string("tok-\"music\"");
    return std::unexpected(ApiError("unauthorized", "video is not connected"));
  };
  drains({Value(R"([{"type":"token","id":1,"name":"music"},{"type":"token","id":2,"name":"other"},)"
                R"({"type":"token","id":3,"name":"video"},{"type":"message","data":"1"},{"type":"token","name":7}])")});
  open({"music", "video"});
  after_tick(0);
  const std::string other = "\"other\"" + kNotApproved;
  const std::string nameless = "\"\"" + kNotApproved;
  EXPECT_EQ(answers_to_surface(),
            (Strings{"eval " + bridge::token(1, "tok-\"music\""), "eval " + bridge::token_failed(2, "denied", other),
                     "eval " + bridge::token_failed(3, "unauthorized", "video is not connected"),
                     "eval " + bridge::token_failed(0, "denied", nameless)}));
  // The source is asked only for the declared providers.
  EXPECT_EQ(tokens->calls().seen(), (Strings{"token music", "token video"}));
  EXPECT_EQ(host->audits().seen(), (Strings{"open opened " + session->handle, "token handed music",
                                            "token refused other: denied", "token refused video: unauthorized",
                                            "token refused : denied"}));
  EXPECT_EQ(Value(events()),
            Value(Array{
                Value(Object{{"type", "error"}, {"code", "token_refused"}, {"message", "no token for \"other\": " + other}}),
                json(R"({"type":"error","code":"token_refused","message":"no token for \"video\": video is not connected"})"),
                json(R"({"type":"message","data":1})"),
                Value(Object{{"type", "error"}, {"code", "token_refused"}, {"message", "no token for \"\": " + nameless}}),
            }));
}

TEST_F(MediaSurfacePumpTest, AClosedOwnerWindowEndsTheSessionOnTheNextTick) {
  open();
  after_tick(0);
  host->set_windows({"w2"});
  next_tick();
  ASSERT_TRUE(ended());
  EXPECT_EQ(host->audits().count("close window_closed " + session->handle), 1u);
  EXPECT_EQ(Value(events()), json(R"([{"type":"closed","reason":"window_closed"}])"));
  EXPECT_EQ(surface->closes(), 1u);
  EXPECT_EQ(surface->calls().count("eval " + std::string(bridge::kDrain)), 1u);
}

TEST_F(MediaSurfacePumpTest, TwelveFailedDrainsInARowGiveTheSurfaceUpAndAGoodOneStartsTheCountAgain) {
  const std::vector<Surface::Evaluated> bad{std::unexpected(std::string("the media surface is gone")), Value(),
                                            Value(1), Value(Array{})};
  std::vector<Surface::Evaluated> answers;
  for (int i = 0; i < 11; ++i) answers.push_back(bad[i % bad.size()]);
  answers.push_back(Value("[]"));
  for (int i = 0; i < 12; ++i) answers.push_back(bad[i % bad.size()]);
  drains(std::move(answers));
  open();
  for (int tick = 0; tick < 23; ++tick) {
    ASSERT_NO_FATAL_FAILURE(after_tick(tick));
    if (tick == 10) EXPECT_EQ(failures(), 11u);
    if (tick == 11) EXPECT_EQ(failures(), 0u);
    next_tick();
  }
  ASSERT_TRUE(ended());
  EXPECT_EQ(host->audits().count("close surface_lost " + session->handle), 1u);
  EXPECT_EQ(surface->calls().count("eval " + std::string(bridge::kDrain)), 24u);
  EXPECT_EQ(Value(events()), json(R"([{"type":"error","code":"surface_lost","message":"The media surface stopped answering."},)"
                                  R"({"type":"closed","reason":"surface_lost"}])"));
}

TEST_F(MediaSurfacePumpTest, AWatchNotYetInPlaceIsTriedOnEachTickUntilItIs) {
  std::atomic<int> asked = 0;
  host->on_watch = [&asked](std::string_view) { return ++asked >= 3; };
  open();
  // Open and the first tick are answered false, the second tick true; then nothing is asked.
  after_tick(0);
  EXPECT_FALSE(session->locked([](const Session::Fields& f) { return f.watching; }));
  next_tick();
  after_tick(1);
  EXPECT_TRUE(session->locked([](const Session::Fields& f) { return f.watching; }));
  next_tick();
  after_tick(2);
  EXPECT_EQ(host->calls().count("watch w1"), 3u);
}

}  // namespace
}  // namespace orvex_app_host::media_surface
