#include "desktop/windows/permission_layer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/native-views/api.h"
#include "desktop/native-views/input_provenance.h"
#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/lazy_overlays.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/stacking.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/platform/log/log.h"

namespace orvex_windows::permission_layer {

std::atomic<bool> VISIBLE{false};

namespace {

using orvex_desktop_chrome::WindowRect;
using orvex_desktop_permissions::waiting::Waiting;
using orvex_host::host::Host;

// Places run one at a time from reading the cards to queuing the native changes, so that the one
// that read the cards last also acts last: a place that read before an ask was raised can never
// hide the card and clear the asks-waiting flag after the place that saw the ask. Never held
// while anything waits for the main thread (making the overlay does), so the main thread may take
// it too.
std::mutex PLACE_MU;
// Moves on each time asks are found waiting; a queued clearing of the flag goes ahead only while
// it still holds the value it was queued with. Guarded by PLACE_MU.
std::uint64_t WAITING_GEN = 0;

// The waiting cards, asked of the window leaves with the registry's state locked, as the seam
// expects for this call (unlocked when there is no registry).
std::vector<Waiting> waiting_cards(Host& host) {
  const std::shared_ptr<seams::WindowLeaves> leaves = seams::leaves_arc(host);
  const windows::StateLock state = api::win_state(host);
  return leaves->pending_cards(host);
}

// Tells the input filter that asks wait, before anything can show them. PLACE_MU held.
void mark_waiting(Host& host) {
  ++WAITING_GEN;
  if (const auto provenance = api::input_provenance(host)) provenance->set_asks_waiting(true);
}

orvex_native_views::Rect native(const WindowRect& r) { return {r.x, r.y, r.width, r.height}; }

// What a place leaves to do once PLACE_MU is released.
struct After {
  bool restack = false;
  bool fall_back = false;
};

// Shows the overlay at `rect` on the main thread. PLACE_MU held.
void show(Host& host, std::shared_ptr<orvex_native_views::NativeViews> views, const WindowRect& rect) {
  const bool posted = api::main_thread(host).post([views = std::move(views), frame = native(rect)] {
    views->set_frame(kLabel, frame);
    views->set_hidden(kLabel, false);
  });
  if (!posted) ORVEX_LOG_DEBUG(kLogTarget, "the main thread takes no more work; the permission card stays as it is");
}

// Hides the overlay on the main thread and, when no asks wait, then clears the asks-waiting flag.
// The native layer queues the hide itself behind the job that asks for it, so the clearing is
// queued after that, from inside the job: the filter (on the main thread) sees no asks waiting
// only once the card is gone. PLACE_MU held.
void hide(Host& host, std::shared_ptr<orvex_native_views::NativeViews> views, bool clear) {
  std::shared_ptr<orvex_native_views::InputProvenance> provenance =
      clear ? api::input_provenance(host) : nullptr;
  orvex_engine::MainQueue* queue = &api::main_thread(host);
  const std::uint64_t generation = WAITING_GEN;
  const bool posted = queue->post([views = std::move(views), provenance = std::move(provenance), queue, generation] {
    views->set_hidden(kLabel, true);
    if (provenance == nullptr) return;
    const bool queued = queue->post([provenance, generation] {
      const std::lock_guard lock(PLACE_MU);
      if (WAITING_GEN == generation) provenance->set_asks_waiting(false);
    });
    if (!queued) ORVEX_LOG_DEBUG(kLogTarget, "the main thread takes no more work; asks stay marked as waiting");
  });
  if (!posted) ORVEX_LOG_DEBUG(kLogTarget, "the main thread takes no more work; the permission card stays as it is");
}

// Brings the overlay in line with `cards`, read under PLACE_MU, which is still held.
After bring_in_line(Host& host, const std::vector<Waiting>& cards) {
  if (!cards.empty()) mark_waiting(host);
  std::shared_ptr<orvex_native_views::NativeViews> views = host.app() != nullptr ? api::views(host) : nullptr;
  if (views == nullptr || !views->has(kLabel)) {
    // Nothing is or can be shown: no asks waiting is true at once.
    if (cards.empty()) {
      if (const auto provenance = api::input_provenance(host)) provenance->set_asks_waiting(false);
    }
    return {};
  }

  if (const std::optional<WindowRect> rect = card_rect(host, cards)) {
    show(host, std::move(views), *rect);
    return After{.restack = !VISIBLE.exchange(true)};
  }

  // No cards, or no room for the one that waits (it stays answerable in the asks sidebar).
  hide(host, std::move(views), cards.empty());
  const bool was_visible = VISIBLE.exchange(false);
  if (!was_visible) return {};
  const windows::StateLock state = api::win_state(host);
  return After{.fall_back = state && state->keyboard_target == kLabel};
}

}  // namespace

std::optional<WindowRect> card_rect(Host& host, const std::vector<Waiting>& cards) {
  if (cards.empty()) return std::nullopt;
  bool inbox_open = false;
  {
    const windows::StateLock state = api::win_state(host);
    if (state) inbox_open = state->inbox_open;
  }
  const auto [width, height] = windows::window_inner_size(host);
  const double right_inset = inbox_open ? windows::canvas::kInboxWidth : 0;
  const auto shape = orvex_desktop_permissions::waiting::shape_of(cards.back(), cards.size() - 1);
  return orvex_desktop_permissions::permission_layer::rect(shape, width, height, 0, right_inset);
}

void place(Host& host) {
  std::unique_lock lock(PLACE_MU);
  std::vector<Waiting> cards = waiting_cards(host);
  if (!cards.empty()) {
    mark_waiting(host);
    // Making the overlay waits for the main thread: never under PLACE_MU. The cards are read again
    // afterwards, since they may have changed meanwhile.
    lock.unlock();
    (void)windows::lazy_overlays::ensure(host, kLabel);
    lock.lock();
    cards = waiting_cards(host);
  }
  const After after = bring_in_line(host, cards);
  lock.unlock();
  if (after.restack) windows::restack(host);
  if (after.fall_back) windows::focus_fallback(host);
}

bool focus(Host& host) {
  if (host.app() == nullptr) return false;
  if (waiting_cards(host).empty()) return false;
  place(host);
  std::shared_ptr<orvex_native_views::NativeViews> views = api::views(host);
  if (views == nullptr || !views->has(kLabel)) return false;
  const bool posted = api::main_thread(host).post([views = std::move(views)] { views->focus(kLabel); });
  if (!posted) ORVEX_LOG_DEBUG(kLogTarget, "the main thread takes no more work; the permission card is not focused");
  windows::hand_keyboard(host, kLabel);
  return true;
}

}  // namespace orvex_windows::permission_layer
