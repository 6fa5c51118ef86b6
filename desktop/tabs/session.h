// The window session: the managed windows, with their tabs, that the person has open, saved to
// `session.json` so that the next launch can open them again.
//
// `snapshot` reads the window registry and the tab sidebars into a `Session`; `save` writes it
// (replacing the file atomically, one save at a time); `load` reads the file back and never fails;
// `autosave` starts the thread "wm-session", which saves within about 1.5 seconds of a change that
// `mark_dirty` recorded, so that a burst of changes costs one save. A change that a command's
// answer tells of is saved before the answer (`save_answered`). `PersistedWindow` is also the window record of the named layouts and of
// the windows port's "session.snapshot" answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shared/chrome/rect.h"
#include "desktop/shared/model/window.h"
#include "desktop/windows/windows.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_tabs::session {

using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_wm_types::error::ApiError;

namespace detail {
struct IsZero {
  bool operator()(std::uint64_t v) const { return v == 0; }
};
}  // namespace detail

namespace tabs {

// No restore hint is saved whose compact JSON text is longer than this many bytes.
inline constexpr std::size_t kRestoreCap = 16384;

// One tab of a saved host: every key but "kind" is left out when absent.
struct PersistedTab {
  WindowKind kind = WindowKind::Browser;
  std::optional<std::string> app_id;
  std::optional<std::string> browser_id;
  std::optional<std::string> url;
  std::optional<orvex_json::Value> restore;  // the tab's restore hint; JSON null reads as absent
  std::optional<std::string> title;          // the title the strip shows

  static auto json_record() {
    using orvex_json::field;
    using S = PersistedTab;
    return orvex_json::record<S>("PersistedTab", field("kind", &S::kind), field("appId", &S::app_id),
                                 field("browserId", &S::browser_id), field("url", &S::url),
                                 field("restore", &S::restore), field("title", &S::title));
  }
  friend bool operator==(const PersistedTab&, const PersistedTab&) = default;
};

// The tab fields of one saved window.
struct HostTabs {
  std::vector<PersistedTab> tabs;  // the other members, strip order, the window itself left out
  std::uint64_t active = 0;        // position of the active member among the live members
  std::uint64_t host_at = 0;       // position of the window's own content among them
  std::optional<orvex_json::Value> restore;  // the window's own restore hint, capped
  friend bool operator==(const HostTabs&, const HostTabs&) = default;
};

// The tab fields of `record` from the locked registry state: members that no longer name a window
// are left out and not counted.
HostTabs of_host(const orvex_windows::windows::WindowState& state, const WindowInfo& record);

// The hint unchanged when its compact JSON is at most `kRestoreCap` bytes; otherwise none, with
// "[orvex-desktop] dropping <owner>'s restore data: <n> bytes is over the 16384-byte cap" on
// standard error.
std::optional<orvex_json::Value> capped(std::optional<orvex_json::Value> hint, std::string_view owner);

}  // namespace tabs

using tabs::PersistedTab;

// One saved top-level window with its tabs. Written with the keys in this order; those that hold
// their default are left out except "kind", "rect" and "z". "kind" and "rect" are required when
// read; every other key takes its default, and unknown keys are skipped.
struct PersistedWindow {
  WindowKind kind = WindowKind::Browser;
  WindowRect rect;
  std::uint32_t z = 0;  // stacking order, higher in front
  std::optional<std::string> url;
  std::optional<std::string> app_id;
  std::optional<std::string> agent;
  std::optional<std::string> role;
  std::vector<std::string> former_names;  // earlier names of the window's agent
  std::optional<std::string> workspace_id;
  std::optional<WindowRect> gadget_normal;  // the unfolded rectangle of a window folded into a card
  bool sticky = false;
  std::optional<std::string> browser_id;
  std::optional<std::string> terminal_id;  // the identity of a terminal window's shell session
  std::vector<PersistedTab> tabs;          // the other members, strip order
  std::uint64_t active = 0;                // position of the active member in the strip
  std::uint64_t host_at = 0;               // position of the window's own content in the strip
  std::optional<orvex_json::Value> restore;  // the window's restore hint
  bool tabs_closed = false;                  // the person closed the browser window's tab sidebar

