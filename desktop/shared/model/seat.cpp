#include "desktop/shared/model/seat.h"

#include <array>
#include <cstdint>

namespace orvex_desktop_model::seat {

std::string cursor_color(std::string_view text) {
  static constexpr std::array<std::string_view, 8> kPalette = {
      "#f97316", "#22c55e", "#a855f7", "#06b6d4", "#ec4899", "#eab308", "#3b82f6", "#ef4444",
  };
  // 32-bit FNV-1a.
  std::uint32_t hash = 2166136261u;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return std::string(kPalette[hash & 7u]);
}

}  // namespace orvex_desktop_model::seat
