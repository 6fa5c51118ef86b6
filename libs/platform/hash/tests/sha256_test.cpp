#include "libs/platform/hash/sha256.h"

#include "libs/platform/hash/hex.h"

#include <gtest/gtest.h>

#include <string>

#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace orvex_hash {
namespace {

// The digest printed by coreutils' sha256sum for the file's bytes.
std::string sha256sum_of(const std::filesystem::path& file) {
  auto out = orvex_testing::run_capture("sha256sum " + orvex_testing::shell_quoted(file.string()));
  EXPECT_TRUE(out.has_value()) << "sha256sum failed";
  return out ? out->substr(0, out->find(' ')) : std::string();
}

TEST(Sha256, MatchesSha256sum) {
  if (!orvex_testing::find_program("sha256sum")) GTEST_SKIP() << "sha256sum is not on PATH";
  orvex_testing::TempDir dir("orvex-sha256");
  struct Input {
    const char* name;
    std::string bytes;
  };
  const Input inputs[] = {
      {"empty", ""},
      {"abc", "abc"},
      {"zero bytes inside", std::string("a\0b\0", 4)},
      {"one block less one byte", std::string(55, 'x')},
      {"exactly one block", std::string(64, 'y')},
      {"a megabyte of random bytes", orvex_testing::random_bytes(1 << 20, 7)},
  };
  for (const Input& in : inputs) {
    const auto file = dir.path() / "input";
    orvex_testing::write_file(file, in.bytes);
    const std::string ours = sha256_hex(in.bytes);
    EXPECT_EQ(ours.size(), 64u) << in.name;
    EXPECT_EQ(ours.find_first_not_of("0123456789abcdef"), std::string::npos) << in.name;
    EXPECT_EQ(ours, sha256sum_of(file)) << in.name;
    EXPECT_EQ(to_hex(sha256_bytes(in.bytes)), ours) << in.name;
    // Fed in uneven pieces, block boundaries falling anywhere, the digest is the same.
    Sha256 pieces;
    for (std::size_t at = 0, step = 1; at < in.bytes.size(); at += step, step = step * 3 + 1) {
      pieces.update(std::string_view(in.bytes).substr(at, step));
    }
    EXPECT_EQ(pieces.hex_digest(), ours) << in.name;
  }
}

TEST(Sha256, EndingADigestStartsTheNextAfresh) {
  Sha256 digest;
  digest.update("stale ");
  (void)digest.hex_digest();
  digest.update("abc");
  EXPECT_EQ(digest.hex_digest(), sha256_hex("abc"));
  Sha256 moved_from;
  Sha256 taken = std::move(moved_from);
  moved_from.update("abc");  // a moved-from digest starts anew rather than failing
  EXPECT_EQ(moved_from.hex_digest(), sha256_hex("abc"));
  EXPECT_EQ(taken.hex_digest(), sha256_hex(""));
}

}  // namespace
}  // namespace orvex_hash
