// Telling the person's own input from input that a program posted, and the short ledgers the
// decisions read: recent gestures, recent presses on window frames, and which web views belong to
// which watched window.
//
// Some places only the person may act on: an agent must never answer the permission card, type
// into the console or click the answer of a waiting ask. The input monitor (`gtk/input_monitor.h`)
// sees every input event before it is dispatched, tells whether a program posted it, and asks
// `InputProvenance::on_event` what to do; everything here is free of any toolkit, and web views are
// opaque references (`ViewRef`).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "libs/platform/clock/clock.h"

namespace orvex_native_views {

// A web view as the toolkit has it, never dereferenced here.
using ViewRef = const void*;

namespace injected_input {

inline constexpr std::string_view kLogTarget = "orvex_native_views::injected_input::imp";

// The program's own marker for input it posts: fixed for the life of the process, never 0, made on
// the first call from the wall-clock time and the process id.
std::uint64_t tag();
// The marker made from a wall-clock time (nanoseconds) and a process id: never 0.
std::uint64_t make_tag(std::uint64_t wall_nanos, std::uint64_t pid);
// Whether an event's user-data value is the marker: 0 never is.
bool carries_tag(std::uint64_t user_data, std::uint64_t marker);

// Page kinds, told by a web view's URL (the part after the first "?"; no "?": none of them).
// The permission card: a piece "mode=permission" when the query is split at every "&" and "#".
bool is_consent_page(std::string_view url);
// The console: a piece "mode=console", split the same way.
bool is_console_page(std::string_view url);
// A page where a waiting ask can be answered: a window's frame page, or a piece "mode=desktop".
bool is_answer_page(std::string_view url);

// The input events the monitor watches, numbered as the drop message shows them. Pointer moves
// without a button held and modifier changes are not watched.
enum class EventType : std::uint8_t {
  left_down = 1,
  left_up = 2,
  right_down = 3,
  right_up = 4,
  left_dragged = 6,
  right_dragged = 7,
  key_down = 10,
  key_up = 11,
  scroll = 22,
  other_down = 25,
  other_up = 26,
  other_dragged = 27,
};

// "input: dropped a Orvex-posted event (type <n>) aimed at the permission card, ...".
std::string drop_message(EventType type);

}  // namespace injected_input

namespace gestures {

// Whose gestures stand behind the recent ones.
enum class GestureOrigin : std::uint8_t {
  person = 0,         // at least one recent gesture was the person's
  injected_only = 1,  // recent gestures exist and a program posted all of them
  none = 2,           // no recent gesture
};

// The recent key presses and left clicks: at most 64, each recent for 3 seconds. Any thread.
class Ledger {
 public:
  static constexpr std::size_t kCapacity = 64;
  static constexpr std::chrono::seconds kRecent{3};

  explicit Ledger(std::shared_ptr<const orvex_clock::Clock> clock) : clock_(std::move(clock)) {}
  void note(bool injected);
  GestureOrigin origin();

 private:
  struct Gesture {
    orvex_clock::SteadyTime at;
    bool injected = false;
  };
  void expire(orvex_clock::SteadyTime now);

  std::shared_ptr<const orvex_clock::Clock> clock_;
  std::mutex mu_;
  std::deque<Gesture> entries_;  // oldest first; guarded by mu_
};

}  // namespace gestures

namespace band_presses {

// The window a frame page belongs to: its query (up to the first "#") split at "&", each piece at
// its first "="; a piece "mode=window" makes it a frame page, and its window is the value of the
// last non-empty "window" piece. Without both: none.
std::optional<std::string> frame_window(std::string_view url);

// The recent presses on windows' frame pages: at most 32, each recent for 3 seconds. Any thread.
class Ledger {
 public:
  static constexpr std::size_t kCapacity = 32;
  static constexpr std::chrono::seconds kRecent{3};
  // How near (in points, on each axis) a press must be to count as the one claimed.
  static constexpr double kNear = 2;

