// The input monitor in a real main window under the test's X server: xdotool's input (posted
// through XTEST) is told from the person's (events from a device that is not an XTEST device, put
// into GDK's queue as the X server's own devices would send them), dropped on the pages only the
// person may act on, and noted in the ledgers with the point it landed on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/native-views/gtk/event_monitors.h"
#include "desktop/native-views/gtk/input_monitor.h"
#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "desktop/native-views/input_provenance.h"
#include "libs/testing/captured_log.h"

namespace orvex_native_views::gtk {
namespace {

// A page that lists in its title, in order, every press ("click x,y") and key ("key k") it got.
std::string listing_page(std::string_view name) {
  const std::string n(name);
  return "<!doctype html><html><head><title>" + n +
         " ready</title><style>html,body{margin:0;height:100%;background:#eee;}</style></head><body><script>\n"
         "let seen = '';\n"
         "const show = (what) => { seen += ' ' + what; document.title = '" + n + ":' + seen; };\n"
         "document.addEventListener('mousedown', (e) => show('click ' + Math.round(e.clientX) + ',' + "
         "Math.round(e.clientY)));\n"
         "document.addEventListener('keydown', (e) => show('key ' + e.key));\n"
         "</script></body></html>";
}

// The first slave of the seat with `capability` that is, or is not, an XTEST device.
GdkDevice* slave(GdkSeatCapabilities capability, bool xtest) {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GList* slaves = gdk_seat_get_slaves(seat, capability);
  GdkDevice* found = nullptr;
  for (GList* it = slaves; it != nullptr && found == nullptr; it = it->next) {
    auto* device = GDK_DEVICE(it->data);
    const bool named_xtest = std::string_view(gdk_device_get_name(device)).find("XTEST") != std::string_view::npos;
    if (named_xtest == xtest) found = device;
  }
  g_list_free(slaves);
  return found;
}

class InputMonitorTest : public testing_support::StageTest {
 protected:
  void SetUp() override {
    StageTest::SetUp();
    if (HasFatalFailure()) return;
    log_.take();
    monitor_ = injected_input::install(provenance_);
  }

  void TearDown() override {
    if (monitor_ != 0) event_monitors::remove(monitor_);
    StageTest::TearDown();
  }

  void add_listing(const std::string& label, const std::string& query, Rect frame) {
    write_page(label + ".html", listing_page(label));
    ASSERT_TRUE(views_->add_child(spec(label, "wm://ui/" + label + ".html?" + query, frame)).has_value());
    ASSERT_TRUE(until([&] { return title(label) == label + " ready"; })) << label << ": " << title(label);
  }

  // Gives the view the keyboard and waits until it has it.
  void focus(const std::string& label) {
    views_->focus(label);
    ASSERT_TRUE(until([&] { return gtk_widget_has_focus(GTK_WIDGET(views_->view_for(label))) != FALSE; })) << label;
  }

  // Waits until the monitor logged that it dropped an event of `type`.
  bool dropped(int type) {
    const std::string wanted = "input: dropped a Orvex-posted event (type " + std::to_string(type) + ")";
    return until([&] {
      for (auto& line : log_.take()) kept_.push_back(std::move(line));
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->target == "orvex_native_views::injected_input::imp" && it->level == orvex_log::Level::warn &&
            it->text.starts_with(wanted)) {
          kept_.erase(it);
          return true;
        }
      }
      return false;
    });
  }

