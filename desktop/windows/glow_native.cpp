#include "desktop/windows/glow_native.h"

#include <algorithm>
#include <utility>

#include "desktop/windows/api.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/seams.h"
#include "libs/platform/engine/main_queue.h"

namespace orvex_windows::windows::glow_native {

namespace {

// The plan noted last: empty before the first note (which then always counts as a change), else
// the plan or its absence.
std::mutex LAST_MU;
std::optional<std::optional<Plan>> LAST;  // guarded by LAST_MU

}  // namespace

double corner_radius(double cap, double width, double height) {
  return std::max(std::min({cap, width / 2, height / 2}), 0.0);
}

std::optional<HaloFrame> halo_frame(const WindowRect& window, const FreeArea& edges) {
  // Written so that a NaN draws nothing.
  if (!(window.width > 0) || !(window.height > 0)) return std::nullopt;
  const double left = std::max(window.x - kReach, edges.left);
  const double top = std::max(window.y - kReach, edges.top);
  const double right = std::min(window.x + window.width + kReach, edges.right);
  const double bottom = std::min(window.y + window.height + kReach, edges.bottom);
  if (!(right - left >= 1) || !(bottom - top >= 1)) return std::nullopt;
  return HaloFrame{WindowRect{left, top, right - left, bottom - top},
                   WindowRect{window.x - left, window.y - top, window.width, window.height}};
}

void HaloShell::set(std::shared_ptr<Halo> halo) {
  const std::lock_guard lock(mu_);
  if (!halo_) halo_ = std::move(halo);
}

std::shared_ptr<Halo> HaloShell::halo() const {
  const std::lock_guard lock(mu_);
  return halo_;
}

std::shared_ptr<Halo> halo(orvex_host::host::Host& host) {
  const HaloShell* shell = orvex_host::host::state<HaloShell>(host);
  return shell != nullptr ? shell->halo() : nullptr;
}

std::optional<std::string> target_of(orvex_host::host::Host& host) {
  const std::optional<std::string> active = seams::workspaces::active_id(host);
  auto state = api::win_state(host);
  if (!state) return std::nullopt;
  if (state->launcher_open || state->create_open || state->expose || !state->focused) return std::nullopt;
  const WindowInfo* focused = state->find(*state->focused);
  if (focused == nullptr) return std::nullopt;
  if (!focused->shown_in(active ? std::optional<std::string_view>(*active) : std::nullopt)) return std::nullopt;
  return focused->id;
}

bool note(const std::optional<Plan>& plan) {
  const std::lock_guard lock(LAST_MU);
  if (LAST && *LAST == plan) return false;
  LAST = plan;
  return true;
}

std::optional<Plan> plan_for(orvex_host::host::Host& host, std::string_view window_id, const WindowRect& rect,
                             const FreeArea& edges) {
  if (halo(host) == nullptr) return std::nullopt;
  {
    auto state = api::win_state(host);
    if (!state || !state->focused || *state->focused != window_id) return std::nullopt;
  }
  const std::optional<std::string> target = target_of(host);
  if (!target || *target != window_id) return std::nullopt;
  Plan plan{std::string(window_id), rect, edges};
  note(plan);
  return plan;
}

void apply(Halo& halo, const Plan& plan) {
  if (const std::optional<HaloFrame> frame = halo_frame(plan.rect, plan.edges)) {
    halo.show(frame_label(plan.id), *frame);
  } else {
    halo.hide();
  }
}

void sync(orvex_host::host::Host& host, bool restacked) {
  if (host.app() == nullptr) return;
  std::shared_ptr<Halo> native = halo(host);
  if (native == nullptr) return;
  const std::optional<std::string> target = target_of(host);
  std::optional<WindowRect> shown;
  if (target) shown = glide_report::last(*target);
  if (target && shown) {
    Plan plan{*target, *shown, live_canvas(host)};
    if (!note(plan) && !restacked) return;
    api::main_thread(host).post([native = std::move(native), plan = std::move(plan)] { apply(*native, plan); });
    return;
  }
  if (!note(std::nullopt)) return;
  api::main_thread(host).post([native = std::move(native)] { native->hide(); });
}

void reset_for_tests() {
  const std::lock_guard lock(LAST_MU);
  LAST.reset();
}

}  // namespace orvex_windows::windows::glow_native
