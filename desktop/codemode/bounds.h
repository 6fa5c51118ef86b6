// The memory bounds of a script's isolate, apart from the isolate itself, so that the program
// parts that only name them need no script engine headers.
#pragma once

#include <cstddef>

namespace orvex_codemode_host::codemode::heap {

// The largest heap of a script's isolate, in bytes.
inline constexpr std::size_t kMaxHeapBytes = std::size_t{64} << 20;
// The most a script's isolate holds beside its heap, in ArrayBuffers and, apart, in WebAssembly
// memory (`RuntimeOptions::max_buffer_bytes`): an ArrayBuffer past it is refused with a
// RangeError, WebAssembly memory past it stops the script as out of memory.
inline constexpr std::size_t kMaxBufferBytes = std::size_t{64} << 20;

// The bounds of a script's isolate, code mode's and a package's alike: its heap, and what it holds
// beside it in ArrayBuffers and, apart, in WebAssembly memory.
struct Bounds {
  std::size_t heap_bytes = kMaxHeapBytes;
  std::size_t buffer_bytes = kMaxBufferBytes;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

}  // namespace orvex_codemode_host::codemode::heap
