// The one way requests to open or close the console drawer reach it: who toggles to what, who
// changed it last and when, the `system.console` command, and a watch for the life of the process
// that restores a console the registry calls open but that is not on screen.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/wm-types/caller.h"
#include "libs/platform/engine/task.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::console_watch {

inline constexpr std::string_view kLogTarget = "orvex_windows::console_watch";

// The last change: who, when (ms since the epoch) and whether it opened the console.
struct Change {
  std::string by;
  std::uint64_t at_ms = 0;
  bool opened = false;
  friend bool operator==(const Change&, const Change&) = default;
};

// What one look found.
enum class Problem : std::uint8_t { None = 0, Hidden = 1, UnderDesktop = 2, NoWebview = 3 };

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

  Verdict observe(bool open, Problem problem, const std::optional<Change>& last, std::int64_t now_ms);
};

// The state a toggle should produce.
bool toggle_target(orvex_host::host::Host& host);
std::optional<Change> last_change();
void record(bool open, bool was_open, std::string_view by);
void set_open_by(orvex_host::host::Host& host, bool open, std::string_view by);
// `system.console`: the state set.
bool system_console(orvex_host::host::Host& host, std::optional<bool> open, bool tab_named,
                    const orvex_wm_types::caller::Caller& caller);
// One look at the native views (two probes, 500 ms each).
orvex_engine::Task<Problem> look(std::shared_ptr<orvex_host::host::Host> host);
// Starts the watch on the engine and returns at once.
void watch_forever(std::shared_ptr<orvex_host::host::Host> host);

}  // namespace orvex_windows::console_watch
