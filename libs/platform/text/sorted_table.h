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

// The row of a table kept in order of `key` whose key is exactly `wanted`, or null.
template <std::ranges::random_access_range Rows, class Key = std::identity>
constexpr auto find_sorted(const Rows& rows, std::string_view wanted, Key key = {})
    -> const std::ranges::range_value_t<Rows>* {
  const auto it = std::ranges::lower_bound(rows, wanted, {}, key);
  if (it == std::ranges::end(rows) || std::string_view(std::invoke(key, *it)) != wanted) return nullptr;
  return std::to_address(it);
}

}  // namespace orvex_text
