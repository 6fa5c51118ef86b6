// The permission card layer: where the card sits, when it shows and restacks, the asks-waiting flag
// of the input filter against what shows, the keyboard when the last card goes, and focusing it.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/native-views/input_provenance.h"
#include "desktop/shared/permissions/permission.h"
#include "desktop/shared/permissions/waiting.h"
#include "desktop/windows/permission_layer.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/windows.h"

namespace orvex_windows::testing {
namespace {

using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowKind;
using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::waiting::Waiting;
using Rect = orvex_native_views::Rect;
namespace layer = orvex_windows::permission_layer;

// A permission card of four rows (124 points high); `excludes` adds a row of 32.
Waiting request(std::string id, bool excludes = false) {
  PermissionRequest r;
  r.id = std::move(id);
  r.title = "Read the notes";
  if (excludes) r.excludes = "writing them";
  return r;
}

// The windowed program's fixture with the card overlay made (hidden, as it is made), the
// desktop page, a real input provenance and the card layer's process-wide flag back at start.
struct CardLayer {
  ShellFixture s{"host-ui", "wm-permission"};
  std::shared_ptr<orvex_native_views::InputProvenance> provenance =
      std::make_shared<orvex_native_views::InputProvenance>(s.f.clock);

  CardLayer() {
    layer::VISIBLE = false;
    s.f.fake_views->set_hidden(layer::kLabel, true);
    s.f.shell.set_input_provenance(provenance);
  }

