// Effects: the catalogue and the bounds of their parameters, and `app.fx` from package code over
// the real op body, with its per-package gap measured on a manual clock and the "app.fx" events
// read from a real event bus.
#include "desktop/app-host/fx.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "desktop/app-host/tests/op_runtime.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "desktop/app-host/testing/fake_app_host_env.h"

namespace orvex_app_host {
namespace {

using namespace std::chrono_literals;

// What `fx::clean` makes of the parameters' JSON text: the cleaned JSON, or "error: " and why.
std::string cleaned(std::string_view effect, std::string_view params) {
  const auto given = orvex_json::read(params);
  if (!given) return "bad test JSON";
  auto out = fx::clean(effect, *given);
  return out ? orvex_json::to_string(*out) : "error: " + out.error();
}

TEST(FxClean, ParametersAreClampedDefaultedAndRebuilt) {
  const std::string defaults = R"({"intensity":0.6,"durationMs":2800,"sound":"none","volume":0.5,"lowMotion":false})";
  struct Case {
    std::string params;
    std::string out;
  } cases[] = {
      {"{}", defaults},
      {R"({"intensity":0,"durationMs":100000,"volume":2})",
       R"({"intensity":0.05,"durationMs":8000,"sound":"none","volume":1,"lowMotion":false})"},
      {R"({"intensity":7,"durationMs":1,"volume":-3})",
       R"({"intensity":1,"durationMs":400,"sound":"none","volume":0,"lowMotion":false})"},
      {R"({"intensity":0.25,"durationMs":1500,"volume":0.75,"sound":"chime","lowMotion":true})",
       R"({"intensity":0.25,"durationMs":1500,"sound":"chime","volume":0.75,"lowMotion":true})"},
      // another type than the rule asks for takes the default
      {R"({"intensity":"1","durationMs":null,"volume":[1],"sound":1,"lowMotion":"true"})", defaults},
      // members outside the table are dropped; parameters that are no object have none
      {R"({"colour":"red","onClick":"x"})", defaults},
      {"[1,2]", defaults},
      {"null", defaults},
      // captions: one line of single spaces, at most 48 characters
      {R"({"text":"  Well   done,\n\tyou  two  "})",
       R"({"intensity":0.6,"durationMs":2800,"text":"Well done, you two","sound":"none","volume":0.5,)"
       R"("lowMotion":false})"},
      {R"({"text":" \n "})", defaults},
      {R"({"text":42})", defaults},
  };
  for (const Case& c : cases) EXPECT_EQ(cleaned("confetti", c.params), c.out) << c.params;
}

TEST(FxClean, CaptionsAreCutAtFortyEightCharactersNotBytes) {
  // 30 two-byte letters, a space, then 30 more: the cut keeps 48 characters (66 bytes).
  std::string word;
  for (int i = 0; i < 30; ++i) word += "é";
  const auto out = fx::clean("party", orvex_json::Value(orvex_json::Object{{"text", word + "  " + word}}));
  ASSERT_TRUE(out);
  const std::string* text = out->string_at("text");
  ASSERT_NE(text, nullptr);
  std::string expected = word + " ";
  for (int i = 0; i < 17; ++i) expected += "é";
  EXPECT_EQ(*text, expected);
  EXPECT_EQ(text->size(), 30u * 2 + 1 + 17 * 2);

  const auto exact = fx::clean("party", orvex_json::Value(orvex_json::Object{{"text", std::string(60, 'a')}}));
  ASSERT_TRUE(exact);
  EXPECT_EQ(*exact->string_at("text"), std::string(48, 'a'));
}

TEST(FxClean, UnknownEffectsAndSoundsAreRefused) {
  struct Case {
    std::string effect;
    std::string params;
    std::string out;
  } cases[] = {
      {"Confetti", "{}",
       R"(error: "Confetti" is not an effect; the effects are confetti, sparkle, niceTry, fireworks, party, stop)"},
      {"say \"hi\"", "{}",
       R"(error: "say \"hi\"" is not an effect; the effects are confetti, sparkle, niceTry, fireworks, party, stop)"},
      {"", "{}", R"(error: "" is not an effect; the effects are confetti, sparkle, niceTry, fireworks, party, stop)"},
      {"sparkle", R"({"sound":"beep"})", R"(error: "beep" is not a sound; the sounds are pop, chime, none)"},
      {"sparkle", R"({"sound":"Pop"})", R"(error: "Pop" is not a sound; the sounds are pop, chime, none)"},
  };
  for (const Case& c : cases) EXPECT_EQ(cleaned(c.effect, c.params), c.out) << c.effect << " " << c.params;
  for (const std::string_view effect : fx::kEffects) EXPECT_NE(cleaned(effect, "{}").rfind("error", 0), 0u) << effect;
}

TEST(FxAllowed, OnePackagesGapLeavesOthersAlone) {
  const orvex_clock::SteadyTime t0{std::chrono::hours(1)};
  EXPECT_TRUE(fx::allowed("fx-allowed-a", "confetti", t0));
  EXPECT_TRUE(fx::allowed("fx-allowed-b", "confetti", t0 + 10ms));
  EXPECT_FALSE(fx::allowed("fx-allowed-a", "party", t0 + 699ms));
  // a moment before the last one counts as no time passed
  EXPECT_FALSE(fx::allowed("fx-allowed-a", "party", t0 - 5s));
  EXPECT_TRUE(fx::allowed("fx-allowed-a", "party", t0 + 700ms));
  EXPECT_FALSE(fx::allowed("fx-allowed-a", "party", t0 + 1000ms));
  EXPECT_TRUE(fx::allowed("fx-allowed-b", "sparkle", t0 + 710ms));
}

class FxOpTest : public ::testing::Test {
 protected:
  FxOpTest() {
    // The gap list is the program's: each test plays as a package of its own.
    ctx_->manifest.id = std::string("fx-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ctx_->manifest.permissions.overlay.value = true;
    ctx_->env = env_;
    clock_->advance(std::chrono::hours(1));
    env_->fake_host->put_state(clock_handle_);
    app_ext::Bodies bodies;
    fx::add_to(bodies);
    runtime_ = std::make_unique<testing::OpRuntime>(std::move(bodies), ctx_, engine_);
  }

  std::string play(const std::string& call) { return runtime_->outcome("JSON.stringify(" + call + ")"); }

  // The "app.fx" events published since the last call, as JSON.
  std::vector<std::string> published() {
    std::vector<std::string> out;
    while (auto event = bus_.try_recv()) out.push_back(event->to_json());
    return out;
  }

  std::string event(std::string_view effect, std::string_view params) {
    return R"({"event":"app.fx","appId":")" + ctx_->manifest.id + R"(","effect":")" + std::string(effect) +
           R"(","params":)" + std::string(params) + "}";
  }

