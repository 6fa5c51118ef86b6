#include "libs/platform/json/same.h"

#include <gtest/gtest.h>

#include <string_view>

#include "libs/platform/json/read.h"

namespace orvex_json {
namespace {

// Members as written, a repeated key kept: the values a program can build.
Value kept(std::string_view text) {
  ReadOptions options;
  options.duplicates = DuplicateKeys::Keep;
  return read(text, options).value();
}

struct Case {
  std::string_view a;
  std::string_view b;
  bool same;
};

TEST(SameJson, ComparesValuesNotTexts) {
  const Case cases[] = {
      // Objects: keys as a set, at every depth.
      {R"({"a":1,"b":[1,{"x":null,"y":true}]})", R"({"b":[1,{"y":true,"x":null}],"a":1})", true},
      {R"({"a":1})", R"({"a":1,"b":1})", false},
      {R"({"a":1,"b":2})", R"({"a":1,"c":2})", false},
      {R"({})", R"({})", true},
      {R"({})", R"([])", false},
      // A repeated key counts with its last value.
      {R"({"a":1,"a":2})", R"({"a":2})", true},
      {R"({"a":1,"a":2})", R"({"a":3,"a":2})", true},
      {R"({"a":1,"a":2})", R"({"a":1})", false},
      {R"({"a":1,"b":0,"a":2})", R"({"b":0,"a":2,"a":2})", true},
      // Arrays: in order.
      {"[1,2]", "[2,1]", false},
      {"[1,2]", "[1,2,3]", false},
      {"[[]]", "[[]]", true},
      // Numbers: integer against float by class, then by value.
      {"1", "1.0", false},
      {"1.0", "1.00", true},
      {"1e2", "100.0", true},
      {"1e2", "100", false},
      {"1E+2", "1e2", true},
      {"0.1", "1e-1", true},
      {"-0", "0", false},
      {"-0", "0.0", true},
      {"-5", "-5", true},
      {"-5", "-5.0", false},
      {"18446744073709551615", "18446744073709551615", true},
      {"18446744073709551615", "18446744073709551614", false},
      {"-9223372036854775808", "-9223372036854775807", false},
      {"18446744073709551616", "1.8446744073709552e19", true},  // beyond 64 bits: a float
      // Strings by bytes; kinds never mix.
      {R"("é")", R"("\u00e9")", true},
      {R"("e\u0301")", R"("é")", false},
      {R"("1")", "1", false},
      {"true", "true", true},
      {"true", "false", false},
      {"null", "false", false},
      {"null", "null", true},
  };
  for (const Case& c : cases) {
    const Value a = kept(c.a);
    const Value b = kept(c.b);
    EXPECT_EQ(same_json(a, b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(same_json(b, a), c.same) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace orvex_json
