// The computer session of each caller of the computer commands: the apps and flags it has been
// granted, whether it runs in full control, the windows it holds under background locks, the
// element lists of its last window screenshots, where its pointer last landed, the window it last
// used for each app, whether it holds the left button down and what its last full-screen
// screenshot measured.
//
// Sessions live in memory only, in one process-wide table keyed by the caller's address
// (`Caller::address`: "console", a package id, "task:<id>", ...), behind one mutex. Every read or
// change is one short operation run under that mutex through `with`; an operation never waits and
// never calls `with` again (the mutex is not re-entrant).
//
//   session::with(caller.address(), [&](session::Session& s) { s.full_control = true; });
//   if (!session::is_granted(key, "orvex.browser")) { ... }
//
// The table holds at most `kMaxSessions` sessions: a new caller past that drops the least
// recently used session that is idle (no background lock, no full control, no held button). A
// task's session is dropped with `forget` when the task settles.
//
// An exception thrown by an operation leaves the mutex (it is released on the way out) and the
// session as the operation left it; it is the caller's to handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/computer-use/computer/elements.h"
#include "libs/platform/json/value.h"

namespace orvex_computer_use::computer::session {

// How many sessions the table keeps before it drops idle ones.
inline constexpr std::size_t kMaxSessions = 1024;

// The three flags a session declares and is granted.
struct Flags {
  bool clipboard_read = false;
  bool clipboard_write = false;
  bool system_key_combos = false;

  // Each flag of `other` turned on here; none turned off.
  void add(const Flags& other);
  // {"clipboardRead", "clipboardWrite", "systemKeyCombos"}.
  orvex_json::Value to_json() const;

  friend bool operator==(const Flags&, const Flags&) = default;
};

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Where the caller's pointer action last landed.
struct Landing {
  std::string window_id;
  double x = 0;
  double y = 0;
  friend bool operator==(const Landing&, const Landing&) = default;
};

// The element list of a window's last screenshot, with the size of that screenshot's frame.
struct WindowCapture {
  std::vector<elements::Element> elements;
  double frame_width = 0;
  double frame_height = 0;
  friend bool operator==(const WindowCapture&, const WindowCapture&) = default;
};

struct Session {
  std::optional<std::pair<double, double>> full_frame;  // what the last full-screen screenshot measured
  std::optional<Landing> last_landing;
  std::map<std::string, WindowCapture, std::less<>> captures;  // window id →
  std::map<std::string, std::string, std::less<>> app_windows;  // app name → window id
  std::map<std::string, Point, std::less<>> pointer_at;         // window id →
  std::set<std::string, std::less<>> granted;                   // app names, byte order
  std::set<std::string, std::less<>> locks;                     // window ids, byte order
  Flags declared_flags;
  Flags granted_flags;
  bool full_control = false;
  bool button_down = false;

  // Drops every per-window state (locks, captures, pointer positions, app windows, the last
  // landing); grants, flags, full control, the held button and the full frame stay.
  void release_all_apps();
  // No background lock, no full control, no held button: the table may drop it.
  bool idle() const;
};

// A table of sessions; the process keeps one (`table()`), tests may make their own.
class Table {
 public:
  explicit Table(std::size_t capacity = kMaxSessions) : capacity_(capacity) {}
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Runs `op` on the key's session (made default on first use) under the table's mutex and
  // returns what it returns.
  template <class F>
  auto with(std::string_view key, F&& op) {
    std::lock_guard lock(mu_);
    return std::forward<F>(op)(find_or_make(key));
  }

  // Drops the key's session; a later use starts a default one.
  void forget(std::string_view key);
  std::size_t size() const;
  bool contains(std::string_view key) const;

 private:
  using Recent = std::list<std::string>;  // most recently used first

  struct Entry {
    Session session;
    Recent::iterator recent;
  };

  // Under mu_.
  Session& find_or_make(std::string_view key);
  void drop_one_idle(std::string_view keep);

  std::size_t capacity_;
  mutable std::mutex mu_;
  std::map<std::string, Entry, std::less<>> sessions_;  // guarded by mu_
  Recent recent_;                                        // guarded by mu_
};

// The process-wide table, made on first use.
Table& table();

template <class F>
auto with(std::string_view key, F&& op) {
  return table().with(key, std::forward<F>(op));
}

void forget(std::string_view key);

// ---- the operations (each one call of `with` on the process-wide table) ----

// What `grant` answers: every granted app in order, and the granted flags.
struct Granted {
  std::vector<std::string> apps;
  Flags flags;
  friend bool operator==(const Granted&, const Granted&) = default;
};

// What the full-screen commands look at.
struct ModeSummary {
  std::uint64_t locks = 0;
  bool full_control = false;
  std::uint64_t granted = 0;
  friend bool operator==(const ModeSummary&, const ModeSummary&) = default;
};

// What `computer.cursorPosition` reads.
struct LandingState {
  bool full_control = false;
  std::optional<Landing> last;
  friend bool operator==(const LandingState&, const LandingState&) = default;
};

// The text `granted_summary` gives under "coordinateMode".
inline constexpr std::string_view kCoordinateMode =
    "background: logical points from the top-left of the window's last screenshot; full screen: points of the last "
    "full screenshot of the workbench";

// True when the session holds "orvex" (every app) or `app`.
bool is_granted(std::string_view key, std::string_view app);
// Adds the apps and turns the given flags on.
Granted grant(std::string_view key, std::span<const std::string> apps, const Flags& flags);
// Turns the given flags on among the declared ones.
void declare_flags(std::string_view key, const Flags& flags);
// The requested flags not declared, in the order "clipboardRead", "clipboardWrite", "systemKeyCombos".
std::vector<std::string> unresolved_flags(std::string_view key, const Flags& requested);
// {"apps", "flags", "mode", "fullControl", "locks", "coordinateMode"}.
orvex_json::Value granted_summary(std::string_view key);
Flags clipboard_flags(std::string_view key);
bool combos_granted(std::string_view key);
ModeSummary mode_summary(std::string_view key);
// Locks the window and makes it the app's window.
void lock_window(std::string_view key, std::string_view window_id, std::string_view app);
std::optional<std::string> window_for_app(std::string_view key, std::string_view app);
// How many of the ids held a lock; every id loses its lock, capture, pointer position, app
// window entries and the last landing in it.
std::uint64_t release_windows(std::string_view key, std::span<const std::string> window_ids);
// How many locks were held; then `release_all_apps`.
std::uint64_t release_all(std::string_view key);
std::optional<WindowCapture> capture_of(std::string_view key, std::string_view window_id);
// Keeps the capture as the window's last one (an earlier one is replaced).
void store_capture(std::string_view key, std::string_view window_id, WindowCapture capture);
// The smallest element of the window's capture whose box holds the point (edges inside; the
// earlier of equal areas).
std::optional<elements::Element> element_at(std::string_view key, std::string_view window_id, double x, double y);
std::optional<Point> pointer_in(std::string_view key, std::string_view window_id);
// Records the pointer in the window and the last landing.
void landed(std::string_view key, std::string_view window_id, double x, double y);
LandingState landing(std::string_view key);
void set_full_frame(std::string_view key, std::pair<double, double> frame);
std::optional<std::pair<double, double>> full_frame_of(std::string_view key);
bool button_held(std::string_view key);
void set_button_held(std::string_view key, bool held);

}  // namespace orvex_computer_use::computer::session
