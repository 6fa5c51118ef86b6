#include "libs/platform/hash/blake3.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace orvex_hash {
namespace {

// The lengths the reference design tests: around the 64-byte block and the 1024-byte chunk, and
// the tree shapes of several chunks.
std::vector<std::size_t> lengths() {
  std::vector<std::size_t> out;
  for (std::size_t n = 0; n <= 8; ++n) out.push_back(n);
  for (std::size_t n : {63, 64, 65, 127, 128, 129, 1023, 1024, 1025}) out.push_back(n);
  for (std::size_t chunks = 2; chunks <= 8; ++chunks) {
    out.push_back(chunks * 1024);
    out.push_back(chunks * 1024 + 1);
  }
  for (std::size_t chunks : {16, 31, 100}) out.push_back(chunks * 1024);
  return out;
}

std::string painted(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

// b3sum over the files, with the given options: one hex digest a file.
std::vector<std::string> b3sum(const std::string& options, const std::vector<std::filesystem::path>& files,
                               const std::string& stdin_file = "") {
  std::string command = "b3sum --no-names " + options;
  for (const auto& f : files) command += " " + orvex_testing::shell_quoted(f.string());
  if (!stdin_file.empty()) command += " < " + orvex_testing::shell_quoted(stdin_file);
  const auto out = orvex_testing::run_capture(command);
  EXPECT_TRUE(out.has_value()) << command;
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; out && (nl = out->find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(out->substr(at, nl - at));
  return lines;
}

TEST(Blake3, ModesAgreeWithB3sum) {
  ASSERT_TRUE(orvex_testing::find_program("b3sum")) << "b3sum is not installed (scripts/install-deps)";
  orvex_testing::TempDir dir("orvex-blake3");
  std::vector<std::string> inputs;
  for (std::size_t n : lengths()) inputs.push_back(painted(n));
  std::mt19937_64 rng(12);
  for (int i = 0; i < 4; ++i) {
    std::string s(rng() % (1u << 20), '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    inputs.push_back(std::move(s));
  }
  std::vector<std::filesystem::path> files;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    files.push_back(dir.path() / ("in" + std::to_string(i)));
    orvex_testing::write_file(files.back(), inputs[i]);
  }
  Blake3Key key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(7 * i + 3);
  const auto key_file = dir.path() / "key";
  orvex_testing::write_file(key_file, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  const std::string context = "orvex 2027-01-02 tests: derived keys";

  const auto plain = b3sum("", files);
  const auto keyed = b3sum("--keyed", files, key_file.string());
  const auto derived = b3sum("--derive-key " + orvex_testing::shell_quoted(context), files);
  const auto extended = b3sum("--length 131", files);
  ASSERT_EQ(plain.size(), inputs.size());
  ASSERT_EQ(keyed.size(), inputs.size());
  ASSERT_EQ(derived.size(), inputs.size());
  ASSERT_EQ(extended.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string& in = inputs[i];
    EXPECT_EQ(to_hex(blake3(in)), plain[i]) << in.size();
    EXPECT_EQ(to_hex(Blake3::keyed(key).update(in).finalize()), keyed[i]) << in.size();
    EXPECT_EQ(to_hex(Blake3::derive_key(context).update(in).finalize()), derived[i]) << in.size();
    EXPECT_EQ(to_hex(Blake3().update(in).finalize(131)), extended[i]) << in.size();
  }
}

TEST(Blake3, IncrementalAtEveryOffsetEqualsOneShot) {
  const std::string input = painted(3 * 1024);
  const auto whole = blake3(input);
  for (std::size_t at = 0; at <= input.size(); ++at) {
    Blake3 h;
    h.update(std::string_view(input).substr(0, at));
    const Blake3 copy = h;  // a copy goes on from the same point
    h.update(std::string_view(input).substr(at));
    ASSERT_EQ(h.finalize(), whole) << at;
    EXPECT_EQ(Blake3(copy).update(std::string_view(input).substr(at)).finalize(), whole) << at;
  }
  EXPECT_EQ(to_hex(blake3("")), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

}  // namespace
}  // namespace orvex_hash
