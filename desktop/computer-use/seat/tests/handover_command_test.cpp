// "seat.handover" and "seat.reveal" through the seat dispatcher, on the seat workbench: the
// person's three answers (Done, Decline, no answer within the card's time), the lease given back
// and usable after each, and who may bring a handed-over window forward.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/computer-use/seat/entry.h"
#include "desktop/computer-use/seat/tests/seat_fixture.h"
#include "desktop/computer-use/seat/watch.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/json.h"

namespace {

using namespace orvex_computer_use::seat;
using namespace std::chrono_literals;
using lease::LeaseState;
using lease::PauseReason;
using orvex_computer_use::seams::Outcome;
using orvex_desktop_permissions::PermissionRequest;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

std::string text(const Value& v) { return orvex_json::to_string(v); }
std::string answer_text(const Result<Value>& r) { return r ? text(*r) : r.error().code + ": " + r.error().message; }

// The recording leaves, with the broker's list of waiting requests: each request gets an id
// ("card-1", ...) and is listed until it is answered.
class WaitingLeaves final : public orvex_testing::RecordingComputerLeaves {
 public:
  using RecordingComputerLeaves::RecordingComputerLeaves;

  orvex_engine::Task<Outcome> security_request(Host& host, PermissionRequest request,
                                               std::optional<std::chrono::milliseconds> limit) override {
    {
      std::lock_guard lock(mu_);
      request.id = "card-" + std::to_string(++made_);
      pending_.push_back(request);
      limits_.push_back(limit);
    }
    const std::string id = request.id;
    Outcome outcome = co_await RecordingComputerLeaves::security_request(host, std::move(request), limit);
    {
      std::lock_guard lock(mu_);
      std::erase_if(pending_, [&](const PermissionRequest& r) { return r.id == id; });
    }
    co_return outcome;
  }
  std::vector<PermissionRequest> security_snapshot(Host&) override {
    std::lock_guard lock(mu_);
    return pending_;
  }
  // The time limit each request was given, oldest first.
  std::vector<std::optional<std::chrono::milliseconds>> limits() {
    std::lock_guard lock(mu_);
    return limits_;
  }

 private:
  std::vector<std::optional<std::chrono::milliseconds>> limits_;
  std::mutex mu_;
  std::uint64_t made_ = 0;
  std::vector<PermissionRequest> pending_;
};

class SeatHandoverCommandTest : public test_support::SeatWorkbench {
 protected:
  orvex_engine::Engine engine{2};
  std::shared_ptr<WaitingLeaves> leaves = std::make_shared<WaitingLeaves>(h.clock);
  std::vector<std::string> dispatched;

  void SetUp() override {
    SeatWorkbench::SetUp();
    h.computer_leaves.leaves = leaves;
    h.host->set_dispatch([this](Caller who, std::string name, Value args) -> orvex_engine::Task<Result<Value>> {
      dispatched.push_back(std::string(who.holds<Caller::Console>() ? "console " : "other ") + name + " " +
                           text(args));
      if (name == "workspace.switch") {
        const std::string id = *args.string_at("id");
        h.change_settings([&](orvex_settings::settings::Settings& s) { s.active_workspace = id; });
      }
      co_return Value(orvex_json::Object{});
    });
  }
  void TearDown() override {
    engine.shutdown();
    SeatWorkbench::TearDown();
  }

