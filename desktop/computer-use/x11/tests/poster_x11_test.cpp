// The X11 poster against real X servers: the test's own Xvfb (a plain client window records what
// arrives, decoding keys as clients do), Xvfb servers the tests start beside it (one without
// XTEST, one that goes away), and openbox for the active window.
#include "desktop/computer-use/x11/poster_x11.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/computer-use/input/hard.h"
#include "desktop/computer-use/x11/tests/recorder.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/eventually.h"
#include "libs/testing/programs.h"
#include "libs/testing/watched_clock.h"
#include "libs/testing/window_manager.h"

namespace orvex_computer_use::x11 {
namespace {

using input::platform::not_permitted;
using input::platform::Poster;
using input::platform::ScreenPoint;
using orvex_testing::eventually;
using testing::ExtraServer;
using testing::Record;
using testing::Recorder;

// UTF-32 of UTF-8 text.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out += c;
    i += static_cast<std::size_t>(length);
  }
  return out;
}

std::string key_map() { return orvex_testing::run_capture("xmodmap -pke").value_or("(xmodmap failed)"); }

// The pointer as xdotool reads it.
std::optional<std::pair<int, int>> xdotool_location() {
  const auto out = orvex_testing::run_capture("xdotool getmouselocation");
  int x = 0;
  int y = 0;
  if (!out || std::sscanf(out->c_str(), "x:%d y:%d", &x, &y) != 2) return std::nullopt;
  return std::pair{x, y};
}

// Whether the server counts the key as down.
bool key_down(xcb_connection_t* conn, std::uint8_t keycode) {
  std::unique_ptr<xcb_query_keymap_reply_t, testing::FreeReply> keys(
      xcb_query_keymap_reply(conn, xcb_query_keymap(conn), nullptr));
  return keys && (keys->keys[keycode / 8] & (1 << (keycode % 8))) != 0;
}

xcb_atom_t atom(xcb_connection_t* conn, const char* name) {
  std::unique_ptr<xcb_intern_atom_reply_t, testing::FreeReply> reply(
      xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, std::strlen(name), name), nullptr));
  return reply ? reply->atom : XCB_NONE;
}

void set_pid(xcb_connection_t* conn, xcb_window_t window, std::uint32_t pid) {
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, atom(conn, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
}

// A display number from `from` up that no server listens on, far above those the test servers
// take (the lowest free ones).
int unused_display(int from) {
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(from)) ||
         std::filesystem::exists("/tmp/.X" + std::to_string(from) + "-lock")) {
    ++from;
  }
  return from;
}

Options on(std::string display) {
  Options options;
  options.display = std::move(display);
  return options;
}

void round_trip(xcb_connection_t* conn) {
  std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
}

// The length of a character in UTF-8.
std::size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// A poster whose pauses are measured on a clock the test moves.
Options on_clock(std::shared_ptr<const orvex_clock::Clock> clock) {
  Options options;
  options.clock = std::move(clock);
  return options;
}

class PosterTest : public ::testing::Test {
 protected:
  Recorder recorder_;
  std::shared_ptr<orvex_testing::WatchedClock> clock_ = std::make_shared<orvex_testing::WatchedClock>();
  std::shared_ptr<Poster> poster_ = open_poster(on_clock(clock_));
};

TEST_F(PosterTest, PointerGoesWhereItIsMovedToWholePixels) {
  ASSERT_TRUE(poster_->injectable());
  struct Case {
    ScreenPoint to;
    int x;
    int y;
  };
  const Case cases[] = {
      {{10.4, 20.6}, 10, 21}, {{0, 0}, 0, 0}, {{1919, 1199}, 1919, 1199}, {{640.5, 480.49}, 641, 480}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    ASSERT_TRUE(poster_->move(c.to));
    ASSERT_TRUE(poster_->sync());
    EXPECT_EQ(xdotool_location(), (std::pair{c.x, c.y}));
    EXPECT_EQ(poster_->cursor(), (ScreenPoint{static_cast<double>(c.x), static_cast<double>(c.y)}));
  }
}