  explicit Ledger(std::shared_ptr<const orvex_clock::Clock> clock) : clock_(std::move(clock)) {}
  // A press now at (x, y) of the window's frame page, origin at its top left.
  void note(std::string_view window, bool injected, double x, double y);
  // Takes the press a page reported at (x, y) out of the ledger: none when the window has no
  // recent press; true when the press taken was posted by a program and no press of the person
  // for the window remains; false (the person's) otherwise. Each press is claimed at most once.
  std::optional<bool> claim(std::string_view window, double x, double y);

 private:
  struct Press {
    std::string window;
    orvex_clock::SteadyTime at;
    double x = 0;
    double y = 0;
    bool injected = false;
  };
  void expire(orvex_clock::SteadyTime now);

  std::shared_ptr<const orvex_clock::Clock> clock_;
  std::mutex mu_;
  std::deque<Press> entries_;  // oldest first; guarded by mu_
};

}  // namespace band_presses

namespace person_input {

// What the person did to a watched window; the seat leases show them as "press", "key", "scroll".
enum class InputKind : std::uint8_t { press = 0, key = 1, scroll = 2 };
std::string_view name_of(InputKind kind);

// Told of each touch of the person on a watched window: (window id, kind). Main thread.
using Sink = std::function<void(std::string_view window, InputKind kind)>;

// Which web views belong to which watched window. Any thread.
class Watched {
 public:
  // Maps the view to the window, replacing an earlier mapping; a null view is ignored.
  void watch(ViewRef view, std::string_view window);
  // Forgets every view of the window.
  void unwatch(std::string_view window);
  std::optional<std::string> window_of(ViewRef view) const;
  // Whether any view is watched: read without the lock, so the monitor skips lookups cheaply.
  bool any() const { return any_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mu_;
  std::map<ViewRef, std::string> views_;  // guarded by mu_
  std::atomic<bool> any_{false};
};

// The last time the person's own input (never a program's) of each kind reached each watched web
// view, on the injected clock. Any thread.
class Seen {
 public:
  // How long a page's own report of a touch may follow the person's event it stands for.
  static constexpr std::chrono::seconds kRecent{1};

  explicit Seen(std::shared_ptr<const orvex_clock::Clock> clock) : clock_(std::move(clock)) {}
  void note(ViewRef view, InputKind kind);
  // Whether the person's input of that kind reached the view within the last second.
  bool recent(ViewRef view, InputKind kind) const;
  // Forgets the view (it is gone or no longer watched).
  void forget(ViewRef view);

 private:
  std::shared_ptr<const orvex_clock::Clock> clock_;
  mutable std::mutex mu_;
  std::map<std::pair<ViewRef, InputKind>, orvex_clock::SteadyTime> last_;  // guarded by mu_
};

// Finds a web view by its label; null when there is none. Set by the toolkit layer. Main thread.
using ViewFinder = std::function<ViewRef(std::string_view label)>;
// The window a web view shows the content of; none for a view of no window. Set by the toolkit
// layer. Main thread.
using WindowResolver = std::function<std::optional<std::string>(ViewRef view)>;

// The last press or key of the person (never a program's) in each window, on the injected clock:
// at most 64 windows, the one acted in longest ago forgotten first. Any thread.
class Acted {
 public:
  static constexpr std::size_t kCapacity = 64;

  explicit Acted(std::shared_ptr<const orvex_clock::Clock> clock) : clock_(std::move(clock)) {}
  void note(std::string_view window);
  // Whether the person pressed or typed in the window within the last `within`.
  bool within(std::string_view window, std::chrono::nanoseconds within) const;

