// Constant tables of rows kept in byte order of a key (command names, capabilities, tool names):
// the build-time check that a table is in order with each key once, and the exact lookup.
#pragma once

#include <algorithm>
#include <functional>
#include <iterator>
#include <ranges>
#include <string_view>

namespace orvex_text {

// Whether the rows' keys stand in strictly increasing order: sorted, and no key twice.
template <std::ranges::forward_range Rows, class Key = std::identity>
constexpr bool strictly_sorted(const Rows& rows, Key key = {}) {
  return std::ranges::adjacent_find(rows, std::ranges::greater_equal{}, key) == std::ranges::end(rows);
}

// Byte order of texts, deciding on the first bytes before comparing the rest: most steps of a
// lookup end there.
struct ByteOrder {
  constexpr bool operator()(std::string_view a, std::string_view b) const noexcept {
    if (!a.empty() && !b.empty() && a.front() != b.front()) {
      return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front());
    }
    return a < b;
  }
};

// The row of a table kept in order of `key` whose key is exactly `wanted`, or null.
template <std::ranges::random_access_range Rows, class Key = std::identity>
constexpr auto find_sorted(const Rows& rows, std::string_view wanted, Key key = {})
    -> const std::ranges::range_value_t<Rows>* {
  const auto it = std::ranges::lower_bound(rows, wanted, ByteOrder{}, key);
  if (it == std::ranges::end(rows) || std::string_view(std::invoke(key, *it)) != wanted) return nullptr;
  return std::to_address(it);
}

}  // namespace orvex_text