TEST_F(PosterTest, ButtonsArriveWithTheirNumberPressBeforeRelease) {
  ASSERT_TRUE(poster_->move({100, 100}));
  for (std::uint8_t b = 1; b <= 7; ++b) {
    ASSERT_TRUE(poster_->button(b, true));
    ASSERT_TRUE(poster_->button(b, false));
  }
  ASSERT_TRUE(poster_->sync());
  ASSERT_TRUE(recorder_.wait([](const Record& r) { return r.button_releases == 7; }));
  std::vector<std::pair<std::uint8_t, std::uint8_t>> seen;
  for (const auto& e : recorder_.record().events) {
    if (e.type == XCB_BUTTON_PRESS || e.type == XCB_BUTTON_RELEASE) seen.emplace_back(e.type, e.detail);
  }
  std::vector<std::pair<std::uint8_t, std::uint8_t>> expected;
  for (std::uint8_t b = 1; b <= 7; ++b) {
    expected.emplace_back(XCB_BUTTON_PRESS, b);
    expected.emplace_back(XCB_BUTTON_RELEASE, b);
  }
  EXPECT_EQ(seen, expected);
  for (const std::uint8_t b : {0, 8}) {
    const auto refused = poster_->button(b, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "invalid_args");
  }
}

// Posts made in a batch wait until the batch ends, then arrive in order; nested batches send at
// the outermost end.
TEST_F(PosterTest, ABatchSendsItsPostsWhenItEnds) {
  ASSERT_TRUE(poster_->move({90, 90}));
  ASSERT_TRUE(poster_->sync());
  poster_->begin_batch();
  poster_->begin_batch();
  ASSERT_TRUE(poster_->move({120, 110}));
  ASSERT_TRUE(poster_->button(1, true));
  ASSERT_TRUE(poster_->button(1, false));
  ASSERT_TRUE(poster_->end_batch());
  // Still in the poster's buffer: another client sees the pointer where it was.
  EXPECT_EQ(xdotool_location(), (std::pair{90, 90}));
  ASSERT_TRUE(poster_->end_batch());
  ASSERT_TRUE(recorder_.wait([](const Record& r) { return r.button_releases == 1; }));
  EXPECT_EQ(xdotool_location(), (std::pair{120, 110}));
}

TEST_F(PosterTest, NamedKeysArriveAsTheirKeysyms) {
  const std::uint32_t keys[] = {XKB_KEY_Return, XKB_KEY_Tab,    XKB_KEY_BackSpace, XKB_KEY_Escape, XKB_KEY_Home,
                                XKB_KEY_Prior,  XKB_KEY_Delete, XKB_KEY_End,       XKB_KEY_Next,   XKB_KEY_Left,
                                XKB_KEY_Right,  XKB_KEY_Up,     XKB_KEY_Down};
  const std::string before = key_map();
  for (const std::uint32_t keysym : keys) {
    ASSERT_TRUE(poster_->key(keysym, true));
    ASSERT_TRUE(poster_->key(keysym, false));
  }
  // Control with a: the a key arrives with Control down.
  ASSERT_TRUE(poster_->key(XKB_KEY_Control_L, true));
  ASSERT_TRUE(poster_->key(XKB_KEY_a, true));
  ASSERT_TRUE(poster_->key(XKB_KEY_a, false));
  ASSERT_TRUE(poster_->key(XKB_KEY_Control_L, false));
  ASSERT_TRUE(poster_->sync());
  const int total = static_cast<int>(std::size(keys)) + 2;
  ASSERT_TRUE(recorder_.wait([&](const Record& r) { return r.key_releases == total; }));
  std::vector<std::uint32_t> pressed;
  std::vector<std::uint32_t> released;
  std::optional<std::uint16_t> a_state;
  for (const auto& e : recorder_.record().events) {
    if (e.type == XCB_KEY_PRESS) pressed.push_back(e.keysym);
    if (e.type == XCB_KEY_RELEASE) released.push_back(e.keysym);
    if (e.type == XCB_KEY_PRESS && e.keysym == XKB_KEY_a) a_state = e.state;
  }
  std::vector<std::uint32_t> expected_pressed(std::begin(keys), std::end(keys));
  std::vector<std::uint32_t> expected_released = expected_pressed;
  expected_pressed.insert(expected_pressed.end(), {XKB_KEY_Control_L, XKB_KEY_a});
  expected_released.insert(expected_released.end(), {XKB_KEY_a, XKB_KEY_Control_L});
  EXPECT_EQ(pressed, expected_pressed);
  EXPECT_EQ(released, expected_released);
  ASSERT_TRUE(a_state);
  EXPECT_NE(*a_state & XCB_MOD_MASK_CONTROL, 0);
  EXPECT_EQ(key_map(), before);  // all in the layout: nothing was bound
}

