// The text a streaming reader holds between chunks. It grows with realloc, which extends a block
// in place or (for a large one) moves its pages, where a string copies all it holds into a fresh
// block of twice the size and touches every page of it anew: a reply that stays inside one
// element for megabytes would pay that again at every doubling.
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

namespace orvex_desktop_protocol::protocol {

class HeldText {
 public:
  HeldText() = default;
  HeldText(const HeldText& other) { append(other.view()); }
  HeldText(HeldText&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  HeldText& operator=(HeldText other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  ~HeldText() { std::free(data_); }

  std::size_t size() const noexcept { return size_; }
  std::string_view view() const noexcept { return {data_ == nullptr ? "" : data_, size_}; }
  operator std::string_view() const noexcept { return view(); }

  void append(std::string_view bytes) {
    if (bytes.empty()) return;
    const std::size_t n = bytes.size();
    if (size_ + n > capacity_) grow(size_ + n);
    char* to = data_ + size_;
    if (n >= 8 && n <= 64) {
      // A chunk as a model streams them: copied in words of eight bytes, the last one overlapping
      // the one before it, with no call into the library for so few bytes.
      for (std::size_t at = 0; at + 8 < n; at += 8) std::memcpy(to + at, bytes.data() + at, 8);
      std::memcpy(to + n - 8, bytes.data() + n - 8, 8);
    } else {
      std::memcpy(to, bytes.data(), n);
    }
    size_ += n;
  }

  // Drops the first `n` bytes (at most all of them).
  void erase_front(std::size_t n) noexcept {
    if (n >= size_) {
      size_ = 0;
      return;
    }
    std::memmove(data_, data_ + n, size_ - n);
    size_ -= n;
  }

 private:
  // Kept out of line, so that appending a chunk where there is room stays a few instructions
  // at the caller.
  [[gnu::noinline]] void grow(std::size_t need) {
    std::size_t capacity = capacity_ < 64 ? 64 : capacity_;
    while (capacity < need) capacity *= 2;
    void* grown = std::realloc(data_, capacity);
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
  }

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace orvex_desktop_protocol::protocol
