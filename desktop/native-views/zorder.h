// View order: the JSON form of a probed web view, and the check of the overlays' fixed order
// after each restack.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/native-views/api.h"
#include "libs/platform/json/value.h"

namespace orvex_native_views::zorder {

using NativeView = orvex_native_views::NativeView;

// {"label", "hit", "drawn", "visible", "hidden", "order"} in that order; rectangles as arrays
// [x, y, width, height]; "visible" null when the view has no clip or mask.
orvex_json::Value to_json(const NativeView& view);

// One pair of views whose order is fixed: `upper` must stand above `lower`.
struct StackingPair {
  std::string_view upper;
  std::string_view lower;
};

// The fixed pairs: the pill, text bar, palette and permission card above the effects overlay,
// and the permission card above the cursor marker.
inline constexpr StackingPair kFixedPairs[] = {
    {"wm-pill", "wm-effects"},     {"wm-textbar", "wm-effects"},   {"wm-palette", "wm-effects"},
    {"wm-permission", "wm-effects"}, {"wm-permission", "wm-cursor"},
};

// A fixed pair found the wrong way round.
struct StackingViolation {
  std::string upper;
  std::string lower;
  std::uint64_t upper_index = 0;
  std::uint64_t lower_index = 0;
  friend bool operator==(const StackingViolation&, const StackingViolation&) = default;
};

// The violations of the fixed pairs among restacked views: `labels` with `indices` (each label's
// index among the window's views, none for a view that is no longer there; 0 is the bottom).
// A pair is checked only when both of its views have an index.
std::vector<StackingViolation> violations_of(const std::vector<std::string>& labels,
                                             const std::vector<std::optional<std::uint64_t>>& indices);

// The check the GTK layer runs after every restack: keeps the violations of the latest restack
// for diagnostics and logs a warning when there are any. Any thread.
class StackingCheck {
 public:
  std::vector<StackingViolation> check(const std::vector<std::string>& labels,
                                       const std::vector<std::optional<std::uint64_t>>& indices);
  // The violations found by the latest check.
  std::vector<StackingViolation> latest() const;

 private:
  mutable std::mutex mu_;
  std::vector<StackingViolation> latest_;  // guarded by mu_
};

}  // namespace orvex_native_views::zorder
