// SipHash with a chosen number of compression and finalisation rounds, fed in pieces. SipHash-1-3
// with both keys zero makes the invocation ids of a trace and the content hashes of blobs; the
// 2-4 form is the published reference, against whose vectors the round function is checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvex_hash {

template <int CompressionRounds, int FinalRounds>
class SipHasher {
 public:
  constexpr explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept
      : v0_(0x736f6d6570736575ULL ^ k0),
        v1_(0x646f72616e646f6dULL ^ k1),
        v2_(0x6c7967656e657261ULL ^ k0),
        v3_(0x7465646279746573ULL ^ k1) {}

  constexpr void write(const unsigned char* p, std::size_t n) noexcept {
    length_ += n;
    if (tail_size_ > 0) {
      while (tail_size_ < 8 && n > 0) {
        tail_ |= static_cast<std::uint64_t>(*p++) << (8 * tail_size_++);
        --n;
      }
      if (tail_size_ < 8) return;
      compress(tail_);
      tail_ = 0;
      tail_size_ = 0;
    }
    for (; n >= 8; n -= 8, p += 8) {
      std::uint64_t m = 0;
      for (int i = 0; i < 8; ++i) m |= static_cast<std::uint64_t>(p[i]) << (8 * i);
      compress(m);
    }
    while (n > 0) {
      tail_ |= static_cast<std::uint64_t>(*p++) << (8 * tail_size_++);
      --n;
    }
  }
  void write(std::string_view bytes) noexcept {
    write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  // Eight bytes, least significant first.
  constexpr void write_u64(std::uint64_t v) noexcept {
    unsigned char le[8];
    for (int i = 0; i < 8; ++i) le[i] = static_cast<unsigned char>(v >> (8 * i));
    write(le, 8);
  }

  constexpr std::uint64_t finish() const noexcept {
    SipHasher h = *this;
    h.compress(h.tail_ | (static_cast<std::uint64_t>(h.length_ & 0xff) << 56));
    h.v2_ ^= 0xff;
    for (int i = 0; i < FinalRounds; ++i) h.round();
    return h.v0_ ^ h.v1_ ^ h.v2_ ^ h.v3_;
  }

 private:
  static constexpr std::uint64_t rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }
  constexpr void round() noexcept {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }
  constexpr void compress(std::uint64_t m) noexcept {
    v3_ ^= m;
    for (int i = 0; i < CompressionRounds; ++i) round();
    v0_ ^= m;
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  unsigned tail_size_ = 0;
  std::uint64_t length_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

// The hash of `data` in one piece.
template <int CompressionRounds, int FinalRounds>
std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::string_view data) noexcept {
  SipHasher<CompressionRounds, FinalRounds> h(k0, k1);
  h.write(data);
  return h.finish();
}

}  // namespace orvex_hash
