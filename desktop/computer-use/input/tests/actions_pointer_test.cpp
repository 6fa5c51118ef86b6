// The pointer operations on a played page and a recording poster: the real pointer path (the
// point resolved and guarded, the permission asked, the presses posted, the cursor shown), the
// screen-point operations and their argument check, the button check, and which back end each
// mode reaches.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "desktop/computer-use/input/actions.h"
#include "desktop/computer-use/input/hard.h"
#include "desktop/computer-use/input/tests/page_fixture.h"
#include "desktop/windows/permission_layer.h"

namespace orvex_computer_use::input {
namespace {

using orvex_desktop_chrome::WindowRect;
using orvex_testing::PostedEvent;

constexpr double kOriginX = 100;
constexpr double kOriginY = 50;

const std::string kOk = R"({"ok":true})";
const std::string kBadPoint = "invalid_args: coordinates must be finite and non-negative";

class ActionsPointerTest : public testing::PageTest {
 protected:
  ActionsPointerTest() { light::reset_negotiated_for_tests(); }

  std::vector<PostedEvent> posted() const { return h.poster->events(); }
  int presses() const {
    int n = 0;
    for (const PostedEvent& e : posted()) n += e.kind == PostedEvent::Kind::button && e.down;
    return n;
  }
  std::string click(double x, double y, std::int64_t count, bool focus_first = false,
                    std::optional<std::string> mode = "hard", std::optional<std::string> button = std::nullopt) {
    return testing::text_of(
        run(click_in(*h.host, "p1", x, y, std::move(button), count, focus_first, false, std::move(mode))));
  }
  // Where a window point of p1 is on the screen.
  PostedEvent move_at(double x, double y) {
    const WindowRect page = placement().page;
    return PostedEvent::move(page.x + x + kOriginX, page.y + y + kOriginY);
  }
};

TEST_F(ActionsPointerTest, ARealClickClampsItsCountPostsAtTheScreenPointAndShowsTheCursor) {
  struct Case {
    std::int64_t count;
    int presses;
  };
  for (const Case c : {Case{5, 3}, Case{0, 1}, Case{-2, 1}, Case{2, 2}}) {
    SCOPED_TRACE(c.count);
    h.poster->set_injectable({});
    const std::size_t before = posted().size();
    const int pressed_before = presses();
    auto rx = h.host->bus().subscribe();
    EXPECT_EQ(click(40, 30, c.count), kOk);
    EXPECT_EQ(presses() - pressed_before, c.presses);
    ASSERT_GT(posted().size(), before);
    EXPECT_EQ(posted()[before], move_at(40, 30));
    const WindowRect page = placement().page;
    EXPECT_EQ(testing::cursor_events(rx),
              std::vector<std::string>{R"({"event":"input.cursor","x":)" +
                                       orvex_json::to_string(orvex_json::Value(page.x + 40)) + R"(,"y":)" +
                                       orvex_json::to_string(orvex_json::Value(page.y + 30)) +
                                       R"(,"action":"click","windowId":"p1"})"});
  }
  EXPECT_EQ(hard::last_press(), h.clock->steady_now()) << "the press time is recorded";
  EXPECT_TRUE(trail().empty()) << "no page script runs for real input";
}

TEST_F(ActionsPointerTest, FocusFirstFocusesTheWindowBeforeTheRealClick) {
  h.add("p2", orvex_desktop_model::WindowKind::Browser, WindowRect{1200, 700, 300, 250}, 0);
  h.registry->lock()->focused = "p2";
  EXPECT_EQ(click(40, 30, 1, /*focus_first=*/false), kOk);
  EXPECT_EQ(h.registry->lock()->focused, "p2");
  EXPECT_EQ(click(40, 30, 1, /*focus_first=*/true), kOk);
  EXPECT_EQ(h.registry->lock()->focused, "p1");
}

TEST_F(ActionsPointerTest, TheRealPointerPathRefusesBeforeAnythingIsPosted) {
  // The permission card, over p1's page.
  orvex_desktop_permissions::PermissionRequest request;
  request.id = "perm-1";
  request.capability = "input";
  request.subject = "synthetic keyboard & mouse for Ruza";
  const std::optional<WindowRect> card =
      orvex_windows::permission_layer::card_rect(*h.host, {orvex_desktop_permissions::waiting::Waiting(request)});
  ASSERT_TRUE(card.has_value());
  {
    auto state = h.registry->lock();
    state->find("p1")->rect = WindowRect{0, 0, 1600, 1000};
  }
  const WindowRect page = placement().page;
  const double on_card_x = card->x + 1 - page.x;
  const double on_card_y = card->y + 1 - page.y;
  ASSERT_GE(on_card_x, 0);
  ASSERT_GE(on_card_y, 0);

  struct Case {
    std::string name;
    std::function<void()> arrange;
    double x, y;
    std::string answer_starts;
  };
  const std::vector<Case> cases = {
      {"a point in the title strip", [] {}, 40, -2, kBadPoint},
      {"not a number", [] {}, std::nan(""), 5, kBadPoint},
      {"on the permission card", [&] { h.cards->set_cards({request}); }, on_card_x, on_card_y,
       "target_is_permission_card: "},
      {"posting not permitted", [&] { h.poster->set_injectable(std::unexpected(platform::not_permitted())); }, 40, 30,
       "injection_not_permitted: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto rx = h.host->bus().subscribe();
    for (const std::string& got :
         {click(c.x, c.y, 1), testing::text_of(run(down_in(*h.host, "p1", c.x, c.y, std::nullopt, "hard"))),
          testing::text_of(run(up_in(*h.host, "p1", c.x, c.y, std::nullopt, "hard"))),
          testing::text_of(run(move_in(*h.host, "p1", c.x, c.y, "hard")))}) {
      EXPECT_TRUE(got.starts_with(c.answer_starts)) << got;
    }
    EXPECT_TRUE(testing::cursor_events(rx).empty());
  }
  EXPECT_TRUE(posted().empty());
}

// A real click is posted only where the target window shows at the moment of posting: not under
// the console drawer, not on a tab its host does not show, not beside the window, not where
// another window is in front; and a wheel whose point the console drawer's opening moved while it
// waited does not turn.
TEST_F(ActionsPointerTest, RealPointerInputLandsOnlyOnTheTargetsVisibleArea) {
  h.add("t2", orvex_desktop_model::WindowKind::Browser, WindowRect{}, 0, "p1");
  {
    auto state = h.registry->lock();
    state->find("p1")->tabs = {"p1", "t2"};
    state->find("p1")->active_tab = "p1";
  }
  const WindowRect page = placement().page;
  const auto console = [this](bool open) { h.registry->lock()->console_open = open; };
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::function<std::string()> act;
    std::string answer_starts;  // kOk: posted
    std::function<void()> undo = [] {};
  };
  const std::vector<Case> cases = {
      {"inside the visible area", [] {}, [&] { return click(40, 30, 1); }, kOk},
      {"a screen point on the console drawer", [&] { console(true); },
       [&] { return testing::text_of(click_at(*h.host, kOriginX + 300, kOriginY + 20)); }, "target_is_console: ",
       [&] { console(false); }},
      {"a window point while the console drawer is open: where the window shows now", [&] { console(true); },
       [&] { return testing::text_of(run(move_in(*h.host, "p1", 40, 30, "hard"))); }, kOk,
       [&] { console(false); }},
      {"a tab its host does not show", [] {},
       [&] { return testing::text_of(run(click_in(*h.host, "t2", 40, 30, std::nullopt, 1, false, false, "hard"))); },
       "target_occluded: t2 is a tab behind p1"},
      {"a hidden tab focused first", [] {},
       [&] { return testing::text_of(run(click_in(*h.host, "t2", 40, 30, std::nullopt, 1, true, false, "hard"))); },
       "target_occluded: t2 is a tab behind p1"},
      {"beside the window", [] {}, [&] { return click(page.width + 5, 30, 1); }, "point_out_of_bounds: "},
      {"another window in front", [&] { h.add("p3", orvex_desktop_model::WindowKind::Browser, WindowRect{200, 150, 800, 600}, 9); },
       [&] { return click(40, 30, 1); }, "target_occluded: window p3 is in front of p1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const std::size_t before = posted().size();
    const std::string got = c.act();
    EXPECT_TRUE(got.starts_with(c.answer_starts)) << got;
    if (c.answer_starts != kOk) EXPECT_EQ(posted().size(), before) << "nothing is posted for a refusal";
    c.undo();
  }

  // The wheel moves the pointer, waits, and only then turns: the console drawer opening meanwhile
  // pushes the window down, and the point is no longer the window's.
  h.registry->lock()->windows.pop_back();  // p3
  const std::size_t before = posted().size();
  int posts = 0;  // what the poster counts: every event but syncs and key map hand-backs
  for (const PostedEvent& e : posted()) posts += e.kind != PostedEvent::Kind::sync && e.kind != PostedEvent::Kind::end_text;
  const PostedEvent pointer_there = move_at(40, 30);
  h.poster->after_post(posts + 1, [&] { console(true); });
  const std::string scrolled = testing::text_of(run(scroll_in(*h.host, "p1", 40, 30, 120, 0, "hard")));
  EXPECT_TRUE(scrolled.starts_with("target_in_motion: ")) << scrolled;
  const std::vector<PostedEvent> all = posted();
  const std::vector<PostedEvent> wheel(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  EXPECT_EQ(wheel, std::vector<PostedEvent>{pointer_there}) << "the pointer moved, the wheel never turned";
  console(false);
}

TEST_F(ActionsPointerTest, RealPressReleaseAndMoveAtAWindowPoint) {
  EXPECT_EQ(testing::text_of(run(down_in(*h.host, "p1", 40, 30, "Right", "hard"))), kOk);
  EXPECT_EQ(hard::last_press(), h.clock->steady_now());
  EXPECT_EQ(testing::text_of(run(up_in(*h.host, "p1", 40, 30, "right", "hard"))), kOk);
  EXPECT_EQ(testing::text_of(run(move_in(*h.host, "p1", 50, 60, "hard"))), kOk);
  EXPECT_EQ(posted(), (std::vector<PostedEvent>{move_at(40, 30), PostedEvent::button(3, true), move_at(40, 30),
                                                PostedEvent::button(3, false), move_at(50, 60)}));
}

TEST_F(ActionsPointerTest, TheScreenPointOperationsCheckTheirPointAndPostThere) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto& [x, y] : {std::pair{-1.0, 5.0}, std::pair{5.0, -0.5}, std::pair{nan, 5.0}, std::pair{5.0, inf}}) {
    EXPECT_EQ(testing::text_of(move_to(*h.host, x, y)), kBadPoint) << x << "," << y;
    EXPECT_EQ(testing::text_of(click_at(*h.host, x, y)), kBadPoint) << x << "," << y;
  }
  EXPECT_TRUE(posted().empty());

  auto rx = h.host->bus().subscribe();
  EXPECT_EQ(testing::text_of(move_to(*h.host, 300, 200)), kOk);
  EXPECT_EQ(testing::text_of(click_at(*h.host, 310, 210)), kOk);
  EXPECT_EQ(hard::last_press(), h.clock->steady_now());
  EXPECT_EQ(posted(), (std::vector<PostedEvent>{PostedEvent::move(300, 200), PostedEvent::move(310, 210),
                                                PostedEvent::move(310, 210), PostedEvent::button(1, true),
                                                PostedEvent::move(310, 210), PostedEvent::button(1, false)}));
  EXPECT_EQ(testing::cursor_events(rx),
            (std::vector<std::string>{R"({"event":"input.cursor","x":200.0,"y":150.0,"action":"move"})",
                                      R"({"event":"input.cursor","x":210.0,"y":160.0,"action":"click"})"}));

  h.poster->set_injectable(std::unexpected(platform::not_permitted()));
  EXPECT_TRUE(testing::text_of(click_at(*h.host, 310, 210)).starts_with("injection_not_permitted: "));
}

TEST_F(ActionsPointerTest, AnUnknownButtonIsRefusedInEveryMode) {
  const std::string refused = "invalid_args: unknown button \"wheel\" (left | right | middle)";
  for (const char* mode : {"hard", "light", "seat"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(click(40, 30, 1, false, mode, "Wheel"), refused);
    EXPECT_EQ(testing::text_of(run(down_in(*h.host, "p1", 40, 30, "Wheel", mode))), refused);
    EXPECT_EQ(testing::text_of(run(up_in(*h.host, "p1", 40, 30, "Wheel", mode))), refused);
  }
  EXPECT_TRUE(posted().empty());
  EXPECT_TRUE(trail().empty());
}

// Light and seat go to the page: the ladder in light mode (the default), page events only in seat.
TEST_F(ActionsPointerTest, LightAndSeatModesGoToThePage) {
  EXPECT_TRUE(click(40, 30, 2, false, std::nullopt, "right").starts_with(R"({"ok":true,"light":true,"injector":"dom")"));
  EXPECT_EQ(trail().size(), 45U) << "the default mode tries postToPid first: the install, 43 reads, the script";
  ASSERT_EQ(scripts_of("pointer").size(), 1U);
  EXPECT_NE(scripts_of("pointer")[0].find(R"(A="click", B=2, M=2, N=2,)"), std::string::npos);

  light::reset_negotiated_for_tests();
  const std::size_t posts = posted().size();
  EXPECT_TRUE(click(40, 30, 1, true, "seat").starts_with(R"({"ok":true,"light":true,"injector":"dom")"));
  EXPECT_TRUE(testing::text_of(run(down_in(*h.host, "p1", 40, 30, std::nullopt, "seat"))).starts_with("{\"ok\":true"));
  EXPECT_TRUE(testing::text_of(run(up_in(*h.host, "p1", 40, 30, std::nullopt, "seat"))).starts_with("{\"ok\":true"));
  EXPECT_TRUE(testing::text_of(run(move_in(*h.host, "p1", 40, 30, "seat"))).starts_with("{\"ok\":true"));
  EXPECT_EQ(trail(), std::vector<std::string>(4, "pointer wm-content-p1"));
  EXPECT_EQ(posted().size(), posts);
  EXPECT_EQ(light::negotiated("p1"), std::nullopt);
  const std::vector<std::string> scripts = scripts_of("pointer");
  EXPECT_NE(scripts[2].find(R"(A="down", B=0, M=1, N=1,)"), std::string::npos);
  EXPECT_NE(scripts[4].find(R"(A="move", B=0, M=1, N=1,)"), std::string::npos);
}

}  // namespace
}  // namespace orvex_computer_use::input
