#include "desktop/computer-use/seat/handover.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "desktop/computer-use/seat/tests/seat_fixture.h"
#include "desktop/computer-use/seat/watch.h"
#include "libs/testing/json.h"

namespace {

using namespace orvex_computer_use::seat;
using namespace std::chrono_literals;
using lease::Lease;
using lease::LeaseState;
using lease::PauseReason;

TEST(SeatHandoverTimeout, DefaultsRoundsAndLimits) {
  struct Case {
    const char* args;
    std::optional<std::chrono::seconds> seconds;  // none: refused
  };
  const std::vector<Case> cases = {
      {R"({})", 300s},          {R"({"timeoutSec":null})", 300s}, {R"({"timeoutSec":10})", 30s},
      {R"({"timeoutSec":29.6})", 30s}, {R"({"timeoutSec":30.5})", 31s}, {R"({"timeoutSec":120.4})", 120s},
      {R"({"timeoutSec":5000})", 900s}, {R"({"timeoutSec":1e300})", 900s}, {R"({"timeoutSec":0})", std::nullopt},
      {R"({"timeoutSec":-5})", std::nullopt}, {R"({"timeoutSec":"60"})", std::nullopt},
      {R"({"timeoutSec":true})", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = handover::timeout_of(orvex_testing::json(c.args));
    if (c.seconds) {
      ASSERT_TRUE(got) << c.args;
      EXPECT_EQ(*got, *c.seconds) << c.args;
    } else {
      ASSERT_FALSE(got) << c.args;
      EXPECT_EQ(got.error(), orvex_wm_types::error::ApiError("invalid_args", "timeoutSec is a number of seconds"));
    }
  }
}

TEST(SeatHandoverCard, ReasonOnOneLineAndCut) {
  EXPECT_EQ(handover::shortened("  sign in\n\tto   the bank  "), "sign in to the bank");
  const std::string exactly(160, 'a');
  EXPECT_EQ(handover::shortened(exactly), exactly);
  const std::string longer = std::string(399, 'b') + "é";
  EXPECT_EQ(handover::shortened(longer), std::string(159, 'b') + "…");
  // Characters, not bytes, are counted: 160 of two bytes each show whole.
  std::string wide;
  for (int i = 0; i < 160; ++i) wide += "é";
  EXPECT_EQ(handover::shortened(wide), wide);
}

class SeatHandoverTest : public test_support::SeatWorkbench {
 protected:
  Lease lease_of(const std::string& id) { return lease::book()->get(id).value(); }
};

TEST_F(SeatHandoverTest, TheCardSaysWhatIsAskedAndWhoseWindowItIs) {
  const api::Requester coding = seat();
  Lease l;
  l.id = "lease-4";
  l.window_id = "p2";
  l.seat = coding.seat;
  const auto card = handover::card(coding, l, "Bank", "Garden", "please sign in\nwith your key", true);
  EXPECT_EQ(card.requester, "scribe");
  EXPECT_EQ(card.capability, "agent:seatHandover");
  EXPECT_EQ(card.subject, "window p2 \"Bank\" in workspace Garden");
  EXPECT_EQ(card.reason, "please sign in\nwith your key");
  EXPECT_EQ(card.title, "scribe needs you in \"Bank\"");
  EXPECT_EQ(card.suggested_scopes, (std::vector{orvex_desktop_permissions::PermissionScope::Once}));
  EXPECT_EQ(card.excludes,
            "scribe asks: \"please sign in with your key\". Do it yourself in that window (the window marked "
            "\"private · scribe\"), then press Done. scribe cannot see or use the window until you answer, and never "
            "types your passwords. Decline if you would rather not.");
  EXPECT_EQ(card.window_id, "p1");
  EXPECT_TRUE(handover::is_card_of(card, l));

  // The person's own window has no mark; the assistant's card names no window of its own.
  const api::Requester ruza = assistant();
  const auto plain = handover::card(ruza, l, "Bank", "Garden", "pay", false);
  EXPECT_EQ(plain.excludes,
            "Ruza asks: \"pay\". Do it yourself in that window, then press Done. Ruza cannot see or use the window "
            "until you answer, and never types your passwords. Decline if you would rather not.");
  EXPECT_FALSE(plain.window_id);

  // Another window's card, another seat's, or a lease card is not this lease's hand-over card.
  auto other = card;
  other.subject = "window p22 \"Bank\" in workspace Garden";
  EXPECT_FALSE(handover::is_card_of(other, l));
  other = card;
  other.requester = "system";
  EXPECT_FALSE(handover::is_card_of(other, l));
  other = card;
  other.capability = "agent:windowLease";
  EXPECT_FALSE(handover::is_card_of(other, l));
}

TEST_F(SeatHandoverTest, WhichLeasesMayBeHandedOverAndGivingThemBack) {
  const api::Requester coding = seat();
  const std::string id = hold(coding, "p3");
  EXPECT_TRUE(handover::handable(coding, id));
  EXPECT_EQ(handover::handable(assistant(), id).error().code, "not_your_lease");
  // Paused by the person: it may be handed over.
  ASSERT_TRUE(lease::book()->pause(id, PauseReason::paused_by_person, lease::now_ms()));
  EXPECT_TRUE(handover::handable(coding, id));
  // Back of a lease that is not handed over: unchanged.
  EXPECT_EQ(handover::back(*h.host, id).value().state, LeaseState::paused);

  ASSERT_TRUE(lease::book()->pause(id, PauseReason::handover, lease::now_ms()));
  EXPECT_EQ(handover::handable(coding, id).error(),
            orvex_wm_types::error::ApiError("handover_pending", "lease " + id +
                                                                    " is already handed to the person; wait for that "
                                                                    "browser_handover to return"));
  h.clock->advance(20min);  // a hand-over never expires
  watch::sweep(*h.host);
  const auto given = handover::back(*h.host, id);
  ASSERT_TRUE(given);
  EXPECT_EQ(given->state, LeaseState::active);
  EXPECT_EQ(given->last_used_ms, lease::now_ms());
  EXPECT_FALSE(given->paused_at_ms);
  EXPECT_EQ(audits().front().note, "handover");
  // Answered twice: the second answer finds it active and leaves it so.
  EXPECT_EQ(handover::back(*h.host, id).value().state, LeaseState::active);

  // Asking is not yet handable.
  std::string asking;
  {
    auto book = lease::book();
    asking = std::get<lease::admission::Asking>(book->admit(coding.seat, "p2", "ws-1", false, 0, book->now_ms())).id;
  }
  EXPECT_EQ(handover::handable(coding, asking).error().message,
            "lease " + asking + " is asking and not active yet; wait for browser_lease to return");

  // The window closed while handed over, or the lease ended otherwise.
  ASSERT_TRUE(lease::book()->pause(id, PauseReason::handover, lease::now_ms()));
  ASSERT_TRUE(lease::book()->end(id, lease::EndReason::window_closed, lease::now_ms()));
  EXPECT_EQ(handover::back(*h.host, id).error(),
            orvex_wm_types::error::ApiError("window_closed",
                                            "window p3 was closed while it was handed to the person, so lease " + id +
                                                " ended. Open a new window with browser_open if you still need the "
                                                "page"));
  const std::string revoked = hold(coding, "p3");
  ASSERT_TRUE(lease::book()->end(revoked, lease::EndReason::revoked_by_person, lease::now_ms()));
  EXPECT_EQ(handover::back(*h.host, revoked).error().code, "lease_ended");
  EXPECT_EQ(handover::back(*h.host, "lease-999").error(),
            orvex_wm_types::error::ApiError("not_leased", "lease lease-999 is gone"));
}

}  // namespace