  static auto json_record() {
    using orvex_json::defaulted;
    using orvex_json::field;
    using orvex_json::if_empty;
    using orvex_json::if_false;
    using S = PersistedWindow;
    return orvex_json::record<S>(
        "PersistedWindow", field("kind", &S::kind), field("rect", &S::rect), field("z", &S::z, 0u),
        field("url", &S::url), field("appId", &S::app_id), field("agent", &S::agent), field("role", &S::role),
        field("formerNames", &S::former_names, defaulted).skip_if(if_empty), field("workspaceId", &S::workspace_id),
        field("gadgetNormal", &S::gadget_normal), field("sticky", &S::sticky, false).skip_if(if_false),
        field("browserId", &S::browser_id), field("terminalId", &S::terminal_id),
        field("tabs", &S::tabs, defaulted).skip_if(if_empty),
        field("active", &S::active, std::uint64_t{0}).skip_if(detail::IsZero{}),
        field("hostAt", &S::host_at, std::uint64_t{0}).skip_if(detail::IsZero{}), field("restore", &S::restore),
        field("tabsClosed", &S::tabs_closed, false).skip_if(if_false));
  }
  friend bool operator==(const PersistedWindow&, const PersistedWindow&) = default;
};

// The file's root object. A missing "version" reads as 1; every snapshot writes 2. `load` answers
// version 0 with no windows when there is nothing to read.
struct Session {
  std::uint32_t version = 0;
  std::vector<PersistedWindow> windows;  // top-level windows, registry order

  static auto json_record() {
    using orvex_json::defaulted;
    using orvex_json::field;
    using S = Session;
    return orvex_json::record<S>("Session", field("version", &S::version, 1u),
                                 field("windows", &S::windows, defaulted));
  }
  friend bool operator==(const Session&, const Session&) = default;
};

// The version every snapshot writes.
inline constexpr std::uint32_t kVersion = 2;

// Set when the window session changed since the last autosave; cleared only by the autosave
// thread, in the same atomic step in which it reads it.
inline std::atomic<bool> DIRTY{false};

// $VAVOVEZ_ER_SESSION taken as it is (an empty value counts as unset); else $HOME (or ".")
// joined with ".orvex-desktop/session.json".
std::filesystem::path session_path();

void mark_dirty();

// The saved form of every top-level window worth reopening, registry order: tabs, inspectors,
// onboarding, windows parked in "wm-hidden" and ephemeral windows are left out. Takes the registry
// lock, then the tab sidebars lock; the registry's error without a registry, the sidebars' without
// tab state. Changes nothing.
std::expected<Session, ApiError> snapshot(orvex_host::host::Host& host);

// Writes the snapshot to `session_path()`, making its folder when missing. Saves run one at a time,
// each taking its snapshot when its turn comes, so the file never goes back to an older state; the
// file is replaced atomically (a reader or a crash sees the old file or the new one). Never called
// with the registry or sidebars lock held.
std::expected<void, ApiError> save(orvex_host::host::Host& host);

// The last save of the process (the shutdown's): `save`, after which the autosave writes nothing
// more, so windows closing while the program ends cannot shrink the saved session.
std::expected<void, ApiError> save_final(orvex_host::host::Host& host);

// Reads `session_path()`: version 0 and no windows when the file is missing or cannot be read. A
// file that does not read as a session is moved aside (".corrupt-" and a UTC stamp) so that no
// later save replaces it, and "[orvex-desktop] ignoring unreadable session: <error>" goes to
// standard error. Temporaries that an interrupted save left beside the file are removed first.
Session load();

// Starts the thread "wm-session", which every 1.5 seconds saves when `DIRTY` was set
// (`save_if_dirty`); it runs for the rest of the process.
void autosave(std::shared_ptr<orvex_host::host::Host> host);

// One turn of the autosave: when `DIRTY` is set, clears it and saves; answers whether the file was
// written. The flag is read and cleared under the save turn, so when this answers false, any save
// that took the flag before has finished. Nothing is written once the final save has run.
std::expected<bool, ApiError> save_if_dirty(orvex_host::host::Host& host);

// Whether the answer of `command` tells its caller that a change the saved session records is made
// (a window opened, closed, moved, resized, restacked or pinned, a tab opened, closed, moved or
// shown, an agent renamed or given a role).
bool answers_change(std::string_view command);

// Whether `save_answered` may have to write for `command`: the autosave runs and the command answers
// a change. (Whether a change waits is read under the save lock, since an autosave may be writing
// it.) Cheap, so that the dispatcher leaves the blocking pool alone for every other command and for
// a headless run.
bool save_due_before_answer(std::string_view command);

// For the command dispatcher, after `command` succeeded and before its answer goes out: once the
// autosave runs, a change the answer tells of is written now (`save_if_dirty`), so that a kill
// right after the answer cannot lose it; changes no answer told of are left to the autosave. A
// failed save is told on standard error as the autosave tells it ("[orvex-desktop] session not
// saved: ") and answered. Answers whether the file was written.
std::expected<bool, ApiError> save_answered(orvex_host::host::Host& host, std::string_view command);

// How many times this process has written the session file.
std::uint64_t saves();

}  // namespace orvex_tabs::session
