// The wiki operations that make `n` topic pages, for the benchmarks of a large memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libs/ai/memory-domain/models.h"

namespace orvex_bench {

inline std::vector<memory_domain::models::WikiOp> topic_pages(std::uint64_t n) {
  std::vector<memory_domain::models::WikiOp> ops;
  for (std::uint64_t i = 0; i < n; ++i) {
    memory_domain::models::WikiOp op;
    op.op = memory_domain::models::WikiOpType::CreatePage;
    op.page_slug = "topics/topic-" + std::to_string(i);
    op.title = "Topic " + std::to_string(i);
    op.summary = "about river " + std::to_string(i % 37) + " and town " + std::to_string(i % 53);
    ops.push_back(std::move(op));
  }
  return ops;
}

}  // namespace orvex_bench
