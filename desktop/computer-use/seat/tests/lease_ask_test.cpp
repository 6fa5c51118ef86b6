#include "desktop/computer-use/seat/lease_ask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/computer-use/seat/entry.h"
#include "desktop/computer-use/seat/open.h"
#include "desktop/computer-use/seat/tests/seat_fixture.h"
#include "desktop/computer-use/seat/watch.h"
#include "desktop/telemetry/trace.h"
#include "desktop/telemetry/trace_recorder.h"
#include "desktop/windows/owned.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/json.h"

namespace {

using namespace orvex_computer_use::seat;
using namespace std::chrono_literals;
using orvex_computer_use::seams::Outcome;
using orvex_desktop_permissions::PermissionScope;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::Result;
using lease::LeaseState;
using orvex_desktop_model::WindowKind;

std::string text(const Value& v) { return orvex_json::to_string(v); }

std::string answer_text(const Result<Value>& r) {
  return r ? text(*r) : r.error().code + ": " + r.error().message;
}

Outcome granted(std::optional<PermissionScope> scope) { return Outcome{true, false, scope}; }
const Outcome kDenied{false, false, std::nullopt};
const Outcome kUnanswered{false, true, std::nullopt};

class SeatLeaseTest : public test_support::SeatWorkbench {
 protected:
  orvex_engine::Engine engine{2};
  Caller ruza = Caller::Task{"t-1"};

  void TearDown() override {
    engine.shutdown();
    SeatWorkbench::TearDown();
  }

