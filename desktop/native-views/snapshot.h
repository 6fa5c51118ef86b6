// Pictures of the program's own web views, taken by WebKit itself: optionally of a rectangle of the
// view and scaled down, encoded as PNG or JPEG, with a flag that tells whether the picture is one
// flat colour.
//
// This header holds what needs no toolkit: the options and results, the checks and sizes, the flat
// test, the texts, and `snapshot_webview`, which asks a `SnapshotSource` (the GTK layer in the
// program, a fake in tests) for the picture and waits at most ten seconds for it. The source does
// the toolkit work on the main thread and answers through an `AnswerSlot`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/native-views/api.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/engine/task.h"

namespace orvex_native_views::snapshot {

enum class SnapshotFormat : std::uint8_t { Png = 0, Jpeg = 1 };

// What a caller asks of a web-view snapshot.
struct SnapshotOptions {
  // The fraction of the width to keep; none means 1.
  std::optional<double> scale;
  // The part of the view to take, in view points; none means the whole view.
  std::optional<Rect> rect;
  SnapshotFormat format = SnapshotFormat::Png;
  // The JPEG compression factor, 0 (smallest) to 1 (best); ignored for PNG.
  double quality = 0;
  // Waits for the view's next painted frame before the picture is taken.
  bool after_screen_updates = false;
};

// What the main-thread step hands back: the encoded file, the bitmap's pixels (0 when the count
// does not fit 32 bits) and whether it is one flat colour.
struct Encoded {
  std::string bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool flat = false;
};

struct WebviewSnapshot {
  std::string bytes;
  std::string mime;  // "image/png" or "image/jpeg"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool flat = false;
};

inline constexpr std::chrono::seconds kSnapshotLimit{10};
inline constexpr double kMinScale = 0.05;
inline constexpr double kDefaultQuality = 0.7;

// Nothing for an absent scale or a finite one in [0.05, 1]; otherwise "scale must be between 0.05
// and 1 (a fraction of the view's width), got <scale>" (shortest decimal form: "0", "1.5", "NaN",
// "inf").
std::optional<std::string> validate_scale(std::optional<double> scale);

// The snapshot width in points: none when the base width is absent or not a finite number above 0;
// otherwise the larger of 1 and base width × scale rounded to the nearest integer (halves away from
// zero).
std::optional<double> snapshot_width(std::optional<double> base_width, double scale);

// A finite quality clamped to [0, 1]; NaN or an infinity becomes 0.7.
double effective_quality(double quality);

// What the main-thread step asks of the picture, in view points: the rectangle to keep (none: the
// whole view) and the width to scale it to (none: as the view draws it).
struct Plan {
  std::optional<Rect> rect;
  std::optional<double> width;
  friend bool operator==(const Plan&, const Plan&) = default;
};
// The plan for a view `view_width` points wide: with a rect its width is the base width,
// otherwise the view's; a width is set only when a scale or a rect is given (scale 1 when absent).
Plan plan_for(const SnapshotOptions& options, double view_width);

// The pixels to cut from a picture of the whole view and the size to draw them at.
struct Frame {
  int x = 0;
  int y = 0;
  int width = 0;   // of the cut; 0 when the plan's rect misses the picture
  int height = 0;
  int out_width = 0;
  int out_height = 0;
  friend bool operator==(const Frame&, const Frame&) = default;
};
// `plan` applied to a picture of `pixels_wide` × `pixels_high` device pixels, `device_scale`
// device pixels to a point: the rect (in points, its edges rounded to the nearest pixels) cut to
// the picture, then scaled by the plan's width (in points, so `width` × `device_scale` pixels) over
// the rect's (or the whole picture's) width, each side at least 1: the part of a rect that is on
// the picture keeps its share. No cut (width 0) when nothing of the rect is on the picture.
Frame frame_for(const Plan& plan, int pixels_wide, int pixels_high, double device_scale);

// A bitmap as the flat test reads it: interleaved pixels, rows `bytes_per_row` apart.
struct Bitmap {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;  // bytes readable at `data`
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t bytes_per_row = 0;
  std::int64_t bits_per_pixel = 0;
  bool planar = false;
};
// True when the 32 × 32 grid of samples (rows (height − 1) × i / 31, columns (width − 1) × j / 31)
// all equal the first pixel. A bitmap that cannot be read that way (a negative or zero size, no
// data, planar, bits per pixel not whole bytes, rows or buffer too short) is not flat.
bool is_flat(const Bitmap& bitmap);

// The texts of the main-thread step.
namespace text {
inline constexpr std::string_view kNoNativeView = "the webview has no native view";
inline constexpr std::string_view kNoBitmap = "the snapshot has no bitmap";
inline constexpr std::string_view kWouldNotEncode = "the snapshot could not be encoded";
inline constexpr std::string_view kNoPixels = "WebKit's snapshot has no pixels";
inline constexpr std::string_view kDropped = "the snapshot was dropped before WebKit answered";
}  // namespace text

// WebKit's failure as a text: none gives "WebKit returned no snapshot and no error", an empty or
// missing description "WebKit returned an error with no description", otherwise "WebKit could not
// snapshot: " and the description (invalid UTF-8 replaced).
std::string describe(std::optional<std::string_view> description, bool had_error);

using Answer = std::expected<Encoded, std::string>;

// The one way back of a snapshot: the first answer is taken, later ones are dropped. When the last
// holder lets it go unanswered, the waiting side learns that the snapshot was dropped. Any thread.
using AnswerSlot = orvex_engine::FirstAnswer<Answer>;

// What `snapshot_webview` needs of the shell.
class SnapshotSource {
 public:
  virtual ~SnapshotSource() = default;
  // Whether a web view has this label.
  virtual bool has(std::string_view label) const = 0;
  // Queues the picture of the label's view to the main thread, which answers through `slot`; the
  // shell's error text when the main loop cannot be reached.
  virtual std::expected<void, std::string> take(std::string label, SnapshotOptions options,
                                                std::shared_ptr<AnswerSlot> slot) = 0;
};

// Checks the scale, finds the view, asks `source` for the picture and waits at most `limit` (ten
// seconds unless given) on `clock` for it. Errors: the scale's; "no webview labelled <quoted
// label>"; "webview <quoted label> would not hand over its view: <shell's text>"; "WebKit's
// snapshot has no pixels"; the main thread's text; "the snapshot was dropped before WebKit
// answered"; "WebKit did not produce a snapshot of <quoted label> within <limit>" (the limit as
// "10s", or "700ms" when not whole seconds). `source` is used before the first wait only; `clock`
// must outlive the task.
orvex_engine::Task<std::expected<WebviewSnapshot, std::string>> snapshot_webview(
    SnapshotSource& source, const orvex_clock::Clock& clock, std::string label, SnapshotOptions options,
    std::chrono::milliseconds limit = kSnapshotLimit);

}  // namespace orvex_native_views::snapshot
