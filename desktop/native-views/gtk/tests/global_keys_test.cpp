// The system-wide key watch on the test's X server: raw presses decoded into chords (from a table
// keyboard, and from the server through xdotool, which posts through XTEST), the person's press
// running the global mute and a posted one refused, and presses skipped while the program's own
// toplevel has the focus.
#include "desktop/native-views/gtk/global_keys_x11.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/native-views/gtk/event_monitors.h"
#include "desktop/native-views/gtk/key_monitor_gtk.h"
#include "desktop/host/host.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "desktop/windows/global_shortcuts.h"
#include "desktop/windows/seams.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

#include <gtk/gtk.h>

// Last: Xlib's macros.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace orvex_native_views::gtk::global_keys {
namespace {

using key_monitor::KeyDown;

// A keyboard read from tables: the modifier state, the keysyms at the base and Shift levels, the
// XTEST devices.
class TableKeyboard final : public Keyboard {
 public:
  unsigned state = 0;
  std::map<int, std::pair<unsigned, unsigned>> keysyms;  // keycode: base, shifted
  std::vector<int> xtest;

  unsigned modifier_state() override { return state; }
  unsigned keysym(int keycode, bool shift) override {
    const auto found = keysyms.find(keycode);
    if (found == keysyms.end()) return 0;
    return shift ? found->second.second : found->second.first;
  }
  bool is_xtest(int device) override { return std::find(xtest.begin(), xtest.end(), device) != xtest.end(); }
};

TEST(GlobalKeysDecode, RawPressesBecomeKeyNamesModifiersAndProvenance) {
  TableKeyboard keyboard;
  keyboard.keysyms = {{58, {XK_m, XK_M}}, {36, {XK_Return, XK_Return}}, {9, {XK_Escape, XK_Escape}},
                      {65, {XK_space, XK_space}}, {10, {XK_1, XK_exclam}}, {67, {XK_F1, XK_F1}}};
  keyboard.xtest = {8};
  struct Case {
    RawKey raw;
    unsigned state;
    std::optional<std::string> key;
    std::uint8_t modifiers;
    bool posted;
    bool escape = false;
  };
  const std::vector<Case> cases = {
      {{kRawKeyPress, 3, 11, 58}, ControlMask | Mod1Mask, "m", key_monitor::kCtrl | key_monitor::kAlt, false},
      {{kRawKeyPress, 3, 8, 58}, Mod4Mask | ShiftMask, "M", key_monitor::kCmd | key_monitor::kShift, true},
      {{kRawKeyPress, 3, 0, 58}, ControlMask, "m", key_monitor::kCtrl, false},  // no source: the device itself
      {{kRawKeyPress, 8, 0, 58}, ControlMask, "m", key_monitor::kCtrl, true},
      {{kRawKeyPress, 3, 11, 10}, ControlMask | ShiftMask, "!", key_monitor::kCtrl | key_monitor::kShift, false},
      {{kRawKeyPress, 3, 11, 36}, Mod1Mask, "Enter", key_monitor::kAlt, false},
      {{kRawKeyPress, 3, 11, 65}, ControlMask, " ", key_monitor::kCtrl, false},
      {{kRawKeyPress, 3, 11, 9}, 0, "Escape", 0, false, true},
      {{kRawKeyPress, 3, 11, 67}, ControlMask, std::nullopt, key_monitor::kCtrl, false},
      {{kRawKeyPress, 3, 11, 200}, ControlMask, std::nullopt, key_monitor::kCtrl, false},
  };
  for (const Case& c : cases) {
    keyboard.state = c.state;
    const std::optional<KeyDown> press = decode_raw(c.raw, keyboard);
    ASSERT_TRUE(press) << c.raw.detail;
    EXPECT_EQ(press->key, c.key) << c.raw.detail;
    EXPECT_EQ(press->modifiers, c.modifiers) << c.raw.detail;
    EXPECT_EQ(press->posted, c.posted) << c.raw.detail;
    EXPECT_EQ(press->escape, c.escape) << c.raw.detail;
  }
  // Releases and other raw events are no presses.
  EXPECT_FALSE(decode_raw(RawKey{kRawKeyPress + 1, 3, 11, 58}, keyboard));
}

TEST(KeyMonitorGtk, KeyNamesAndModifiers) {
  struct Case {
    unsigned keyval;
    unsigned shifted;
    std::optional<std::string> name;
  };
  const std::vector<Case> cases = {
      {GDK_KEY_Return, GDK_KEY_Return, "Enter"},   {GDK_KEY_KP_Enter, 0, "Enter"},
      {GDK_KEY_ISO_Left_Tab, 0, "Tab"},            {GDK_KEY_space, GDK_KEY_space, " "},
      {GDK_KEY_BackSpace, 0, "Backspace"},         {GDK_KEY_Escape, 0, "Escape"},
      {GDK_KEY_Delete, 0, "Delete"},               {GDK_KEY_Left, 0, "ArrowLeft"},
      {GDK_KEY_Right, 0, "ArrowRight"},            {GDK_KEY_Down, 0, "ArrowDown"},
      {GDK_KEY_Up, 0, "ArrowUp"},                  {GDK_KEY_m, GDK_KEY_m, "m"},
      {GDK_KEY_mu, GDK_KEY_M, "M"},                {GDK_KEY_a, GDK_KEY_eacute, "\u00e9"},
      {GDK_KEY_F1, GDK_KEY_F1, std::nullopt},      {GDK_KEY_Control_L, GDK_KEY_Control_L, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(key_monitor::key_name(c.keyval, c.shifted), c.name) << c.keyval;
  EXPECT_EQ(key_monitor::modifiers_of(GDK_SUPER_MASK | GDK_MOD1_MASK), key_monitor::kCmd | key_monitor::kAlt);
  EXPECT_EQ(key_monitor::modifiers_of(GDK_MOD4_MASK | GDK_CONTROL_MASK | GDK_SHIFT_MASK),
            key_monitor::kCmd | key_monitor::kCtrl | key_monitor::kShift);
  EXPECT_EQ(key_monitor::modifiers_of(GDK_LOCK_MASK | GDK_MOD2_MASK), 0);
}

// A GDK key press through the event-monitor chain: the key is read from its hardware keycode with
// Shift alone (whatever keyval Ctrl or Alt made of it), and the handler's answer drops or passes it.
TEST(KeyMonitorGtk, PressesAreReadFromTheHardwareKeycodeWithShiftAlone) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_realize(window);
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(keymap, GDK_KEY_m, &keys, &n));
  const guint16 keycode = static_cast<guint16>(keys[0].keycode);
  g_free(keys);

  std::vector<KeyDown> seen;
  bool answer = false;
  const event_monitors::MonitorId id = key_monitor::install([&](const KeyDown& down) {
    seen.push_back(down);
    return answer;
  });
  const auto press = [&](guint state, guint keyval) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.state = state;
    event->key.keyval = keyval;
    event->key.hardware_keycode = keycode;
    const bool passed = event_monitors::run(event);
    gdk_event_free(event);
    return passed;
  };
  EXPECT_FALSE(press(GDK_CONTROL_MASK | GDK_MOD1_MASK, GDK_KEY_mu));
  answer = true;
  EXPECT_TRUE(press(GDK_CONTROL_MASK | GDK_SHIFT_MASK, GDK_KEY_M));
  EXPECT_TRUE(press(0, GDK_KEY_Escape));
  event_monitors::remove(id);
  gtk_widget_destroy(window);

  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].key, "m");
  EXPECT_EQ(seen[0].modifiers, key_monitor::kCtrl | key_monitor::kAlt);
  EXPECT_FALSE(seen[0].posted);
  EXPECT_EQ(seen[1].key, "M");
  EXPECT_EQ(seen[1].modifiers, key_monitor::kCtrl | key_monitor::kShift);
  EXPECT_EQ(seen[2].key, "Escape");
  EXPECT_TRUE(seen[2].escape);
}

