// What glibc's allocator has handed out, for tests of what is freed. Under a sanitizer's
// allocator these figures say nothing: tests check them only where `kGlibcAllocator` holds.
#pragma once

#include <malloc.h>

#include <cstddef>

namespace orvex_testing {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
inline constexpr bool kGlibcAllocator = false;
#else
inline constexpr bool kGlibcAllocator = true;
#endif
#else
inline constexpr bool kGlibcAllocator = true;
#endif

// Bytes handed out and not had back, from the arenas and mapped apart.
inline std::size_t allocated_bytes() {
  const auto info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Bytes in blocks mapped apart (each given back to the system when freed).
inline std::size_t mapped_bytes() { return ::mallinfo2().hblkhd; }

}  // namespace orvex_testing
