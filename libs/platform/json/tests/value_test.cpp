#include "libs/platform/json/value.h"

#include <gtest/gtest.h>

#include "libs/platform/json/write.h"

namespace orvex_json {
namespace {

TEST(JsonValue, ObjectKeepsInsertionOrder) {
  Object o;
  o.set("b", 1);
  o.set("a", 2);
  o.set("b", 3);  // replaced in place
  o.push_back("c", Value());
  EXPECT_EQ(to_string(Value(o)), R"({"b":3,"a":2,"c":null})");
  EXPECT_TRUE(o.erase("a"));
  EXPECT_FALSE(o.erase("a"));
  EXPECT_EQ(to_string(Value(o)), R"({"b":3,"c":null})");
  ASSERT_NE(o.find("c"), nullptr);
  EXPECT_EQ(o.find("zz"), nullptr);
}

TEST(JsonValue, SwapEraseMovesTheLastMemberIntoTheFreedPlace) {
  Object o{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}};
  EXPECT_TRUE(o.swap_erase("b"));
  EXPECT_EQ(to_string(Value(o)), R"({"a":1,"d":4,"c":3})");
  EXPECT_FALSE(o.swap_erase("b"));
  EXPECT_TRUE(o.swap_erase("c"));  // the last member itself
  EXPECT_EQ(to_string(Value(o)), R"({"a":1,"d":4})");
  EXPECT_TRUE(o.swap_erase("a"));
  EXPECT_TRUE(o.swap_erase("d"));
  EXPECT_TRUE(o.empty());
}

TEST(JsonValue, CopiesAreDeepAndMovesEmptyTheSource) {
  Value original(Object{{"list", Array{1, "two", Object{{"k", true}}}}});
  Value copy = original;
  copy.as_object().find("list")->as_array().push_back(4);
  EXPECT_EQ(to_string(original), R"({"list":[1,"two",{"k":true}]})");
  EXPECT_EQ(to_string(copy), R"({"list":[1,"two",{"k":true},4]})");

  Value moved = std::move(copy);
  EXPECT_TRUE(copy.is_null());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
  EXPECT_EQ(to_string(moved), R"({"list":[1,"two",{"k":true},4]})");
}

// Assigning a value's own child to it must not read freed memory.
TEST(JsonValue, AssignChildToParent) {
  Value v(Object{{"inner", Object{{"x", Array{1, 2}}}}});
  v = *v.find("inner");
  EXPECT_EQ(to_string(v), R"({"x":[1,2]})");
  // The inner array is made a value first: a braced list holding one array is read by some
  // compilers as a copy of that array rather than as a list of one element.
  Value w(Array{Value(Array{"deep"})});
  w = std::move(w.as_array()[0]);
  EXPECT_EQ(to_string(w), R"(["deep"])");
}

TEST(JsonValue, NumericViews) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> i;
    std::optional<std::uint64_t> u;
    double f;
  } cases[] = {
      {"0", 0, 0u, 0.0},
      {"42", 42, 42u, 42.0},
      {"-7", -7, std::nullopt, -7.0},
      {"18446744073709551615", std::nullopt, 18446744073709551615u, 18446744073709551615.0},
      {"18446744073709551616", std::nullopt, std::nullopt, 18446744073709551616.0},
      {"-9223372036854775808", INT64_MIN, std::nullopt, -9223372036854775808.0},
      {"1.0", std::nullopt, std::nullopt, 1.0},
      {"1e2", std::nullopt, std::nullopt, 100.0},
      {"-0", std::nullopt, std::nullopt, -0.0},
  };
  for (const Case& c : cases) {
    auto v = Value::number(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->to_i64(), c.i) << c.text;
    EXPECT_EQ(v->to_u64(), c.u) << c.text;
    EXPECT_EQ(v->to_f64(), c.f) << c.text;
  }
  EXPECT_FALSE(Value("1").to_i64());
}

TEST(JsonValue, NumberTextIsChecked) {
  for (const char* good : {"0", "-0.5", "1E+9", "12e-3"}) EXPECT_TRUE(Value::number(good)) << good;
  for (const char* bad : {"", "-", "01", "1.", ".5", "1e", "+1", "NaN", "1 "}) EXPECT_FALSE(Value::number(bad)) << bad;
}

TEST(JsonValue, ConstructedNumbersWriteTheirShortestText) {
  EXPECT_EQ(to_string(Value(3)), "3");
  EXPECT_EQ(to_string(Value(-3LL)), "-3");
  EXPECT_EQ(to_string(Value(18446744073709551615ULL)), "18446744073709551615");
  EXPECT_EQ(to_string(Value(2.0)), "2.0");
  EXPECT_EQ(to_string(Value(0.1 + 0.2)), "0.30000000000000004");
}

}  // namespace
}  // namespace orvex_json
