#include "desktop/native-views/zorder.h"

#include "libs/platform/log/log.h"

namespace orvex_native_views::zorder {
namespace {

constexpr std::string_view kLogTarget = "orvex_native_views::zorder";

orvex_json::Value rect_json(const Rect& r) {
  return orvex_json::Array{orvex_json::Value(r.x), orvex_json::Value(r.y), orvex_json::Value(r.width),
                           orvex_json::Value(r.height)};
}

}  // namespace

orvex_json::Value to_json(const NativeView& view) {
  orvex_json::Object object;
  object.push_back("label", view.label);
  object.push_back("hit", rect_json(view.hit));
  object.push_back("drawn", rect_json(view.drawn));
  object.push_back("visible", view.visible ? rect_json(*view.visible) : orvex_json::Value());
  object.push_back("hidden", view.hidden);
  object.push_back("order", view.order);
  return object;
}

std::vector<StackingViolation> violations_of(const std::vector<std::string>& labels,
                                             const std::vector<std::optional<std::uint64_t>>& indices) {
  auto index_of = [&](std::string_view label) -> std::optional<std::uint64_t> {
    for (std::size_t i = 0; i < labels.size() && i < indices.size(); ++i) {
      if (labels[i] == label) return indices[i];
    }
    return std::nullopt;
  };
  std::vector<StackingViolation> found;
  for (const StackingPair& pair : kFixedPairs) {
    const auto upper = index_of(pair.upper);
    const auto lower = index_of(pair.lower);
    if (upper && lower && *upper < *lower) {
      found.push_back({std::string(pair.upper), std::string(pair.lower), *upper, *lower});
    }
  }
  return found;
}

std::vector<StackingViolation> StackingCheck::check(const std::vector<std::string>& labels,
                                                    const std::vector<std::optional<std::uint64_t>>& indices) {
  std::vector<StackingViolation> found = violations_of(labels, indices);
  {
    std::lock_guard lock(mu_);
    latest_ = found;
  }
  if (!found.empty()) {
    std::string pairs;
    for (const StackingViolation& v : found) {
      if (!pairs.empty()) pairs += ", ";
      pairs += v.upper + " (" + std::to_string(v.upper_index) + ") below " + v.lower + " (" +
               std::to_string(v.lower_index) + ")";
    }
    ORVEX_LOG_WARN(kLogTarget, "restack: {} view(s) out of their fixed order: {}", found.size(), pairs);
  }
  return found;
}

std::vector<StackingViolation> StackingCheck::latest() const {
  std::lock_guard lock(mu_);
  return latest_;
}

}  // namespace orvex_native_views::zorder
