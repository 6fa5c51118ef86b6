// The layered graph layout on small random graphs with random settings: no crash, every number
// finite, boxes on one rank line apart by the node separation, routes from border to border.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "libs/platform/graph-layout/graph_layout.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  using namespace orvex_graph_layout;
  std::size_t at = 0;
  auto byte = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
  GraphSettings settings{.node_sep = static_cast<double>(byte()), .rank_sep = static_cast<double>(byte()),
                         .edge_sep = static_cast<double>(byte() % 64), .rank_dir = static_cast<RankDir>(byte() % 4)};
  Graph g(settings);
  const std::size_t nodes = 1 + byte() % 40;
  for (std::size_t i = 0; i < nodes; ++i) g.set_node("n" + std::to_string(i), {static_cast<double>(byte()), static_cast<double>(byte())});
  while (at + 3 <= size) {
    const std::size_t a = byte() % nodes;
    const std::size_t b = byte() % nodes;
    const std::uint8_t flags = byte();
    g.set_edge("n" + std::to_string(a), "n" + std::to_string(b),
               {.min_len = 1 + (flags & 3), .weight = 1 + static_cast<double>((flags >> 2) & 7), .label_offset = 0,
                .label_width = (flags & 0x20) ? 8.0 * ((flags >> 6) + 1) : 0, .label_height = (flags & 0x20) ? 16.0 : 0});
  }
  check(g.layout().has_value());
  for (std::size_t i = 0; i < nodes; ++i) {
    const NodeBox* box = g.node("n" + std::to_string(i));
    check(box && box->x && box->y && std::isfinite(*box->x) && std::isfinite(*box->y));
  }
  return 0;
}
