#include "libs/platform/json/read.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "libs/platform/json/write.h"

namespace orvex_json {
namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::filesystem::path conformance_dir() { return std::filesystem::path(ORVEX_TESTDATA_DIR) / "json-parsing"; }

// The public conformance cases: y_ must be accepted, n_ refused, i_ either, never a crash.
TEST(JsonRead, ConformanceCases) {
  ASSERT_TRUE(std::filesystem::is_directory(conformance_dir())) << conformance_dir();
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(conformance_dir())) {
    std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json") continue;
    std::string text = slurp(entry.path());
    auto v = read(text);
    // The check that builds nothing agrees with the reader, failure for failure.
    auto only_checked = check(text);
    EXPECT_EQ(only_checked.has_value(), v.has_value()) << name;
    if (!only_checked && !v) EXPECT_EQ(only_checked.error().to_string(), v.error().to_string()) << name;
    if (name.starts_with("y_")) {
      EXPECT_TRUE(v.has_value()) << name << ": " << v.error().to_string();
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(v.has_value()) << name;
    }
    ++checked;
  }
  EXPECT_GT(checked, 300);
}

// Reading an accepted case and writing it again is a fixed point of one more round.
TEST(JsonRead, AcceptedCasesRoundTrip) {
  for (const auto& entry : std::filesystem::directory_iterator(conformance_dir())) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with("y_")) continue;
    auto first = read(slurp(entry.path()));
    ASSERT_TRUE(first) << name;
    std::string once = to_string(*first);
    auto second = read(once);
    ASSERT_TRUE(second) << name << ": " << once;
    EXPECT_EQ(to_string(*second), once) << name;
    EXPECT_EQ(*second, *first) << name;
  }
}

struct ErrorCase {
  std::string input;
  std::string expected;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.input; }

class JsonReadErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(JsonReadErrors, MessageAndPosition) {
  auto v = read(GetParam().input);
  ASSERT_FALSE(v.has_value()) << GetParam().input;
  EXPECT_EQ(v.error().to_string(), GetParam().expected) << GetParam().input;
  auto checked = check(GetParam().input);
  ASSERT_FALSE(checked.has_value()) << GetParam().input;
  EXPECT_EQ(checked.error().to_string(), GetParam().expected) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonReadErrors,
    ::testing::Values(
        ErrorCase{"", "EOF while parsing a value at line 1 column 0"},
        ErrorCase{"   ", "EOF while parsing a value at line 1 column 3"},
        ErrorCase{"{}  x", "trailing characters at line 1 column 5"},
        ErrorCase{"[1]\n]", "trailing characters at line 2 column 1"},
        ErrorCase{"x", "expected value at line 1 column 1"},
        ErrorCase{"[1,]", "trailing comma at line 1 column 4"},
        ErrorCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        ErrorCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        ErrorCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        ErrorCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        ErrorCase{"{1:2}", "key must be a string at line 1 column 2"},
        ErrorCase{"[", "EOF while parsing a list at line 1 column 1"},
        ErrorCase{"[1,", "EOF while parsing a value at line 1 column 3"},
        ErrorCase{"{", "EOF while parsing an object at line 1 column 1"},
        ErrorCase{"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        ErrorCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        ErrorCase{"tru", "EOF while parsing a value at line 1 column 3"},
        ErrorCase{"trUe", "expected ident at line 1 column 3"},
        ErrorCase{"01", "invalid number at line 1 column 2"},
        ErrorCase{"-x", "invalid number at line 1 column 2"},
        ErrorCase{"1.", "EOF while parsing a value at line 1 column 2"},
        ErrorCase{"1.e3", "invalid number at line 1 column 3"},
        ErrorCase{"1e400", "number out of range at line 1 column 5"},
        ErrorCase{"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        ErrorCase{"\"\\x\"", "invalid escape at line 1 column 3"},
        ErrorCase{"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        ErrorCase{"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        ErrorCase{"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        ErrorCase{"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        ErrorCase{"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
        ErrorCase{"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
        ErrorCase{"{\n  \"a\": [1,\n  2,,]\n}", "expected value at line 3 column 5"}));

// Deep nesting is refused at the limit rather than recursing without bound.
TEST(JsonRead, DepthLimit) {
  auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(read(nested(127)).has_value());
  auto too_deep = read(nested(128));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().to_string(), "recursion limit exceeded at line 1 column 128");
  EXPECT_TRUE(check(nested(127)).has_value());
  EXPECT_EQ(check(nested(128)).error().to_string(), "recursion limit exceeded at line 1 column 128");
  EXPECT_FALSE(check(std::string(100000, '{')).has_value());
  EXPECT_FALSE(read(std::string(100000, '[')).has_value());
  EXPECT_FALSE(read(std::string(100000, '{')).has_value());
  std::string objects;
  for (int i = 0; i < 200000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(read(objects).has_value());
}

TEST(JsonRead, DuplicateKeysLastWinsInFirstPlace) {
  auto v = read(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_string(*v), R"({"a":3,"b":2})");

  ReadOptions keep;
  keep.duplicates = DuplicateKeys::Keep;
  auto kept = read(R"({"a":1,"b":2,"a":3})", keep);
  ASSERT_TRUE(kept);
  EXPECT_EQ(to_string(*kept), R"({"a":1,"b":2,"a":3})");
}

// Large objects switch to a hashed key index; merging must still find every duplicate.
TEST(JsonRead, DuplicateKeysInLargeObjects) {
  std::string text = "{";
  for (int i = 0; i < 200; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  for (int i = 0; i < 200; i += 7) text += "\"k" + std::to_string(i) + "\":\"again\",";
  text += "\"last\":true}";
  auto v = read(text);
  ASSERT_TRUE(v);
  const Object& o = v->as_object();
  ASSERT_EQ(o.size(), 201u);
  for (int i = 0; i < 200; ++i) {
    const auto& [key, item] = o.members()[i];
    EXPECT_EQ(key, "k" + std::to_string(i));
    if (i % 7 == 0) {
      EXPECT_EQ(item, Value("again")) << key;
    } else {
      EXPECT_EQ(item, Value(i)) << key;
    }
  }
}

TEST(JsonRead, StringsDecode) {
  struct Case {
    std::string json, text;
  } cases[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u00e9\u20AC")", "\xc3\xa9\xe2\x82\xac"},
      {R"("\uD834\uDD1E")", "\xf0\x9d\x84\x9e"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"\xe6\x97\xa5\xe6\x9c\xac\"", "\xe6\x97\xa5\xe6\x9c\xac"},
  };
  for (const Case& c : cases) {
    auto v = read(c.json);
    ASSERT_TRUE(v) << c.json << ": " << v.error().to_string();
    EXPECT_EQ(v->as_string(), c.text) << c.json;
  }
}

TEST(JsonRead, NumbersKeepTheirText) {
  for (std::string text : {"0", "-0", "1e5", "1E+05", "-1.50", "12345678901234567890123", "0.000"}) {
    auto v = read(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(v->number_text(), text);
    EXPECT_EQ(to_string(*v), text);
  }
}

TEST(JsonRead, MarksPointAtValueStarts) {
  auto v = read(" {\"a\": [1, \"x\"]}");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->source_mark(), 2u);
  const Value& arr = *v->find("a");
  EXPECT_EQ(arr.source_mark(), 8u);
  EXPECT_EQ(arr.as_array()[1].source_mark(), 12u);
}

}  // namespace
}  // namespace orvex_json
