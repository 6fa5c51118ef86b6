// The health of each web view's page: the last page-load or process-ending event per label, the
// reload of a page whose web process ended (later and later when it keeps ending), and the two
// small link policies of the workbench's pages.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/notify.h"

namespace orvex_engine {
class Engine;
}
namespace orvex_telemetry::perf {
class Recorder;
}

namespace orvex_native_views {

namespace page_health {

enum class State : std::uint8_t { started, finished, terminated };

struct PageHealth {
  State state = State::started;
  orvex_clock::SteadyTime since{};                // when the last event was seen
  std::optional<orvex_clock::SteadyTime> last_end;  // when the page's process last ended
  // How many times in a row the process ended, each less than `kEndWindow` after the one before.
  std::uint32_t ends = 0;
  friend bool operator==(const PageHealth&, const PageHealth&) = default;
};

// An ending counts with the ones before when it comes less than this after the previous one.
inline constexpr std::chrono::seconds kEndWindow{120};

// The wait before a page whose process ended is reloaded, by the new count of endings: 0 s for
// the first, then 1 s, 5 s, and 30 s from the fourth on.
std::chrono::milliseconds reload_delay(std::uint32_t ends);

// The performance name under which each ending is recorded, with the reload delay as duration.
inline constexpr std::string_view kEndedSample = "page.contentProcessTerminated";

// The health records of one set of web views, owned by the native view layer that feeds it from
// its page-load and process-ending signals. Any thread; the lock is held only around one map
// operation, never while the reload is asked for.
class PageHealthTable {
 public:
  // Asks the toolkit to reload the label's page; an error text when it could not.
  using Reload = std::function<std::expected<void, std::string>(const std::string& label)>;

  // `clock` stamps the records and times the reloads: a clock that moves by hand fires them
  // itself, the system's through a task on `engine`. `clock`, `engine` and `recorder` must
  // outlive the table. A reload still pending when the table goes is dropped.
  PageHealthTable(const orvex_clock::Clock& clock, orvex_engine::Engine& engine,
                  orvex_telemetry::perf::Recorder& recorder, Reload reload);
  ~PageHealthTable();
  PageHealthTable(const PageHealthTable&) = delete;
  PageHealthTable& operator=(const PageHealthTable&) = delete;

  // A page load started / finished: the state changes, the count of endings stays.
  void started(std::string_view label);
  void finished(std::string_view label);
  // Notified after every finished page load, of any label.
  const orvex_engine::Notify& loads() const { return loads_; }
  // The page's process ended: answers the new record.
  PageHealth terminated(std::string_view label);
  // A copy of the label's record, or none when the label was never seen (or was forgotten).
  std::optional<PageHealth> health(std::string_view label) const;
  // Removes the label's record (its view closed): a pending reload of it does nothing.
  void forget(std::string_view label);

  // What the layer does when a page's process ended: records it, logs a warning, records the
  // performance sample, and reloads the page after `reload_delay` unless by then a page load
  // started or the record was forgotten.
  void on_terminated(std::string_view label);

  // The records and the reload, shared with pending reloads (defined in the source file).
  struct Inner;

 private:
  std::shared_ptr<Inner> inner_;
  const orvex_clock::Clock& clock_;
  orvex_engine::Engine& engine_;
  orvex_telemetry::perf::Recorder& recorder_;
  orvex_engine::Notify loads_;
};

}  // namespace page_health

namespace link_opener {

// The modifier keys held at a click. Ctrl stands for the Command key of other systems.
struct Modifiers {
  bool control = false;
  bool shift = false;
};

// Whether a tab opened from a link comes to the front: not for a Ctrl-click (it opens behind),
// for everything else, Ctrl with Shift included.
bool new_tab_in_front(Modifiers held);

// The page script added to every web view: on a click of a link that asks for a new window
// (target "_blank", or Shift held), web links open as tabs of the front browser window and mail,
// telephone and links marked "data-wm-external" go to the person's default applications, both
// through the IPC bridge (`bridge.h`). Pages marked as browser tabs (`window.__wmBrowserTab`),
// clicks already handled, other buttons and clicks with Ctrl, Super or Alt are left alone, as
// are pages without the bridge.
struct LinkPlugin {
  std::string_view name;    // "orvex-links"
  std::string_view script;  // run at document start in every web view
};
LinkPlugin links();

// What a page of the bridge invokes to open an address as a link to it opens: a web address as a
// tab of the front browser window ("wm_call" of "tabs.open"), a mail or telephone address through
// the person's default applications ("plugin:opener|open_url"); none for any other address.
struct Opening {
  std::string command;
  std::string args_json;
  friend bool operator==(const Opening&, const Opening&) = default;
};
std::optional<Opening> opening(std::string_view url);

// Whether one of the program's own views may go to the address: a page under "wm://ui/", a blob
// of theirs, or an empty document ("about:blank", "about:srcdoc"). They share one web process, so
// a page elsewhere in one of them would run beside the others' tokens.
bool stays_own(std::string_view url);

}  // namespace link_opener

}  // namespace orvex_native_views