// Text typed character by character arrives as that text, the layout's characters on their keys
// (no binding), the others on spare keycodes, more of them than there are spare keycodes on
// Xvfb's map; afterwards the key map is exactly as before.
TEST_F(PosterTest, TypedTextArrivesAndTheKeyMapIsGivenBack) {
  struct Case {
    std::string_view text;
    std::string_view arrives;
    bool binds;
  };
  const Case cases[] = {
      {"crème ✓ 😀", "crème ✓ 😀", true},
      {"Hello, World!\n\tA~|", "Hello, World!\r\tA~|", false},
      {"абвгдежзийклмнопрстуфхцчшщъыьэюяαβγδεζηθικλμνξοπρστυφχψωаα",
       "абвгдежзийклмнопрстуфхцчшщъыьэюяαβγδεζηθικλμνξοπρστυφχψωаα", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    recorder_.clear();
    const std::string before = key_map();
    std::size_t typed = 0;  // bytes of the text typed so far
    for (const char32_t ch : code_points(c.text)) {
      // Once the spare keycodes ran out: a keycode is bound anew only after the pause it asks for,
      // in which the window reads what was typed with it.
      if (const std::chrono::nanoseconds wait = poster_->pause_before(ch); wait > std::chrono::nanoseconds::zero()) {
        const auto early = poster_->type_char(ch);
        ASSERT_FALSE(early);
        EXPECT_EQ(early.error().code, "input_event_failed");
        ASSERT_TRUE(recorder_.catch_up());
        EXPECT_EQ(recorder_.record().text, c.arrives.substr(0, typed));
        clock_->advance(wait);
      }
      ASSERT_TRUE(poster_->type_char(ch));
      typed += utf8_length(ch);
    }
    ASSERT_TRUE(poster_->sync());
    EXPECT_EQ(key_map() != before, c.binds);
    EXPECT_TRUE(recorder_.wait([&](const Record& r) { return r.text.size() >= c.arrives.size(); }));
    poster_->end_text();
    EXPECT_EQ(recorder_.record().text, c.arrives);
    EXPECT_EQ(key_map(), before);
  }
}

// A text binding more keycodes than the key map has spare waits on the input's clock before it
// binds one anew, holding nothing of the poster: another caller's posts go through meanwhile. The
// text arrives whole and the key map is given back.
TEST(PosterPauseTest, AnotherCallersPostsGoOnWhileATextWaitsToBindAKeycodeAnew) {
  Recorder recorder;
  set_pid(recorder.connection(), recorder.window(), static_cast<std::uint32_t>(::getpid()));
  round_trip(recorder.connection());
  const auto clock = std::make_shared<orvex_testing::WatchedClock>();
  const std::shared_ptr<Poster> poster = open_poster(on_clock(clock));
  input::platform::RealInput real(clock);
  real.set_poster(poster);
  const std::string before = key_map();
  const std::string text = "абвгдежзийклмнопрстуфхцчшщъыьэюяαβγδεζηθικλμνξοπρστυφχψω";

  orvex_engine::Engine engine(2);
  std::atomic<bool> done{false};
  input::platform::Result typed;
  const auto typist = [](input::platform::RealInput& real, std::string text, input::platform::Result& typed,
                         std::atomic<bool>& done) -> orvex_engine::Task<void> {
    typed = co_await input::hard::type_text(real, std::move(text), std::chrono::milliseconds(0));
    done.store(true);
  };
  orvex_engine::JoinHandle<void> handle = orvex_engine::spawn(engine, typist(real, text, typed, done));
  int parked_mid_text = 0;
  while (!done.load()) {
    ASSERT_TRUE(orvex_testing::eventually([&] { return done.load() || clock->pending() > 0; }));
    if (done.load()) break;
    // The text waits on the clock; the window reads what came so far.
    ASSERT_TRUE(recorder.catch_up());
    const std::string so_far = recorder.record().text;
    if (!so_far.empty() && so_far.size() < text.size()) {
      ++parked_mid_text;
      const ScreenPoint to{static_cast<double>(300 + parked_mid_text), 200};
      ASSERT_TRUE(poster->move(to));
      ASSERT_TRUE(poster->sync());
      EXPECT_EQ(poster->cursor(), to);
      EXPECT_TRUE(recorder.wait([&](const Record& r) {
        return !r.events.empty() && r.events.back().type == XCB_MOTION_NOTIFY && r.events.back().x == to.x;
      }));
      EXPECT_FALSE(done.load());
      EXPECT_TRUE(text.starts_with(so_far)) << so_far;
    }
    clock->advance(std::chrono::milliseconds(250));
  }
  handle.get();
  EXPECT_TRUE(typed) << typed.error().message;
  EXPECT_GT(parked_mid_text, 0) << "the text never waited between two characters";
  ASSERT_TRUE(recorder.catch_up());
  EXPECT_EQ(recorder.record().text, text);
  EXPECT_EQ(key_map(), before);
}

TEST_F(PosterTest, ALayoutChangedBetweenTextsIsUsed) {
  ASSERT_TRUE(poster_->type_char(U'a'));
  poster_->end_text();
  // The window has had the first text before the record starts again: on a loaded machine its
  // events could otherwise come in after the clearing below.
  ASSERT_TRUE(recorder_.wait([](const Record& r) { return r.key_releases >= 1; }));
  EXPECT_EQ(recorder_.record().text, "a");
  // The a key now types é: the next text finds é there instead of binding a spare keycode.
  ASSERT_TRUE(orvex_testing::run_capture("xmodmap -e 'keycode 38 = eacute Eacute'"));
  const std::string changed = key_map();
  recorder_.clear();
  ASSERT_TRUE(poster_->type_char(U'é'));
  ASSERT_TRUE(poster_->type_char(U'É'));
  ASSERT_TRUE(poster_->sync());
  EXPECT_EQ(key_map(), changed);  // nothing bound while typing
  poster_->end_text();
  ASSERT_TRUE(recorder_.wait([](const Record& r) { return r.key_releases >= 3; }));
  const Record record = recorder_.record();
  EXPECT_EQ(record.text, "éÉ");
  for (const auto& e : record.events) {
    if (e.type == XCB_KEY_PRESS && e.keysym != XKB_KEY_Shift_L) EXPECT_EQ(e.detail, 38);
  }
}

// A key pressed and not released is down at the server through other posts, until its release.
TEST_F(PosterTest, AKeyHeldDownStaysDownUntilReleased) {
  // One key of the layout and one that needs a spare keycode, given back while it is held: its
  // release still lets go of the keycode that went down.
  for (const std::uint32_t keysym : {std::uint32_t{XKB_KEY_a}, std::uint32_t{XKB_KEY_ssharp}}) {
    SCOPED_TRACE(keysym);
    recorder_.clear();
    ASSERT_TRUE(poster_->key(keysym, true));
    ASSERT_TRUE(poster_->sync());
    ASSERT_TRUE(recorder_.wait([](const Record& r) { return !r.events.empty(); }));
    const Record pressed = recorder_.record();
    ASSERT_EQ(pressed.events.front().type, XCB_KEY_PRESS);
    EXPECT_EQ(pressed.events.front().keysym, keysym);
    const std::uint8_t keycode = pressed.events.front().detail;
    ASSERT_TRUE(poster_->move({50, 60}));
    poster_->end_text();
    ASSERT_TRUE(poster_->sync());
    EXPECT_TRUE(key_down(recorder_.connection(), keycode));
    ASSERT_TRUE(poster_->key(keysym, false));
    ASSERT_TRUE(poster_->sync());
    EXPECT_FALSE(key_down(recorder_.connection(), keycode));
    ASSERT_TRUE(recorder_.wait([](const Record& r) { return r.key_releases >= 1; }));
    for (const auto& e : recorder_.record().events) {
      if (e.type == XCB_KEY_RELEASE) EXPECT_EQ(e.detail, keycode);
    }
  }
}

// Every spare keycode held down by a key of its own: a further character has no keycode to go on
// and is refused, nothing held is taken from under its key; once they are let go the key map is as
// before.
TEST_F(PosterTest, WhenEverySpareKeycodeIsHeldAFurtherCharacterIsRefused) {
  const std::string before = key_map();
  std::vector<std::uint32_t> held;
  for (char32_t c = U'α';; ++c) {
    const std::uint32_t keysym = 0x01000000 | static_cast<std::uint32_t>(c);
    const auto pressed = poster_->key(keysym, true);
    if (!pressed) {
      EXPECT_EQ(pressed.error().code, "input_event_failed");
      break;
    }
    held.push_back(keysym);
    ASSERT_LT(held.size(), 200u);
  }
  EXPECT_GT(held.size(), 5u);
  const auto refused = poster_->type_char(U'ж');
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "input_event_failed");
  // A character of the layout still goes.
  EXPECT_TRUE(poster_->type_char(U'q'));
  for (const std::uint32_t keysym : held) EXPECT_TRUE(poster_->key(keysym, false));
  poster_->end_text();
  ASSERT_TRUE(poster_->sync());
  EXPECT_EQ(key_map(), before);
  ASSERT_TRUE(recorder_.wait([&](const Record& r) { return r.key_releases >= static_cast<int>(held.size()) + 1; }));
  std::unique_ptr<xcb_query_keymap_reply_t, testing::FreeReply> keys(
      xcb_query_keymap_reply(recorder_.connection(), xcb_query_keymap(recorder_.connection()), nullptr));
  ASSERT_TRUE(keys);
  for (const std::uint8_t byte : keys->keys) EXPECT_EQ(byte, 0);
}

