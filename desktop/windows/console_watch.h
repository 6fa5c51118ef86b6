// The one way requests to open or close the console drawer reach it: who toggles to what, who
// changed it last and when, the `system.console` command, and a watch for the life of the process
// that restores a console the registry calls open but that is not on screen.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/wm-types/caller.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::console_watch {

inline constexpr std::string_view kLogTarget = "orvex_windows::console_watch";
inline constexpr std::string_view kConsoleLabel = "wm-console";
inline constexpr std::string_view kDesktopLabel = "host-ui";
// Who a restore by the watch is recorded as.
inline constexpr std::string_view kWatchBy = "the console watch";
// How often the watch looks, the pause after a spell's first restore (doubling after each further
// one) and the restores it makes in one spell before it gives up.
inline constexpr std::chrono::seconds kLookEvery{15};
inline constexpr std::int64_t kFirstPauseMs = 60'000;
inline constexpr std::uint32_t kMaxRestores = 4;

// The last change: who, when (ms since the epoch) and whether it opened the console.
struct Change {
  std::string by;
  std::uint64_t at_ms = 0;
  bool opened = false;
  friend bool operator==(const Change&, const Change&) = default;
};

// What one look found.
enum class Problem : std::uint8_t { None = 0, Hidden = 1, UnderDesktop = 2, NoWebview = 3 };
// The problem as messages name it: "hidden", "drawn under the desktop layer", "without a webview";
// empty for `None`.
std::string_view problem_text(Problem problem);

// The watch's latest finding that the console is open but not on screen. Every explicit open or
// close clears it; a toggle opens a console the registry calls open while it is set.
extern std::atomic<bool> OFF_SCREEN;

// The clock's wall time in milliseconds since the Unix epoch: 0 when it reads before the epoch.
std::uint64_t epoch_ms(const orvex_clock::Clock& clock);

// What one observation decided.
struct Verdict {
  std::optional<std::string> warning;
  std::optional<std::string> notice;
  bool restore = false;
  friend bool operator==(const Verdict&, const Verdict&) = default;
};

// The watch's memory of one bad spell.
struct Watch {
  bool spell = false;
  std::int64_t began_ms = 0;
  std::optional<std::int64_t> restored_ms;
  std::uint32_t restores = 0;
  bool gave_up = false;

  // Decides what one look at `now_ms` (milliseconds since the epoch) calls for: the first sight of
  // a problem restores at once, later looks restore again once 60 s × 2^(restores − 1) passed since
  // the last restore, at most 4 times a spell, then give up; a look that finds the console on
  // screen (or closed) ends the spell with a notice. Pure: it only updates the watch.
  Verdict observe(bool open, Problem problem, const std::optional<Change>& last, std::int64_t now_ms);
};

// The state a toggle should produce: open when the registry calls the console closed, or open
// but off screen; without a registry, `OFF_SCREEN`.
bool toggle_target(orvex_host::host::Host& host);
// A copy of the last change on record.
std::optional<Change> last_change();
// Notes a change by `by` (nothing when `open` equals `was_open`): an information line "console:
// opened by <by>" or "console: closed by <by>", and the change on record stamped by `clock` (the
// system's when none is given).
void record(bool open, bool was_open, std::string_view by);
void record(bool open, bool was_open, std::string_view by, const orvex_clock::Clock& clock);
// Opens or closes the console for `by`: records it (stamped by the registry's clock), clears
// `OFF_SCREEN`, then sets the drawer.
void set_open_by(orvex_host::host::Host& host, bool open, std::string_view by);
// `system.console`: sets the drawer to `open`, or toggles it, and answers the state set. Only the
// person's own console closes a console by toggling, and only one visibly open with no tab named.
bool system_console(orvex_host::host::Host& host, std::optional<bool> open, bool tab_named,
                    const orvex_wm_types::caller::Caller& caller);
// One look at the native views (two probes, 500 ms each): what keeps the console off screen.
// Without the application handle or the native views there is nothing to check: `None`.
orvex_engine::Task<Problem> look(std::shared_ptr<orvex_host::host::Host> host);
// Starts the watch as a detached task on the calling thread's engine, else the process's, and
// returns at once. It looks every 15 s of the registry's clock, for as long as the engine runs.
void watch_forever(std::shared_ptr<orvex_host::host::Host> host);

// How many restore threads the watch started that have not yet finished (for tests).
std::size_t restores_running();
// `LAST` and `OFF_SCREEN` back to their start (tests only: both live for the process).
void reset_for_tests();

}  // namespace orvex_windows::console_watch
