#include "libs/platform/text/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace orvex_text {
namespace {

using A = Base64Alphabet;
using P = Base64Padding;
using K = Base64Error::Kind;

// The test vectors of RFC 4648, section 10, in both padding forms.
TEST(Base64, Rfc4648Vectors) {
  struct Case {
    std::string_view bytes, padded, unpadded;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  // Decoding into a buffer that held a longer text leaves exactly the bytes.
  std::string into = "what a longer text left behind";
  for (const Case& c : cases) {
    for (const A alphabet : {A::standard, A::url}) {
      ASSERT_TRUE(base64_decode_into(into, c.unpadded, alphabet, P::refused)) << c.unpadded;
      EXPECT_EQ(into, c.bytes);
      EXPECT_EQ(base64_encode(c.bytes, alphabet), c.padded);
      EXPECT_EQ(base64_encode(c.bytes, alphabet, P::refused), c.unpadded);
      EXPECT_EQ(base64_decode(c.padded, alphabet), c.bytes);
      EXPECT_EQ(base64_decode(c.unpadded, alphabet, P::refused), c.bytes);
    }
  }
}

// The two alphabets differ in the characters for 62 and 63, and every byte value survives.
TEST(Base64, AlphabetsAndEveryByte) {
  const std::string high("\xfb\xff\xbf", 3);
  EXPECT_EQ(base64_encode(high), "+/+/");
  EXPECT_EQ(base64_encode(high, A::url), "-_-_");
  EXPECT_EQ(base64_decode("+/+/"), high);
  EXPECT_EQ(base64_decode("-_-_", A::url), high);

  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (std::size_t cut = 0; cut < 3; ++cut) {
    const std::string bytes = all.substr(cut);
    for (const A alphabet : {A::standard, A::url})
      for (const P padding : {P::required, P::refused})
        EXPECT_EQ(base64_decode(base64_encode(bytes, alphabet, padding), alphabet, padding), bytes);
  }
}

// Appending writes the same text after what is there, at every length of the last group.
TEST(Base64, AppendsAfterWhatIsThere) {
  for (const std::string& bytes : {std::string("wOF2 whatever"), std::string(3'000, 'x'), std::string(3'001, 'y')}) {
    for (const P padding : {P::required, P::refused}) {
      std::string out = "prefix:";
      base64_encode_append(out, bytes, A::standard, padding);
      EXPECT_EQ(out, "prefix:" + base64_encode(bytes, A::standard, padding));
      EXPECT_EQ(base64_decode(out.substr(7), A::standard, padding), bytes);
    }
  }
  EXPECT_EQ(base64_encode("wOF2 whatever"), "d09GMiB3aGF0ZXZlcg==");
}

TEST(Base64, RefusesNonCanonicalText) {
  struct Case {
    std::string_view text;
    A alphabet;
    P padding;
    Base64Error error;
  } cases[] = {
      {"Zg", A::standard, P::required, {K::invalid_length, 2}},            // padding missing
      {"Zm9vY", A::standard, P::refused, {K::invalid_length, 5}},          // one character over
      {"Zm9vY===", A::standard, P::required, {K::invalid_padding, 5, '='}},  // three "=" after one symbol
      {"Zg=", A::standard, P::required, {K::invalid_length, 3}},           // half the padding
      {"Zg==", A::standard, P::refused, {K::invalid_padding, 2, '='}},     // padding where it is refused
      {"Zm=v", A::standard, P::required, {K::invalid_padding, 2, '='}},    // "=" inside a group
      {"Zg==Zg==", A::standard, P::required, {K::invalid_padding, 2, '='}},  // padding mid-text
      {"====", A::standard, P::required, {K::invalid_padding, 0, '='}},
      {"Zh==", A::standard, P::required, {K::invalid_last_symbol, 1, 'h'}},  // trailing bits set
      {"Zm9=", A::standard, P::required, {K::invalid_last_symbol, 2, '9'}},
      {"Zm9", A::url, P::refused, {K::invalid_last_symbol, 2, '9'}},
      {"Zm9 vg", A::standard, P::refused, {K::invalid_byte, 3, ' '}},     // white space
      {"Zm9v\nYg", A::standard, P::refused, {K::invalid_byte, 4, '\n'}},
      {"Zm9v\nYg==", A::standard, P::required, {K::invalid_length, 9}},
      {"Zm9\nYmFy", A::standard, P::required, {K::invalid_byte, 3, '\n'}},
      {"-_-_", A::standard, P::required, {K::invalid_byte, 0, '-'}},       // URL-safe letters in standard
      {"+/+/", A::url, P::required, {K::invalid_byte, 0, '+'}},            // and the other way round
      {"Zm9\xc3", A::standard, P::refused, {K::invalid_byte, 3, 0xc3}},
      // Found past whole groups already decoded, at their own offset.
      {"Zm9vYmFyYmF6\x01mFy", A::standard, P::refused, {K::invalid_byte, 12, 0x01}},
      {"Zm9vYmFyYm=6YmFy", A::standard, P::required, {K::invalid_padding, 10, '='}},
      {"Zm9vYmFyYmF6-mFy", A::standard, P::required, {K::invalid_byte, 12, '-'}},
  };
  for (const Case& c : cases) {
    const auto decoded = base64_decode(c.text, c.alphabet, c.padding);
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text << ": " << decoded.error().to_string();
    std::string into;
    const auto refused = base64_decode_into(into, c.text, c.alphabet, c.padding);
    ASSERT_FALSE(refused.has_value()) << c.text;
    EXPECT_EQ(refused.error(), c.error) << c.text;
  }
}

TEST(Base64, ErrorTexts) {
  EXPECT_EQ((Base64Error{K::invalid_length, 5}).to_string(), "invalid length 5");
  EXPECT_EQ((Base64Error{K::invalid_byte, 4, ' '}).to_string(), "invalid byte 0x20 at offset 4");
  EXPECT_EQ((Base64Error{K::invalid_padding, 2, '='}).to_string(), "invalid padding at offset 2");
  EXPECT_EQ((Base64Error{K::invalid_last_symbol, 1, 'h'}).to_string(), "invalid last symbol 0x68 at offset 1");
}

}  // namespace
}  // namespace orvex_text