  static constexpr std::string_view kShown = R"(ok {"shown":true})";
  static constexpr std::string_view kTooSoon = R"(ok {"shown":false,"why":"too soon after the last one"})";
  static constexpr std::string_view kDefaults =
      R"({"intensity":0.6,"durationMs":2800,"sound":"none","volume":0.5,"lowMotion":false})";

  orvex_engine::Engine engine_{2};
  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>();
  // The host's clock, as the program keeps its injected one.
  std::shared_ptr<const orvex_clock::Clock> clock_handle_ = clock_;
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env_ = orvex_testing::FakeAppHostEnv::make();
  orvex_host::events::EventBus::Receiver bus_ = env_->bus().subscribe();
  std::shared_ptr<AppCtx> ctx_ = std::make_shared<AppCtx>();
  std::unique_ptr<testing::OpRuntime> runtime_;
};

TEST_F(FxOpTest, ShownEffectsArePublishedWithTheirCleanedParameters) {
  EXPECT_EQ(play("app.fx('fireworks', { intensity: 0, durationMs: 100000, volume: 2, text: ' Level\\n  up ', "
                 "sound: 'pop', extra: 1 })"),
            kShown);
  EXPECT_EQ(published(),
            std::vector<std::string>{event(
                "fireworks",
                R"({"intensity":0.05,"durationMs":8000,"text":"Level up","sound":"pop","volume":1,)"
                R"("lowMotion":false})")});
}

