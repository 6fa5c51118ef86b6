#include "libs/platform/engine/locals.h"

#include <cstdio>
#include <cstdlib>

namespace orvex_engine::detail {

constinit thread_local Locals* bound_locals = nullptr;

Locals& thread_own_locals() noexcept {
  thread_local Locals own;
  return own;
}

std::size_t claim_local_slot() noexcept {
  static std::atomic<std::size_t> next{0};
  std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
  if (index >= kLocalSlots) {
    std::fputs("orvex_engine: more task-local slots declared than kLocalSlots\n", stderr);
    std::abort();
  }
  return index;
}

}  // namespace orvex_engine::detail