// The window leaves of the test: the traces and shortcuts the global mute gives.
class Recorder final : public orvex_windows::seams::WindowLeaves {
 public:
  void trace(orvex_host::host::Host&, std::string_view kind, std::string_view event,
             const orvex_json::Value& details) override {
    add("trace " + std::string(kind) + " " + std::string(event) + " " + orvex_json::to_string(details));
  }
  bool dispatch_shortcut(std::shared_ptr<orvex_host::host::Host>, std::string shortcut,
                         std::string_view source) override {
    add("dispatch_shortcut " + std::string(source) + " " + shortcut);
    return true;
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  void add(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

orvex_windows::keymonitor::Press press_of(const KeyDown& down) {
  orvex_windows::keymonitor::Press p;
  p.modifiers = down.modifiers;
  p.key = down.key;
  p.escape = down.escape;
  p.posted = down.posted;
  return p;
}

// A host whose settings mark Ctrl+Alt+M as the global mute, with the recorder as its leaves.
struct MuteHost {
  orvex_testing::TempDir home{"orvex-global-keys"};
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings =
      orvex_settings::settings::SettingsStore::empty(home.path() / "settings.json");
  std::shared_ptr<orvex_testing::FakeHost> host = orvex_testing::FakeHost::make();
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  orvex_windows::seams::Leaves leaves{recorder};

  MuteHost() {
    host->set_settings(settings.get());
    host->put_state(leaves);
    orvex_json::Object args;
    args.push_back("global", true);
    auto binding = orvex_settings::settings::Binding::command("Ctrl+Alt+M", "mute", "voice.mute",
                                                              orvex_json::Value(std::move(args)));
    auto saved = settings->update([&](orvex_settings::settings::Settings& s) { s.bindings = {binding}; });
    EXPECT_TRUE(saved);
  }
  void on_key_down(const KeyDown& down) { orvex_windows::global_keys::imp::on_key_down(*host, press_of(down)); }
};

// The person's path, fed with raw events as the server sends them for a real keyboard: the chord
// runs the mute as "global"; the same press from an XTEST device is refused.
TEST(GlobalKeysDecode, ThePersonsRawPressRunsTheMuteAndAnXtestOneIsRefused) {
  MuteHost mute;
  TableKeyboard keyboard;
  keyboard.keysyms = {{58, {XK_m, XK_M}}};
  keyboard.xtest = {8};
  keyboard.state = ControlMask | Mod1Mask;
  mute.on_key_down(*decode_raw(RawKey{kRawKeyPress, 3, 11, 58}, keyboard));
  mute.on_key_down(*decode_raw(RawKey{kRawKeyPress, 3, 8, 58}, keyboard));
  EXPECT_EQ(mute.recorder->calls(), (std::vector<std::string>{
                                        "dispatch_shortcut global Ctrl+Alt+M",
                                        R"(trace globalkeys refused_posted {"keys":"Ctrl+Alt+m"})",
                                    }));
}

// The presses a watch handed over, as chord texts.
struct Seen {
  std::mutex mu;
  std::vector<std::string> chords;
  void add(const KeyDown& down) {
    std::lock_guard lock(mu);
    chords.push_back(std::to_string(down.modifiers) + " " + down.key.value_or("-") + (down.posted ? " posted" : ""));
  }
  std::vector<std::string> copy() {
    std::lock_guard lock(mu);
    return chords;
  }
};

bool xdotool(const std::string& keys) { return orvex_testing::run_capture("xdotool key " + keys).has_value(); }

TEST(GlobalKeysWatch, TheServerOffersXInputTwoTwo) { EXPECT_TRUE(xi22_available("")); }

// xdotool's chord, sent to another X client through XTEST, reaches the watch marked as posted and
// the global mute refuses it with the trace.
TEST(GlobalKeysWatch, AChordXdotoolPostsIsRefusedAndTraced) {
  if (!orvex_testing::find_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  MuteHost mute;
  Seen seen;
  std::unique_ptr<RawKeyWatch> watch = RawKeyWatch::start("", 0, [&](const KeyDown& down) {
    seen.add(down);
    mute.on_key_down(down);
  });
  ASSERT_TRUE(watch);
  ASSERT_TRUE(xdotool("ctrl+alt+m"));
  ASSERT_TRUE(orvex_testing::eventually([&] { return !mute.recorder->calls().empty(); }));
  EXPECT_EQ(mute.recorder->calls(),
            std::vector<std::string>{R"(trace globalkeys refused_posted {"keys":"Ctrl+Alt+m"})"});
  EXPECT_EQ(seen.copy(), std::vector<std::string>{"6 m posted"});
}

// While the program's own toplevel has the keyboard the watch skips presses (the key monitor has
// them); once another window has it they arrive again, in order.
TEST(GlobalKeysWatch, PressesWhileTheOwnToplevelIsFocusedAreSkipped) {
  if (!orvex_testing::find_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window root = DefaultRootWindow(display);
  const Window own = XCreateSimpleWindow(display, root, 0, 0, 100, 100, 0, 0, 0);
  const Window inner = XCreateSimpleWindow(display, own, 0, 0, 1, 1, 0, 0, 0);
  XMapWindow(display, own);
  XMapWindow(display, inner);
  XSync(display, False);

  Seen seen;
  std::unique_ptr<RawKeyWatch> watch = RawKeyWatch::start("", own, [&](const KeyDown& down) { seen.add(down); });
  ASSERT_TRUE(watch);
  for (const Window focus : {own, inner}) {
    XSetInputFocus(display, focus, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(xdotool("ctrl+alt+m"));
  }
  XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  ASSERT_TRUE(xdotool("ctrl+alt+k"));
  ASSERT_TRUE(orvex_testing::eventually([&] { return !seen.copy().empty(); }));
  EXPECT_EQ(seen.copy(), std::vector<std::string>{"6 k posted"});

  watch.reset();
  XDestroyWindow(display, own);
  XCloseDisplay(display);
}

}  // namespace
}  // namespace orvex_native_views::gtk::global_keys
