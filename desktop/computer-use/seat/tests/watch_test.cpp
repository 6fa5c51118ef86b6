#include "desktop/computer-use/seat/watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "desktop/computer-use/seat/api.h"
#include "desktop/computer-use/seat/cursor.h"
#include "desktop/computer-use/seat/handover.h"
#include "desktop/computer-use/seat/open.h"
#include "desktop/computer-use/seat/tests/seat_fixture.h"
#include "desktop/computer-use/seat/world.h"
#include "desktop/native-views/input_provenance.h"
#include "desktop/shared/model/event.h"
#include "desktop/windows/driven.h"
#include "desktop/windows/opening.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"

namespace {

using namespace std::chrono_literals;
using namespace orvex_computer_use::seat;
using lease::EndReason;
using lease::Lease;
using lease::LeaseState;
using orvex_desktop_model::WindowKind;
using Touch = watch::Touch;
namespace events = orvex_desktop_model::events;

class SeatWatchTest : public test_support::SeatWorkbench {
 protected:
  orvex_engine::Engine engine{2};

  // Each window the tests lease has a web view prepared for a seat; the world letting a window go
  // takes its entry away, which is how the tests see `let_go` (what happens to the page then is
  // the world's, tried on real WebKit).
  static constexpr const char* kPrepared[] = {"p1", "p2", "p3", "p10", "p11"};
  static void prepare_all() {
    std::uint64_t identity = 1000;
    auto prepared = world::prepared();
    for (const char* window : kPrepared) prepared->insert_or_assign(++identity, world::Prepared{window, {}});
  }
  // The windows let go since the last call, in the order above.
  static std::vector<std::string> take_let_go() {
    std::vector<std::string> gone;
    {
      auto prepared = world::prepared();
      for (const char* window : kPrepared) {
        const bool kept = std::ranges::any_of(*prepared, [&](const auto& entry) { return entry.second.window == window; });
        if (!kept) gone.push_back(window);
      }
    }
    prepare_all();
    return gone;
  }

  void SetUp() override {
    SeatWorkbench::SetUp();
    prepare_all();
  }
  void TearDown() override {
    engine.shutdown();
    for (const char* id : {"p10", "p11"}) open::forget(id);
    world::prepared()->clear();
    SeatWorkbench::TearDown();
  }

  // A browser window the coding agent opened through its seat.
  void own(const std::string& id) {
    window(id, WindowKind::Browser, "ws-1", "Own " + id);
    ASSERT_TRUE(orvex_windows::opening::record_owner(*h.host, "agent:scribe", id));
    open::remember(id, "p1", false);
  }
  Lease get(const std::string& id) { return lease::book()->get(id).value(); }
  // The seat audit records as "<action> <subject> <outcome>", oldest first.
  std::vector<std::string> audit_lines() {
    std::vector<std::string> out;
    for (const auto& r : audits()) out.insert(out.begin(), r.action + " " + r.subject.value_or("") + " " + r.outcome.value_or(""));
    return out;
  }
  std::vector<std::string> names(orvex_host::events::EventBus::Receiver& rx, std::string_view wanted) {
    std::vector<std::string> out;
    while (auto got = rx.try_recv()) {
      if (got->name() == wanted) out.push_back(got->to_json());
    }
    return out;
  }
};

// The tick runs the book's limits on the book's clock: a lease nobody uses ends "idle" after a
// minute, one the person paused ends "pause_expired" after ten, each finished (audited, let go).
TEST_F(SeatWatchTest, TheTickEndsIdleAndLongPausedLeases) {
  own("p11");
  watch::start(engine, h.host, h.clock);
  const api::Requester coding = seat();
  const std::string idle = hold(coding, "p3");
  const std::string mine = hold(coding, "p11", lease::Grant::owned);
  ASSERT_EQ(watch::person_touched(*h.host, "p11", Touch::press).size(), 0u);
  ASSERT_EQ(get(mine).state, LeaseState::paused);
  (void)take_let_go();

  // A second of the book's clock at a time, each given real time to be ticked over, so that a loaded
  // machine's slow tick does not let the clock run past the minute before the tick sees it.
  h.clock->advance(59s);
  bool ended = false;
  for (int second = 0; second < 5 && !ended; ++second) {
    h.clock->advance(1s);
    ended = orvex_testing::eventually([&] { return get(idle).state == LeaseState::ended; }, 2s);
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(get(idle).end_reason(), EndReason::idle);
  EXPECT_LE(*get(idle).ended_at_ms, 62000u);
  EXPECT_EQ(get(mine).state, LeaseState::paused);
  ASSERT_TRUE(orvex_testing::eventually([&] {
    h.clock->advance(10s);
    return get(mine).state == LeaseState::ended;
  }));
  EXPECT_EQ(get(mine).end_reason(), EndReason::pause_expired);
  EXPECT_GE(*get(mine).ended_at_ms, 600000u);
  // The tick ends a lease in the book, then finishes it (lets it go, audits it) on its own thread.
  std::vector<std::string> gone;
  std::vector<std::string> lines;
  EXPECT_TRUE(orvex_testing::eventually([&] {
    for (std::string& window : take_let_go()) {
      if (std::ranges::find(gone, window) == gone.end()) gone.push_back(std::move(window));
    }
    lines = audit_lines();
    return gone.size() >= 2 && lines.size() >= 2 && lines.back() == "end p11 pause_expired";
  }));
  EXPECT_EQ(gone, (std::vector<std::string>{"p3", "p11"}));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"end p3 idle", "end p11 pause_expired"}));
}