  orvex_engine::JoinHandle<Result<Value>> start(const Caller& caller, std::string args) {
    return orvex_engine::spawn(engine, dispatch(*h.host, caller, "seat.lease", orvex_testing::json(args)));
  }
  Result<Value> ask(const Caller& caller, std::string args) { return start(caller, std::move(args)).get(); }
  // Asks with the person's answer given ahead.
  Result<Value> ask_answered(const Caller& caller, std::string args, Outcome outcome) {
    h.leaves->answer_next(outcome);
    return ask(caller, std::move(args));
  }
  Result<Value> call(const Caller& caller, std::string name, std::string args) {
    return orvex_engine::block_on(engine, dispatch(*h.host, caller, std::move(name), orvex_testing::json(args)));
  }
  std::size_t cards() { return h.leaves->requests().size(); }
  static std::string id_of(const Result<Value>& r) { return r ? *r->string_at("id") : std::string(); }
  static std::string field(const Result<Value>& r, std::string_view key) {
    const Value* v = r ? r->find(key) : nullptr;
    return v != nullptr ? text(*v) : "-";
  }
  void release(const Caller& caller, const std::string& id) {
    ASSERT_TRUE(call(caller, "seat.release", R"({"leaseId":")" + id + R"("})"));
  }
  static std::optional<std::string> queued_of(std::string_view address) {
    auto book = lease::book();
    for (const lease::Lease& l : book->leases()) {
      if (l.seat.address == address && l.state == LeaseState::queued) return l.id;
    }
    return std::nullopt;
  }
  std::vector<std::string> audit_lines() {
    std::vector<std::string> out;
    for (const auto& r : audits()) out.push_back(r.action + " " + r.subject.value_or("") + " " + r.outcome.value_or(""));
    std::ranges::reverse(out);  // listed newest first
    return out;
  }
};

// The person's chosen scope becomes the lease's grant, and every grant but "once" is remembered:
// the next ask of the seat for that window (or that workspace's windows) shows no card.
TEST_F(SeatLeaseTest, ThePersonsScopeBecomesTheGrantAndIsRememberedForTheNextAsk) {
  struct Case {
    const char* window;
    std::optional<PermissionScope> scope;
    const char* grant;
    const char* also_covered;  // another window the approval covers, or none
  };
  const std::vector<Case> cases = {
      {"p3", PermissionScope::Once, "once", nullptr},
      {"p3", std::nullopt, "once", nullptr},
      {"p3", PermissionScope::Session, "session", nullptr},
      {"p3", PermissionScope::Persistent, "session", nullptr},
      // A viewer in a workspace: the approval covers the workspace's other non-browser windows.
      {"p3", PermissionScope::Workspace, "workspace", "p6"},
      // A browser window is always asked about again; so is a window outside every workspace and
      // a terminal, for which "this workspace" holds for the window alone.
      {"p2", PermissionScope::Workspace, "session", nullptr},
      {"p9", PermissionScope::Workspace, "session", nullptr},
      {"p4", PermissionScope::Workspace, "session", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.grant);
    for (const auto& g : h.leaves->held()) h.leaves->grant_revoke(*h.host, g.id);
    const std::size_t before = cards();
    const std::string args = R"({"windowId":")" + std::string(c.window) + R"(","reason":"tidy up"})";
    const Result<Value> first = ask_answered(ruza, args, granted(c.scope));
    ASSERT_TRUE(first) << answer_text(first);
    EXPECT_EQ(field(first, "state"), R"("active")");
    EXPECT_EQ(field(first, "grant"), std::string("\"") + c.grant + "\"");
    EXPECT_EQ(cards(), before + 1);
    release(ruza, id_of(first));

    const bool remembered = std::string_view(c.grant) != "once";
    const Result<Value> again =
        remembered ? ask(ruza, args) : ask_answered(ruza, args, granted(PermissionScope::Once));
    ASSERT_TRUE(again) << answer_text(again);
    EXPECT_EQ(cards(), before + (remembered ? 1 : 2));
    EXPECT_EQ(field(again, "grant"), remembered ? std::string("\"") + c.grant + "\"" : R"("once")");
    release(ruza, id_of(again));
    if (c.also_covered != nullptr) {
      const Result<Value> other = ask(ruza, R"({"windowId":")" + std::string(c.also_covered) + R"("})");
      EXPECT_EQ(field(other, "grant"), R"("workspace")") << answer_text(other);
      EXPECT_EQ(cards(), before + 1);
      release(ruza, id_of(other));
    }
  }
}

TEST_F(SeatLeaseTest, TheCardIsTheLeaseCardAndItsAnswerIsAudited) {
  const Result<Value> got =
      ask_answered(ruza, R"({"windowId":"p3","mode":"read","reason":"read the notes"})", granted(PermissionScope::Once));
  ASSERT_TRUE(got) << answer_text(got);
  EXPECT_EQ(field(got, "mode"), R"("read")");
  ASSERT_EQ(cards(), 1u);
  const auto card = h.leaves->requests()[0];
  EXPECT_EQ(card.capability, "agent:windowLease");
  EXPECT_EQ(card.title, "Let Ruza read \"notes.md\"?");
  EXPECT_EQ(card.reason, "read the notes");
  EXPECT_EQ(card.requester, "system");
  EXPECT_EQ(audit_lines(), (std::vector<std::string>{"request p3 asking", "answer p3 active:once"}));
}

// No: the lease ends "denied" and counts; three in ten minutes and the fourth ask is refused before
// any card. Unanswered cards end the lease "no_answer" and never block.
TEST_F(SeatLeaseTest, RefusalsAndUnansweredCards) {
  for (int i = 0; i < 3; ++i) {
    const Result<Value> no = ask_answered(ruza, R"({"windowId":"p3"})", kDenied);
    ASSERT_FALSE(no);
    EXPECT_EQ(no.error(), orvex_wm_types::error::ApiError("lease_denied", "the person did not allow Ruza to use window p3"));
  }
  EXPECT_EQ(cards(), 3u);
  EXPECT_EQ(ask(ruza, R"({"windowId":"p3"})").error().code, "lease_denied_recently");
  EXPECT_EQ(cards(), 3u);
  EXPECT_EQ(audit_lines().back(), "refused p3 lease_denied_recently");
  // Ten minutes later the seat may ask again.
  h.clock->advance(10min + 1s);
  EXPECT_TRUE(ask_answered(ruza, R"({"windowId":"p3"})", granted(PermissionScope::Once)));

  for (int i = 0; i < 4; ++i) {
    const Result<Value> silent = ask_answered(ruza, R"({"windowId":"p2"})", kUnanswered);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().code, "lease_ended");
    EXPECT_TRUE(silent.error().message.starts_with("no_answer: ")) << silent.error().message;
  }
  EXPECT_EQ(cards(), 4u + 4u);
}

