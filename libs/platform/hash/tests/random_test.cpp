#include "libs/platform/hash/random.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <vector>

namespace orvex_hash {
namespace {

// Large requests take more than one read (getrandom returns at most 32 MiB minus a page at a time);
// every byte is written, and two fills differ.
TEST(RandomBytes, FillsEveryByteOfLargeAndSmallRequests) {
  std::vector<std::byte> big(40u << 20, std::byte{0});
  random_bytes(big);
  // The last MiB lies past what one read returns; a short read left unrepeated would leave it zero.
  std::size_t zeros = 0;
  for (std::size_t i = big.size() - (1u << 20); i < big.size(); ++i) zeros += big[i] == std::byte{0};
  EXPECT_LT(zeros, 6000u);  // about 4096 expected of uniform bytes

  std::array<std::byte, 16> a{}, b{};
  random_bytes(a);
  random_bytes(b);
  EXPECT_NE(a, b);
  random_bytes(std::span<std::byte>());  // nothing asked, nothing done
}

}  // namespace
}  // namespace orvex_hash