  orvex_engine::JoinHandle<Result<Value>> start(const Caller& caller, std::string name, std::string args) {
    return orvex_engine::spawn(engine, dispatch(*h.host, caller, std::move(name), orvex_testing::json(args)));
  }
  Result<Value> call(const Caller& caller, std::string name, std::string args) {
    return start(caller, std::move(name), std::move(args)).get();
  }
  // Starts a hand-over of the lease and waits until its card is up.
  orvex_engine::JoinHandle<Result<Value>> hand_over(const Caller& caller, const std::string& id,
                                                     const std::string& more = "") {
    auto running = start(caller, "seat.handover",
                         R"({"leaseId":")" + id + R"(","reason":"sign in to the bank")" + more + "}");
    EXPECT_TRUE(orvex_testing::eventually([&] { return leaves->waiting() == 1; })) << "no hand-over card";
    return running;
  }
  lease::Lease lease_of(const std::string& id) { return lease::book()->get(id).value(); }
  // The audit records of the action, oldest first, as "<outcome> <subject> <note>".
  std::vector<std::string> outcomes(std::string_view action) {
    std::vector<std::string> out;
    for (const auto& r : audits()) {
      if (r.action == action) {
        out.insert(out.begin(), r.outcome.value_or("") + " " + r.subject.value_or("") + " " + r.note.value_or(""));
      }
    }
    return out;
  }
};

// Done: the lease goes back to the seat and the answer tells the page it could not reach here;
// a read asked for holds only the error.
TEST_F(SeatHandoverCommandTest, DoneGivesTheLeaseBackAndAnswersWithoutAPageUnlessOneWasAsked) {
  struct Case {
    const char* name;
    std::string more;
    bool page;
  };
  const std::vector<Case> cases = {{"no read", "", false}, {"read text", R"(,"read":"text")", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = hold(seat(), "p3");
    auto running = hand_over(agent, id, c.more);
    const lease::Lease waiting = lease_of(id);
    EXPECT_EQ(waiting.state, LeaseState::paused);
    EXPECT_EQ(waiting.pause_reason(), PauseReason::handover);
    const PermissionRequest card = leaves->requests().back();
    EXPECT_EQ(card.capability, "agent:seatHandover");
    EXPECT_EQ(card.subject, "window p3 \"notes.md\" in workspace Garden");
    EXPECT_EQ(card.reason, "sign in to the bank");
    EXPECT_EQ(leaves->limits().back(), std::optional<std::chrono::milliseconds>(300s)) << "the default limit";

    ASSERT_TRUE(leaves->answer(Outcome{true, false, std::nullopt}));
    const Result<Value> done = running.get();
    ASSERT_TRUE(done) << answer_text(done);
    std::vector<std::string> keys;
    for (const auto& [key, value] : *done->if_object()) keys.push_back(key);
    std::vector<std::string> expected = {"leaseId", "windowId", "answer", "mode", "pageError"};
    if (c.page) expected.push_back("page");
    EXPECT_EQ(keys, expected) << answer_text(done);
    EXPECT_EQ(*done->string_at("leaseId"), id);
    EXPECT_EQ(*done->string_at("windowId"), "p3");
    EXPECT_EQ(*done->string_at("answer"), "done");
    EXPECT_EQ(*done->string_at("mode"), "full");
    if (c.page) {
      const Value* page = done->find("page");
      ASSERT_TRUE(page != nullptr && page->if_object() != nullptr);
      EXPECT_EQ(page->if_object()->size(), 1u) << text(*page);
      EXPECT_EQ(*page->string_at("error"), *done->string_at("pageError"));
    }
    EXPECT_EQ(lease_of(id).state, LeaseState::active);
    EXPECT_TRUE(api::use_active(*h.host, seat(), id)) << "the lease is not usable again";
    EXPECT_EQ(outcomes("handover").back(), "done p3 sign in to the bank");
    ASSERT_TRUE(call(agent, "seat.release", R"({"leaseId":")" + id + R"("})"));
  }
}

TEST_F(SeatHandoverCommandTest, DeclineAnswersDeclinedAndTheLeaseIsTheSeatsAgain) {
  const std::string id = hold(seat(), "p3");
  auto running = hand_over(agent, id);
  ASSERT_TRUE(leaves->answer(Outcome{false, false, std::nullopt}));
  const Result<Value> declined = running.get();
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.error(),
            ApiError("declined", "the person declined to help in window p3; lease " + id +
                                     " is yours again. Do not ask again for the same thing now: report that you are "
                                     "blocked, or release the lease"));
  EXPECT_EQ(lease_of(id).state, LeaseState::active);
  EXPECT_TRUE(api::use_active(*h.host, seat(), id));
  EXPECT_EQ(outcomes("handover"), std::vector<std::string>{"declined p3 sign in to the bank"});
}

// The card's limit is kept within 30 s at the least; without an answer by then the lease is back.
TEST_F(SeatHandoverCommandTest, NoAnswerWithinTheCardsTimeAnswersTimeoutAndTheLeaseIsUsableAtOnce) {
  const std::string id = hold(seat(), "p3");
  auto running = hand_over(agent, id, R"(,"timeoutSec":10)");
  EXPECT_EQ(leaves->limits().back(), std::optional<std::chrono::milliseconds>(30s));
  h.clock->advance(29s);
  watch::sweep(*h.host);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(leaves->waiting(), 1u) << "the card went before its time";
  EXPECT_EQ(lease_of(id).pause_reason(), PauseReason::handover) << "the sweep ended a lease handed over";
  h.clock->advance(1s);
  const Result<Value> timed_out = running.get();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(),
            ApiError("timeout", "the person did not answer within 30 s; lease " + id +
                                    " on window p3 is yours again. Read the page to see whether it changed before "
                                    "you go on"));
  EXPECT_EQ(lease_of(id).state, LeaseState::active);
  EXPECT_TRUE(api::use_active(*h.host, seat(), id));
  EXPECT_EQ(outcomes("handover"), std::vector<std::string>{"timeout p3 sign in to the bank"});
}