// The bus listener: a terminal that exited or an agent whose health is "unreachable" is gone; its
// leases end "holder_gone" and the windows it opened close. Any other health ends nothing.
TEST_F(SeatWatchTest, AnAgentThatWentAwayLosesItsLeasesAndWindows) {
  own("p11");
  watch::start(engine, h.host, h.clock);
  const api::Requester coding = seat();
  const std::string id = hold(coding, "p3");
  struct Case {
    const char* window;
    const char* health;
  };
  for (const Case& c : {Case{"p1", "degraded"}, Case{"p1", "Unreachable"}, Case{"p7", "unreachable"}}) {
    events::AgentHealth health;
    health.window_id = c.window;
    health.badge.health = c.health;
    h.host->bus().emit(orvex_desktop_model::WmEvent(std::move(health)));
  }
  // The bus is read in order: once a later event is handled, these were.
  h.host->bus().emit(orvex_desktop_model::WmEvent(events::TerminalExited{"p4"}));
  EXPECT_EQ(get(id).state, LeaseState::active);

  h.host->bus().emit(orvex_desktop_model::WmEvent(events::TerminalExited{"p1"}));
  ASSERT_TRUE(orvex_testing::eventually([&] { return get(id).state == LeaseState::ended; }));
  EXPECT_EQ(get(id).end_reason(), EndReason::holder_gone);
  EXPECT_TRUE(orvex_testing::eventually([&] { return !orvex_windows::windows::find_window(*h.host, "p11"); }));
  EXPECT_TRUE(orvex_windows::windows::find_window(*h.host, "p3"));

  // "unreachable" alone is enough.
  const std::string again = hold(coding, "p3");
  events::AgentHealth health;
  health.window_id = "p1";
  health.badge.health = "unreachable";
  h.host->bus().emit(orvex_desktop_model::WmEvent(std::move(health)));
  ASSERT_TRUE(orvex_testing::eventually([&] { return get(again).state == LeaseState::ended; }));
  EXPECT_EQ(get(again).end_reason(), EndReason::holder_gone);
}

// An agent's terminal closes: the leases on that window end first ("window_closed"), then those
// the agent living in it held elsewhere ("holder_gone"), and the windows it opened close.
TEST_F(SeatWatchTest, ClosingAnAgentsWindowEndsLeasesOnItThenItsOwn) {
  own("p11");
  const std::string on_terminal = hold(assistant(), "p1");
  const std::string elsewhere = hold(seat(), "p3");
  auto hooks = watch::Hooks::make(h.host);
  h.host->hook_set().register_observer(hooks);
  const std::vector<Lease> ended = watch::window_closed(*h.host, "p1");
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_EQ(ended[0].id, on_terminal);
  EXPECT_EQ(ended[0].end_reason(), EndReason::window_closed);
  EXPECT_EQ(ended[1].id, elsewhere);
  EXPECT_EQ(ended[1].end_reason(), EndReason::holder_gone);
  EXPECT_FALSE(orvex_windows::windows::find_window(*h.host, "p11"));
  EXPECT_EQ(take_let_go(), (std::vector<std::string>{"p1", "p3"}));
  // The hook does the same for a window that closes.
  const std::string later = hold(seat(), "p2");
  hooks->closed("p2");
  EXPECT_EQ(get(later).end_reason(), EndReason::window_closed);
}

