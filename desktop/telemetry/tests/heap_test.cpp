#include "desktop/telemetry/heap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "libs/testing/heap.h"

namespace orvex_telemetry::heap {
namespace {

// Called through pointers the compiler cannot see through, so that no allocation is elided.
void* (*volatile allocate)(std::size_t) = std::malloc;
void (*volatile release)(void*) = std::free;

// Large blocks stay mapped apart however many of them were freed before: each is given back to
// the system as it is freed. (Left to itself glibc serves a block the size of one freed before
// from an arena, which keeps it.)
TEST(Heap, LargeBlocksAreGivenBackAsTheyAreFreed) {
  if (!orvex_testing::kGlibcAllocator) GTEST_SKIP() << "a sanitizer's allocator";
  give_back_large_blocks();
  for (const std::size_t size : {std::size_t{8} << 20, std::size_t{8} << 20, kMappedFrom, std::size_t{3} << 20}) {
    SCOPED_TRACE(size);
    const std::size_t mapped = orvex_testing::mapped_bytes();
    void* block = allocate(size);
    ASSERT_NE(block, nullptr);
    std::memset(block, 'x', size);
    EXPECT_GE(orvex_testing::mapped_bytes(), mapped + size);
    release(block);
    EXPECT_LT(orvex_testing::mapped_bytes(), mapped + size);
  }
}

}  // namespace
}  // namespace orvex_telemetry::heap
