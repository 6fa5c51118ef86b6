// The browser tool state the host keeps for the program's life, and the memory of when each
// window reached the site it shows.
//
// The start-up inserts one `State` into the host's typed state; `parity` finds it. Its parts each
// have a lock of their own, held only for one lookup or change and never together with another
// lock (the window registry's included):
//   - the tab groups: caller grant-requester name → member tab ids in the order they were added;
//   - the origins: window id → the origin its page shows and since when (ms since the epoch);
//   - the headless page (`cdp::Cdp`), empty until a `cdp.*` command needs it;
//   - the GIF recordings: tab id → its frames (the recording goes with the tab).
// Nothing of it is written to disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/browser/browser_parity/images.h"
#include "desktop/browser/cdp/cdp.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_browser::browser_parity {

using orvex_host::host::Host;

// Where a window's page has been since it reached its current origin.
struct OriginEntry {
  std::string origin;  // `site::origin_of` of the page's address; empty for none
  std::uint64_t since = 0;
  friend bool operator==(const OriginEntry&, const OriginEntry&) = default;
};

// One frame of a tab's recording.
struct GifFrame {
  std::string png;
  std::string label;
  std::uint64_t at = 0;  // ms since the epoch
};

// A tab's recording: its frames, and whether it takes more.
struct Recording {
  std::vector<GifFrame> frames;
  bool recording = false;
};

struct State {
  std::mutex group_mu;
  std::map<std::string, std::vector<std::string>, std::less<>> groups;

  std::mutex origins_mu;
  std::map<std::string, OriginEntry, std::less<>> origins;

  const std::shared_ptr<cdp::Cdp> cdp = cdp::Cdp::create();

  // The screenshots of the last few minutes, per requester (locked inside).
  images::Store images;

  // The GIF recordings by tab id, and the bytes of all their frames together.
  std::mutex gif_mu;
  std::map<std::string, Recording, std::less<>> recordings;
  std::size_t recorded_bytes = 0;
};

// The target of the log lines about a missing state.
inline constexpr std::string_view kLogTarget = "orvex_browser::api";

// The host's browser tool state, or null when the host keeps none.
State* parity(Host& host);
// The same, with one error line (`api::NoParityState`) when there is none.
State* state_or_log(Host& host);

// A page of the window committed `url`: the page may open new windows only in answer to a user
// gesture (when the application runs and the window's content view exists), and the window's
// origin entry is set to (origin, now) unless it already holds that origin. Without a state: one
// error line (`api::NoParityState`), nothing recorded.
void navigated(Host& host, std::string_view window_id, std::string_view url);

// When the window reached its current origin, ms since the epoch; 0 for a window never seen (and,
// after one error line, without a state).
std::uint64_t origin_since(Host& host, std::string_view window_id);

// A closed window's origin entry and GIF recording are dropped, so a window id used again starts
// afresh and nothing grows with every window ever opened. Nothing without a state.
void forget(Host& host, std::string_view window_id);

// Now in ms since the epoch; 0 before 1970.
std::uint64_t now_ms();

}  // namespace orvex_browser::browser_parity
