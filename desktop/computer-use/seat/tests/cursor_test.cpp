#include "desktop/computer-use/seat/cursor.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/computer-use/seat/tests/seat_fixture.h"
#include "desktop/computer-use/seat/watch.h"
#include "desktop/shared/model/seat.h"
#include "desktop/windows/placement.h"

namespace {

using namespace orvex_computer_use::seat;
using orvex_desktop_model::WindowKind;
using orvex_windows::windows::ContentPlacement;
using Point = cursor::Point;

// The placement of a window on screen: its frame, and the page inside it.
ContentPlacement shown(orvex_desktop_chrome::WindowRect frame, orvex_desktop_chrome::WindowRect page) {
  ContentPlacement p;
  p.frame = frame;
  p.page = page;
  p.on_screen = true;
  return p;
}

TEST(SeatCursorPlace, PagePointsOnTheCanvas) {
  struct Case {
    const char* what;
    ContentPlacement placement;
    WindowKind kind;
    double x, y, w, h;
    std::optional<Point> expected;
  };
  const ContentPlacement normal = shown({10, 40, 520, 440}, {20, 60, 500, 400});
  ContentPlacement off = normal;
  off.on_screen = false;
  ContentPlacement compact = normal;
  compact.compact = true;
  ContentPlacement covered = normal;
  covered.covered = true;
  const std::vector<Case> cases = {
      {"scaled into the page rectangle", normal, WindowKind::Browser, 100, 50, 1000, 800, Point{70, 85}},
      {"a page of no size is not scaled", normal, WindowKind::Browser, 100, 50, 0, 0, Point{120, 110}},
      {"other kinds use the window's own rectangle", normal, WindowKind::Terminal, 100, 50, 1040, 880, Point{60, 65}},
      {"off screen", off, WindowKind::Browser, 100, 50, 1000, 800, std::nullopt},
      {"a compact card (below 300 x 200)", compact, WindowKind::Browser, 100, 50, 1000, 800, std::nullopt},
      {"covered by the launcher", covered, WindowKind::App, 100, 50, 1000, 800, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cursor::place(c.placement, c.kind, c.x, c.y, c.w, c.h), c.expected) << c.what;
  }
}

TEST(SeatCursorIdentity, TheSeatsAddressPicksItsColour) {
  const auto a = cursor::identity(lease::Seat{"scribe", "Scribe", std::nullopt});
  EXPECT_EQ(a.id, "scribe");
  EXPECT_EQ(a.name, "Scribe");
  EXPECT_EQ(a.color, orvex_desktop_model::seat::cursor_color("scribe"));
  EXPECT_EQ(cursor::identity(lease::Seat{"scribe", "Other name", "p1"}).color, a.color);
  EXPECT_EQ(cursor::identity(lease::Seat{"", "", std::nullopt}).color, orvex_desktop_model::seat::cursor_color(""));
}

class SeatCursorTest : public test_support::SeatWorkbench {
 protected:
  void SetUp() override {
    SeatWorkbench::SetUp();
    // A browser window of its own on the canvas, large enough to show its page.
    h.add("b1", WindowKind::Browser, {100, 100, 800, 600}, 1, std::nullopt, "ws-1");
  }
  void resize(double width, double height) {
    auto state = h.registry->lock();
    state->find("b1")->rect.width = width;
    state->find("b1")->rect.height = height;
  }
  void move_to(double x) { h.registry->lock()->find("b1")->rect.x = x; }
  std::vector<std::string> sent(orvex_host::events::EventBus::Receiver& rx) {
    return orvex_computer_use::input::testing::cursor_events(rx);
  }
  static std::string action_of(const std::string& event) {
    const auto at = event.find(R"("action":")");
    return at == std::string::npos ? "" : event.substr(at + 10, event.find('"', at + 10) - at - 10);
  }
};

// A cursor is sent when it moves, never again while it stands still; a window too small to show
// its page hides it, and "gone" comes only after it was shown.
TEST_F(SeatCursorTest, EventsOnlyOnChange) {
  const api::Requester coding = seat();
  const std::string id = hold(coding, "b1");
  const lease::Lease held = lease::book()->get(id).value();
  auto rx = h.host->bus().subscribe();

  cursor::refresh(*h.host);  // no pointer yet: nothing
  EXPECT_TRUE(sent(rx).empty());
  cursor::moved(*h.host, held, "b1", "click", 100, 50, 1000, 800);
  auto first = sent(rx);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(action_of(first[0]), "click");
  EXPECT_NE(first[0].find(R"("windowId":"b1","seat":{"id":"scribe","name":"scribe","color":")" +
                          orvex_desktop_model::seat::cursor_color("scribe") + "\"}"),
            std::string::npos)
      << first[0];
  EXPECT_NE(first[0].find(R"("x":)"), std::string::npos);

  cursor::refresh(*h.host);
  cursor::refresh(*h.host);
  EXPECT_TRUE(sent(rx).empty()) << "a still cursor costs no events";

  move_to(300);
  cursor::refresh(*h.host);
  auto moved = sent(rx);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(action_of(moved[0]), "move");
  EXPECT_NE(moved[0], first[0]);

  resize(299, 600);
  cursor::refresh(*h.host);
  auto hidden = sent(rx);
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(action_of(hidden[0]), "hide");
  EXPECT_EQ(hidden[0].find(R"("x":)"), std::string::npos) << hidden[0];
  cursor::refresh(*h.host);
  EXPECT_TRUE(sent(rx).empty());
  resize(800, 199);
  cursor::refresh(*h.host);
  EXPECT_TRUE(sent(rx).empty()) << "still hidden";

  resize(800, 600);
  cursor::refresh(*h.host);
  auto back = sent(rx);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(action_of(back[0]), "move");
  EXPECT_NE(back[0].find(R"("x":)"), std::string::npos);

  cursor::gone(*h.host, held);
  auto gone = sent(rx);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(action_of(gone[0]), "gone");
  cursor::gone(*h.host, held);
  EXPECT_TRUE(sent(rx).empty()) << "gone once";
}

// A lease that ends before its seat ever pointed sends no "gone".
TEST_F(SeatCursorTest, NoGoneForACursorNeverShown) {
  const std::string id = hold(seat(), "b1");
  auto rx = h.host->bus().subscribe();
  ASSERT_TRUE(api::end_one(*h.host, id, lease::EndReason::released));
  EXPECT_TRUE(sent(rx).empty());
}

}  // namespace
