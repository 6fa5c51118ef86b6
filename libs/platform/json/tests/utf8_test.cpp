#include "libs/platform/json/utf8.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace orvex_json {
namespace {

// One character's bytes and whether they are well-formed UTF-8.
struct Sequence {
  std::string_view bytes;
  bool valid;
  std::string_view what;
};

// The check passes over ASCII 64 and then 8 bytes at a time before looking at single bytes. A
// character of several bytes, a byte that starts none, and a cut-off, overlong or out-of-range
// sequence are placed at the start, on each side of the 8- and 64-byte steps (also straddling
// them) and at the very end, with ASCII after them shorter than a step, of one step, and longer
// than the big one: wherever it lies, the answer is the character's own, and the first bad byte
// is found where the character starts.
TEST(Utf8Check, AnswersAroundTheAsciiStepsAreTheCharactersOwn) {
  const Sequence sequences[] = {
      {"\xC3\xA9", true, "two bytes"},
      {"\xE2\x82\xAC", true, "three bytes"},
      {"\xF0\x9F\x98\x80", true, "four bytes"},
      {"\xF4\x8F\xBF\xBF", true, "the last character"},
      {"\xFF", false, "a byte that starts nothing"},
      {"\x80", false, "a lone continuation byte"},
      {"\xE2\x82", false, "a cut-off character"},
      {"\xC0\xAF", false, "an overlong form"},
      {"\xED\xA0\x80", false, "a surrogate"},
      {"\xF4\x90\x80\x80", false, "past U+10FFFF"},
  };
  const std::size_t offsets[] = {0, 1, 6, 7, 8, 9, 15, 16, 55, 56, 57, 60, 61, 62, 63, 64, 65, 71, 72, 120, 127, 128, 129, 200};
  const std::size_t tails[] = {0, 1, 7, 8, 63, 64, 70};
  for (const Sequence& sequence : sequences) {
    for (const std::size_t offset : offsets) {
      for (const std::size_t tail : tails) {
        const std::string bytes = std::string(offset, 'x') + std::string(sequence.bytes) + std::string(tail, 'y');
        SCOPED_TRACE(std::string(sequence.what) + " after " + std::to_string(offset) + " bytes, " +
                     std::to_string(tail) + " after it");
        EXPECT_EQ(valid_utf8(bytes), sequence.valid);
        EXPECT_EQ(utf8_valid_up_to(bytes), sequence.valid ? bytes.size() : offset);
      }
    }
  }
}

// ASCII alone, of every length around the steps, is valid to its end; a high byte in its last
// place of each of those lengths is found there.
TEST(Utf8Check, AsciiOfEveryLengthAroundTheStepsIsValidAndItsLastByteIsLookedAt) {
  for (std::size_t size = 0; size <= 200; ++size) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    const std::string ascii(size, 'a');
    EXPECT_TRUE(valid_utf8(ascii));
    if (size == 0) continue;
    std::string spoiled = ascii;
    spoiled.back() = '\x80';
    EXPECT_FALSE(valid_utf8(spoiled));
    EXPECT_EQ(utf8_valid_up_to(spoiled), size - 1);
  }
}

}  // namespace
}  // namespace orvex_json
