#include "desktop/telemetry/heap.h"

#include <malloc.h>

#include <string_view>

#include "libs/platform/log/log.h"

namespace orvex_telemetry::heap {

namespace {

constexpr std::string_view kLogTarget = "orvex_telemetry::heap";

}  // namespace

void give_back_large_blocks() {
  if (::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedFrom)) == 0) {
    // A sanitizer's allocator takes no such setting.
    ORVEX_LOG_INFO(kLogTarget, "heap: the allocator keeps its own mapping threshold (it refused {} bytes)",
                   kMappedFrom);
    return;
  }
  ORVEX_LOG_INFO(kLogTarget, "heap: blocks of {} bytes and more are mapped apart and given back when freed",
                 kMappedFrom);
}

}  // namespace orvex_telemetry::heap
