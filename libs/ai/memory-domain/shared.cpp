#include "libs/ai/memory-domain/shared.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace memory_domain::shared {

namespace {
// The states whose lock this thread holds, innermost last.
thread_local std::vector<const void*> held_blocks;
}  // namespace

SharedState::Held::Held(const void* block) : block_(block) {
  if (std::ranges::find(held_blocks, block) != held_blocks.end()) {
    std::fputs(
        "memory_domain::shared::SharedState: the state's lock was taken again on a thread that already holds it; "
        "a nested read deadlocks behind a waiting writer\n",
        stderr);
    std::abort();
  }
  held_blocks.push_back(block);
}

SharedState::Held::~Held() {
  const auto at = std::ranges::find(held_blocks, block_);
  if (at != held_blocks.end()) held_blocks.erase(at);
}

}  // namespace memory_domain::shared