TEST_F(SeatLeaseTest, ArgumentsAndSeats) {
  struct Case {
    Caller caller;
    const char* args;
    const char* code;
  };
  const std::vector<Case> cases = {
      {Caller::Console{}, R"({"windowId":"p3"})", "no_seat"},
      {Caller::Package{"notes"}, R"({"windowId":"p3"})", "no_seat"},
      {Caller::External{}, R"({"windowId":"p3"})", "no_seat"},
      {Caller::Task{"t-1"}, R"({})", "invalid_args"},
      {Caller::Task{"t-1"}, R"({"windowId":"p3","mode":"write"})", "invalid_args"},
      {Caller::Task{"t-1"}, R"({"windowId":"p5"})", "window_protected"},
      {Caller::Task{"t-1"}, R"({"windowId":"nope"})", "no_such_window"},
      {Caller::agent("code", std::string("scribe")), R"({"windowId":"p4"})", "window_protected"},
      {Caller::agent("code", std::string("scribe")), R"({"windowId":"p8"})", "window_not_in_workspace"},
      {Caller::Task{"t-1"}, R"({"leaseId":"lease-999"})", "not_leased"},
  };
  for (const Case& c : cases) {
    const Result<Value> got = ask(c.caller, c.args);
    EXPECT_EQ(got ? std::string("ok") : got.error().code, c.code) << c.args;
  }
  EXPECT_EQ(cards(), 0u);
}

// A held window refuses unless the seat agreed to wait; a waiting seat gets the window when the
// holder lets go, and is then asked about like any other.
TEST_F(SeatLeaseTest, AHeldWindowQueuesOnlyAWaitingSeat) {
  const Result<Value> held = ask_answered(ruza, R"({"windowId":"p3"})", granted(PermissionScope::Once));
  ASSERT_TRUE(held);
  const Caller scribe = agent;
  for (const char* wait : {R"()", R"(,"wait":0)", R"(,"wait":-3)", R"(,"wait":"10")"}) {
    const Result<Value> refused = ask(scribe, std::string(R"({"windowId":"p3")") + wait + "}");
    ASSERT_FALSE(refused) << wait;
    EXPECT_EQ(refused.error().code, "window_leased") << wait;
    EXPECT_NE(refused.error().message.find("being driven by Ruza"), std::string::npos) << refused.error().message;
  }
  h.leaves->answer_next(granted(PermissionScope::Once));
  auto queued = start(scribe, R"({"windowId":"p3","wait":300,"reason":"after you"})");
  std::optional<std::string> queued_id;
  ASSERT_TRUE(orvex_testing::eventually([&] { return (queued_id = queued_of("scribe")).has_value(); }));
  const std::string waiting_id = *queued_id;
  {
    // A wait of 300 s is held to two minutes.
    const lease::Lease l = lease::book()->get(waiting_id).value();
    EXPECT_EQ(*l.wait_until_ms, l.asked_at_ms + lease::kLongestWaitMs);
  }
  release(ruza, id_of(held));
  // The queue looks again every 100 ms of the book's clock.
  ASSERT_TRUE(orvex_testing::eventually([&] {
    h.clock->advance(100ms);
    return lease::book()->get(waiting_id)->state != LeaseState::queued;
  }));
  const Result<Value> got = queued.get();
  ASSERT_TRUE(got) << answer_text(got);
  EXPECT_EQ(id_of(got), waiting_id);
  EXPECT_EQ(field(got, "state"), R"("active")");
  const std::vector<std::string> lines = audit_lines();
  EXPECT_NE(std::ranges::find(lines, "queued p3 queued"), lines.end());
}

TEST_F(SeatLeaseTest, AQueuedLeaseThatWaitedTooLongEnds) {
  ASSERT_TRUE(ask_answered(ruza, R"({"windowId":"p3"})", granted(PermissionScope::Once)));
  auto queued = start(agent, R"({"windowId":"p3","wait":1})");
  std::optional<std::string> id;
  ASSERT_TRUE(orvex_testing::eventually([&] { return (id = queued_of("scribe")).has_value(); }));
  ASSERT_TRUE(orvex_testing::eventually([&] {
    h.clock->advance(100ms);
    return lease::book()->get(*id)->state == LeaseState::ended;
  }));
  const Result<Value> got = queued.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "lease_ended");
  EXPECT_TRUE(got.error().message.starts_with("wait_timeout: ")) << got.error().message;
}