// The person's touch: a window the seat opened itself pauses its lease (audited "pause"), any other
// leased window is taken back at once ("preempted_by_person", audited "end", the cursor removed);
// both let the page's seat world go and the driven-window register forgets the window.
TEST_F(SeatWatchTest, ThePersonsTouchPausesOrTakesTheWindowBack) {
  own("p11");
  const api::Requester coding = seat();
  const std::string mine = hold(coding, "p11", lease::Grant::owned);
  const std::string theirs = hold(coding, "p2");
  cursor::emit(*h.host, get(theirs), "p2", cursor::Point{5, 5}, "move");
  auto rx = h.host->bus().subscribe();
  (void)take_let_go();

  EXPECT_TRUE(watch::person_touched(*h.host, "p11", Touch::key).empty());
  EXPECT_EQ(get(mine).state, LeaseState::paused);
  EXPECT_TRUE(get(mine).paused_by_person());
  EXPECT_EQ(audit_lines().back(), "pause p11 paused_by_person");
  EXPECT_EQ(take_let_go(), (std::vector<std::string>{"p11"}));
  // A cursor never shown is not removed.
  EXPECT_TRUE(names(rx, "input.cursor").empty());

  orvex_windows::driven::mark("p2");
  orvex_windows::driven::mark("p2t");
  const std::vector<Lease> ended = watch::person_touched(*h.host, "p2", Touch::scroll);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].id, theirs);
  EXPECT_EQ(get(theirs).end_reason(), EndReason::preempted_by_person);
  EXPECT_EQ(audit_lines().back(), "end p2 preempted_by_person");
  EXPECT_EQ(take_let_go(), (std::vector<std::string>{"p2"}));
  EXPECT_FALSE(orvex_windows::driven::just_driven("p2"));
  EXPECT_FALSE(orvex_windows::driven::just_driven("p2t"));
  const auto cursors = names(rx, "input.cursor");
  ASSERT_EQ(cursors.size(), 1u);
  EXPECT_NE(cursors[0].find(R"("action":"gone","windowId":"p2")"), std::string::npos) << cursors[0];

  // A window with no active lease: nothing changes, the register still forgets it.
  orvex_windows::driven::mark("p4");
  EXPECT_TRUE(watch::person_touched(*h.host, "p4", Touch::press).empty());
  EXPECT_FALSE(orvex_windows::driven::just_driven("p4"));
  EXPECT_TRUE(take_let_go().empty());
  EXPECT_EQ(get(mine).state, LeaseState::paused);
}

// The sink the watch installs on the input monitor's provenance hears the person's own input on a
// watched web view of a leased window; a program's input never reaches it.
TEST_F(SeatWatchTest, ThePersonInputSinkReachesTheWatch) {
  auto provenance = std::make_shared<orvex_native_views::InputProvenance>(h.clock);
  h.shell.set_input_provenance(provenance);
  h.add_pages({"p3"});
  int view = 0;
  int tab_view = 0;
  int late_view = 0;
  provenance->set_view_finder([&](std::string_view label) -> orvex_native_views::ViewRef {
    if (label == orvex_windows::windows::content_label("p3")) return &view;
    if (label == orvex_windows::windows::content_label("p3t")) return &tab_view;
    if (label == orvex_windows::windows::content_label("p3u")) return &late_view;
    return nullptr;
  });
  watch::start(engine, h.host, h.clock);
  const std::string id = hold(seat(), "p3");
  h.main_queue.run_pending();  // the watch is installed on the main thread
  ASSERT_EQ(provenance->watched().window_of(&view), "p3");
  // A tab built in the leased window is watched as the window's, when its page is built...
  tab("p3t", "p3");
  watch::Hooks::make(h.host)->opened("p3t");
  h.main_queue.run_pending();
  EXPECT_EQ(provenance->watched().window_of(&tab_view), "p3");
  // ...and, should that be missed, by the tick's re-watch every fifth second.
  tab("p3u", "p3");
  ASSERT_TRUE(orvex_testing::eventually([&] {
    h.clock->advance(1s);
    h.main_queue.run_pending();
    return provenance->watched().window_of(&late_view) == "p3";
  }));
  ASSERT_EQ(get(id).state, LeaseState::active);

  struct Target final : orvex_native_views::EventTarget {
    orvex_native_views::ViewRef at;
    explicit Target(orvex_native_views::ViewRef v) : at(v) {}
    orvex_native_views::ViewRef view() override { return at; }
    std::optional<std::string_view> url() override { return "https://example.com/"; }
    std::optional<std::pair<double, double>> point_in_view() override { return std::pair{1.0, 1.0}; }
  } target(&view);
  using orvex_native_views::injected_input::EventType;
  (void)provenance->on_event(EventType::left_down, /*injected=*/true, target);
  EXPECT_EQ(get(id).state, LeaseState::active);
  (void)provenance->on_event(EventType::left_down, /*injected=*/false, target);
  EXPECT_EQ(get(id).end_reason(), EndReason::preempted_by_person);
  // The lease's end stops the watch on its window.
  EXPECT_EQ(provenance->watched().window_of(&view), std::nullopt);
}