  void cards(std::vector<Waiting> waiting) { s.f.recording->set_pending_cards(std::move(waiting)); }
  // Runs the main thread's work, and the work that work queues, until none is left.
  void settle() {
    while (s.f.main_queue.pending()) s.f.main_queue.run_pending();
  }
  bool card_shown() const { return !s.f.fake_views->view(layer::kLabel)->hidden; }
  Rect card_frame() const { return s.f.fake_views->view(layer::kLabel)->frame; }
  bool asks_waiting() const { return provenance->asks_waiting(); }
  std::optional<std::string> keyboard() const { return s.f.registry->lock()->keyboard_target; }
  std::size_t restacks() const { return s.native_calls("restack ").size(); }
};

TEST(PermissionLayer, SitsAtTheTopRightClearOfTheAsksSidebarOrHidesWithoutRoom) {
  struct Case {
    std::string name;
    std::vector<Waiting> cards;
    double width = 1440;
    double height = 900;
    bool asks_sidebar = false;
    std::optional<WindowRect> rect;
  };
  const Case cases[] = {
      {"one card", {request("r1")}, 1440, 900, false, WindowRect{1068, 12, 360, 124}},
      {"the asks sidebar open", {request("r1")}, 1440, 900, true, WindowRect{748, 12, 360, 124}},
      // Sized for the last card, with the row telling that one more waits.
      {"two cards", {request("r1", true), request("r2")}, 1440, 900, false, WindowRect{1068, 12, 360, 148}},
      {"an area 350 wide", {request("r1")}, 350, 900, false, std::nullopt},
      {"an area too low for the card", {request("r1")}, 1440, 135, false, std::nullopt},
      {"no cards", {}, 1440, 900, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CardLayer t;
    t.s.f.fake_window->set_inner_size(orvex_native_views::Size{c.width, c.height});
    t.s.f.registry->lock()->inbox_open = c.asks_sidebar;
    t.cards(c.cards);

    EXPECT_EQ(layer::card_rect(*t.s.f.host, c.cards), c.rect);
    layer::place(*t.s.f.host);
    t.settle();
    EXPECT_EQ(t.card_shown(), c.rect.has_value());
    EXPECT_EQ(layer::VISIBLE.load(), c.rect.has_value());
    if (c.rect) EXPECT_EQ(t.card_frame(), (Rect{c.rect->x, c.rect->y, c.rect->width, c.rect->height}));
    // Cards that do not fit still wait: the filter keeps guarding the places they are answered.
    EXPECT_EQ(t.asks_waiting(), !c.cards.empty());
  }
}

TEST(PermissionLayer, RestacksOnlyWhenTheCardComesUp) {
  CardLayer t;
  t.cards({request("r1")});
  layer::place(*t.s.f.host);
  t.settle();
  layer::place(*t.s.f.host);
  t.settle();
  EXPECT_EQ(t.restacks(), 1u) << "placing the same card again restacks nothing";

  t.cards({});
  layer::place(*t.s.f.host);
  t.settle();
  EXPECT_EQ(t.restacks(), 1u) << "hiding restacks nothing";
  t.cards({request("r2")});
  layer::place(*t.s.f.host);
  t.settle();
  EXPECT_EQ(t.restacks(), 2u) << "coming up again restacks";
}

// Program-posted input must never answer a card: the filter knows that asks wait before the card
// can show, and hears that none wait only once the card is hidden.
TEST(PermissionLayer, TheAsksWaitingFlagCoversEveryMomentTheCardShows) {
  CardLayer t;
  t.cards({request("r1")});
  layer::place(*t.s.f.host);
  EXPECT_TRUE(t.asks_waiting()) << "set before the main thread shows the card";
  EXPECT_FALSE(t.card_shown());
  t.settle();
  EXPECT_TRUE(t.card_shown());
  EXPECT_TRUE(t.asks_waiting());

  t.cards({});
  layer::place(*t.s.f.host);
  EXPECT_TRUE(t.card_shown()) << "the hide runs on the main thread";
  EXPECT_TRUE(t.asks_waiting()) << "so the flag stays while the card still shows";
  t.settle();
  EXPECT_FALSE(t.card_shown());
  EXPECT_FALSE(t.asks_waiting());

  // A card raised while the hide of the last one is still queued: the queued clearing must not
  // take the flag from the new card.
  t.cards({request("r2")});
  layer::place(*t.s.f.host);
  t.settle();
  t.cards({});
  layer::place(*t.s.f.host);
  t.cards({request("r3")});
  layer::place(*t.s.f.host);
  t.settle();
  EXPECT_TRUE(t.card_shown());
  EXPECT_TRUE(t.asks_waiting());
}

TEST(PermissionLayer, TheKeyboardFallsBackOnlyWhenTheHiddenCardHeldIt) {
  struct Case {
    std::string name;
    std::string holder;         // who holds the keyboard while the card shows
    std::vector<Waiting> then;  // the cards left
    double width;               // the area's width then
    std::string keyboard;       // who holds it after the place
  };
  const Case cases[] = {
      {"last card answered while the card held the keyboard", "wm-permission", {}, 1440, "wm-content-p1"},
      {"no room left while the card held the keyboard", "wm-permission", {request("r1")}, 350, "wm-content-p1"},
      {"last card answered while the console held the keyboard", "wm-console", {}, 1440, "wm-console"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CardLayer t;
    t.s.view("wm-frame-p1");
    t.s.view("wm-content-p1");
    t.s.f.add("p1", WindowKind::Browser, {0, 0, 400, 300});
    t.s.f.registry->lock()->focused = "p1";
    t.cards({request("r1")});
    layer::place(*t.s.f.host);
    t.s.f.registry->lock()->keyboard_target = c.holder;
    t.settle();
    ASSERT_TRUE(t.card_shown());
    const std::size_t focus_calls = t.s.native_calls("focus ").size();

    t.cards(c.then);
    t.s.f.fake_window->set_inner_size(orvex_native_views::Size{c.width, 900});
    layer::place(*t.s.f.host);
    t.settle();
    EXPECT_FALSE(t.card_shown());
    EXPECT_EQ(t.keyboard(), c.keyboard);
    if (c.holder == c.keyboard) EXPECT_EQ(t.s.native_calls("focus ").size(), focus_calls) << "nobody is focused";
  }
}

TEST(PermissionLayer, FocusTakesTheKeyboardOnlyWhileCardsWait) {
  CardLayer t;
  t.s.f.registry->lock()->keyboard_target = "host-ui";
  EXPECT_FALSE(layer::focus(*t.s.f.host)) << "no cards wait";
  t.settle();
  EXPECT_EQ(t.keyboard(), "host-ui");
  EXPECT_FALSE(t.card_shown());
  EXPECT_FALSE(t.asks_waiting());
  EXPECT_TRUE(t.s.native_calls("focus ").empty());
  EXPECT_EQ(t.s.native_calls("set_").size(), 1u) << "only the fixture's own hiding of the card";

  t.cards({request("r1")});
  EXPECT_TRUE(layer::focus(*t.s.f.host));
  t.settle();
  EXPECT_TRUE(t.card_shown());
  EXPECT_EQ(t.keyboard(), "wm-permission");
  EXPECT_EQ(t.s.f.fake_views->focused(), "wm-permission");

  t.s.f.host->set_app(nullptr);
  EXPECT_FALSE(layer::focus(*t.s.f.host)) << "no application handle";
}

}  // namespace
}  // namespace orvex_windows::testing
