// The GIF recordings of the browser tools: a tab records the screenshots taken after its actions
// while its recording is on, and the recording is exported as an animated GIF into the workspace,
// with a file of the frames' labels beside it.
//
// A recording keeps at most 300 frames, and all recordings together at most 256 MiB of frame
// bytes; frames offered beyond either are dropped. Every frame shows for 0.7 s and the GIF loops
// for ever. The recordings live in the browser tool state, under its GIF lock, held only to read
// or change them: exporting copies the frames and encodes without it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "desktop/browser/browser_parity/args.h"
#include "desktop/host/host.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_browser::browser_parity::gif {

using orvex_host::host::Host;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::Result;

inline constexpr std::size_t kMaxFrames = 300;
inline constexpr std::size_t kMaxBytes = std::size_t{256} << 20;
inline constexpr double kSecondsPerFrame = 0.7;
// The capture scale of the frame taken after an action.
inline constexpr double kFrameScale = 0.5;

// Starts a fresh recording of the tab (an earlier one and its frames go).
void start(Host& host, std::string_view tab_id);
// Stops the tab's recording; its frames stay for the export.
void stop(Host& host, std::string_view tab_id);
// Drops the tab's recording and its frames.
void clear(Host& host, std::string_view tab_id);

// Whether the tab is recording.
bool recording(Host& host, std::string_view tab_id);
// Adds a frame to a recording tab, unless one of the limits is reached.
void frame_from(Host& host, std::string_view tab_id, std::string png, std::string label);
// The number of frames the tab's recording holds; 0 without one.
std::size_t frames(Host& host, std::string_view tab_id);

// Writes "<workspace root>/orvex-recordings/<name>.gif" and, unless the options turn the labels
// off, "<name>.labels.json": {"tabId", "path", "frames", "downloaded": false, "labelsPath"?,
// "note"?}. The name is the last segment of the file name given ("recording-<ms>" without one, or
// for "." and ".."); one holding a control character is refused.
Result<orvex_json::Value> export_gif(Host& host, std::string_view tab_id, const args::GifArgs& args);

// After an action on a recording tab: a picture of the whole tab at half scale becomes a frame with
// the label. Nothing for a tab that is not recording, or when the picture fails.
orvex_engine::Task<void> after_action(Host& host, std::string tab_id, std::string label);

// `browser.gifCreator`: the tab resolved in the caller's group, then by the action (its capitals
// written as "_" and the small letter): "start_recording" (a hidden tab asks for capture first; a
// first frame "start") → {"tabId", "recording": true, "frames"}; "stop_recording" (a last frame
// "stop") → {"tabId", "recording": false, "frames"}; "export" → `export_gif`; "clear" → {"tabId",
// "cleared": true}; anything else "invalid_args".
orvex_engine::Task<Result<orvex_json::Value>> run(Host& host, Caller caller, args::GifArgs args);

}  // namespace orvex_browser::browser_parity::gif
