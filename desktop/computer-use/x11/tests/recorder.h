// What a plain X client sees of real input: a window of its own on a connection of its own, the
// pointer and key events it gets, keys decoded the way a client decodes them (xkbcommon on the
// server's current key map, read again whenever the server says the map changed).
//
//   Recorder recorder;                      // a 600 x 400 window at (0, 0), given the input focus
//   poster->type_char(U'é');
//   ASSERT_TRUE(recorder.wait([&](const auto& r) { return r.text == "é"; }));
//
// Also the X servers the tests start beside their own (`ExtraServer`).
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "libs/platform/process/spawn.h"

namespace orvex_computer_use::x11::testing {

// One event at the window.
struct Seen {
  std::uint8_t type = 0;     // XCB_KEY_PRESS, XCB_BUTTON_RELEASE, XCB_MOTION_NOTIFY, ...
  std::uint8_t detail = 0;   // keycode or button
  std::uint16_t state = 0;   // modifiers and buttons down at the time
  std::uint32_t keysym = 0;  // keys: the keysym the client's map gives
  std::int16_t x = 0;        // pointer events: the root position
  std::int16_t y = 0;
};

// Everything seen so far.
struct Record {
  std::vector<Seen> events;
  // The text of the key presses, as a client would insert it (presses with Control left out).
  std::string text;
  int key_releases = 0;
  int button_releases = 0;
  int map_changes = 0;
  int marks = 0;  // the recorder's own messages read (`catch_up`)
};

struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};

// A connection to the display. A server whose last client just left resets itself and refuses
// connections meanwhile (tests run one after another in one process): tried for a while.
inline xcb_connection_t* connect_display(const char* display = nullptr) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    xcb_connection_t* conn = xcb_connect(display, nullptr);
    if (!xcb_connection_has_error(conn) || std::chrono::steady_clock::now() > until) return conn;
    xcb_disconnect(conn);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class Recorder {
 public:
  // A window at (x, y) on $DISPLAY (or `display`); with `focus` it is given the input focus.
  explicit Recorder(int x = 0, int y = 0, int width = 600, int height = 400, bool focus = true,
                    const char* display = nullptr) {
    conn_ = connect_display(display);
    // The key map is read on a second connection: the server tells a client that uses XKB of map
    // changes only through XKB events, and the window's connection is to get the core ones.
    keys_conn_ = connect_display(display);
    if (xcb_connection_has_error(conn_) || xcb_connection_has_error(keys_conn_)) {
      throw std::runtime_error("recorder: no X display");
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    root_ = screen->root;
    if (!xkb_x11_setup_xkb_extension(keys_conn_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
      throw std::runtime_error("recorder: no XKB");
    }
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    device_ = xkb_x11_get_core_keyboard_device_id(keys_conn_);
    read_keymap();
    window_ = xcb_generate_id(conn_);
    const std::uint32_t values[] = {screen->white_pixel, 1,
                                    XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                        XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, root_, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(conn_, window_);
    xcb_flush(conn_);
    // Mapped before anything is aimed at it.
    while (xcb_generic_event_t* event = xcb_wait_for_event(conn_)) {
      const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
      std::free(event);
      if (mapped) break;
    }
    if (focus) {
      xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
      std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    }
    reader_ = std::thread([this] { read(); });
  }

  ~Recorder() {
    // A message to itself wakes the reader, which then stops.
    send_to_self(XCB_ATOM_NOTICE);
    reader_.join();
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    xkb_context_unref(context_);
    xcb_disconnect(keys_conn_);
    xcb_disconnect(conn_);
  }

  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  xcb_window_t window() const { return window_; }
  xcb_connection_t* connection() const { return conn_; }

  Record record() const {
    std::lock_guard lock(mu_);
    return record_;
  }

  void clear() {
    std::lock_guard lock(mu_);
    record_ = Record{};
  }

  // Returns once the window has read every event the server sent it before the call: a message
  // the recorder sends itself comes after them. Whether it came within 20 s.
  bool catch_up() {
    const int want = record().marks + 1;
    send_to_self(XCB_ATOM_STRING);
    return wait([&](const Record& r) { return r.marks >= want; });
  }

  // Waits until the record meets the condition, at most `limit`; whether it did.
  bool wait(const std::function<bool(const Record&)>& condition,
            std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return condition(record_); });
  }

 private:
  // A client message of the type to the window (NOTICE stops the reader; any other is a mark).
  void send_to_self(xcb_atom_t type) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window_;
    message.type = type;
    xcb_send_event(conn_, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(conn_);
  }

  void read_keymap() {
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context_, keys_conn_, device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) return;
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    keymap_ = keymap;
    state_ = xkb_state_new(keymap_);
  }

  void read() {
    while (xcb_generic_event_t* event = xcb_wait_for_event(conn_)) {
      const std::uint8_t type = event->response_type & 0x7f;
      bool stop = false;
      Seen seen{.type = type};
      bool keep = false;
      bool map_changed = false;
      bool marked = false;
      std::string text;
      switch (type) {
        case XCB_CLIENT_MESSAGE:
          stop = reinterpret_cast<xcb_client_message_event_t*>(event)->type == XCB_ATOM_NOTICE;
          marked = !stop;
          break;
        case XCB_MAPPING_NOTIFY:
          if (reinterpret_cast<xcb_mapping_notify_event_t*>(event)->request == XCB_MAPPING_KEYBOARD) {
            read_keymap();
            map_changed = true;
          }
          break;
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE: {
          const auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
          seen.detail = key->detail;
          seen.state = key->state;
          seen.x = key->root_x;
          seen.y = key->root_y;
          xkb_state_update_mask(state_, key->state & 0xff, 0, 0, 0, 0, (key->state >> 13) & 3);
          seen.keysym = xkb_state_key_get_one_sym(state_, key->detail);
          if (seen.keysym == XKB_KEY_NoSymbol) {
            // A map change not yet announced: read it now.
            read_keymap();
            xkb_state_update_mask(state_, key->state & 0xff, 0, 0, 0, 0, (key->state >> 13) & 3);
            seen.keysym = xkb_state_key_get_one_sym(state_, key->detail);
          }
          if (type == XCB_KEY_PRESS && (key->state & XCB_MOD_MASK_CONTROL) == 0) {
            char buffer[64];
            const int n = xkb_state_key_get_utf8(state_, key->detail, buffer, sizeof buffer);
            if (n > 0) text.assign(buffer, static_cast<std::size_t>(n));
          }
          keep = true;
          break;
        }
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE:
        case XCB_MOTION_NOTIFY: {
          const auto* button = reinterpret_cast<xcb_button_press_event_t*>(event);
          seen.detail = button->detail;
          seen.state = button->state;
          seen.x = button->root_x;
          seen.y = button->root_y;
          keep = true;
          break;
        }
        default:
          break;
      }
      std::free(event);
      if (stop) return;
      if (keep || map_changed || marked) {
        {
          std::lock_guard lock(mu_);
          if (marked) ++record_.marks;
          if (keep) record_.events.push_back(seen);
          record_.text += text;
          if (type == XCB_KEY_RELEASE) ++record_.key_releases;
          if (type == XCB_BUTTON_RELEASE) ++record_.button_releases;
          if (map_changed) ++record_.map_changes;
        }
        changed_.notify_all();
      }
    }
  }

  xcb_connection_t* conn_ = nullptr;
  xcb_connection_t* keys_conn_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
  xcb_window_t window_ = XCB_NONE;
  xkb_context* context_ = nullptr;
  std::int32_t device_ = -1;
  xkb_keymap* keymap_ = nullptr;  // the reader's
  xkb_state* state_ = nullptr;    // the reader's
  mutable std::mutex mu_;
  std::condition_variable changed_;
  Record record_;  // guarded by mu_
  std::thread reader_;
};