TEST_F(SeatHandoverCommandTest, RefusalsBeforeAnyCard) {
  const std::string id = hold(seat(), "p3");
  struct Case {
    Caller caller;
    std::string args;
    ApiError error;
  };
  const std::vector<Case> cases = {
      {Caller::External{}, R"({"leaseId":")" + id + R"(","reason":"x"})", ApiError("no_seat", "")},
      {agent, R"({"reason":"x"})", ApiError("invalid_args", "`leaseId` is required")},
      {agent, R"({"leaseId":")" + id + R"("})", ApiError("invalid_args", "`reason` is required")},
      {agent, R"({"leaseId":")" + id + R"(","reason":"  "})", ApiError("invalid_args", "`reason` is required")},
      {agent, R"({"leaseId":")" + id + R"(","reason":"x","timeoutSec":0})",
       ApiError("invalid_args", "timeoutSec is a number of seconds")},
      {agent, R"({"leaseId":")" + id + R"(","reason":"x","read":"all"})", ApiError("invalid_args", "")},
      {Caller::Task{"t-1"}, R"({"leaseId":")" + id + R"(","reason":"x"})", ApiError("not_your_lease", "")},
  };
  for (const Case& c : cases) {
    const Result<Value> got = call(c.caller, "seat.handover", c.args);
    ASSERT_FALSE(got) << c.args;
    EXPECT_EQ(got.error().code, c.error.code) << c.args << ": " << got.error().message;
    if (!c.error.message.empty()) EXPECT_EQ(got.error().message, c.error.message) << c.args;
  }
  EXPECT_TRUE(leaves->requests().empty());
  EXPECT_EQ(lease_of(id).state, LeaseState::active);
}

TEST_F(SeatHandoverCommandTest, RevealIsThePersonsAndNamesOnlyAHandedOverWindow) {
  // A lease card waits: a card, but not a hand-over card.
  auto asking = start(agent, "seat.lease", R"({"windowId":"p3","reason":"read the notes"})");
  ASSERT_TRUE(orvex_testing::eventually([&] { return leaves->waiting() == 1; }));
  const std::string lease_card = leaves->security_snapshot(*h.host).front().id;

  struct Case {
    Caller caller;
    std::string args;
    ApiError error;
  };
  const std::vector<Case> cases = {
      {agent, R"({"id":")" + lease_card + R"("})",
       ApiError("consent_is_the_persons", "only the person brings a handed-over window forward, from its card")},
      {console, R"({})", ApiError("invalid_args", "`id` is required")},
      {console, R"({"id":"card-77"})", ApiError("not_found", "no hand-over card card-77 is waiting")},
      {console, R"({"id":")" + lease_card + R"("})",
       ApiError("not_found", "hand-over card " + lease_card + " names no window handed over")},
  };
  for (const Case& c : cases) {
    const Result<Value> got = call(c.caller, "seat.reveal", c.args);
    ASSERT_FALSE(got) << c.args;
    EXPECT_EQ(got.error(), c.error) << c.args;
  }
  EXPECT_TRUE(dispatched.empty());
  ASSERT_TRUE(leaves->answer(Outcome{false, false, std::nullopt}));
  (void)asking.get();
}

