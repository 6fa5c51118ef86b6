// The palette and the two sidebars: the palette shows, tells only its own page and takes the
// keyboard, again on every opening; its state toggle flips the flag alone; the sidebars store their
// flag, take their inset and push; without a registry everything answers false.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/host/events.h"
#include "desktop/shared/model/event.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/palette.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/windows.h"

namespace orvex_windows::testing {
namespace {

namespace win = orvex_windows::windows;
using orvex_host::host::Host;
using Event = orvex_testing::FakeNativeViews::Event;
using Events = std::vector<Event>;
using Strings = std::vector<std::string>;

// The shell with the desktop page, the palette and the console as views.
struct Panels {
  ShellFixture s{"host-ui", "wm-palette", "wm-console"};
  orvex_host::events::EventBus::Receiver events = s.f.host->bus().subscribe();
  Host& host = *s.f.host;

  std::size_t pushes() {
    std::size_t n = 0;
    for (auto got = events.try_recv(); got; got = events.try_recv()) {
      n += std::holds_alternative<orvex_desktop_model::events::StateChanged>(got->event);
    }
    return n;
  }
  bool hidden(std::string_view label) const { return s.f.fake_views->view(label)->hidden; }
  // The labels of the last restack, as the fake logs them; empty before any.
  std::string last_restack() const {
    const Strings stacks = s.native_calls("restack ");
    return stacks.empty() ? std::string() : stacks.back();
  }
  bool stacked(std::string_view label) const { return last_restack().find(label) != std::string::npos; }
  std::optional<std::string> keyboard() { return s.f.registry->lock()->keyboard_target; }
  // `palette.open` without arguments: the opposite of what is open now.
  bool toggle() {
    const bool open = !win::palette_is_open(host);
    win::set_palette_open(host, open);
    s.f.main_queue.run_pending();
    return open;
  }
};

Event toggled(const char* payload) { return Event{"wm-palette", "wm://palette-toggle", payload}; }

// ---- palette ----

TEST(Palette, TogglingTwiceOpensThenClosesTellingOnlyItsPage) {
  Panels p;
  EXPECT_TRUE(p.toggle());
  EXPECT_TRUE(win::palette_is_open(p.host));
  EXPECT_FALSE(p.hidden("wm-palette"));
  EXPECT_EQ(p.keyboard(), "wm-palette");
  EXPECT_EQ(p.s.native_calls("focus "), Strings{"focus wm-palette"});
  EXPECT_TRUE(p.stacked("wm-palette"));
  // Placed by the console's layout.
  EXPECT_EQ(p.s.native_calls("set_frame wm-palette").size(), 1u);

  EXPECT_FALSE(p.toggle());
  EXPECT_FALSE(win::palette_is_open(p.host));
  EXPECT_TRUE(p.hidden("wm-palette"));
  EXPECT_EQ(p.keyboard(), "host-ui");
  EXPECT_FALSE(p.last_restack().empty());
  EXPECT_FALSE(p.stacked("wm-palette"));

  // Only the palette's page hears of it, though the console and the desktop page have one too.
  EXPECT_EQ(p.s.f.fake_views->events(), (Events{toggled("true"), toggled("false")}));
}

TEST(Palette, OpeningAnOpenPaletteShowsTellsAndFocusesItAgain) {
  Panels p;
  win::set_palette_open(p.host, true);
  p.s.f.main_queue.run_pending();
  // Something else took the keyboard meanwhile.
  p.s.f.registry->lock()->keyboard_target = "host-ui";

  win::set_palette_open(p.host, true);
  p.s.f.main_queue.run_pending();
  EXPECT_EQ(p.s.native_calls("set_hidden wm-palette").size(), 2u);
  EXPECT_EQ(p.s.f.fake_views->events(), (Events{toggled("true"), toggled("true")}));
  EXPECT_EQ(p.s.native_calls("focus "), (Strings{"focus wm-palette", "focus wm-palette"}));
  EXPECT_EQ(p.keyboard(), "wm-palette");
}

TEST(Palette, TheStateToggleFlipsTheFlagAndNothingElse) {
  Panels p;
  const std::size_t calls = p.s.native_calls().size();
  EXPECT_TRUE(win::toggle_palette_state(p.host));
  EXPECT_TRUE(win::palette_is_open(p.host));
  EXPECT_FALSE(win::toggle_palette_state(p.host));
  EXPECT_FALSE(win::palette_is_open(p.host));
  p.s.f.main_queue.run_pending();
  EXPECT_EQ(p.s.native_calls().size(), calls);
  EXPECT_EQ(p.s.f.fake_views->events(), Events{});
  EXPECT_EQ(p.keyboard(), std::nullopt);
  EXPECT_EQ(p.pushes(), 0u);
}

TEST(Palette, TheReadersAnswerTheRegistrysFlags) {
  Panels p;
  EXPECT_FALSE(win::launcher_is_open(p.host));
  EXPECT_FALSE(win::create_is_open(p.host));
  {
    auto state = p.s.f.registry->lock();
    state->launcher_open = true;
    state->create_open = true;
  }
  EXPECT_TRUE(win::launcher_is_open(p.host));
  EXPECT_TRUE(win::create_is_open(p.host));
  EXPECT_FALSE(win::palette_is_open(p.host));
}

// ---- sidebars ----

TEST(Sidebars, EachStoresItsFlagTakesItsInsetAndPushes) {
  struct Case {
    const char* name;
    std::function<bool(Host&)> open;   // opens it, answering the flag
    std::function<bool(Host&)> close;  // closes it, answering the flag
    bool win::WindowState::*flag;
    double win::Insets::*inset;
    double width;
  };
  const Case cases[] = {
      {"workspaces, set", [](Host& h) { return win::set_sidebar_docked(h, true); },
       [](Host& h) { return win::set_sidebar_docked(h, false); }, &win::WindowState::sidebar_docked,
       &win::Insets::sidebar, win::canvas::kSidebarWidth},
      {"workspaces, toggled", win::toggle_sidebar, win::toggle_sidebar, &win::WindowState::sidebar_docked,
       &win::Insets::sidebar, win::canvas::kSidebarWidth},
      {"asks, set", [](Host& h) { return win::set_inbox_open(h, true); },
       [](Host& h) { return win::set_inbox_open(h, false); }, &win::WindowState::inbox_open, &win::Insets::inbox,
       win::canvas::kInboxWidth},
      {"asks, toggled", win::toggle_inbox, win::toggle_inbox, &win::WindowState::inbox_open, &win::Insets::inbox,
       win::canvas::kInboxWidth},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Panels p;
    EXPECT_TRUE(c.open(p.host));
    EXPECT_TRUE((*p.s.f.registry->lock()).*c.flag);
    EXPECT_EQ(win::settled_panels(p.host).*c.inset, c.width);
    // The canvas heads for the new layout.
    EXPECT_EQ(win::canvas::applied_insets().value_or(win::Insets{}).*c.inset, c.width);
    EXPECT_EQ(p.s.marks(), 1u);
    EXPECT_EQ(p.pushes(), 1u);

    EXPECT_FALSE(c.close(p.host));
    EXPECT_FALSE((*p.s.f.registry->lock()).*c.flag);
    EXPECT_EQ(win::settled_panels(p.host).*c.inset, 0);
    EXPECT_EQ(p.s.marks(), 2u);
  }
}

TEST(Sidebars, AHostWithoutRegistryAnswersFalseEverywhere) {
  RegistryHost bare(false);
  Host& host = *bare.host;
  const std::pair<const char*, std::function<bool()>> answers[] = {
      {"toggle_sidebar", [&] { return win::toggle_sidebar(host); }},
      {"set_sidebar_docked", [&] { return win::set_sidebar_docked(host, true); }},
      {"toggle_inbox", [&] { return win::toggle_inbox(host); }},
      {"set_inbox_open", [&] { return win::set_inbox_open(host, true); }},
      {"toggle_palette_state", [&] { return win::toggle_palette_state(host); }},
      {"palette_is_open", [&] { return win::palette_is_open(host); }},
      {"launcher_is_open", [&] { return win::launcher_is_open(host); }},
      {"create_is_open", [&] { return win::create_is_open(host); }},
  };
  for (const auto& [name, answer] : answers) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(answer());
  }
}

TEST(Sidebars, APaletteOnARegistrylessHostTellsNoPage) {
  // The shell is there, the registry is not: nothing is shown, told or focused.
  RegistryHost bare(false);
  auto views = std::make_shared<orvex_testing::FakeNativeViews>();
  orvex_native_views::ViewSpec spec;
  spec.label = "wm-palette";
  ASSERT_TRUE(views->add_child(spec).has_value());
  api::NativeShell shell;
  shell.set(views, std::make_shared<orvex_testing::FakeMainWindow>());
  bare.host->put_state(shell);
  bare.host->set_app(std::make_shared<orvex_testing::RecordingApp>());

  win::set_palette_open(*bare.host, true);
  EXPECT_EQ(views->events(), Events{});
  EXPECT_EQ(views->calls(), Strings{"add_child wm-palette"});
}

}  // namespace
}  // namespace orvex_windows::testing
