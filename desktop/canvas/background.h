// Workspace backgrounds: a picture or a looping video behind the windows, one per workspace and
// one global for workspaces without their own.
//
// The choice lives in the settings (`background` at the top level and in each `Workspace`). The
// canvas page loads the active one from "wmbg://<id>/<version>": the id is a hash of the file's
// path, the version changes whenever the file does, so the page fetches it anew. `serve` answers
// those requests (the scheme handler calls it off the main thread), in the byte ranges a video
// element asks for. Files that went missing (an unmounted volume, say) and files that fail to open
// are remembered so that each is reported once until it is back; the UI's last playback report of
// a video background is kept for `get`.
//
// Only the desktop's own UI views are served: the id is a predictable hash of a path, so a page
// that could guess a path would otherwise read the file through the scheme. Likewise only the
// person (the console) may make a file of any extension a background; other callers are held to
// the picture and video extensions, so a script cannot point the scheme at a private file.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/canvas/scheme_response.h"
#include "desktop/native-views/api.h"
#include "desktop/shared/model/ui.h"
#include "desktop/shared/model/workspace.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_canvas::background {

using orvex_host::host::Host;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

inline constexpr std::string_view kLogTarget = "orvex_canvas::background";
inline constexpr std::string_view kScheme = "wmbg";

// ---- file kinds ----

// A background file's kind by its extension (compared in lower case): "image", "video", or none.
std::optional<std::string_view> kind_for(std::string_view path);
// The content type a file is served with: by extension, "application/octet-stream" otherwise.
std::string_view content_type_for(std::string_view path);

// ---- ids and URLs ----

// SipHash-1-3 (both keys zero) of the path's bytes and one 0xFF byte, as 16 lower-case hex digits.
std::string id_for(std::string_view path);
// The file's modification time in ns since the epoch, "-", its size, both in lower-case hex; "0"
// when its metadata cannot be read. A time that cannot be read or lies before the epoch counts 0.
std::string version_of(const std::string& path);
// "wmbg://" + id + "/" + version.
std::string url_for(const std::string& path);

// ---- missing and unreadable files ----

// Adds the path to the paths known to be missing; true (and the warning logged) when it was news.
bool note_missing(const std::string& path);

// ---- the commands ----

// Sets (or, for a blank source, clears) the active workspace's background, or the global one when
// `global` holds or no workspace is active; pushes UI state. Answers {"set", "global"}. A caller
// other than the console may name only files with a picture or video extension.
Result<orvex_json::Value> set(Host& host, const Caller& caller, std::string_view kind, std::string_view source,
                              bool global);
// `background.set`: decodes {source, kind?, global?} and calls the above.
Result<orvex_json::Value> set(Host& host, const Caller& caller, orvex_json::Value args);
// `background.clear`: decodes {global?} (null as {}) and clears.
Result<orvex_json::Value> clear(Host& host, const Caller& caller, orvex_json::Value args);
// `background.get`: {"global", "workspace", "active", "playback"} from one settings snapshot.
orvex_json::Value get(Host& host, const orvex_clock::Clock& clock);
// The same on the host's clock.
orvex_json::Value get(Host& host);

// What the canvas shows: the active workspace's background when its file is there, else the
// global one when its file is there, else none. Notes files that went missing and came back.
std::optional<orvex_desktop_model::CanvasBackground> active(Host& host);

// ---- playback reports ----

// One playback report of the UI's background video element.
struct Playback {
  std::string url;
  std::string state;
  double current_time = 0;
  std::uint16_t ready_state = 0;
  std::uint16_t network_state = 0;
  std::optional<std::string> error;

  static auto json_record() {
    using orvex_json::field;
    using S = Playback;
    return orvex_json::record<S>("Playback", field("url", &S::url), field("state", &S::state),
                                 field("currentTime", &S::current_time), field("readyState", &S::ready_state),
                                 field("networkState", &S::network_state), field("error", &S::error));
  }
  friend bool operator==(const Playback&, const Playback&) = default;
};

// Decodes and keeps one report (logged when url or state changed); {"ok": true}.
Result<orvex_json::Value> report(const orvex_json::Value& args, const orvex_clock::Clock& clock);
// `background.playback`: the UI's own report about its video element; the console only.
Result<orvex_json::Value> playback(const Caller& caller, const orvex_json::Value& args,
                                   const orvex_clock::Clock& clock);

// ---- serving "wmbg://" ----

// One request of the scheme as the web view shell hands it over.
struct Request {
  std::string url;                   // "wmbg://<id>/<version>"
  std::optional<std::string> range;  // the "Range" header's value, when sent
  std::string webview_label;         // the label of the web view that asked
};

// The response types are the canvas schemes' shared ones.
using scheme::FileStream;
using scheme::Header;
using scheme::kChunk;
using scheme::Response;

// Whether a web view of this label is one of the desktop's own UI views ("host-ui" and the
// window manager's overlays): the only views `serve` answers.
bool is_own_ui(std::string_view webview_label);

// Answers one request: the file of the set background whose id is the URL's host, whole (200) or
// in the one byte range asked for (206); 404 "not found" for anything else.
Response serve(Host& host, const Request& request);

// The native views' handler of the scheme: each request answered by `serve` on the host while it
// lives (404 once it is gone), the file's bytes read in chunks of `scheme::kStreamChunk` as the
// view asks for them. Called off the main thread, as the views call it.
orvex_native_views::SchemeHandler scheme_handler(std::weak_ptr<Host> host);

// Forgets the missing and unreadable paths and the last playback report (tests only).
void reset_for_tests();

}  // namespace orvex_canvas::background
