// Real input through the X11 poster beside bare XTEST requests of the same events, each timed
// until a plain client window (its own connection, keys decoded with xkbcommon) has read the last
// event. In one run, alternating which goes first:
//   click: a real left click (`hard::click`: the permission check, move, button 1 down and up,
//          the press remembered), until the ButtonRelease is read, beside the three bare
//          `xcb_test_fake_input` requests and one flush;
//   type:  200 ASCII characters through the poster's `type_char` + `end_text` (what real typing
//          posts between its fixed pauses), until the last KeyRelease is
//          read, beside bare XTEST typing of the same keycodes (Shift around the upper level), one
//          flush per character as a typer sends them.
//
//   bench_real_input               (starts an Xvfb of its own when DISPLAY is unset)
//   cmake/xvfb-test.sh bench_real_input
//
// Counters (milliseconds): <arm>_p50_ms, <arm>_p95_ms, <arm>_bare_p50_ms, <arm>_bare_p95_ms and
// <arm>_to_bare (p50 over the bare p50). Goals: click_to_bare <= 1.2 and click_p95_ms <= 2;
// type_to_bare <= 1.3 and type_p95_ms <= 60.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "bench/percentile.h"
#include "desktop/computer-use/input/hard.h"
#include "desktop/computer-use/input/poster.h"
#include "desktop/computer-use/x11/poster_x11.h"
#include "desktop/computer-use/x11/tests/recorder.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvex_computer_use::x11::testing::ExtraServer;
using orvex_computer_use::x11::testing::Record;
using orvex_computer_use::x11::testing::Recorder;

constexpr int kClicks = 1000;
constexpr int kTexts = 40;

// An X display for the run: $DISPLAY, or an Xvfb started here.
struct Display {
  std::unique_ptr<ExtraServer> server;
  Display() {
    const char* display = ::getenv("DISPLAY");
    if (display && *display) return;
    server = std::make_unique<ExtraServer>(std::vector<std::string>{"-noreset"});
    ::setenv("DISPLAY", server->display().c_str(), 1);
  }
};

Display& display() {
  static Display once;
  return once;
}

// A bare XTEST client: its own connection, the root window, and the layout's keycode of each
// ASCII character with whether it needs Shift.
struct Bare {
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = XCB_NONE;
  struct Key {
    xcb_keycode_t keycode = 0;
    bool shift = false;
  };
  std::vector<std::optional<Key>> ascii = std::vector<std::optional<Key>>(128);
  xcb_keycode_t shift = 0;

  Bare() {
    conn = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn)) throw std::runtime_error("bare: no X display");
    root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    xkb_x11_setup_xkb_extension(conn, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr);
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context, conn, xkb_x11_get_core_keyboard_device_id(conn),
                                                        XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) throw std::runtime_error("bare: no key map");
    for (xkb_level_index_t level = 0; level < 2; ++level) {
      for (xkb_keycode_t kc = xkb_keymap_min_keycode(keymap); kc <= xkb_keymap_max_keycode(keymap) && kc < 256; ++kc) {
        const xkb_keysym_t* syms = nullptr;
        const int n = xkb_keymap_key_get_syms_by_level(keymap, kc, 0, level, &syms);
        for (int i = 0; i < n; ++i) {
          if (syms[i] == XKB_KEY_Shift_L && level == 0 && shift == 0) shift = static_cast<xcb_keycode_t>(kc);
          for (char32_t c = 0x20; c < 0x7f; ++c) {
            if (!ascii[c] && xkb_utf32_to_keysym(c) == syms[i])
              ascii[c] = Key{static_cast<xcb_keycode_t>(kc), level == 1};
          }
        }
      }
    }
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
  }
  ~Bare() { xcb_disconnect(conn); }

  void fake(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0) {
    xcb_test_fake_input(conn, type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? root : XCB_NONE, x, y, 0);
  }
};