  // The person's press and release of the first button at (x, y) of the view, from the seat's
  // pointer with a device other than XTEST as its source, as GDK delivers the X server's events.
  void person_click(const std::string& label, double x, double y) {
    GdkDevice* source = slave(GDK_SEAT_CAPABILITY_POINTER, false);
    ASSERT_NE(source, nullptr) << "the X server has no pointer of its own";
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(views_->view_for(label)));
    ASSERT_NE(window, nullptr);
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->button.window = GDK_WINDOW(g_object_ref(window));
      event->button.time = ++time_;
      event->button.x = x;
      event->button.y = y;
      gdk_window_get_root_coords(window, static_cast<int>(x), static_cast<int>(y), &root_x_, &root_y_);
      event->button.x_root = root_x_;
      event->button.y_root = root_y_;
      event->button.button = 1;
      event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
      gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
      gdk_event_set_source_device(event, source);
      gdk_event_put(event);
      gdk_event_free(event);
    }
  }

  // The person's key press and release for the main window (its stage hands keys to the view
  // holding the keyboard).
  void person_key(guint keyval) {
    GdkDevice* source = slave(GDK_SEAT_CAPABILITY_KEYBOARD, false);
    ASSERT_NE(source, nullptr) << "the X server has no keyboard of its own";
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval,
                                                  &keys, &count));
    const guint16 code = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(views_->main_window())));
      event->key.time = ++time_;
      event->key.keyval = keyval;
      event->key.hardware_keycode = code;
      gchar text[8] = {};
      g_unichar_to_utf8(gdk_keyval_to_unicode(keyval), text);
      event->key.string = g_strdup(text);
      event->key.length = static_cast<gint>(std::string_view(text).size());
      gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
      gdk_event_set_source_device(event, source);
      gdk_event_put(event);
      gdk_event_free(event);
    }
  }

  orvex_testing::CapturedLog& log_ = orvex_testing::captured_log();
  std::vector<orvex_testing::CapturedLine> kept_;  // lines read but not yet matched
  std::shared_ptr<InputProvenance> provenance_ = std::make_shared<InputProvenance>(clock_);
  event_monitors::MonitorId monitor_ = 0;
  guint32 time_ = 1000;
  int root_x_ = 0;
  int root_y_ = 0;
};

TEST_F(InputMonitorTest, OnlyTheServersXtestDevicesCountAsPostingInput) {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GList* slaves = gdk_seat_get_slaves(seat, GDK_SEAT_CAPABILITY_ALL);
  std::vector<GdkDevice*> devices{gdk_seat_get_pointer(seat), gdk_seat_get_keyboard(seat)};
  for (GList* it = slaves; it != nullptr; it = it->next) devices.push_back(GDK_DEVICE(it->data));
  g_list_free(slaves);
  int xtest = 0;
  int other = 0;
  for (GdkDevice* device : devices) {
    const std::string name = gdk_device_get_name(device);
    const bool expected = name.ends_with(" XTEST pointer") || name.ends_with(" XTEST keyboard");
    (expected ? xtest : other) += 1;
    EXPECT_EQ(injected_input::is_xtest_device(device), expected) << name;
    EXPECT_EQ(injected_input::is_xtest_device(device), expected) << name << ", asked again";
  }
  EXPECT_EQ(xtest, 2);
  EXPECT_GE(other, 4);  // the two masters and the server's own mouse and keyboard
  EXPECT_FALSE(injected_input::is_xtest_device(nullptr));
  EXPECT_FALSE(injected_input::posted_by_orvex(nullptr));
}

TEST_F(InputMonitorTest, APostedClickOnThePermissionCardIsDroppedAndThePersonsPasses) {
  add_listing("card", "mode=permission", Rect{0, 0, 400, 300});
  add_listing("page", "mode=other", Rect{400, 0, 400, 300});

  click(100, 100);
  EXPECT_TRUE(dropped(1));  // the press
  EXPECT_TRUE(dropped(2));  // and its release
  // xdotool's click on any other page goes through.
  click(500, 120);
  EXPECT_TRUE(until([&] { return title("page") == "page: click 100,120"; })) << title("page");
  // The person's click reaches the card, and it is all the card ever got.
  person_click("card", 30, 40);
  EXPECT_TRUE(until([&] { return title("card") == "card: click 30,40"; })) << title("card");
}

TEST_F(InputMonitorTest, PostedKeysAreKeptFromTheConsoleAndFromAnswerPagesWhileAsksWait) {
  add_listing("console", "mode=console", Rect{0, 0, 400, 300});
  add_listing("band", "mode=window&window=7", Rect{400, 0, 400, 300});

  focus("console");
  key("a");
  EXPECT_TRUE(dropped(10));
  person_key(GDK_KEY_b);
  EXPECT_TRUE(until([&] { return title("console") == "console: key b"; })) << title("console");

  focus("band");
  key("c");  // no ask waits: a frame page takes posted keys
  EXPECT_TRUE(until([&] { return title("band") == "band: key c"; })) << title("band");
  provenance_->set_asks_waiting(true);
  key("d");
  EXPECT_TRUE(dropped(10));
  person_key(GDK_KEY_e);
  EXPECT_TRUE(until([&] { return title("band") == "band: key c key e"; })) << title("band");
}

