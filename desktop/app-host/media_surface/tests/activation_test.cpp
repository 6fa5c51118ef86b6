// Activation from a person's click: the click watch and presses scripts in a bare page run by
// Node (every kind of press recorded, by a person or by a script, a press taken once, a page
// without a record), the decoding of their answer, and activation over a fake host whose pages
// keep click records as the watch does: the refusal table, a refusal turned into wrong_window by a
// fresh press in another of the package's windows, the watch put in after not_watching, the order
// of allowing media and running the activation handlers, and a press spent by a failure after it
// was taken.
#include "desktop/app-host/media_surface/activation.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/app-host/media_surface/bridge.h"
#include "desktop/app-host/media_surface/tests/node_page.h"
#include "desktop/app-host/media_surface/watch.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/captured_log.h"
#include "desktop/app-host/testing/fake_media_surface.h"
#include "libs/testing/json.h"
#include "libs/testing/watched_clock.h"

namespace orvex_app_host::media_surface {
namespace {

using orvex_json::Array;
using orvex_json::Value;
using orvex_testing::FakeMediaHost;
using orvex_testing::FakeMediaSurface;
using orvex_testing::FakeMediaTokens;
using orvex_testing::json;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;
using watch::Presses;
using Strings = std::vector<std::string>;

// ---- the click watch in a page ----

TEST(MediaSurfaceClickWatchTest, EveryKindOfPressIsRecordedAndAFreshOneIsTakenOnce) {
  const std::string watch_script(watch::script());
  const auto pages = testing::run_pages({
      {watch_script, watch_script,
       R"(["pointerdown", "mousedown", "touchstart", "keydown", "click"].map((t) => fire(t, false)))",
       "pageNow = 2000; fire('keydown', true); pageNow = 2500; fire('click', false); 0", "pageNow = 3000; 0",
       watch::presses_script(false), watch::presses_script(true), watch::presses_script(true),
       "pageNow = 9000; fire('touchstart', true); pageNow = 14000; 0", watch::presses_script(true),
       "window.__orvexClicks = null; Object.keys(window).includes('__orvexClicks')"},
      // A page without a record: asked without take it stays so; with take it gets the watch.
      {watch::presses_script(false), "typeof window.__orvexClicks", watch::presses_script(true),
       "typeof window.__orvexClicks", "pageNow = 1200; fire('mousedown', true); 0", watch::presses_script(true)},
  });
  ASSERT_TRUE(pages);
  const Array& watched = (*pages)[0].as_array();
  EXPECT_EQ(watched[0], json(R"({"value":false})"));
  EXPECT_EQ(watched[1], json(R"({"value":true})")) << "a second watch leaves the first record in place";
  EXPECT_EQ(watched[2], json(R"({"value":[1,1,1,1,1]})")) << "one capturing listener for each kind of press";
  EXPECT_EQ(watched[5], json(R"({"value":{"watching":true,"now":3000,"since":1000,"trusted":2000,"synthetic":2500,)"
                             R"("used":0,"taken":false}})"));
  EXPECT_EQ(watched[6], json(R"({"value":{"watching":true,"now":3000,"since":1000,"trusted":2000,"synthetic":2500,)"
                             R"("used":0,"taken":true}})"));
  EXPECT_EQ(watched[7], json(R"({"value":{"watching":true,"now":3000,"since":1000,"trusted":2000,"synthetic":2500,)"
                             R"("used":2000,"taken":false}})"));
  // 5000 ms after the press it is no longer fresh.
  EXPECT_EQ(*watched[9].find("value")->find("taken"), Value(false));
  EXPECT_EQ(watched[10], json(R"({"value":false})")) << "the record stays, unlisted";

  const Array& bare = (*pages)[1].as_array();
  EXPECT_EQ(bare[0], json(R"({"value":{"watching":false}})"));
  EXPECT_EQ(bare[1], json(R"({"value":"undefined"})"));
  EXPECT_EQ(bare[2], json(R"({"value":{"watching":false}})"));
  EXPECT_EQ(bare[3], json(R"({"value":"object"})"));
  EXPECT_EQ(*bare[5].find("value")->find("taken"), Value(true));
}

TEST(MediaSurfaceClickWatchTest, AnAnswerDecodesAsPressesWithMissingMembersAsZero) {
  struct Case {
    const char* answer;
    std::optional<Presses> decoded;
  };
  const Case cases[] = {
      {R"({"watching":false})", Presses{}},
      {R"({"watching":true,"now":1735689601200,"since":5,"trusted":1735689600000,"synthetic":0,"used":0,"taken":true,"x":1})",
       Presses{.watching = true, .now = 1735689601200, .since = 5, .trusted = 1735689600000, .synthetic = 0, .used = 0,
               .taken = true}},
      {R"({"watching":true,"now":7})", Presses{.watching = true, .now = 7, .since = 0, .trusted = 0, .synthetic = 0,
                                               .used = 0, .taken = false}},
      {R"({"watching":"yes"})", std::nullopt},
      {R"({"watching":true,"now":-1})", std::nullopt},
      {R"({"watching":true,"now":1.5})", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(watch::decode(json(c.answer)), c.decoded) << c.answer;
  }
}

// ---- activation ----

constexpr std::uint64_t kOpenedAt = 100000;  // the page clock when the session opens

const std::string kActivateCall = "eval_as_gesture " + std::string(bridge::kActivate);

class MediaSurfaceActivationTest : public ::testing::Test {
 protected:
  struct Opened {
    std::shared_ptr<FakeMediaHost> host;
    std::shared_ptr<FakeMediaSurface> surface;
    std::shared_ptr<Session> session;
  };

  // A session for "w1" of a package with the windows "w1" and "w2", watched from `kOpenedAt`.
  Opened opened(const std::function<void(FakeMediaHost&)>& before_open = {}) {
    Opened out{.host = std::make_shared<FakeMediaHost>(), .surface = nullptr, .session = nullptr};
    out.host->set_windows({"w1", "w2"});
    out.host->set_page_now(kOpenedAt);
    if (before_open) before_open(*out.host);
    out.surface = out.host->next_surface();
    const std::uint64_t owner = draw();
    Opening opening{.app = "player",
                    .window = "w1",
                    .owner = owner,
                    .host = out.host,
                    .tokens = std::make_shared<FakeMediaTokens>(),
                    .clock = clock,
                    .start_pump = nullptr};
    Result<Value> answer = orvex_engine::block_on(engine, open(std::move(opening)));
    EXPECT_TRUE(answer) << answer.error();
    if (answer) out.session = *session(*answer->string_at("handle"), "player", owner);
    return out;
  }
  Result<Value> activate(const Opened& o) { return orvex_engine::block_on(engine, media_surface::activate(o.session)); }
  static Value refused(std::string_view reason, std::string_view message) {
    return Value(orvex_json::Object{{"reason", std::string(reason)}, {"message", std::string(message)}});
  }
  static Result<Value> gesture_required(std::string message) {
    return std::unexpected(ApiError("gesture_required", std::move(message)));
  }

  orvex_engine::Engine engine{2};
  std::shared_ptr<orvex_testing::WatchedClock> clock = std::make_shared<orvex_testing::WatchedClock>();
};

TEST_F(MediaSurfaceActivationTest, AFreshClickAllowsMediaThenRunsTheHandlersAndIsTakenOnce) {
  Opened o = opened();
  ASSERT_TRUE(o.session);
  // A script's press before the person's takes nothing from it.
  o.host->set_page_now(kOpenedAt + 900);
  o.host->press("w1", false);
  o.host->set_page_now(kOpenedAt + 1000);
  o.host->press("w1", true);
  o.host->set_page_now(kOpenedAt + 2200);
  orvex_testing::captured_log().take();
  EXPECT_EQ(activate(o), json(R"({"ok":true})"));
  EXPECT_EQ(o.surface->calls().seen(), (Strings{"allow_media", kActivateCall}));
  EXPECT_EQ(*o.session->state().find("activated"), Value(true));
  EXPECT_EQ(*o.session->state().find("gestureRefused"), Value());
  EXPECT_EQ(o.host->audits().count("activate activated " + o.session->handle), 1u);
  bool logged = false;
  for (const orvex_testing::CapturedLine& line : orvex_testing::captured_log().take()) {
    logged |= line.level == orvex_log::Level::info && line.target == "orvex_app_host::media_surface" &&
              line.text == "media surface " + o.session->handle + ": activated from a real click in window w1, 1200 ms before";
  }
  EXPECT_TRUE(logged);

  // The same click again: refused as used (the script's earlier press does not count), and the
  // earlier success stays.
  EXPECT_EQ(activate(o), gesture_required("already_used: the last click in the surface's window \"w1\" already "
                                          "activated a surface; each click activates once"));
  EXPECT_EQ(*o.session->state().find("activated"), Value(true));
  EXPECT_EQ(o.surface->calls().count("allow_media"), 1u);
}

TEST_F(MediaSurfaceActivationTest, RefusalsNameTheirReasonFirstAndAreKeptAndAudited) {
  const std::string no_click = "no_click: no click by a person has been seen in the surface's window \"w1\"";
  struct Case {
    const char* name;
    std::function<void(FakeMediaHost&)> presses;  // made from kOpenedAt on; then activation at `asked`
    std::uint64_t asked;
    std::string reason;  // empty: activated
    std::string message;
    std::string log;  // the warning's parenthesis
  };
  const auto at = [](std::uint64_t ms, const char* window, bool by_person) {
    return [=](FakeMediaHost& host) {
      host.set_page_now(kOpenedAt + ms);
      host.press(window, by_person);
    };
  };
  const auto both = [](auto first, auto second) {
    return [=](FakeMediaHost& host) {
      first(host);
      second(host);
    };
  };
  const Case cases[] = {
      {"a click 6.3 s before", at(0, "w1", true), 6300, "expired",
       "expired: the last click in the surface's window \"w1\" was 6.3 s ago; activation must follow a click within 5 s",
       "(real press 6300 ms ago, script press none, watched for 6300 ms)"},
      {"a script's press after a person's 10 s ago", both(at(0, "w1", true), at(10000, "w1", false)), 10500,
       "synthetic",
       "synthetic: the last press in the surface's window \"w1\" was made by a script, not by a person",
       "(real press 10500 ms ago, script press 500 ms ago, watched for 10500 ms)"},
      {"a script's press, then a person's", both(at(0, "w1", false), at(200, "w1", true)), 500, "", "", ""},
      {"a key press or click by a person 4.9 s before", at(0, "w1", true), 4900, "", "", ""},
      {"a script's press 5 s ago, no person's", at(0, "w1", false), 5000, "no_click", no_click,
       "(real press none, script press 5000 ms ago, watched for 5000 ms)"},
      {"no press at all", [](FakeMediaHost&) {}, 800, "no_click", no_click,
       "(real press none, script press none, watched for 800 ms)"},
      {"a fresh click in another window", at(0, "w2", true), 1000, "wrong_window",
       "wrong_window: the click was in window \"w2\", not in the surface's window \"w1\"",
       "(real press none, script press none, watched for 1000 ms)"},
      {"an old click in another window", at(0, "w2", true), 5000, "no_click", no_click,
       "(real press none, script press none, watched for 5000 ms)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o = opened();
    ASSERT_TRUE(o.session);
    c.presses(*o.host);
    o.host->set_page_now(kOpenedAt + c.asked);
    orvex_testing::captured_log().take();
    const Result<Value> answer = activate(o);
    if (c.reason.empty()) {
      EXPECT_EQ(answer, json(R"({"ok":true})"));
      continue;
    }
    EXPECT_EQ(answer, gesture_required(c.message));
    EXPECT_EQ(o.session->state(), json(R"({"handle":")" + o.session->handle +
                                       R"(","status":"open","windowId":"w1","activated":false,"gestureRefused":)" +
                                       orvex_json::to_string(refused(c.reason, c.message)) + "}"));
    EXPECT_EQ(o.host->audits().count("activate gesture_required " + o.session->handle + " " + c.reason), 1u);
    EXPECT_EQ(o.surface->calls().seen(), Strings{}) << "no media allowed, no handler run";
    // The other window is asked without taking its press.
    EXPECT_EQ(o.host->calls().count("presses w2 false"), 1u);
    EXPECT_EQ(o.host->calls().count("presses w2 true"), 0u);
    bool logged = false;
    for (const orvex_testing::CapturedLine& line : orvex_testing::captured_log().take()) {
      logged |= line.level == orvex_log::Level::warn && line.target == "orvex_app_host::media_surface" &&
                line.text == "media surface " + o.session->handle + ": activation refused in window w1: " + c.reason +
                                 " " + c.log;
    }
    EXPECT_TRUE(logged);
  }
}

TEST_F(MediaSurfaceActivationTest, AWindowNotYetWatchedIsRefusedThenWatchedAndTheNextClickActivates) {
  std::atomic<bool> page_ready = false;
  Opened o = opened([&](FakeMediaHost& host) {
    host.on_watch = [&](std::string_view window) { return window != "w1" || page_ready.load(); };
  });
  ASSERT_TRUE(o.session);
  EXPECT_FALSE(o.session->locked([](const Session::Fields& f) { return f.watching; }));
  page_ready = true;
  EXPECT_EQ(activate(o), gesture_required("not_watching: Orvex was not yet watching window \"w1\" for clicks, and is "
                                          "now; click again"));
  EXPECT_TRUE(o.session->locked([](const Session::Fields& f) { return f.watching; }));
  // Not watching: the other windows are not asked.
  EXPECT_EQ(o.host->calls().count("presses w2"), 0u);
  EXPECT_EQ(*o.session->state().find("gestureRefused")->string_at("reason"), "not_watching");

  o.host->set_page_now(kOpenedAt + 3000);
  o.host->press("w1", true);
  o.host->set_page_now(kOpenedAt + 3100);
  EXPECT_EQ(activate(o), json(R"({"ok":true})"));
  EXPECT_EQ(*o.session->state().find("gestureRefused"), Value()) << "a success clears the last refusal";
}

TEST_F(MediaSurfaceActivationTest, FailuresAroundTheClickAreUnavailableAndATakenPressStaysSpent) {
  struct Case {
    const char* name;
    std::function<void(Opened&)> fail;
    std::string message;
    Strings surface_calls;
    bool spent;  // the press was taken
  };
  const Case cases[] = {
      {"the window cannot be asked",
       [](Opened& o) { o.host->on_presses = [](std::string_view, bool) { return std::optional<Presses>(); }; },
       "the surface's window could not be asked about the click", {}, false},
      {"media cannot be allowed",
       [](Opened& o) { o.surface->on_allow_media = [] { return std::unexpected(std::string("the media surface is gone")); }; },
       "the surface could not be allowed to play: the media surface is gone", {"allow_media"}, true},
      {"the handlers do not run",
       [](Opened& o) {
         o.surface->on_eval_as_gesture = [](std::string_view) {
           return std::unexpected(std::string("browser eval timed out"));
         };
       },
       "the surface did not answer: browser eval timed out", {"allow_media", kActivateCall}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o = opened();
    ASSERT_TRUE(o.session);
    // An earlier refusal, which only a success clears.
    EXPECT_FALSE(activate(o));
    const Value earlier = *o.session->state().find("gestureRefused");
    o.host->press("w1", true);
    c.fail(o);
    EXPECT_EQ(activate(o), std::unexpected(ApiError("unavailable", c.message)));
    EXPECT_EQ(o.surface->calls().seen(), c.surface_calls);
    EXPECT_EQ(*o.session->state().find("activated"), Value(false));
    EXPECT_EQ(*o.session->state().find("gestureRefused"), earlier);
    o.host->on_presses = nullptr;
    o.surface->on_allow_media = nullptr;
    o.surface->on_eval_as_gesture = nullptr;
    const Result<Value> again = activate(o);
    if (c.spent) {
      ASSERT_FALSE(again);
      EXPECT_TRUE(again.error().message.starts_with("already_used: ")) << again.error().message;
    } else {
      EXPECT_EQ(again, json(R"({"ok":true})"));
    }
  }
}

TEST_F(MediaSurfaceActivationTest, AClosedSessionIsNotActivated) {
  Opened o = opened();
  ASSERT_TRUE(o.session);
  o.host->press("w1", true);
  (void)orvex_engine::block_on(engine, o.session->close());
  EXPECT_EQ(activate(o), std::unexpected(ApiError("closed", "this media surface has closed")));
  EXPECT_EQ(o.host->calls().count("presses"), 0u);
}

}  // namespace
}  // namespace orvex_app_host::media_surface