TEST_F(PosterTest, WhatIsNoCharacterOrNoKeyIsRefused) {
  for (const char32_t c : {char32_t{0}, char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    const auto refused = poster_->type_char(c);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "invalid_args");
  }
  const auto refused = poster_->key(XKB_KEY_NoSymbol, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "invalid_args");
}

// Engine threads post at once: one types while another moves the pointer and a third re-reads the
// key map between texts; every character arrives, in order.
TEST_F(PosterTest, PostsFromSeveralThreadsAtOnceAllArrive) {
  const std::string text = "the quick brown fox jumps over the lazy dog";
  std::thread typist([&] {
    for (const char c : text) EXPECT_TRUE(poster_->type_char(static_cast<char32_t>(c)));
  });
  std::thread mover([&] {
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(poster_->move({static_cast<double>(10 + i), 30}));
  });
  std::thread reader([&] {
    for (int i = 0; i < 50; ++i) {
      poster_->end_text();
      EXPECT_TRUE(poster_->key(XKB_KEY_Shift_L, false));
      EXPECT_TRUE(poster_->cursor());
    }
  });
  typist.join();
  mover.join();
  reader.join();
  ASSERT_TRUE(poster_->sync());
  EXPECT_TRUE(recorder_.wait([&](const Record& r) { return r.text.size() >= text.size(); }));
  EXPECT_EQ(recorder_.record().text, text);
  EXPECT_EQ(poster_->cursor(), (ScreenPoint{209, 30}));
}