TEST_F(InputMonitorTest, PressesOnAFramePageAreNotedWhereTheyLandedAndThePersonsReachTheSink) {
  add_listing("band", "mode=window&window=7", Rect{200, 100, 400, 300});
  std::vector<std::pair<std::string, person_input::InputKind>> touched;
  ASSERT_TRUE(provenance_->set_sink(
      [&](std::string_view window, person_input::InputKind kind) { touched.emplace_back(std::string(window), kind); }));
  provenance_->watched().watch(views_->view_for("band"), "w-7");

  click(250, 160);  // 50,60 of the page
  ASSERT_TRUE(until([&] { return title("band") == "band: click 50,60"; })) << title("band");
  EXPECT_TRUE(touched.empty()) << "a posted press reached the sink";
  EXPECT_EQ(provenance_->gestures().origin(), gestures::GestureOrigin::injected_only);
  EXPECT_EQ(provenance_->band_presses().claim("7", 50, 60), true);

  person_click("band", 120, 80);
  ASSERT_TRUE(until([&] { return title("band") == "band: click 50,60 click 120,80"; })) << title("band");
  ASSERT_EQ(touched.size(), 1u);
  EXPECT_EQ(touched[0].first, "w-7");
  EXPECT_EQ(touched[0].second, person_input::InputKind::press);
  EXPECT_EQ(provenance_->gestures().origin(), gestures::GestureOrigin::person);

  // The points noted are where the presses landed: with a posted press at 50,60 and the person's
  // at 120,80, a claim at 50,60 takes the posted one (the person's remains, so the answer is the
  // person's) and a claim near 120,80 then finds the person's.
  click(250, 160);
  ASSERT_TRUE(until([&] { return title("band") == "band: click 50,60 click 120,80 click 50,60"; })) << title("band");
  EXPECT_EQ(touched.size(), 1u);
  EXPECT_EQ(provenance_->band_presses().claim("7", 50, 60), false);
  EXPECT_EQ(provenance_->band_presses().claim("7", 121, 79), false);
  EXPECT_EQ(provenance_->band_presses().claim("7", 121, 79), std::nullopt);
}

// The chain: monitors run in the order they were added, the first that drops an event stops it,
// and a monitor removed (even by another while the chain runs) is called no more.
TEST_F(InputMonitorTest, TheChainRunsItsMonitorsInOrderUntilOneDrops) {
  std::vector<std::string> calls;
  event_monitors::MonitorId second = 0;
  const event_monitors::MonitorId first = event_monitors::add([&](GdkEvent*) {
    calls.push_back("first");
    return true;
  });
  second = event_monitors::add([&](GdkEvent*) {
    calls.push_back("second");
    return false;
  });
  const event_monitors::MonitorId third = event_monitors::add([&](GdkEvent*) {
    calls.push_back("third");
    return true;
  });
  GdkEvent* event = gdk_event_new(GDK_NOTHING);
  EXPECT_FALSE(event_monitors::run(event));
  // The input monitor came first; it lets an event it does not watch through.
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));

  calls.clear();
  const event_monitors::MonitorId remover = event_monitors::add([&](GdkEvent*) { return true; });
  event_monitors::remove(remover);
  event_monitors::remove(second);
  EXPECT_TRUE(event_monitors::run(event));
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));

  calls.clear();
  event_monitors::MonitorId later = 0;
  const event_monitors::MonitorId removing = event_monitors::add([&](GdkEvent*) {
    calls.push_back("removing");
    event_monitors::remove(later);
    return true;
  });
  later = event_monitors::add([&](GdkEvent*) {
    calls.push_back("later");
    return true;
  });
  event_monitors::remove(first);
  EXPECT_TRUE(event_monitors::run(event));
  EXPECT_EQ(calls, (std::vector<std::string>{"third", "removing"}));
  event_monitors::remove(third);
  event_monitors::remove(removing);
  gdk_event_free(event);
}

}  // namespace
}  // namespace orvex_native_views::gtk