// An X server of the test's own beside the one it runs on: Xvfb with extra arguments, on a free
// display it picks itself (-displayfd) or on the one asked for. Ended when the object goes.
class ExtraServer {
 public:
  explicit ExtraServer(std::vector<std::string> extra = {}, std::optional<int> number = std::nullopt) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("extra X server: no pipe");
    orvex_process::Spawn spawn{.program = "Xvfb", .search_path = true};
    if (number) spawn.args.push_back(":" + std::to_string(*number));
    spawn.args.insert(spawn.args.end(), {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
    spawn.args.insert(spawn.args.end(), extra.begin(), extra.end());
    spawn.stdout_fd = fds[1];
    spawn.own_process_group = true;
    auto pid = orvex_process::spawn(spawn);
    ::close(fds[1]);
    if (!pid) {
      ::close(fds[0]);
      throw std::runtime_error("extra X server: Xvfb did not start");
    }
    pid_ = *pid;
    std::string line;
    char c = 0;
    pollfd poll_fd{.fd = fds[0], .events = POLLIN, .revents = 0};
    while (::poll(&poll_fd, 1, 30000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    if (line.empty()) {
      stop();
      throw std::runtime_error("extra X server: no display number");
    }
    number_ = std::stoi(line);
  }

  ~ExtraServer() { stop(); }
  ExtraServer(const ExtraServer&) = delete;
  ExtraServer& operator=(const ExtraServer&) = delete;

  int number() const { return number_; }
  std::string display() const { return ":" + std::to_string(number_); }

  // Ends the server and waits for it (its display lock is then gone).
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    (void)orvex_process::wait_for(pid_);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int number_ = -1;
};

}  // namespace orvex_computer_use::x11::testing