TEST_F(FxOpTest, ParametersThatAreNotJsonPlayWithEveryDefault) {
  EXPECT_EQ(runtime_->outcome("__ops.op_app_fx('sparkle', '{')"), kShown);
  EXPECT_EQ(published(), std::vector<std::string>{event("sparkle", kDefaults)});
}

TEST_F(FxOpTest, TheGapIsSevenHundredMilliseconds) {
  EXPECT_EQ(play("app.fx('confetti')"), kShown);
  clock_->advance(500ms);
  EXPECT_EQ(play("app.fx('confetti')"), kTooSoon);
  EXPECT_EQ(published().size(), 1u);  // the refused one is not published
  // The refused call did not move the gap: 700 ms after the first, the next is shown.
  clock_->advance(200ms);
  EXPECT_EQ(play("app.fx('party')"), kShown);
  EXPECT_EQ(published(), std::vector<std::string>{event("party", kDefaults)});
}

TEST_F(FxOpTest, StopNeverWaitsAndNeverDelays) {
  EXPECT_EQ(play("app.fx('niceTry')"), kShown);
  EXPECT_EQ(play("app.fx('stop')"), kShown);
  EXPECT_EQ(play("app.fx('stop')"), kShown);
  EXPECT_EQ(published(), (std::vector<std::string>{event("niceTry", kDefaults), event("stop", kDefaults),
                                                    event("stop", kDefaults)}));
  clock_->advance(100ms);
  EXPECT_EQ(play("app.fx('sparkle')"), kTooSoon);  // still the gap of the shown effect
  clock_->advance(600ms);
  EXPECT_EQ(play("app.fx('sparkle')"), kShown);
}

TEST_F(FxOpTest, RefusedCallsThrowAndKeepNoGap) {
  struct Case {
    std::string call;
    std::string seen;
  } cases[] = {
      {"app.fx('confetti', { sound: 'beep' })",
       R"(threw Error {"message":"\"beep\" is not a sound; the sounds are pop, chime, none","code":"invalid_args"})"},
      {"app.fx('Confetti')",
       R"(threw Error {"message":"\"Confetti\" is not an effect; the effects are confetti, sparkle, niceTry, )"
       R"(fireworks, party, stop","code":"invalid_args"})"},
  };
  for (const Case& c : cases) {
    const std::string script = "(() => { try { " + c.call + "; return 'no throw'; } catch (e) { return 'threw ' + " +
                               "e.constructor.name + ' ' + " +
                               "JSON.stringify({ message: e.message, code: e.code }); } })()";
    EXPECT_EQ(runtime_->outcome(script), "ok " + c.seen) << c.call;
  }
  EXPECT_TRUE(published().empty());
  // Nothing was noted for the refused calls: the first good one is shown at once.
  EXPECT_EQ(play("app.fx('confetti', { sound: 1 })"), kShown);
  EXPECT_EQ(published(), std::vector<std::string>{event("confetti", kDefaults)});
}

TEST_F(FxOpTest, WithoutTheOverlayPermissionNothingPlays) {
  ctx_->manifest.permissions.overlay.value = false;
  EXPECT_EQ(runtime_->outcome("(() => { try { app.fx('stop'); return 'no throw'; } catch (e) { return e.code + ': ' + "
                              "e.message; } })()"),
            "ok denied: this package may not play effects over the workbench; its manifest needs "
            "permissions.overlay, approved");
  EXPECT_TRUE(published().empty());
}

}  // namespace
}  // namespace orvex_app_host
