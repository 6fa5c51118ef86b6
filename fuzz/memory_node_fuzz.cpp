// A ledger line read as a node: nothing crashes or trips a sanitizer. A line that reads is written
// in its normal form (times at whole microseconds), which reads again to a node that writes the same
// text and equals its own reading; verifying, shortening and summarising never fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "libs/ai/memory-domain/dag_node_record.h"
#include "libs/ai/memory-domain/dag_summary.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using memory_domain::dag::node::Node;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto first = Node::from_line(line);
  if (!first) return 0;
  const std::string written = first->to_line();
  const auto second = Node::from_line(written);
  check(second.has_value());
  check(second->to_line() == written);
  const auto third = Node::from_line(second->to_line());
  check(third.has_value() && *third == *second);
  (void)first->verify();
  check(first->id.short_id().size() <= first->id.text.size());
  const auto summary = memory_domain::dag::summary::NodeSummary::of(*first, 0);
  check(summary.bytes == written.size());
  return 0;
}
