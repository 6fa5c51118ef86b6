#include "libs/platform/hash/random.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <set>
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

// Ids drawn from the read-ahead, across many of its refills, never repeat, and a forked child
// draws other bytes than its parent draws next from the same read-ahead.
TEST(RandomIdBytes, IdsDoNotRepeatAcrossRefillsNorAcrossAFork) {
  using Id = std::array<std::byte, 8>;
  std::set<Id> seen;
  for (int i = 0; i < 1000; ++i) {
    Id id{};
    random_id_bytes(id);
    EXPECT_TRUE(seen.insert(id).second);
  }
  // Larger requests than the read-ahead serves are read directly.
  std::array<std::byte, 4096> wide_a{}, wide_b{};
  random_id_bytes(wide_a);
  random_id_bytes(wide_b);
  EXPECT_NE(wide_a, wide_b);

  Id before{};
  random_id_bytes(before);  // the read-ahead now holds bytes the child would otherwise repeat
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Id drawn{};
    random_id_bytes(drawn);
    const bool wrote = ::write(fds[1], drawn.data(), drawn.size()) == static_cast<ssize_t>(drawn.size());
    ::_exit(wrote ? 0 : 1);
  }
  ::close(fds[1]);
  Id in_child{};
  const ssize_t got = ::read(fds[0], in_child.data(), in_child.size());
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(got, static_cast<ssize_t>(in_child.size()));
  Id in_parent{};
  random_id_bytes(in_parent);
  EXPECT_NE(in_child, in_parent);
}

}  // namespace
}  // namespace orvex_hash