 private:
  std::shared_ptr<const orvex_clock::Clock> clock_;
  mutable std::mutex mu_;
  std::map<std::string, orvex_clock::SteadyTime, std::less<>> last_;  // guarded by mu_
};

}  // namespace person_input

// What the monitor asks about the event in hand, only when a decision needs it (finding the target
// costs more than the cheap checks before it).
class EventTarget {
 public:
  virtual ~EventTarget() = default;
  // The web view the event is aimed at, or none: for keys the view holding the keyboard, for
  // pointer events the view under the pointer.
  virtual ViewRef view() = 0;
  // The URL of that view's page, or none.
  virtual std::optional<std::string_view> url() = 0;
  // Where a press landed in that view, in points from its top left.
  virtual std::optional<std::pair<double, double>> point_in_view() = 0;
};

enum class Verdict : std::uint8_t { pass, drop };

// The process's input provenance: the asks-waiting flag, the ledgers, the watched views and the
// person-input sink, and the monitor's decision for each event.
class InputProvenance {
 public:
  explicit InputProvenance(std::shared_ptr<const orvex_clock::Clock> clock)
      : gestures_(clock), band_presses_(clock), seen_(clock), acted_(clock) {}

  // Whether asks (permission cards) wait for the person; the card sets it as it shows and hides.
  void set_asks_waiting(bool waiting) { asks_waiting_.store(waiting, std::memory_order_seq_cst); }
  bool asks_waiting() const { return asks_waiting_.load(std::memory_order_seq_cst); }

  gestures::Ledger& gestures() { return gestures_; }
  band_presses::Ledger& band_presses() { return band_presses_; }
  person_input::Watched& watched() { return watched_; }
  person_input::Seen& seen() { return seen_; }
  person_input::Acted& acted() { return acted_; }

  // Sets the sink, once: false (and the sink is not taken) when one is set already.
  bool set_sink(person_input::Sink sink);
  // Tells the sink (when one is set) of a touch of the person on the window.
  void touch(std::string_view window, person_input::InputKind kind);

  // How web views are found by label; the toolkit layer sets it once the views exist.
  void set_view_finder(person_input::ViewFinder finder);
  // Watches the web view with that label as belonging to `window`; false when no view has the
  // label (or no finder is set). Main thread.
  bool watch_label(std::string_view label, std::string_view window);
  // How the window of a web view is found; the toolkit layer sets it once the views exist. Until
  // then no press or key is noted in `acted`.
  void set_window_resolver(person_input::WindowResolver resolver);

  // A touch the page itself reported (the seat world's listener hears trusted events). On X11 the
  // program's own XTest input and synthetic events in the page count as trusted there too, so the
  // page alone would take an agent's input for the person's: a report counts only when this
  // monitor saw the person's own event of the same kind on that view within the last second. The
  // window the touch counts for, or none (dropped, with a debug line). Main thread.
  std::optional<std::string> page_touch(ViewRef view, person_input::InputKind kind);

  // The monitor's decision for one watched event, posted by a program (`injected`) or not, with
  // `echo` for the toolkit's extra report of a double or triple click whose press was already
  // seen (it may be dropped, but it is no new gesture or press). Main thread.
  //  - a left press notes a band press when it lands on a frame page, and a gesture; a key press
  //    notes a gesture;
  //  - a posted event aimed at the permission card or the console, or at a page answering a waiting
  //    ask while asks wait, is dropped and logged;
  //  - the person's presses and keys are noted (`acted`) for the window of their view: the window
  //    of a frame page, else the window the resolver finds;
  //  - while views are watched, the person's presses, keys and scrolls on them are noted (`seen`)
  //    and reach the sink.
  // A person's event is never dropped; a posted one never reaches the sink.
  Verdict on_event(injected_input::EventType type, bool injected, EventTarget& target, bool echo = false);

 private:
  // Notes the person's press or key in the window of the event's view, once a resolver is set.
  void note_acted(EventTarget& target);

  std::atomic<bool> asks_waiting_{false};
  gestures::Ledger gestures_;
  band_presses::Ledger band_presses_;
  person_input::Watched watched_;
  person_input::Seen seen_;
  person_input::Acted acted_;
  mutable std::mutex finder_mu_;
  person_input::ViewFinder finder_;  // guarded by finder_mu_
  std::shared_ptr<const person_input::WindowResolver> resolver_;  // guarded by finder_mu_
  mutable std::mutex sink_mu_;
  std::shared_ptr<const person_input::Sink> sink_;  // set once; guarded by sink_mu_
};

}  // namespace orvex_native_views