// Displays that cannot take posts: one whose server has no XTEST (its pointer can still be read),
// one that cannot be reached. Every post is refused and nothing is front-most.
TEST(PosterRefusedTest, DisplaysWithoutXtestOrUnreachableRefuseEveryPost) {
  ExtraServer without_xtest({"-extension", "XTEST"});
  const std::string gone = ":" + std::to_string(unused_display(4000));
  struct Case {
    std::string display;
    bool readable;
  };
  const Case cases[] = {{without_xtest.display(), true}, {gone, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    const auto poster = open_poster(on(c.display));
    for (int round = 0; round < 2; ++round) {
      const auto answer = poster->injectable();
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), not_permitted());
    }
    EXPECT_EQ(poster->move({1, 1}).error(), not_permitted());
    EXPECT_EQ(poster->button(1, true).error(), not_permitted());
    EXPECT_EQ(poster->key(XKB_KEY_a, true).error(), not_permitted());
    EXPECT_EQ(poster->type_char(U'a').error(), not_permitted());
    EXPECT_EQ(poster->sync().error(), not_permitted());
    poster->end_text();
    EXPECT_EQ(poster->cursor().has_value(), c.readable);
    EXPECT_FALSE(poster->frontmost());
    poster->activate();
  }
}

// A server that goes away: posts are refused (and the process lives on); a server started anew on
// that display is connected to on the next call.
TEST(PosterRefusedTest, ALostServerIsRefusedAndANewOneOnTheDisplayIsUsed) {
  // On a number of its own: the test servers started meanwhile take the lowest free ones.
  const int number = unused_display(4100);
  auto first = std::make_unique<ExtraServer>(std::vector<std::string>{}, number);
  const auto poster = open_poster(on(first->display()));
  ASSERT_TRUE(poster->injectable());
  ASSERT_TRUE(poster->move({5, 5}));
  ASSERT_TRUE(poster->sync());
  first.reset();
  EXPECT_EQ(poster->sync().error(), not_permitted());
  EXPECT_EQ(poster->move({6, 6}).error(), not_permitted());
  EXPECT_FALSE(poster->cursor());
  ExtraServer second({}, number);
  EXPECT_TRUE(poster->injectable());
  ASSERT_TRUE(poster->move({7, 8}));
  ASSERT_TRUE(poster->sync());
  EXPECT_EQ(poster->cursor(), (ScreenPoint{7, 8}));
}