TEST_F(SeatLeaseTest, RenewingAndResuming) {
  const Result<Value> held = ask_answered(ruza, R"({"windowId":"p3"})", granted(PermissionScope::Once));
  const std::string id = id_of(held);
  const std::string idle_before = field(held, "idleExpiresAt");
  h.clock->advance(30s);
  const Result<Value> renewed = ask(ruza, R"({"leaseId":")" + id + R"("})");
  ASSERT_TRUE(renewed) << answer_text(renewed);
  EXPECT_EQ(std::stoull(field(renewed, "idleExpiresAt")), std::stoull(idle_before) + 30000);
  // The same window again without the lease id: the seat already holds it.
  EXPECT_EQ(ask(ruza, R"({"windowId":"p3"})").error().code, "already_holding");

  // Paused by the person: resumed by the id, or by asking for the window in the same mode, with no
  // card; another mode is a second lease, which the book refuses.
  for (const char* how : {"id", "window", "other mode"}) {
    ASSERT_TRUE(lease::book()->pause(id, lease::PauseReason::paused_by_person, lease::now_ms())) << how;
    const std::string args = std::string_view(how) == "id"       ? R"({"leaseId":")" + id + R"("})"
                             : std::string_view(how) == "window" ? std::string(R"({"windowId":"p3","mode":"full"})")
                                                                 : std::string(R"({"windowId":"p3","mode":"read"})");
    const Result<Value> got = ask(ruza, args);
    if (std::string_view(how) == "other mode") {
      EXPECT_EQ(got ? std::string("ok") : got.error().code, "already_holding");
    } else {
      ASSERT_TRUE(got) << how << " " << answer_text(got);
      EXPECT_EQ(field(got, "resumed"), "true");
      EXPECT_EQ(field(got, "state"), R"("active")");
    }
  }
  EXPECT_EQ(cards(), 1u);
  // Handed to the person: only the hand-over gives it back.
  lease::book()->live(id)->state = LeaseState::active;
  ASSERT_TRUE(lease::book()->pause(id, lease::PauseReason::handover, lease::now_ms()));
  EXPECT_EQ(ask(ruza, R"({"leaseId":")" + id + R"("})").error().code, "handover_pending");
}

// A window the seat opened itself is granted at once, marked private; one opened for reading goes
// to the card when more is asked for.
TEST_F(SeatLeaseTest, AWindowOfTheSeatsOwnNeedsNoCard) {
  window("p11", WindowKind::Browser, "ws-1", "Own");
  ASSERT_TRUE(orvex_windows::opening::record_owner(*h.host, "agent:scribe", "p11"));
  open::remember("p11", "p1", false);
  const Result<Value> got = ask(agent, R"({"windowId":"p11"})");
  ASSERT_TRUE(got) << answer_text(got);
  EXPECT_EQ(field(got, "grant"), R"("owned")");
  EXPECT_EQ(field(got, "private"), "true");
  EXPECT_EQ(field(got, "personTouched"), "false");
  EXPECT_EQ(cards(), 0u);
  EXPECT_EQ(audit_lines(), (std::vector<std::string>{"request p11 asking", "answer p11 active:owned"}));
  release(agent, id_of(got));

  // Opened for reading: reading needs no card, and a lease with no mode reads.
  open::set_mode("p11", true);
  open::person_took("p11");
  const Result<Value> reading = ask(agent, R"({"windowId":"p11"})");
  EXPECT_EQ(field(reading, "mode"), R"("read")");
  EXPECT_EQ(field(reading, "personTouched"), "true");
  release(agent, id_of(reading));
  const Result<Value> full = ask_answered(agent, R"({"windowId":"p11","mode":"full"})", granted(PermissionScope::Once));
  ASSERT_TRUE(full) << answer_text(full);
  EXPECT_EQ(field(full, "grant"), R"("once")");
  EXPECT_EQ(field(full, "private"), "true");
  EXPECT_EQ(cards(), 1u);
  // The full grant is now the window's recorded mode.
  EXPECT_FALSE(open::mode_of("p11"));
  open::forget("p11");
}

