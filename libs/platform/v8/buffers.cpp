#include "libs/platform/v8/buffers.h"

#include <limits>

namespace orvex_v8 {

BufferAllocator::BufferAllocator(std::size_t limit)
    : limit_(limit == 0 ? std::numeric_limits<std::size_t>::max() : limit),
      memory_(v8::ArrayBuffer::Allocator::NewDefaultAllocator()) {}

BufferAllocator::~BufferAllocator() = default;

bool BufferAllocator::take(std::size_t length) noexcept {
  std::size_t now = used_.load(std::memory_order_relaxed);
  do {
    if (length > limit_ - now) return false;
  } while (!used_.compare_exchange_weak(now, now + length, std::memory_order_relaxed));
  return true;
}

void* BufferAllocator::Allocate(std::size_t length) {
  if (!take(length)) return nullptr;
  void* data = memory_->Allocate(length);
  if (data == nullptr) used_.fetch_sub(length, std::memory_order_relaxed);
  return data;
}

void* BufferAllocator::AllocateUninitialized(std::size_t length) {
  if (!take(length)) return nullptr;
  void* data = memory_->AllocateUninitialized(length);
  if (data == nullptr) used_.fetch_sub(length, std::memory_order_relaxed);
  return data;
}

void BufferAllocator::Free(void* data, std::size_t length) {
  memory_->Free(data, length);
  used_.fetch_sub(length, std::memory_order_relaxed);
}

}  // namespace orvex_v8
