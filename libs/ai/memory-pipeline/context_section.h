// One labelled layer of a memory's reply context: its key (which decides its label and how the
// token budget cuts it), the body shown to the model, and the ids of the body's items in order.
#pragma once

#include <string>
#include <vector>

namespace memory_pipeline::context {

struct ContextSection {
  std::string key;
  std::string text;
  std::vector<std::string> ids;
  friend bool operator==(const ContextSection&, const ContextSection&) = default;
};

}  // namespace memory_pipeline::context