// Without a window manager: front-most is whether the input focus is inside a top-level window
// whose _NET_WM_PID is this process's.
TEST(PosterFrontmostTest, WithoutAWindowManagerTheFocusDecides) {
  Recorder ours(0, 0, 300, 300, false);
  Recorder other(400, 0, 300, 300, false);
  xcb_connection_t* conn = ours.connection();
  set_pid(conn, ours.window(), static_cast<std::uint32_t>(::getpid()));
  set_pid(conn, other.window(), 1);
  const xcb_window_t child = xcb_generate_id(conn);
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, child, ours.window(), 10, 10, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_map_window(conn, child);
  round_trip(conn);
  const auto poster = open_poster({});
  struct Case {
    const char* name;
    xcb_window_t focus;
    bool frontmost;
  };
  const Case cases[] = {{"ours", ours.window(), true},
                        {"another program's", other.window(), false},
                        {"inside ours", child, true},
                        {"none", XCB_NONE, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xcb_set_input_focus(conn, XCB_INPUT_FOCUS_POINTER_ROOT, c.focus, XCB_CURRENT_TIME);
    round_trip(conn);
    EXPECT_EQ(poster->frontmost(), c.frontmost);
  }
}

// Under openbox: another program's window taking the focus makes this one not front-most, and
// `activate` makes it front-most again.
TEST(PosterFrontmostTest, ActivateBringsTheMainWindowBackUnderAWindowManager) {
  xcb_connection_t* conn = testing::connect_display();
  ASSERT_FALSE(xcb_connection_has_error(conn));
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  const xcb_window_t main = xcb_generate_id(conn);
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, main, screen->root, 100, 100, 400, 300, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  set_pid(conn, main, static_cast<std::uint32_t>(::getpid()));
  xcb_map_window(conn, main);
  round_trip(conn);
  // Mapped before openbox starts, which takes on the windows it finds.
  orvex_testing::WindowManager wm;
  ASSERT_TRUE(eventually([&] { return wm.managed(main); }));

  std::atomic<int> presented{0};
  Options options;
  options.main_window = [&]() -> std::optional<std::uint32_t> { return main; };
  options.present = [&] { ++presented; };
  const auto poster = open_poster(std::move(options));
  orvex_process::Spawn message{
      .program = "xmessage", .search_path = true, .args = {"-name", "other", "another program"}};
  message.own_process_group = true;
  const auto pid = orvex_process::spawn(message);
  ASSERT_TRUE(pid);
  EXPECT_TRUE(eventually([&] {
    const auto active = wm.active_window();
    return active && *active != main && !poster->frontmost();
  }));
  poster->activate();
  EXPECT_EQ(presented, 1);
  EXPECT_TRUE(eventually([&] { return poster->frontmost(); }));
  EXPECT_EQ(wm.active_window(), std::optional<unsigned long>(main));
  ::kill(-*pid, SIGTERM);
  (void)orvex_process::wait_for(*pid);
  xcb_disconnect(conn);
}

}  // namespace
}  // namespace orvex_computer_use::x11
