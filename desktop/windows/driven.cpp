#include "desktop/windows/driven.h"

#include <chrono>

namespace orvex_windows::driven {

bool Driven::fresh(std::string_view window_id, orvex_clock::SteadyTime now) const {
  auto it = marks_.find(window_id);
  if (it == marks_.end()) return false;
  // Whole seconds elapsed below three.
  return std::chrono::duration_cast<std::chrono::seconds>(now - it->second) < kFresh;
}

void Driven::mark(std::string_view window_id) {
  const orvex_clock::SteadyTime now = clock_->steady_now();
  const std::lock_guard lock(mu_);
  std::erase_if(marks_, [&](const auto& entry) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second) >= kFresh;
  });
  marks_.insert_or_assign(std::string(window_id), now);
}

void Driven::forget(std::string_view window_id) {
  const std::lock_guard lock(mu_);
  if (auto it = marks_.find(window_id); it != marks_.end()) marks_.erase(it);
}

bool Driven::just_driven(std::string_view window_id) {
  const orvex_clock::SteadyTime now = clock_->steady_now();
  const std::lock_guard lock(mu_);
  return fresh(window_id, now);
}

bool Driven::claimed(std::string_view window_id, std::string_view label) {
  const orvex_clock::SteadyTime now = clock_->steady_now();
  const std::lock_guard lock(mu_);
  if (fresh(window_id, now)) return true;
  // A content label names its window after the prefix; any other label tells nothing more.
  if (!label.starts_with(windows::kContentPrefix)) return false;
  return fresh(label.substr(windows::kContentPrefix.size()), now);
}

Driven& DRIVEN() {
  static Driven* const marks = new Driven(std::make_shared<orvex_clock::SystemClock>());
  return *marks;
}

void mark(std::string_view window_id) { DRIVEN().mark(window_id); }
void forget(std::string_view window_id) { DRIVEN().forget(window_id); }
bool just_driven(std::string_view window_id) { return DRIVEN().just_driven(window_id); }
bool claimed(std::string_view window_id, std::string_view label) { return DRIVEN().claimed(window_id, label); }

}  // namespace orvex_windows::driven
