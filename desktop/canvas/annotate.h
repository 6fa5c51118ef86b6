// Keeping the comments of open pages and the annotation store in step, both ways.
//
// A page's comments live first in its comment layer, `window.__wmComment`: the browser layer
// (comment.js, in the isolated "orvex-comments" world of browser and annotatable package pages)
// or the PDF viewer's own. The core never hears from a page: every exchange is a script the core
// evaluates in the window's content web view. One step (`sync`) reads the page's status, keeps the
// window's comment mode and open count in the registry, files what the page changed into the store
// and hands the stored set back to a page that is behind (after a reload, a navigation, or a change
// made elsewhere). A background poll runs the step for every window worth visiting every 600 ms;
// commands, the comment-mode toggle and a browser window's navigation run it on demand.
//
// Locks: the registry's only to copy records or set one field (UI pushes after it is released);
// `SEEN`'s only for one lookup or insert; the store's write lock inside each merge. No lock is held
// while a page script runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "desktop/canvas/annotate_page.h"
#include "desktop/canvas/annotation_store.h"
#include "desktop/canvas/windows.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_desktop_model {
struct WindowInfo;
}

namespace orvex_canvas::windows::annotate {

using orvex_wm_types::error::Result;

// One poll pass every this long.
inline constexpr std::chrono::milliseconds kPollEvery{600};
// After a navigation: this many attempts at the new page, this long apart.
inline constexpr int kUrlAttempts = 20;
inline constexpr std::chrono::milliseconds kUrlAttemptEvery{150};

// ---- the page protocol ----

namespace scripts {
// Value calls (run as a function body, their JSON value answered).
extern const std::string_view kStatus;
extern const std::string_view kPageList;
// "window.__wmComment.list()"
extern const std::string_view kList;
// Fire calls (nothing waits for their value).
extern const std::string_view kOn;
extern const std::string_view kOff;
extern const std::string_view kClear;
// "return window.__wmComment.restore(<items JSON>, <key as a JSON string>)"
std::string restore(const orvex_json::Value& items, std::string_view key);
// "window.__wmComment.add(<selector>, <text>)", both as JSON strings. Arguments enter page scripts
// only as JSON (`orvex_json::to_script_text`, U+2028 and U+2029 escaped too), so no text can end a
// string or a line of the script.
std::string add(std::string_view selector, std::string_view text);
// "window.__wmComment && window.__wmComment.resolve(<pin>);"
std::string resolve(std::uint64_t pin);
}  // namespace scripts


// Evaluates a value call in the page's comment world: its JSON value, or the evaluation's error
// ("browser_error" "eval callback dropped" when the page answered nothing).
orvex_engine::Task<Result<orvex_json::Value>> eval_value(ContentWebview view, std::string script);
// Evaluates a fire call and waits only until the page took it (no value is read): an error when
// the view was gone or the script failed to run.
orvex_engine::Task<Result<void>> fire_accepted(ContentWebview view, std::string script);
// Evaluates a fire call without waiting at all.
void fire(const ContentWebview& view, std::string script);

// ---- what a page reports ----

struct PageStatus {
  bool enabled = false;
  std::uint32_t open = 0;
  std::optional<std::uint64_t> rev;
  std::optional<std::string> key;
  std::optional<std::string> href;
};

// The status call's value as a `PageStatus` (an object, or an array in the order above); none for
// no value, null, or a value that does not decode.
std::optional<PageStatus> parse_status(const std::optional<orvex_json::Value>& value);

// The page's list and the uids its `clear()` dropped since the last restore.
struct PageList {
  std::vector<annotations::page::PageItem> items;
  std::vector<std::string> removed;
};

// ---- the seen memory ----

struct Seen {
  std::uint64_t rev = 0;
  std::uint64_t fingerprint = 0;
  friend bool operator==(const Seen&, const Seen&) = default;
};

// By sync key (a window's browser id, else its id). Kept for the life of the process; the poll
// drops the keys of windows the registry no longer holds.
struct SeenMemory {
  std::mutex mutex;
  std::unordered_map<std::string, Seen> entries;
};
extern SeenMemory SEEN;

std::optional<Seen> seen(std::string_view sync_key);
void set_seen(std::string_view sync_key, Seen pair);
// Forgets every sync key that is not in `live` (the keys of the windows the registry holds).
void forget_seen_except(const std::vector<std::string>& live);

// ---- the window's comment flags ----

// Sets the window's `enabled` comment flag; pushes UI state when it changed. Nothing for an
// unknown or non-annotatable window.
void set_enabled(Host& host, std::string_view window_id, bool on);
// Sets the window's `open` comment count; pushes UI state when it changed.
void set_open(Host& host, std::string_view window_id, std::uint32_t count);

// What the page must be told after `observe`.
enum class Nudge : std::uint8_t { None = 0, SwitchOn = 1, SwitchOff = 2 };
// Sets the window's open count to the page's; `SwitchOn` when the window's mode is on and the
// page's off, `SwitchOff` the other way round; `None` otherwise and for unknown or
// non-annotatable windows.
Nudge observe(Host& host, std::string_view window_id, std::uint32_t page_open, bool page_enabled);

// ---- which resource a window shows ----

// Browser and PDF windows, and package windows whose `comments.annotatable` is set.
bool is_annotatable(const orvex_desktop_model::WindowInfo& record);

// The resource key of the window: "url:" + the canonical URL (`url`, else the record's) of a
// browser window; the PDF key of a PDF window's source in the workspace root; the key the package
// bound to a package window; none otherwise.
std::optional<std::string> window_key(Host& host, const orvex_desktop_model::WindowInfo& record,
                                      std::optional<std::string_view> url);

// The sync key of a window and the target its comments are filed under.
struct SyncTarget {
  std::string sync_key;
  annotations::Target target;
};
std::optional<SyncTarget> target_of(Host& host, std::string_view window_id, std::optional<std::string_view> url);

// How many stored annotations are open (at most 4294967295).
std::uint32_t open_count(const std::vector<annotations::Annotation>& stored);
// None for a value that is no array; else how many elements' `resolved` is not the boolean true.
std::optional<std::uint32_t> open_in_list(const orvex_json::Value& list);

// ---- one step ----

// What one step does after reading the status.
enum class Plan : std::uint8_t {
  Nothing,
  Restore,                   // hand the stored set back
  FileNoRemovalsThenRestore, // a fresh page that already counted changes: keep them, then restore
  File,                      // file the page's list under the target key (then restore if not in step)
  FileOwnKeyThenRestore,     // file under the page's own (older) key, then restore the target's set
};
Plan plan(const PageStatus& status, std::string_view target_key, std::optional<Seen> seen_pair,
          std::uint64_t fingerprint);

// Merges a page's list into the store (`Store::apply_page`); on a change tells the canvas
// environment ("page"). Errors are said on stderr ("[orvex-desktop] annotations not saved: ...").
bool file_list(Host& host, const annotations::Target& target, const std::vector<annotations::page::PageItem>& items,
               const std::vector<std::string>& removed);

// The stored annotations, or none after saying "[orvex-desktop] annotation sync skipped: ...".
std::optional<std::vector<annotations::Annotation>> read_for_poll(
    std::expected<std::vector<annotations::Annotation>, orvex_wm_types::error::ApiError> read);

// Reads the page's list (`scripts::kPageList`); none when there is no value, the list does not
// decode or breaks its bounds (said on stderr: "[orvex-desktop] annotations not saved: ...").
orvex_engine::Task<std::optional<PageList>> page_list(ContentWebview view);

// Hands the stored set back to the page; on an answer remembers (rev, fingerprint) for the sync
// key and sets the window's open count. True when the page answered.
orvex_engine::Task<bool> restore(std::shared_ptr<Host> host, std::string window_id, std::string sync_key,
                                 std::uint64_t rev, std::string key, std::vector<annotations::Annotation> stored,
                                 ContentWebview view);

// What a step did.
enum class Outcome : std::uint8_t { Nothing, Filed, Restored };

// One step for one window; `url` stands in for the page's reported href (a navigation's new URL).
orvex_engine::Task<Outcome> sync(std::shared_ptr<Host> host, std::string window_id, ContentWebview view,
                                 std::optional<std::string> url = std::nullopt);
// One step, its outcome dropped.
orvex_engine::Task<void> refresh(std::shared_ptr<Host> host, std::string window_id, ContentWebview view);

// ---- the poll and navigations ----

// The ids of the windows one pass visits, in registry order: annotatable windows with comment
// mode on or open comments, and those whose resource the store holds.
std::vector<std::string> to_poll(Host& host);
// One pass: a step for each window of `to_poll` that has a content web view.
orvex_engine::Task<void> poll_once(std::shared_ptr<Host> host);
// Starts the poll on the current (else the process's) engine: one pass every `kPollEvery` on the
// host's clock, until the host is gone.
void spawn_poll(std::shared_ptr<Host> host);

// A browser window went to `url`: when the store holds that page, a background task tries the
// new page up to `kUrlAttempts` times until a step files or restores under the new key.
void url_changed(Host& host, std::string_view window_id, std::string_view url);

}  // namespace orvex_canvas::windows::annotate

// The relay to the packages that own "app:" resources.
namespace orvex_canvas::seams::apps::host::annotations {

// "app:<package>:<resource>" as (package, resource), split at the first ":" after "app:".
std::optional<std::pair<std::string, std::string>> split_key(std::string_view key);
// Tells the canvas environment that annotations of `key` changed (`app_annotations_changed`).
// Reasons: "page", "cleared", "resolved", "reopened".
void changed(orvex_host::host::Host& host, std::string_view key, std::string_view reason);

}  // namespace orvex_canvas::seams::apps::host::annotations