void report(benchmark::State& state, const std::string& arm, std::vector<double>& ours, std::vector<double>& bare) {
  const double p50 = orvex_bench::percentile(ours, 50);
  const double bare_p50 = orvex_bench::percentile(bare, 50);
  state.counters[arm + "_p50_ms"] = p50;
  state.counters[arm + "_p95_ms"] = orvex_bench::percentile(ours, 95);
  state.counters[arm + "_bare_p50_ms"] = bare_p50;
  state.counters[arm + "_bare_p95_ms"] = orvex_bench::percentile(bare, 95);
  state.counters[arm + "_to_bare"] = bare_p50 > 0 ? p50 / bare_p50 : 0;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A poster on the run's display, or null (the benchmark skipped) when it takes no XTEST input.
std::shared_ptr<orvex_computer_use::input::platform::Poster> ready_poster(benchmark::State& state) {
  auto poster = orvex_computer_use::x11::open_poster({});
  if (poster->injectable()) return poster;
  orvex_bench::fail(state, "the display takes no XTEST input");
  return nullptr;
}

void BM_Click(benchmark::State& state) {
  display();
  Recorder recorder;
  Bare bare;
  const auto poster = ready_poster(state);
  if (!poster) return;
  orvex_computer_use::input::platform::RealInput real(std::make_shared<orvex_clock::SystemClock>());
  real.set_poster(poster);
  std::vector<double> ours;
  std::vector<double> peer;
  int releases = 0;
  auto wait_release = [&] {
    ++releases;
    if (!recorder.wait([&](const Record& r) { return r.button_releases >= releases; }))
      throw std::runtime_error("no release");
  };
  bool ours_first = true;
  int i = 0;
  for (auto _ : state) {
    const auto x = static_cast<std::int16_t>(100 + (i++ % 50));
    auto run_ours = [&] {
      const auto start = Clock::now();
      (void)orvex_computer_use::input::hard::click(real, "left", 1, {}, {static_cast<double>(x), 120});
      wait_release();
      ours.push_back(ms_since(start));
    };
    auto run_bare = [&] {
      const auto start = Clock::now();
      bare.fake(XCB_MOTION_NOTIFY, 0, x, 140);
      bare.fake(XCB_BUTTON_PRESS, 1);
      bare.fake(XCB_BUTTON_RELEASE, 1);
      xcb_flush(bare.conn);
      wait_release();
      peer.push_back(ms_since(start));
    };
    orvex_bench::run_alternating(ours_first, run_ours, run_bare);
    state.PauseTiming();
    recorder.clear();
    releases = 0;
    state.ResumeTiming();
  }
  report(state, "click", ours, peer);
}
BENCHMARK(BM_Click)->Iterations(kClicks)->Unit(benchmark::kMillisecond);

void BM_Type(benchmark::State& state) {
  display();
  Recorder recorder;
  Bare bare;
  const auto poster = ready_poster(state);
  if (!poster) return;
  const std::string sentence = "The quick brown fox jumps over the lazy dog, 0123456789 times! ";
  std::string text;
  while (text.size() < 200) text += sentence;
  text.resize(200);
  int per_text = 0;
  for (const char c : text) {
    if (!bare.ascii[static_cast<unsigned char>(c)]) {
      orvex_bench::fail(state, "a character of the text is not in the layout");
      return;
    }
    per_text += bare.ascii[static_cast<unsigned char>(c)]->shift ? 2 : 1;
  }
  std::vector<double> ours;
  std::vector<double> peer;
  int releases = 0;
  auto wait_releases = [&] {
    releases += per_text;
    if (!recorder.wait([&](const Record& r) { return r.key_releases >= releases; }))
      throw std::runtime_error("no release");
  };
  bool ours_first = true;
  for (auto _ : state) {
    auto run_ours = [&] {
      const auto start = Clock::now();
      for (const char c : text) (void)poster->type_char(static_cast<char32_t>(c));
      poster->end_text();
      wait_releases();
      ours.push_back(ms_since(start));
    };
    auto run_bare = [&] {
      const auto start = Clock::now();
      for (const char c : text) {
        const auto& key = *bare.ascii[static_cast<unsigned char>(c)];
        if (key.shift) bare.fake(XCB_KEY_PRESS, bare.shift);
        bare.fake(XCB_KEY_PRESS, key.keycode);
        bare.fake(XCB_KEY_RELEASE, key.keycode);
        if (key.shift) bare.fake(XCB_KEY_RELEASE, bare.shift);
        xcb_flush(bare.conn);
      }
      wait_releases();
      peer.push_back(ms_since(start));
    };
    orvex_bench::run_alternating(ours_first, run_ours, run_bare);
    state.PauseTiming();
    if (recorder.record().text != text + text) {
      orvex_bench::fail(state, "the recorder read another text than the one typed");
      return;
    }
    recorder.clear();
    releases = 0;
    state.ResumeTiming();
  }
  report(state, "type", ours, peer);
}
BENCHMARK(BM_Type)->Iterations(kTexts)->Unit(benchmark::kMillisecond);

}  // namespace
