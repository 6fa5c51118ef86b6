// Real input leaves nothing held on a real X server: a key hold whose task is freed in the middle
// lets go of its keys, and a left button left down is let go by `release_held`. The server's own
// account of the devices (`xinput query-state`) shows nothing pressed afterwards.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "desktop/computer-use/input/hard.h"
#include "desktop/computer-use/input/poster.h"
#include "desktop/computer-use/x11/poster_x11.h"
#include "desktop/computer-use/x11/tests/recorder.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/race.h"
#include "libs/testing/programs.h"

namespace orvex_computer_use::x11 {
namespace {

using namespace std::chrono_literals;
using input::platform::RealInput;
using testing::Record;
using testing::Recorder;

// What the server reports as down on the XTEST pointer and keyboard ("button[1]", "key[38]"...).
std::string pressed_now() {
  std::string down;
  for (const char* device : {"Virtual core XTEST pointer", "Virtual core XTEST keyboard"}) {
    const std::optional<std::string> state =
        orvex_testing::run_capture("xinput query-state " + orvex_testing::shell_quoted(device));
    if (!state) return "(xinput failed for " + std::string(device) + ")";
    for (std::size_t at = state->find("=down"); at != std::string::npos; at = state->find("=down", at + 1)) {
      const std::size_t start = state->rfind('\t', at);
      down += state->substr(start + 1, at - start - 1) + " ";
    }
  }
  return down;
}

// The window is this program's (its _NET_WM_PID), so with the focus in it the workbench is in front.
void mark_ours(xcb_connection_t* conn, xcb_window_t window) {
  const char* name = "_NET_WM_PID";
  std::unique_ptr<xcb_intern_atom_reply_t, testing::FreeReply> atom(
      xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, std::strlen(name), name), nullptr));
  const auto pid = static_cast<std::uint32_t>(::getpid());
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, atom ? atom->atom : XCB_NONE, XCB_ATOM_CARDINAL, 32, 1,
                      &pid);
  std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
}

// Holds the key for ten seconds in a race that gives up after `after`: the hold is freed there.
orvex_engine::Task<bool> hold_dropped(RealInput& real, std::chrono::milliseconds after) {
  const orvex_clock::Clock& clock = real.clock();
  orvex_engine::Race<input::platform::Result> race(clock);
  race.add(input::hard::hold(real, "a", {"shift"}, 10s));
  auto first = co_await race.next(clock.steady_now() + after);
  co_return !first.has_value();
}

class HeldInputTest : public ::testing::Test {
 protected:
  HeldInputTest() {
    mark_ours(recorder_.connection(), recorder_.window());
    real_.set_poster(open_poster({}));
  }

  Recorder recorder_;
  RealInput real_{std::make_shared<orvex_clock::SystemClock>()};
  orvex_engine::Engine engine_{2};
};

TEST_F(HeldInputTest, AHoldFreedInTheMiddleLeavesNoKeyDown) {
  ASSERT_EQ(pressed_now(), "");
  EXPECT_TRUE(orvex_engine::block_on(engine_, hold_dropped(real_, 300ms)));
  // The keys went down at the window, and came up again.
  ASSERT_TRUE(recorder_.wait([](const Record& r) { return r.key_releases >= 2; }));
  bool a_pressed = false;
  for (const auto& e : recorder_.record().events) {
    if (e.type == XCB_KEY_PRESS && (e.keysym == XKB_KEY_a || e.keysym == XKB_KEY_A)) a_pressed = true;
  }
  EXPECT_TRUE(a_pressed);
  EXPECT_EQ(pressed_now(), "");
  EXPECT_TRUE(input::hard::held().empty());
}

TEST_F(HeldInputTest, ALeftButtonLeftDownIsLetGoByReleasingWhatIsHeld) {
  ASSERT_TRUE(input::hard::left_button(real_, true, {50, 60}));
  ASSERT_TRUE(real_.poster()->sync());
  EXPECT_EQ(pressed_now(), "button[1] ");
  EXPECT_TRUE(input::hard::release_held(real_));
  EXPECT_EQ(pressed_now(), "");
  EXPECT_TRUE(input::hard::held().empty());
  ASSERT_TRUE(recorder_.wait([](const Record& r) { return r.button_releases >= 1; }));
}

}  // namespace
}  // namespace orvex_computer_use::x11
