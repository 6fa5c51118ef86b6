#include "desktop/agents/health.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shared/model/event.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "desktop/host/testing/fake_host.h"

namespace orvex_agents::health {
namespace {

using orvex_json::Value;

constexpr std::string_view kRestart =
    "restart the window: undelivered mail is offered again, and nothing already typed is typed twice";
constexpr std::string_view kInterrupt = "interrupt it (Esc); if it still does not move, restart it";
constexpr std::string_view kFix =
    "its CLI cannot be found, so a restart fails the same way; install it or set the package's command";

Value json(std::string_view text) {
  auto value = orvex_json::read(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Value();
}

// A served, live window whose package reports the given session (none for an empty text).
Signals live(std::string_view session, std::optional<std::int64_t> quiet_ms = std::nullopt,
             std::optional<std::uint64_t> input_waiting_ms = std::nullopt) {
  Signals s{.input_waiting_ms = input_waiting_ms, .quiet_ms = quiet_ms, .detail = "live", .served = true};
  if (!session.empty()) s.session = json(session);
  return s;
}

struct AssessCase {
  std::string_view name;
  Signals signals;
  std::string_view state;
  std::string_view next;
  std::string_view reason;
  std::string_view advice;
};

TEST(HealthAssess, RulesInOrder) {
  const std::vector<AssessCase> cases = {
      // 1: nothing serves the window, whatever the session says.
      {"not served", Signals{.detail = "live", .session = json(R"({"working":true})"), .served = false},
       "unreachable", "restart", "no isolate serves this window: its package has stopped", kRestart},
      {"stopped", Signals{.detail = "stopped", .served = true}, "unreachable", "restart",
       "no isolate serves this window: its package has stopped", kRestart},
      // 2
      {"package did not answer", Signals{.detail = "unreachable", .session = json("{}"), .served = true},
       "unreachable", "restart", "its package did not answer when asked how the window is", kRestart},
      // 3: a live package without a session; JSON null counts as none.
      {"live without session", live(""), "unreachable", "restart",
       "the window is open and its package runs no agent behind it", kRestart},
      {"live with null session", live("null"), "unreachable", "restart",
       "the window is open and its package runs no agent behind it", kRestart},
      // 4
      {"unknown without session", Signals{.detail = "unknown", .served = true}, "unknown", "none",
       "its package does not report how its windows are", ""},
      // 5: before 6 when both are reported.
      {"cli missing", live(R"({"cliMissing":true,"exited":true})"), "unreachable", "fix", "its CLI is not installed",
       kFix},
      {"cli missing in health", live(R"({"health":{"cli":"missing"}})"), "unreachable", "fix",
       "its CLI is not installed", kFix},
      {"cliMissing not JSON true", live(R"({"cliMissing":"true"})"), "healthy", "none", "", ""},
      // 6
      {"exited", live(R"({"exited":true})"), "unreachable", "restart", "its CLI has exited", kRestart},
      {"pty exited", live(R"({"health":{"pty":"exited"}})"), "unreachable", "restart", "its CLI has exited",
       kRestart},
      // 7: from 15 s, whole seconds truncated; before a waiting question.
      {"wedged at 15 s", live("{}", 0, 15000), "wedged", "interrupt",
       "its terminal has not read what was typed into it for 15s", kInterrupt},
      {"wedged 20.999 s", live(R"({"waitingForYou":"approve?"})", 0, 20999), "wedged", "interrupt",
       "its terminal has not read what was typed into it for 20s", kInterrupt},
      {"typed 14.999 s ago", live("{}", 0, 14999), "healthy", "none", "", ""},
      // 8: a question for the person keeps it healthy even in a long quiet running turn.
      {"waiting for you", live(R"({"waitingForYou":"approve?","working":true,"trouble":{"note":"429"}})", 600000),
       "healthy", "none", "", ""},
      {"waiting only spaces", live(R"({"waitingForYou":"   ","working":true})", 600000), "stalled", "interrupt",
       "it has drawn nothing for 600s in a running turn", kInterrupt},
      // 9: skipped while working.
      {"rate limited", live(R"({"working":false,"health":{"fault":{"note":"HTTP 429"}}})"), "rate_limited", "wait",
       "provider rate limit", "wait or switch model"},
      {"rate limit while working", live(R"({"working":true,"health":{"fault":{"note":"HTTP 429"}}})", 1000),
       "healthy", "none", "", ""},
      {"working not JSON true", live(R"({"working":"yes","trouble":{"kind":"rate_limit"}})"), "rate_limited", "wait",
       "provider rate limit", "wait or switch model"},
      // 10: a stalled report alone counts 0 s; a delivery counts from 30 s.
      {"pty stalled", live(R"({"health":{"pty":"stalled"}})"), "stalled", "interrupt",
       "it has drawn nothing for 0s while a prompt was being handed to it", kInterrupt},
      {"pty stalled, last activity ahead of the clock", live(R"({"health":{"pty":"stalled"}})", -5000), "stalled",
       "interrupt", "it has drawn nothing for 0s while a prompt was being handed to it", kInterrupt},
      {"delivering 30 s", live(R"({"deliveryState":"submitting"})", 30000), "stalled", "interrupt",
       "it has drawn nothing for 30s while a prompt was being handed to it", kInterrupt},
      {"delivering 29.999 s", live(R"({"deliveryState":"retrying"})", 29999), "healthy", "none", "", ""},
      {"delivery state in health", live(R"({"health":{"delivery":{"state":"awaiting-receipt"}}})", 45500),
       "stalled", "interrupt", "it has drawn nothing for 45s while a prompt was being handed to it", kInterrupt},
      {"health delivery state wins", live(R"({"health":{"delivery":{"state":"idle"}},"deliveryState":"submitting"})",
                                          45000),
       "healthy", "none", "", ""},
      {"health delivery state not text", live(R"({"health":{"delivery":{"state":3}},"deliveryState":"submitting"})",
                                              45000),
       "stalled", "interrupt", "it has drawn nothing for 45s while a prompt was being handed to it", kInterrupt},
      // 11: a running turn stalls from 60 s.
      {"running turn 60 s", live(R"({"working":true})", 60000), "stalled", "interrupt",
       "it has drawn nothing for 60s in a running turn", kInterrupt},
      {"running turn 59.999 s", live(R"({"working":true})", 59999), "healthy", "none", "", ""},
      {"idle and quiet", live(R"({"working":false})", 600000), "healthy", "none", "", ""},
      // 12
      {"healthy", live(R"({"working":true})", 100, 200), "healthy", "none", "", ""},
  };
  for (const AssessCase& c : cases) {
    const Verdict v = assess(c.signals);
    EXPECT_EQ(v.state, c.state) << c.name;
    EXPECT_EQ(v.next, c.next) << c.name;
    EXPECT_EQ(v.reason, c.reason) << c.name;
    EXPECT_EQ(v.advice, c.advice) << c.name;
  }
}

TEST(HealthRateLimit, ReadsAsRateLimit) {
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"429", true},
      {"Error 429: slow down", true},
      {"HTTP/1.1 429 Too Early", true},
      {"status=429.", true},
      {"\xC3\xA9" "429\xC3\xA9", true},  // non-ASCII letters separate runs
      {"e429", false},
      {"4290 tokens", false},
      {"x429y", false},
      {"code 1429", false},
      {"\xEF\xBC\x94\xEF\xBC\x92\xEF\xBC\x99", false},  // full-width digits are not ASCII digits
      {"TOO MANY REQUESTS", true},
      {"Rate Limit exceeded", true},
      {"hit the RATE_LIMIT", true},
      {"rate-limit", true},
      {"Usage limit reached for today", true},
      {"ratelimit", false},
      {"rate  limit", false},
      {"", false},
      {"connection reset", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(reads_as_rate_limit(text), expected) << text;

  // The whole note counts, however long.
  std::string long_note(100000, 'x');
  long_note += " too many requests";
  EXPECT_TRUE(reads_as_rate_limit(long_note));
}

TEST(HealthRateLimit, PlacesOfTheSession) {
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {R"({"health":{"fault":{"kind":"rate_limit"}}})", true},
      {R"({"health":{"fault":{"kind":"RATE_LIMIT"}}})", false},
      {R"({"health":{"fault":{"note":"Too Many Requests"}}})", true},
      {R"({"health":{"fault":{"note":"timeout"}},"trouble":{"note":"429"}})", true},
      {R"({"trouble":{"kind":"rate_limit"}})", true},
      {R"({"trouble":{"note":["429"]}})", false},
      {R"({"trouble":"rate limit"})", false},
      {R"({"health":{"fault":"429"}})", false},
      {R"({"health":"rate limit","trouble":{"note":"usage limit"}})", true},
      {R"({"fault":{"kind":"rate_limit"}})", false},
      {"{}", false},
  };
  for (const auto& [session, expected] : cases) EXPECT_EQ(rate_limited(json(session)), expected) << session;
}

Verdict wedged(std::uint64_t seconds) {
  return assess(live("{}", 0, seconds * 1000));
}

Verdict healthy() { return assess(live("{}")); }

constexpr std::string_view kT1 = "2026-12-31T10:00:00+00:00";
constexpr std::string_view kT2 = "2026-12-31T10:00:10.5+00:00";

orvex_desktop_model::ContinuityNotice notice() {
  return orvex_desktop_model::ContinuityNotice{.restored = {"history"}, .lost = {"scrollback"}, .resend = "e7"};
}

TEST(HealthWatch, FirstSightingAnswersTheNewHealth) {
  Watch watch;
  const std::optional<Health> seen = watch.observe("w1", healthy(), kT1);
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, (Health{.state = "healthy", .reason = "", .next = "none", .advice = "", .since = std::string(kT1)}));
  EXPECT_EQ(seen->continuity, Continuity{});
  EXPECT_EQ(watch.get("w1"), seen);
  EXPECT_FALSE(watch.get("w2"));
}

TEST(HealthWatch, GrowingWedgeKeepsSince) {
  Watch watch;
  ASSERT_TRUE(watch.observe("w1", wedged(20), kT1));
  EXPECT_FALSE(watch.observe("w1", wedged(30), kT2));
  const std::optional<Health> now = watch.get("w1");
  ASSERT_TRUE(now);
  EXPECT_EQ(now->reason, "its terminal has not read what was typed into it for 30s");
  EXPECT_EQ(now->since, kT1);
  EXPECT_EQ(now->state, "wedged");
}

TEST(HealthWatch, ChangeOfNextStepIsANewEpisodeThatKeepsContinuity) {
  Watch watch;
  ASSERT_TRUE(watch.observe("w1", assess(live(R"({"exited":true})")), kT1));
  const Continuity continuity{.session = "new", .reason = "no session to resume", .notice = notice()};
  ASSERT_TRUE(watch.annotate("w1", continuity));

  const std::optional<Health> fix = watch.observe("w1", assess(live(R"({"cliMissing":true})")), kT2);
  ASSERT_TRUE(fix);
  EXPECT_EQ(fix->state, "unreachable");
  EXPECT_EQ(fix->next, "fix");
  EXPECT_EQ(fix->since, kT2);
  EXPECT_EQ(fix->continuity, continuity);
  EXPECT_EQ(watch.get("w1"), fix);
}

TEST(HealthWatch, Annotate) {
  Watch watch;
  const Continuity continued{.session = "continued"};
  EXPECT_FALSE(watch.annotate("w1", continued));  // no entry: nothing is created
  EXPECT_FALSE(watch.get("w1"));

  ASSERT_TRUE(watch.observe("w1", healthy(), kT1));
  EXPECT_FALSE(watch.annotate("w1", Continuity{}));  // equal to the empty continuity it has
  const std::optional<Health> annotated = watch.annotate("w1", continued);
  ASSERT_TRUE(annotated);
  EXPECT_EQ(annotated->continuity, continued);
  EXPECT_EQ(annotated->since, kT1);
  EXPECT_FALSE(watch.annotate("w1", continued));

  // A notice that differs only in its resend id is a change.
  Continuity with_notice{.session = "continued", .notice = notice()};
  ASSERT_TRUE(watch.annotate("w1", with_notice));
  with_notice.notice->resend.reset();
  EXPECT_TRUE(watch.annotate("w1", with_notice));
}

TEST(HealthWatch, RetainForgetsWindowsNoLongerListed) {
  Watch watch;
  for (std::string_view id : {"w1", "w2", "w3"}) {
    watch.observe(id, healthy(), kT1);
    watch.restored_with(id, Restored{.restored = {"history"}, .resend = "e1"});
  }
  watch.retain({"w2", "w9"});
  EXPECT_FALSE(watch.get("w1"));
  EXPECT_TRUE(watch.get("w2"));
  EXPECT_FALSE(watch.get("w3"));
  EXPECT_FALSE(watch.restored("w1"));
  EXPECT_TRUE(watch.restored("w2"));
  EXPECT_FALSE(watch.restored("w3"));
  EXPECT_FALSE(watch.get("w9"));

  watch.retain({});
  EXPECT_FALSE(watch.get("w2"));
  EXPECT_FALSE(watch.restored("w2"));
}

TEST(HealthWatch, RestoredAndResent) {
  Watch watch;
  EXPECT_FALSE(watch.restored("w1"));
  watch.restored_with("w1", Restored{.restored = {"history"}, .resend = "e1"});
  watch.restored_with("w2", Restored{.restored = {"todo"}, .resend = "e2"});
  watch.restored_with("w3", Restored{.restored = {}, .resend = "e1"});
  watch.restored_with("w2", Restored{.restored = {"todo", "plan"}, .resend = "e2"});  // replaced

  watch.resent("e1");
  EXPECT_EQ(watch.restored("w1"), (Restored{.restored = {"history"}, .resend = std::nullopt}));
  EXPECT_EQ(watch.restored("w2"), (Restored{.restored = {"todo", "plan"}, .resend = "e2"}));
  EXPECT_EQ(watch.restored("w3"), (Restored{.restored = {}, .resend = std::nullopt}));
}

TEST(HealthJson, OfAndBadge) {
  Watch watch;
  EXPECT_TRUE(of(watch, "w1").is_null());

  watch.observe("w1", healthy(), kT1);
  EXPECT_EQ(orvex_json::to_string(of(watch, "w1")),
            R"({"state":"healthy","reason":"","next":"none","advice":"","since":"2026-12-31T10:00:00+00:00",)"
            R"("continuity":{"session":null,"reason":null,"notice":null}})");
  EXPECT_EQ(badge(*watch.get("w1")), (orvex_desktop_model::AgentBadge{.health = "healthy",
                                                                   .reason = std::nullopt,
                                                                   .advice = std::nullopt,
                                                                   .session = std::nullopt,
                                                                   .session_reason = std::nullopt,
                                                                   .notice = std::nullopt}));

  watch.observe("w1", wedged(16), kT2);
  watch.annotate("w1", Continuity{.session = "new", .reason = "gone", .notice = notice()});
  EXPECT_EQ(orvex_json::to_string(of(watch, "w1")),
            R"({"state":"wedged","reason":"its terminal has not read what was typed into it for 16s",)"
            R"("next":"interrupt","advice":"interrupt it (Esc); if it still does not move, restart it",)"
            R"("since":"2026-12-31T10:00:10.5+00:00","continuity":{"session":"new","reason":"gone",)"
            R"("notice":{"restored":["history"],"lost":["scrollback"],"resend":"e7"}}})");
  EXPECT_EQ(badge(*watch.get("w1")), (orvex_desktop_model::AgentBadge{
                                         .health = "wedged",
                                         .reason = "its terminal has not read what was typed into it for 16s",
                                         .advice = std::string(kInterrupt),
                                         .session = "new",
                                         .session_reason = "gone",
                                         .notice = notice(),
                                     }));
}

// A host whose bus is listened to, with or without the shell's application handle.
struct HealthPublish : ::testing::Test {
  std::shared_ptr<orvex_testing::FakeHost> host = orvex_testing::FakeHost::make();
  orvex_host::events::EventBus::Receiver events = host->bus().subscribe();
  std::shared_ptr<orvex_testing::RecordingApp> app = std::make_shared<orvex_testing::RecordingApp>();

