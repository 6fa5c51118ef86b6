#include "desktop/computer-use/seat/record.h"

namespace orvex_computer_use::seat::record {

PageSeen SeatRecord::see_page(std::string_view target, std::string_view nonce) {
  const auto it = pages.find(target);
  if (it == pages.end()) {
    pages.emplace(std::string(target), std::string(nonce));
    return PageSeen::first;
  }
  if (it->second == nonce) return PageSeen::same;
  it->second = std::string(nonce);
  return PageSeen::replaced;
}

void SeatRecord::forget_window(std::string_view window, std::span<const std::string> targets) {
  const auto forget = [](auto& map, std::string_view key) {
    if (const auto it = map.find(key); it != map.end()) map.erase(it);
  };
  forget(pointers, window);
  const auto forget_target = [&](std::string_view target) {
    forget(pages, target);
    forget(page_sizes, target);
    forget(snapshot_scales, target);
  };
  for (const std::string& target : targets) forget_target(target);
  forget_target(window);
}

SeatRecord& Records::record_of(std::string_view address) {
  auto it = records_.find(address);
  if (it == records_.end()) it = records_.emplace(std::string(address), SeatRecord{}).first;
  return it->second;
}

Records& records() {
  static Records table;
  return table;
}

}  // namespace orvex_computer_use::seat::record
