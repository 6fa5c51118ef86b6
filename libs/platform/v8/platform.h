// The process's V8: its platform is set up once, on first use, and lives as long as the process.
#pragma once

#include <cstddef>

namespace v8 {
class Isolate;
class Platform;
}  // namespace v8

namespace orvex_v8 {

// The largest WebAssembly memory of any isolate of the process: 64 MiB, 1024 pages of 64 KiB.
// V8 refuses with a RangeError to make a memory larger or to grow one past it. (WebAssembly
// memory bypasses the isolates' ArrayBuffer allocators; V8 bounds it per memory only through a
// process-wide flag.)
inline constexpr std::size_t kMaxWasmMemoryBytes = std::size_t{64} << 20;

// Sets up V8 and its platform once per process, with the WebAssembly memory bound above; every
// later call returns at once. Safe to call from several threads. Everything that creates an
// isolate calls it first.
void initialize();

// The process's V8 platform (set up first if need be): the one whose message loop an isolate's
// owner pumps, and which must hear of every isolate before it is disposed of.
v8::Platform& platform();

// Disposes of an isolate (made on the calling thread, no longer entered), first telling the
// platform, which drops the isolate's task queue: without it the queue outlives the isolate and a
// later isolate given the same address would inherit it.
void dispose_isolate(v8::Isolate* isolate);

}  // namespace orvex_v8