// A lease that ends while its hand-over card waits takes the card back before the "end" record.
TEST_F(SeatWatchTest, AnEndedLeaseTakesItsHandoverCardBack) {
  const api::Requester coding = seat();
  const std::string id = hold(coding, "p3");
  const Lease held = get(id);
  auto asked = orvex_engine::spawn(
      engine, h.leaves->security_request(*h.host, handover::card(coding, held, "notes.md", "Garden", "log in", false),
                                         std::nullopt));
  ASSERT_TRUE(orvex_testing::eventually([&] { return h.leaves->waiting() == 1; }));
  ASSERT_TRUE(api::end_one(*h.host, id, EndReason::revoked_by_person));
  EXPECT_EQ(h.leaves->waiting(), 0u);
  EXPECT_FALSE(asked.get().granted);
  EXPECT_EQ(h.leaves->calls_starting("security_withdraw revoked_by_person 1").size(), 1u);
  EXPECT_EQ(audit_lines().back(), "end p3 revoked_by_person");
}

// Page epochs: 1 for a window first seen, the same for the same URL, one more for another URL and
// for every new page; navigation counts only for a window a seat looked at; closing forgets it.
TEST_F(SeatWatchTest, PageEpochs) {
  auto hooks = watch::Hooks::make(h.host);
  EXPECT_EQ(watch::page_epoch("p2", "https://a.test/"), 1u);
  EXPECT_EQ(watch::page_epoch("p2", "https://a.test/"), 1u);
  EXPECT_EQ(watch::page_epoch("p2", "https://b.test/"), 2u);
  EXPECT_EQ(watch::new_page("p2", "https://b.test/"), 3u);
  // The tab's navigation counts for its window.
  hooks->navigated("p2t", "https://c.test/");
  EXPECT_EQ(watch::page_epoch("p2", "https://c.test/"), 4u);
  // Nobody looked at p8: no entry is made, so it starts at 1.
  hooks->navigated("p8", "https://c.test/");
  EXPECT_EQ(watch::page_epoch("p8", "https://c.test/"), 1u);
  EXPECT_EQ(watch::new_page("p9", "https://d.test/"), 1u);
  for (const char* id : {"p2", "p8", "p9"}) (void)watch::window_closed(*h.host, id);
  EXPECT_EQ(watch::page_epoch("p2", "https://c.test/"), 1u);
  (void)watch::window_closed(*h.host, "p2");
}

// The "snapshot" record: the CSS size and the page epoch as their JSON text (a missing one as null),
// or the error text.
TEST_F(SeatWatchTest, TheSnapshotRecord) {
  const Lease held = get(hold(seat(), "p3"));
  watch::snapped(*h.host, held, watch::Snapped{1280, 720.5, 3});
  watch::snapped(*h.host, held, watch::Snapped{1280, std::nullopt, std::nullopt});
  watch::snapped(*h.host, held, std::unexpected(std::string("no webview labelled wm-content-p3")));
  const auto lines = audit_lines();
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"snapshot p3 ok:1280.0x720.5:epoch 3", "snapshot p3 ok:1280.0xnull:epoch null",
                                      "snapshot p3 no webview labelled wm-content-p3"}));
}

// "seat.leases" lists the active leases in book order with the titles they started with; a pause
// takes a lease off it.
TEST_F(SeatWatchTest, TheActiveLeaseMarkers) {
  own("p11");
  auto rx = h.host->bus().subscribe();
  const api::Requester coding = seat();
  const std::string first = hold(coding, "p3");
  const std::string second = hold(coding, "p11", lease::Grant::owned);
  const std::vector<orvex_desktop_model::seat::SeatMarker> expected = {
      {first, "p3", "ws-1", "scribe", "notes.md"}, {second, "p11", "ws-1", "scribe", "Own p11"}};
  EXPECT_EQ(watch::active_markers(), expected);
  EXPECT_EQ(watch::leased_window_of(*h.host, "p3"), "p3");
  EXPECT_EQ(watch::leased_window_of(*h.host, "p2t"), std::nullopt);
  (void)watch::person_touched(*h.host, "p11", Touch::press);
  const auto sent = names(rx, "seat.leases");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(),
            R"({"event":"seat.leases","leases":[{"leaseId":")" + first +
                R"(","windowId":"p3","workspaceId":"ws-1","holder":"scribe","title":"notes.md"}]})");
  // The labels a window's web views go by: frame, content, then each tab's content.
  EXPECT_EQ(world::labels_of(*h.host, "p2"),
            (std::vector<std::string>{orvex_windows::windows::frame_label("p2"),
                                      orvex_windows::windows::content_label("p2"),
                                      orvex_windows::windows::content_label("p2t")}));
}

}  // namespace