// A lease whose command goes away while the card waits is let go, and its card withdrawn.
TEST_F(SeatLeaseTest, ALeaseIsLetGoWhenItsCommandGoesAway) {
  auto waiting = start(ruza, R"({"windowId":"p3"})");
  ASSERT_TRUE(orvex_testing::eventually([&] { return h.leaves->waiting() == 1; }));
  std::string id;
  {
    auto book = lease::book();
    id = book->leases().front().id;
  }
  engine.shutdown();
  const std::optional<lease::Lease> ended = lease::book()->get(id);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->state, LeaseState::ended);
  EXPECT_EQ(ended->end_reason(), lease::EndReason::released);
  EXPECT_EQ(h.leaves->waiting(), 0u);
  EXPECT_EQ(h.leaves->calls_starting("security_withdraw released 1").size(), 1u);
}

// A lease the person revokes while its card waits answers as ended, and the card is taken back.
TEST_F(SeatLeaseTest, RevokingWhileTheCardWaits) {
  auto waiting = start(ruza, R"({"windowId":"p3"})");
  ASSERT_TRUE(orvex_testing::eventually([&] { return h.leaves->waiting() == 1; }));
  std::string id;
  {
    auto book = lease::book();
    id = book->leases().front().id;
  }
  ASSERT_TRUE(call(console, "seat.revoke", R"({"leaseId":")" + id + R"("})"));
  const Result<Value> got = waiting.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "lease_ended");
  EXPECT_TRUE(got.error().message.starts_with("revoked_by_person: ")) << got.error().message;
}

}  // namespace

namespace {

// Without any seat command, the book's own sweep ends an idle lease on the clock it was given.
TEST_F(SeatLeaseTest, TheSweepEndsAnIdleLeaseOnItsOwn) {
  watch::start(engine, h.host, h.clock);
  auto markers = h.host->bus().subscribe();
  const Result<Value> held = ask_answered(ruza, R"({"windowId":"p3"})", granted(PermissionScope::Once));
  ASSERT_TRUE(held) << answer_text(held);
  h.clock->advance(59s);
  ASSERT_TRUE(orvex_testing::eventually([&] {
    h.clock->advance(1s);
    return lease::book()->get(id_of(held))->state == LeaseState::ended;
  }));
  EXPECT_EQ(lease::book()->get(id_of(held))->end_reason(), lease::EndReason::idle);
  // The markers follow the end on the watch's own turn.
  std::string last;
  EXPECT_TRUE(orvex_testing::eventually([&] {
    while (auto event = markers.try_recv()) {
      if (event->name() == "seat.leases") last = event->to_json();
    }
    return last == R"({"event":"seat.leases","leases":[]})";
  })) << last;
}

}  // namespace

namespace {

namespace trace = orvex_telemetry::trace;

// Within a request's trace, the wait in the queue and the wait for the person's answer are spans of
// their own with the window and the outcome.
TEST_F(SeatLeaseTest, TheQueueAndTheCardAreSpansOfTheRequest) {
  const Result<Value> held = ask_answered(agent, R"({"windowId":"p3"})", granted(PermissionScope::Once));
  ASSERT_TRUE(held) << answer_text(held);
  const std::string request = trace::fresh_id("request");
  {
    trace::Root root = trace::begin(trace::TraceKind::Task, trace::Name(request), request, {});
    h.leaves->answer_next(granted(PermissionScope::Once));
    auto waiting = orvex_engine::spawn(
        engine, trace::scope(root.ctx(), dispatch(*h.host, ruza, "seat.lease",
                                                  orvex_testing::json(R"({"windowId":"p3","wait":30})"))));
    ASSERT_TRUE(orvex_testing::eventually([&] { return queued_of("system").has_value(); }));
    release(agent, id_of(held));
    ASSERT_TRUE(orvex_testing::eventually([&] {
      h.clock->advance(100ms);
      return !queued_of("system").has_value();
    }));
    ASSERT_TRUE(waiting.get());
  }
  const auto line = trace::recorder::tracer().line(request);
  ASSERT_NE(line, nullptr);
  const Value filed = orvex_testing::json(*line);
  std::vector<std::string> spans;
  for (const Value& span : filed.find("spans")->as_array()) {
    const Value* labels = span.find("labels");
    if (labels == nullptr || labels->find("command") == nullptr) continue;
    spans.push_back(span.find("name")->as_string() + " " + *labels->string_at("window") + " " +
                    *labels->string_at("command") + " " + *labels->string_at("status"));
  }
  EXPECT_EQ(spans, (std::vector<std::string>{"seat.queue p3 seat.lease promoted", "seat.card p3 seat.lease granted"}));
}

}  // namespace