// The window in another workspace: its workspace first, as the person, then the window focused.
TEST_F(SeatHandoverCommandTest, RevealSwitchesToTheWindowsWorkspaceWhenNeededThenFocusesIt) {
  h.change_settings([](orvex_settings::settings::Settings& s) {
    orvex_desktop_model::Workspace w;
    w.id = "ws-2";
    w.name = "Shed";
    s.workspaces.push_back(std::move(w));
    s.active_workspace = "ws-1";
  });
  const Caller ruza = Caller::Task{"t-1"};
  const std::string far = hold(assistant(), "p8");
  const std::string near = hold(assistant(), "p2");
  struct Case {
    std::string lease;
    std::string window;
    std::vector<std::string> dispatched;
  };
  const std::vector<Case> cases = {
      {near, "p2", {}},
      {far, "p8", {R"(console workspace.switch {"id":"ws-2"})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    dispatched.clear();
    auto running = hand_over(ruza, c.lease);
    const std::string card = leaves->security_snapshot(*h.host).front().id;
    const Result<Value> shown = call(console, "seat.reveal", R"({"id":")" + card + R"("})");
    ASSERT_TRUE(shown) << answer_text(shown);
    EXPECT_EQ(text(*shown), R"({"windowId":")" + c.window + R"(","shown":true})");
    EXPECT_EQ(dispatched, c.dispatched);
    EXPECT_EQ(h.registry->lock()->focused, std::optional<std::string>(c.window));
    EXPECT_EQ(outcomes("reveal").back(), "shown " + c.window + " ");
    EXPECT_EQ(leaves->waiting(), 1u) << "the reveal answered the card";
    ASSERT_TRUE(leaves->answer(Outcome{true, false, std::nullopt}));
    EXPECT_TRUE(running.get());
  }

  // The window closed while its card waits: the watch ends the lease, so no window is handed over;
  // a lease still paused for a window the registry lost is "window_closed".
  auto running = hand_over(ruza, far);
  const std::string card = leaves->security_snapshot(*h.host).front().id;
  std::erase_if(h.registry->lock()->windows, [](const auto& w) { return w.id == "p8"; });
  const Result<Value> gone = call(console, "seat.reveal", R"({"id":")" + card + R"("})");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), ApiError("window_closed", "window p8 is gone"));
  ASSERT_TRUE(leaves->answer(Outcome{false, false, std::nullopt}));
  (void)running.get();
}

// The window closes while its card waits: the watch ends the lease and takes the card back, and
// the hand-over answers that the lease is gone with the window.
TEST_F(SeatHandoverCommandTest, AWindowClosedWhileHandedOverEndsTheLease) {
  const std::string id = hold(seat(), "p3");
  auto running = hand_over(agent, id);
  std::erase_if(h.registry->lock()->windows, [](const auto& w) { return w.id == "p3"; });
  (void)watch::window_closed(*h.host, "p3");
  const Result<Value> got = running.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "window_closed") << got.error().message;
  EXPECT_EQ(leaves->waiting(), 0u);
  EXPECT_EQ(lease_of(id).state, LeaseState::ended);
}

// The command goes away while the card waits (a race it lost): the card is taken back and the
// lease is the seat's again instead of staying handed over for good.
TEST_F(SeatHandoverCommandTest, AHandOverCalledOffGivesTheLeaseBackAndTakesTheCardBack) {
  const std::string id = hold(seat(), "p3");
  const auto lost = [&]() -> orvex_engine::Task<bool> {
    orvex_engine::Race<Result<Value>> race(*h.clock);
    race.add(dispatch(*h.host, agent, "seat.handover",
                      orvex_testing::json(R"({"leaseId":")" + id + R"(","reason":"sign in to the bank"})")));
    const auto first = co_await race.next(h.clock->steady_now() + 1s);
    co_return !first.has_value();
  };
  std::atomic<bool> gave_up{false};
  std::thread runner([&] { gave_up = orvex_engine::block_on(engine, lost()); });
  ASSERT_TRUE(orvex_testing::eventually([&] { return leaves->waiting() == 1; })) << "no hand-over card";
  EXPECT_EQ(lease_of(id).pause_reason(), PauseReason::handover);
  h.clock->advance(1s);
  runner.join();
  ASSERT_TRUE(gave_up) << "the hand-over ended before the race gave up";
  EXPECT_EQ(leaves->waiting(), 0u) << "the card still waits";
  EXPECT_EQ(leaves->calls_starting("security_withdraw").size(), 1u);
  EXPECT_EQ(lease_of(id).state, LeaseState::active);
  EXPECT_TRUE(api::use_active(*h.host, seat(), id));
}

}  // namespace
