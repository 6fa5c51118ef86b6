// Seat leases on a real main window under the test's X server: browser windows opened through the
// window registry, their frame and content views built on the real GTK layer and their pages
// served by nginx on 127.0.0.1. The assistant's seat leases a window on the person's card (the
// test answers it through the recording leaves) and the status says which windows each seat may
// lease; a coding agent's seat takes a window it opened itself at once and closes it with the
// release; an idle lease ends on the book's clock.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/computer-use/gtk/tests/seat_stage.h"

namespace orvex_computer_use::gtk {
namespace {

using namespace testing_support;

class SeatLeaseTest : public SeatStage {};

// What "seat.status" says of the window's "leasable" as JSON text ("missing" when it lists no such
// window).
std::string leasable(const Answer& status, std::string_view id) {
  const Value* windows = status ? status->find("windows") : nullptr;
  if (windows == nullptr || !windows->is_array()) return "missing";
  for (const Value& w : windows->as_array()) {
    const std::string* wid = w.string_at("id");
    const Value* l = w.find("leasable");
    if (wid != nullptr && *wid == id && l != nullptr) return orvex_json::to_string(*l);
  }
  return "missing";
}

// How many leases "seat.status" lists.
std::size_t leases_of(const Answer& status) {
  const Value* leases = status ? status->find("leases") : nullptr;
  return leases != nullptr && leases->is_array() ? leases->as_array().size() : 0;
}

struct Row {
  std::string id;
  std::string leasable;
};


// The assistant's seat asks for a browser window: the lease is active once the person's card is
// answered, and the status lists it with what each window there allows the assistant and a coding
// agent.
TEST_F(SeatLeaseTest, TheAssistantLeasesABrowserWindowOnTheCard) {
  const std::string browser = open_browser();
  ASSERT_FALSE(browser.empty());
  add_record("p90", WindowKind::Settings);
  add_record("p91", WindowKind::Terminal);

  std::optional<Answer> leased;
  std::thread asker([&] {
    leased = orvex_engine::block_on(engine_, seat::dispatch(*host_, task_, "seat.lease",
                                                            orvex_testing::json(R"({"windowId":")" + browser +
                                                                                R"(","reason":"check the page"})")));
  });
  const bool carded = until([&] { return leaves_->waiting() == 1; });
  if (carded) {
    const auto card = leaves_->requests().back();
    EXPECT_EQ(card.capability, "agent:windowLease");
    // The page's title reaches the record through the frame page's report, which this stage does not
    // wire; the card then names the window by its id.
    EXPECT_EQ(card.title, "Let Ruza use \"" + browser + "\"?");
    EXPECT_EQ(card.reason, "check the page");
    EXPECT_EQ(card.window_id, browser);
    leaves_->answer(Outcome{.granted = true, .unanswered = false, .scope = PermissionScope::Once});
  } else {
    leaves_->drop_waiting();
  }
  EXPECT_TRUE(until([&] { return leased.has_value(); }));
  asker.join();
  ASSERT_TRUE(carded) << "no lease card was raised";
  ASSERT_TRUE(leased && *leased) << (leased ? text_of(*leased) : "no answer");
  EXPECT_EQ(field(*leased, "state"), R"("active")") << text_of(*leased);
  EXPECT_EQ(field(*leased, "grant"), R"("once")");
  EXPECT_EQ(field(*leased, "windowId"), "\"" + browser + "\"");

  const Answer status = seat(task_, "seat.status", "{}");
  ASSERT_TRUE(status) << text_of(status);
  ASSERT_EQ(leases_of(status), 1u) << text_of(status);
  EXPECT_EQ(*status->find("leases")->as_array()[0].string_at("id"), *leased.value()->string_at("id"));
  const std::vector<Row> rows = {{browser, "true"}, {"p90", R"("window_protected")"}, {"p91", "true"}};
  for (const Row& row : rows) EXPECT_EQ(leasable(status, row.id), row.leasable) << row.id << " in " << text_of(status);

  // A coding agent sees the terminal of its workspace as protected and may not drive a panel.
  add_record("p92", WindowKind::App, "pkg", std::string(kAgent));
  const Answer seen = seat(agent_, "seat.status", "{}");
  ASSERT_TRUE(seen) << text_of(seen);
  const std::vector<Row> agent_rows = {{browser, "true"},
                                       {"p90", R"("window_protected")"},
                                       {"p91", R"("window_protected")"},
                                       {"p92", R"("own_window")"}};
  for (const Row& row : agent_rows) {
    EXPECT_EQ(leasable(seen, row.id), row.leasable) << row.id << " in " << text_of(seen);
  }
  EXPECT_TRUE(seat(task_, "seat.release", R"({"leaseId":")" + *leased.value()->string_at("id") + R"("})"));
}

// A window a coding agent opened itself is its seat's at once, without a card, and the release
// with "close" closes it.
TEST_F(SeatLeaseTest, AnAgentsOwnWindowIsGrantedAtOnceAndClosedWithTheRelease) {
  add_record("p80", WindowKind::App, "pkg", std::string(kAgent));
  const auto opened = orvex_windows::opening::owned_browser::open_owned_browser(
      *host_, "agent:" + std::string(kAgent), nginx_.url("/notes.html"),
      {.workspace = std::nullopt, .is_private = true, .activate = true});
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  const std::string id = *opened->string_at("windowId");
  // A private window of an agent goes out through its own pinned egress, which keeps it off this
  // machine's addresses: its view is made for the nginx page without showing it.
  const std::string label = orvex_windows::windows::content_label(id);
  ASSERT_TRUE(until([&] {
    WebKitWebView* view = views_->view_for(label);
    const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    return uri != nullptr && uri == nginx_.url("/notes.html");
  })) << "no content view of " << id << " for the page";
  {
    auto state = registry_->lock();
    const WindowInfo* record = state->find(id);
    ASSERT_TRUE(record != nullptr && record->is_private) << id << " is not a private window";
  }

  const Answer leased = seat(agent_, "seat.lease", R"({"windowId":")" + id + R"(","reason":"read the notes"})");
  ASSERT_TRUE(leased) << text_of(leased);
  EXPECT_EQ(field(leased, "state"), R"("active")") << text_of(leased);
  EXPECT_EQ(field(leased, "grant"), R"("owned")") << text_of(leased);
  EXPECT_EQ(field(leased, "private"), "true") << text_of(leased);
  EXPECT_TRUE(leaves_->calls_starting("security_request").empty()) << "a card was raised for the agent's own window";

  const Answer released =
      seat(agent_, "seat.release", R"({"leaseId":")" + *leased->string_at("id") + R"(","close":true})");
  ASSERT_TRUE(released) << text_of(released);
  EXPECT_EQ(field(released, "closed"), "true") << text_of(released);
  EXPECT_TRUE(until([&] { return !in_registry(id); })) << id << " is still in the registry";
  // Its views go after the leave animation, timed on the registry's clock.
  EXPECT_TRUE(until([&] {
    clock_->advance(std::chrono::milliseconds(50));
    return views_->view_for(label) == nullptr;
  })) << "the page of " << id << " is still on the stage";
}

// A lease nobody uses ends a minute after its last use on the book's clock: the status's sweep
// ends it and the active leases are published again, now none.
TEST_F(SeatLeaseTest, AnIdleLeaseEndsAfterAMinute) {
  const std::string browser = open_browser();
  ASSERT_FALSE(browser.empty());
  const auto book_clock = std::make_shared<orvex_clock::ManualClock>();
  seat::lease::shared_book().use_clock(book_clock);
  leaves_->answer_next(Outcome{.granted = true, .unanswered = false, .scope = PermissionScope::Once});
  const Answer leased = seat(task_, "seat.lease", R"({"windowId":")" + browser + R"("})");
  ASSERT_TRUE(leased) << text_of(leased);
  ASSERT_EQ(field(leased, "state"), R"("active")") << text_of(leased);

  book_clock->advance(std::chrono::seconds(59));
  EXPECT_EQ(leases_of(seat(task_, "seat.status", "{}")), 1u) << "the lease ended before its minute";

  orvex_host::events::EventBus::Receiver rx = host_->bus().subscribe();
  book_clock->advance(std::chrono::seconds(2));
  const Answer status = seat(task_, "seat.status", "{}");
  ASSERT_TRUE(status) << text_of(status);
  EXPECT_EQ(field(status, "leases"), "[]") << text_of(status);
  const std::vector<std::string> events = published(rx);
  ASSERT_FALSE(events.empty()) << "no seat.leases event";
  EXPECT_NE(events.back().find(R"("leases":[])"), std::string::npos) << events.back();
}

}  // namespace
}  // namespace orvex_computer_use::gtk
