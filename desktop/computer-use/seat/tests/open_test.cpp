#include "desktop/computer-use/seat/open.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/computer-use/seat/tests/seat_fixture.h"
#include "desktop/windows/api.h"
#include "desktop/windows/closing.h"
#include "desktop/windows/opening.h"
#include "desktop/windows/private_store.h"
#include "desktop/windows/windows.h"
#include "libs/platform/json/write.h"
#include "libs/testing/json.h"

namespace {

using namespace orvex_computer_use::seat;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using lease::LeaseState;

std::string text(const Value& v) { return orvex_json::to_string(v); }

class SeatOpenTest : public test_support::SeatWorkbench {
 protected:
  void TearDown() override {
    for (const char* id : {"p10", "p11", "p12", "p13"}) open::forget(id);
    SeatWorkbench::TearDown();
  }
  void own(const std::string& id, const char* owner = "agent:scribe") {
    window(id, WindowKind::Browser, "ws-1", "Own " + id);
    ASSERT_TRUE(orvex_windows::opening::record_owner(*h.host, owner, id));
  }
  std::string check_error(const Caller& caller, const char* args) {
    auto got = open::check(*h.host, caller, orvex_testing::json(args));
    return got ? "ok " + got->url : got.error().code + ": " + got.error().message;
  }
};

TEST_F(SeatOpenTest, TheSeatsNotesOnItsWindows) {
  const Value lease = orvex_testing::json(R"({"id":"lease-1","state":"active"})");
  // Without a note: not read, not touched.
  EXPECT_FALSE(open::mode_of("p10"));
  EXPECT_EQ(text(open::relet(lease, "p10")), R"({"id":"lease-1","state":"active","personTouched":false,"private":true})");
  open::set_mode("p10", true);  // no note: nothing to change
  EXPECT_FALSE(open::mode_of("p10"));

  open::remember("p10", "p1", true);
  EXPECT_TRUE(open::mode_of("p10"));
  open::person_took("p10");
  EXPECT_EQ(text(open::relet(lease, "p10")), R"({"id":"lease-1","state":"active","personTouched":true,"private":true})");
  open::set_mode("p10", false);
  EXPECT_FALSE(open::mode_of("p10"));
  // Remembered again: untouched.
  open::remember("p10", "p1", false);
  EXPECT_EQ(*open::relet(lease, "p10").find("personTouched"), Value(false));
  open::forget("p10");
  open::person_took("p10");
  EXPECT_EQ(*open::relet(lease, "p10").find("personTouched"), Value(false));
}

// When the agent's own window goes, every window it opened closes, in id order.
TEST_F(SeatOpenTest, TheWindowsOfAnAgentCloseWithItsWindow) {
  for (const char* id : {"p12", "p10", "p11", "p13"}) own(id);
  open::remember("p12", "p1", false);
  open::remember("p10", "p1", true);
  open::remember("p11", "p1", false);
  open::remember("p13", "p6", false);
  EXPECT_EQ(open::holder_gone(*h.host, "p1"), (std::vector<std::string>{"p10", "p11", "p12"}));
  for (const char* id : {"p10", "p11", "p12"}) {
    EXPECT_FALSE(orvex_windows::windows::find_window(*h.host, id)) << id;
  }
  EXPECT_TRUE(orvex_windows::windows::find_window(*h.host, "p13"));
  EXPECT_TRUE(open::holder_gone(*h.host, "p1").empty());
  // A window that is already gone is forgotten all the same.
  open::remember("p99", "p6", false);
  open::close(*h.host, "p99");
  EXPECT_EQ(open::holder_gone(*h.host, "p6"), (std::vector<std::string>{"p13"}));
}

TEST_F(SeatOpenTest, TheChecksBeforeASeatOpensAWindow) {
  struct Case {
    Caller caller;
    const char* args;
    const char* answer;
  };
  const std::vector<Case> cases = {
      {Caller::Console{}, R"({"url":"https://example.com"})", "no_seat: "},
      // The assistant is refused before its address is read.
      {Caller::Task{"t-1"}, R"({})",
       "no_seat: browser_open opens a coding agent's own window; Ruza and her tasks open browser windows with "
       "wm.window.open"},
      {Caller::agent("code", std::string("lonely")), R"({"url":"https://example.com"})",
       "no_workspace: your window belongs to no workspace, so there is nowhere to open a window of your own"},
      {agent, R"({"url":"  "})", "invalid_args: `url` is required"},
      {agent, R"({"url":"file:///etc/passwd"})", "navigation_refused: "},
      {agent, R"({"url":"https://example.com/a"})", "ok https://example.com/a"},
      {agent, R"({"url":"about:blank"})", "ok about:blank"},
  };
  for (const Case& c : cases) {
    const std::string got = check_error(c.caller, c.args);
    EXPECT_TRUE(got.starts_with(c.answer)) << c.args << "\n" << got;
  }
  // The refused address is audited as given.
  const auto records = audits();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].action, "open");
  EXPECT_EQ(records[0].outcome, "navigation_refused");
  EXPECT_EQ(records[0].note, "file:///etc/passwd");

  // Three windows of its own, then three leases: the window limit is checked first.
  for (const char* id : {"p12", "p10", "p11"}) own(id);
  own("p13", "agent:other");
  EXPECT_EQ(check_error(agent, R"({"url":"https://example.com"})"),
            "owned_window_limit: you already have 3 browser windows of your own (p10, p11, p12); an agent keeps at "
            "most 3. Navigate one of them with browser_act { navigate }, or close one with browser_release { "
            "leaseId, close: true }");
  ASSERT_TRUE(orvex_windows::windows::close_window(*h.host, "p12"));
  for (const char* w : {"p2", "p3", "p10"}) hold(seat(), w);
  EXPECT_EQ(check_error(agent, R"({"url":"https://example.com"})"),
            "seat_lease_limit: you already hold three leases; release one with browser_release first");
}

// An open that passed its checks holds its window and lease until it has made them, so a second
// open of the seat at the same time cannot take the last window or lease as well.
TEST_F(SeatOpenTest, AnOpenUnderWayCountsAgainstTheSeatsLimits) {
  for (const char* id : {"p10", "p11"}) own(id);
  auto first = open::check(*h.host, agent, orvex_testing::json(R"({"url":"https://example.com"})"));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(check_error(agent, R"({"url":"https://example.com"})"),
            "owned_window_limit: you already have 3 browser windows of your own (p10, p11, 1 opening now); an agent "
            "keeps at most 3. Navigate one of them with browser_act { navigate }, or close one with browser_release "
            "{ leaseId, close: true }");
  first->reserved.release();
  EXPECT_EQ(check_error(agent, R"({"url":"https://example.com"})"), "ok https://example.com/");

  // The leases likewise: two held and one open under way leave none.
  ASSERT_TRUE(orvex_windows::windows::close_window(*h.host, "p11"));
  for (const char* w : {"p2", "p3"}) hold(seat(), w);
  auto second = open::check(*h.host, agent, orvex_testing::json(R"({"url":"https://example.com"})"));
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(check_error(agent, R"({"url":"https://example.com"})"),
            "seat_lease_limit: you already hold three leases; release one with browser_release first");
}

TEST_F(SeatOpenTest, AnAdoptedWindowIsLeasedAsTheSeatsOwn) {
  own("p10");
  const api::Requester coding = seat();
  const api::Target target = api::target(*h.host, coding, "p10").value();
  const auto adopted = open::adopt(*h.host, coding, target, "look it up", true);
  ASSERT_TRUE(adopted) << adopted.error().message;
  EXPECT_EQ(adopted->state, LeaseState::active);
  EXPECT_EQ(adopted->grant, lease::Grant::owned);
  EXPECT_EQ(adopted->mode, lease::Mode::read);
  EXPECT_EQ(h.leaves->requests().size(), 0u);
  // A second adoption of the same window is the book's refusal.
  EXPECT_EQ(open::adopt(*h.host, coding, target, "", false).error().code, "already_holding");
}

TEST(SeatOpenNotice, OncePerSeatAndWordedForThePerson) {
  EXPECT_TRUE(open::first_open("notice-seat"));
  EXPECT_FALSE(open::first_open("notice-seat"));
  EXPECT_TRUE(open::first_open("notice-other"));
  const auto card = open::notice("scribe", "p10");
  EXPECT_EQ(card.requester, "scribe");
  EXPECT_EQ(card.capability, "notice.agentBrowser");
  EXPECT_EQ(card.subject, "browser window p10");
  EXPECT_EQ(card.reason, "");
  EXPECT_EQ(card.title, "scribe opened a private browser window of its own");
  EXPECT_TRUE(card.suggested_scopes.empty());
  EXPECT_EQ(card.excludes,
            "It is marked \"private · scribe\" and is signed in to nothing of yours: it has a store of its own, and "
            "it closes when scribe is done or goes away. It opens behind your windows and never takes your keyboard. "
            "Touch it to take it over.");
  EXPECT_FALSE(card.window_id);
}

TEST(SeatOpenFirstPage, ReadyWaitingOrGivenUp) {
  using open::Readiness;
  const auto look = [](const char* url, const char* ready, bool leaving = false) {
    act::Look l;
    l.url = url;
    l.ready = ready;
    l.leaving = leaving;
    return l;
  };
  struct Case {
    const char* name;
    bool blank_asked;
    act::Look look;
    bool same;
    std::uint64_t elapsed;
    open::Opened answer;
  };
  const std::vector<Case> cases = {
      {"blank asked, complete", true, look("about:blank", "complete"), false, 0, {Readiness::ready, true}},
      {"still blank", false, look("about:blank", "complete"), false, 500, {Readiness::waiting, false}},
      {"no address yet", false, look("", "complete"), false, 500, {Readiness::waiting, false}},
      {"still blank at 10 s", false, look("about:blank", "complete"), false, 10000, {Readiness::gave_up, false}},
      {"complete", false, look("https://a.test/", "complete"), false, 20000, {Readiness::ready, true}},
      {"interactive once", false, look("https://a.test/", "interactive"), false, 100, {Readiness::waiting, true}},
      {"interactive twice", false, look("https://a.test/", "interactive"), true, 100, {Readiness::ready, true}},
      {"loading", false, look("https://a.test/", "loading"), true, 9999, {Readiness::waiting, true}},
      {"leaving", false, look("https://a.test/", "complete", true), true, 9999, {Readiness::waiting, true}},
      {"leaving at 10 s", false, look("https://a.test/", "complete", true), true, 10000, {Readiness::gave_up, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(open::opened(c.blank_asked, c.look, c.same, c.elapsed), c.answer) << c.name;
}

TEST_F(SeatOpenTest, RefusedDownloadsAreAnsweredOnce) {
  own("p10");
  {
    auto state = orvex_windows::api::win_state(*h.host);
    ASSERT_TRUE(state);
    orvex_windows::windows::private_store::note_blocked(*state, "p10", "https://a.test/x.zip");
    orvex_windows::windows::private_store::note_blocked(*state, "p10", "https://a.test/y.pdf");
  }
  const std::vector<std::string> taken = open::take_blocked(*h.host, "p10");
  EXPECT_EQ(taken, (std::vector<std::string>{"https://a.test/x.zip", "https://a.test/y.pdf"}));
  EXPECT_EQ(text(open::blocked_json(taken).value()),
            R"({"code":"download_blocked","message":"this window is private and takes no downloads, so nothing was saved; ask the person to download it in their own browser if it is needed","urls":["https://a.test/x.zip","https://a.test/y.pdf"]})");
  EXPECT_TRUE(open::take_blocked(*h.host, "p10").empty());
  EXPECT_FALSE(open::blocked_json({}));
}

}  // namespace
