// The ArrayBuffer memory of one isolate, counted and bounded.
//
// V8 asks the isolate's ArrayBuffer allocator for the backing store of every ArrayBuffer,
// SharedArrayBuffer and typed array, and gives it back from whichever thread frees it (its
// garbage collector's threads too). This allocator counts the bytes it has handed out and not
// yet been given back, and refuses an allocation that would take the count past its limit: V8
// then throws a RangeError ("Array buffer allocation failed") into the script. The memory itself
// comes from V8's default allocator.
//
// WebAssembly memory does not come from here: V8 reserves and commits it through the page
// allocator of its platform (see `Runtime` for how it is bounded).
//
// The allocator is handed to V8 as a shared pointer (`CreateParams::array_buffer_allocator_shared`):
// the isolate and every backing store made through it hold it, so it outlives them all. This
// file is compiled without RTTI, like V8 itself, whose allocator interface has no type
// information to derive from.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include <v8-array-buffer.h>

namespace orvex_v8 {

class BufferAllocator final : public v8::ArrayBuffer::Allocator {
 public:
  // An allocator that hands out at most `limit` bytes at a time; 0: no limit.
  static std::shared_ptr<BufferAllocator> create(std::size_t limit);

  explicit BufferAllocator(std::size_t limit);
  ~BufferAllocator() override;
  BufferAllocator(const BufferAllocator&) = delete;
  BufferAllocator& operator=(const BufferAllocator&) = delete;

  // Zeroed and uninitialised memory; null when the limit would be passed or no memory is left.
  void* Allocate(std::size_t length) override;
  void* AllocateUninitialized(std::size_t length) override;
  // Any thread.
  void Free(void* data, std::size_t length) override;

  // The bytes handed out and not given back; any thread.
  std::size_t used() const noexcept { return used_.load(std::memory_order_relaxed); }
  std::size_t limit() const noexcept { return limit_; }

 private:
  // Counts `length` more bytes unless that passes the limit; whether it did.
  bool take(std::size_t length) noexcept;

  const std::size_t limit_;
  std::atomic<std::size_t> used_{0};
  std::unique_ptr<v8::ArrayBuffer::Allocator> memory_;
};

}  // namespace orvex_v8
