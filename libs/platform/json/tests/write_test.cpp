#include "libs/platform/json/write.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <string_view>
#include <utility>

#include "libs/platform/json/number.h"
#include "libs/platform/json/read.h"

namespace orvex_json {
namespace {

// Every double of the shared table is written exactly as listed.
TEST(JsonWrite, DoublesMatchTheSharedTable) {
  std::ifstream in(std::string(ORVEX_TESTDATA_DIR) + "/json-doubles/doubles.tsv");
  ASSERT_TRUE(in) << "missing json-doubles table";
  std::string line;
  int rows = 0, wrong = 0;
  while (std::getline(in, line)) {
    auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    std::uint64_t bits = std::stoull(line.substr(0, tab), nullptr, 16);
    double d = std::bit_cast<double>(bits);
    std::string expected = line.substr(tab + 1);
    std::string got;
    write_double(got, d);
    if (got != expected && ++wrong <= 10) ADD_FAILURE() << line << " gave " << got;
    // What is written reads back to the same double.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(number_to_double(got)), bits) << got;
    ++rows;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(rows, 20000);
}

TEST(JsonWrite, NonFiniteDoublesAreNull) {
  for (double d : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    std::string out;
    write_double(out, d);
    EXPECT_EQ(out, "null");
    EXPECT_TRUE(Value(d).is_null());
  }
}

TEST(JsonWrite, DisplayOfDoublesInMessages) {
  struct Case {
    double d;
    const char* text;
  } cases[] = {{1.5, "1.5"},         {1.0, "1.0"},       {-0.0, "-0.0"},
               {1e20, "100000000000000000000.0"},        {1e-7, "0.0000001"},
               {0.1, "0.1"},         {123.456, "123.456"}};
  for (const Case& c : cases) EXPECT_EQ(display_double(c.d), c.text) << c.d;
}

TEST(JsonWrite, PlainDoublesWithoutExponentOrPoint) {
  struct Case {
    double d;
    const char* text;
  } cases[] = {{100, "100"},
               {12.5, "12.5"},
               {0.1 + 0.2, "0.30000000000000004"},
               {1e21, "1000000000000000000000"},
               {1e-7, "0.0000001"},
               {-0.0, "-0"},
               {std::numeric_limits<double>::quiet_NaN(), "NaN"},
               {std::numeric_limits<double>::infinity(), "inf"},
               {-std::numeric_limits<double>::infinity(), "-inf"}};
  for (const Case& c : cases) EXPECT_EQ(plain_double(c.d), c.text) << c.d;
  EXPECT_EQ(plain_double(5e-324), "0." + std::string(323, '0') + "5");
  // The largest double is written out whole and reads back.
  const std::string largest = plain_double(std::numeric_limits<double>::max());
  EXPECT_EQ(largest.size(), 309u);
  EXPECT_EQ(number_to_double(largest), std::numeric_limits<double>::max());
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string text, json;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b", R"("\u000b")"},
      {"/ and \x7f", "\"/ and \x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
  };
  for (const Case& c : cases) {
    std::string out;
    write_string(out, c.text);
    EXPECT_EQ(out, c.json);
    auto back = read(out);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->as_string(), c.text);
  }
}

// Texts are scanned eight bytes at a time: an escaped byte at any place of a word or of the tail,
// among bytes that look near it (0x20, '!', '#', '[', ']', 0x7f, 0x80, 0xff), is still escaped.
TEST(JsonWrite, EscapesAnywhereInALongText) {
  const std::string filler = "\x20!#[]\x7f\x80\xff";
  const std::pair<char, std::string_view> escapes[] = {
      {'"', R"(\")"}, {'\\', R"(\\)"}, {'\x01', R"(\u0001)"}, {'\x1f', R"(\u001f)"}, {'\0', R"(\u0000)"}};
  for (const auto& [escaped, written] : escapes) {
    for (std::size_t at = 0; at < 19; ++at) {
      std::string text;
      std::string expected = "\"";
      for (std::size_t i = 0; i < 19; ++i) {
        const char c = i == at ? escaped : filler[i % filler.size()];
        text += c;
        if (i == at) {
          expected += written;
        } else {
          expected += c;
        }
      }
      expected += '"';
      std::string out;
      write_string(out, text);
      EXPECT_EQ(out, expected) << at;
    }
  }
}

TEST(JsonWrite, CompactKeepsOrderAndNumberText) {
  const std::string text = R"({"z":1,"a":[true,false,null,1e5,-0.50],"m":{"y":"\u00e9","b":{}},"e":[]})";
  auto v = read(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(to_string(*v), "{\"z\":1,\"a\":[true,false,null,1e5,-0.50],\"m\":{\"y\":\"\xc3\xa9\",\"b\":{}},\"e\":[]}");
}

TEST(JsonWrite, PrettyForm) {
  auto v = read(R"({"name":"x","list":[1,{"a":null}],"empty":[],"obj":{}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_pretty_string(*v),
            "{\n"
            "  \"name\": \"x\",\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {\n"
            "      \"a\": null\n"
            "    }\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"obj\": {}\n"
            "}");
  auto back = read(to_pretty_string(*v));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *v);
}

}  // namespace
}  // namespace orvex_json

// JSON that goes into a script: the two line separators escaped wherever they stand, every other
// byte (other three-byte characters beginning E2 80, a cut sequence at the end) unchanged.
TEST(JsonWrite, ScriptTextEscapesTheLineSeparators) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", "a\\u2028b\\u2029c"},
      {"\xE2\x80\xA8\xE2\x80\xA8", "\\u2028\\u2028"},
      {"dash \xE2\x80\x94 kept", "dash \xE2\x80\x94 kept"},
      {"cut \xE2\x80", "cut \xE2\x80"},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    orvex_json::escape_line_separators(text);
    EXPECT_EQ(text, c.out) << c.in;
  }
  EXPECT_EQ(orvex_json::to_script_text(orvex_json::Value("x\xE2\x80\xA9y")), "\"x\\u2029y\"");
}
