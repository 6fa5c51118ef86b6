// Private browser windows: which window keeps its site data in which non-persistent data store,
// the release of a store when the last window using it goes, and the downloads a private page is
// refused.
//
// A private window, the tabs it hosts and the windows opened from it all map to the same store
// key in the registry's `private_stores`; a window without an entry is not private. Downloads a
// private page starts are refused and their addresses kept, at most `kRefusedKept` per top-level
// window (the newest), in `refused_downloads` until the seat layer takes them or the window goes.
//
// The toolkit side calls in here: a private data store's "download-started" asks
// `refuse_download` with a `DownloadRequest` and cancels the download when it answers false; a
// content view that could not be built on its store calls `page_refused`.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/windows/windows.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows::private_store {

using orvex_host::host::Host;

inline constexpr std::string_view kLogTarget = "orvex_windows::windows::private_store";
// Refused downloads kept per window.
inline constexpr std::size_t kRefusedKept = 8;

// A page asks to download `url` into `destination`.
struct DownloadRequest {
  std::string url;
  std::string destination;
};
// A download ended.
struct DownloadFinished {
  std::string url;
  std::optional<std::string> path;
  bool succeeded = false;
};
using DownloadEvent = std::variant<DownloadRequest, DownloadFinished>;

// ---- under the caller's registry lock ----
// The store key of the window's top-level window, else its own; none for a window that is not
// private.
std::optional<std::string> key_of(const WindowState& state, std::string_view id);
bool is_private(const WindowState& state, std::string_view id);
// Maps `to` to the key of `from` (replacing what `to` had) when `from` is private.
void carry(WindowState& state, std::string_view from, std::string_view to);
// Removes the window's entry; its key when no other window still maps to it, else none.
std::optional<std::string> orphaned_key(IdMap<std::string>& keys, std::string_view id);
// Appends the address to the refused downloads of the window's top-level window, keeping the
// newest `kRefusedKept`.
void note_blocked(WindowState& state, std::string_view id, std::string_view url);

// ---- on the host (each takes the registry lock briefly) ----
// `key_of` under the lock; none without a registry.
std::optional<std::string> store_of(Host& host, std::string_view id);
// The window is released: its refused downloads and its key go, and the native store is closed
// when no window uses its key any more.
void release(Host& host, std::string_view id);
// Whether the toolkit may go on with the download: a finished download yes; a request is logged,
// traced ("download_blocked"), noted under the window and refused.
bool refuse_download(Host& host, std::string_view id, const DownloadEvent& event);
// The window's content view could not be made on its private store (`key`): the window is closed
// off the calling thread. Nothing for a window without a key.
void page_refused(Host& host, std::string_view id, std::optional<std::string> key);

}  // namespace orvex_windows::windows::private_store
