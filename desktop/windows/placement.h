// Placing a window's web views on the main window: the frame and content views moved, clipped and
// rounded on the main thread to the window's displayed rectangle, the UI told where each window
// shows, and the answer of where a window's page and frame are.
//
// Everything is prepared on the calling thread (any thread: command tasks, the slide and the glide,
// the main thread) and handed to the main thread as one step. While the canvas slides, a view's
// bounds are set once, to the target, and each frame only shifts its layer by the translation,
// which shrinks to zero as the slide ends.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "desktop/windows/canvas.h"
#include "desktop/windows/windows.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows {

// Lays the window out at the live insets and places its views.
void apply_geometry(orvex_host::host::Host& host, std::string_view window_id);
// Places the window's views at `frame` (a glide's frame), as a window of `kind` (a kind value).
void place_webviews(orvex_host::host::Host& host, std::string_view window_id, const WindowRect& frame,
                    std::uint8_t kind);

// A displayed frame narrower than this or lower than that is a compact card: no page shows in it.
inline constexpr double kCompactWidth = 300;
inline constexpr double kCompactHeight = 200;
// The corner radius of PDF and package pages.
inline constexpr double kContentRadius = 12;
inline constexpr std::string_view kGlideEvent = "wm://glide";
inline constexpr std::string_view kHostUi = "host-ui";
inline constexpr std::string_view kNoContentNote = "this window kind has no content webview";

bool is_compact(const WindowRect& frame);

// What part of `drawn` shows inside the free area, relative to its top left: none when all of it
// does, (0, 0, 0, 0) when none of it does.
std::optional<WindowRect> clip_to_free(const WindowRect& drawn, const FreeArea& free);

// Where a window with a content view shows now, at the settled insets.
struct ContentPlacement {
  std::optional<WindowRect> restore_to;  // a gadget card's displayed rectangle once unfolded
  WindowRect page;                        // the page inside the displayed frame
  WindowRect frame;                       // the displayed frame
  bool sliding = false;                   // the canvas slides
  bool compact = false;
  bool gadget = false;
  bool on_screen = false;  // `content_on_screen`
  bool covered = false;    // the launcher, the create sheet or expose covers the canvas
  friend bool operator==(const ContentPlacement&, const ContentPlacement&) = default;
};
// None for kinds without content views, an unknown window and without a registry. A tab answers
// its host's frame and the page of its own kind.
std::optional<ContentPlacement> content_placement(orvex_host::host::Host& host, std::string_view window_id);
// The answer of `window.placement`.
std::expected<orvex_json::Value, ApiError> window_placement(orvex_host::host::Host& host, std::string_view window_id);

// The displayed rectangle last reported to the UI per window. Process-wide, behind its own mutex;
// entries are never removed.
namespace glide_report {
// True when the rectangle differs from the one last recorded for the id (or none was), recording it.
bool is_news(std::string_view window_id, const WindowRect& rect);
std::optional<WindowRect> last(std::string_view window_id);
}  // namespace glide_report

// Forgets the reported rectangles and the content visibility (tests only).
// A view's layer record is gone (closed, or folded into a card): the next page mask applied to
// it is applied in full.
void forget_page_mask(std::string_view label);

void reset_placement_for_tests();

}  // namespace orvex_windows::windows
