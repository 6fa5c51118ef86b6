// The session restore's batch: while it holds, window builds are held back and state pushes are
// skipped; its end builds and pushes once.
//
// The restore holds (`hold`), opens every saved window (each build request only notes the id),
// switches to the saved workspace, releases the hold (`Hold::release`: the held-back records),
// sets aside those of other workspaces, builds the frames of the rest in parallel
// (`build_frames`), restacks and focuses, then builds their contents one after another
// (`build_contents`). A hold dropped without `release` builds the held-back windows the ordinary way.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/windows/windows.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows::restore_batch {

inline constexpr std::string_view kLogTarget = "orvex_windows::windows::restore_batch";
// How long the restore waits for its frames, on the registry's clock.
inline constexpr std::chrono::seconds kFramesLimit{10};

// The guard of one batch.
class Hold {
 public:
  explicit Hold(std::shared_ptr<orvex_host::host::Host> host) : host_(std::move(host)) {}
  Hold(Hold&& other) noexcept : host_(std::move(other.host_)), released_(std::exchange(other.released_, true)) {}
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  Hold& operator=(Hold&&) = delete;
  // Unreleased: the held-back windows are built, the session marked changed, the halo synced and
  // the UI state pushed (unless another batch holds).
  ~Hold();

  // Ends the hold without building: the held-back records.
  std::vector<WindowInfo> release();

 private:
  std::shared_ptr<orvex_host::host::Host> host_;
  bool released_ = false;
};

// Starts a batch (an earlier batch's list is dropped); a `Hold` also without a registry.
Hold hold(orvex_host::host::Host& host);
// Whether a session-restore batch holds now (`restore_hold` is present).
bool holding(orvex_host::host::Host& host);
// Ends holding: copies of the held-back windows' records, in request order; ids of windows closed
// meanwhile leave `created`. Empty without a registry.
std::vector<WindowInfo> take(orvex_host::host::Host& host);
// Builds the frames in parallel (frames of windows not shown are hidden) and places each window;
// the records whose frames were built within `kFramesLimit`. Blocks: call it off the main thread
// and off the engine's workers.
std::vector<WindowInfo> build_frames(orvex_host::host::Host& host, const std::vector<WindowInfo>& records);
// Builds the contents one after another on the blocking pool; returns at once.
void build_contents(orvex_host::host::Host& host, std::vector<WindowInfo> records);

}  // namespace orvex_windows::windows::restore_batch