  std::vector<std::string> heard() {
    std::vector<std::string> out;
    for (auto got = events.try_recv(); got; got = events.try_recv()) out.push_back(got->to_json());
    return out;
  }
};

TEST_F(HealthPublish, BusAndFrameView) {
  host->set_app(app);
  Watch watch;
  const Health health = *watch.observe("w1", wedged(16), kT1);
  publish(*host, "w1", health);

  const std::string expected = orvex_desktop_model::WmEvent(orvex_desktop_model::events::AgentHealth{
                                                                .window_id = "w1", .badge = badge(health)})
                                   .to_json();
  EXPECT_TRUE(expected.starts_with(R"({"event":"agent.health","windowId":"w1","badge":{"health":"wedged",)"))
      << expected;
  EXPECT_EQ(heard(), std::vector<std::string>{expected});
  EXPECT_EQ(app->pushes(), (std::vector<orvex_testing::RecordingApp::Push>{{"wm-frame-w1", "wm://event", expected}}));

  // A frame view that is gone changes nothing for the bus.
  app->answer(false);
  replay(*host, watch, "w1");
  EXPECT_EQ(heard(), std::vector<std::string>{expected});
  EXPECT_EQ(app->pushes().size(), 2U);
}

TEST_F(HealthPublish, WithoutTheShellOnlyTheBus) {
  Watch watch;
  watch.observe("w1", healthy(), kT1);
  replay(*host, watch, "w1");
  EXPECT_EQ(heard(), std::vector<std::string>{R"({"event":"agent.health","windowId":"w1","badge":{"health":"healthy"}})"});
  EXPECT_TRUE(app->pushes().empty());

  // A window without a health is not replayed.
  host->set_app(app);
  replay(*host, watch, "w2");
  EXPECT_TRUE(heard().empty());
  EXPECT_TRUE(app->pushes().empty());
}

}  // namespace
}  // namespace orvex_agents::health
