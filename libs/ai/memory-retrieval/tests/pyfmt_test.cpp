#include "libs/ai/memory-retrieval/pyfmt.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "libs/ai/memory-retrieval/tests/python_oracle.h"
#include "libs/platform/json/json.h"

namespace memory_retrieval::pyfmt {
namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

Value parse(std::string_view text) {
  auto v = orvex_json::read(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

TEST(PyFmt, PartEdges) {
  EXPECT_EQ(json_dumps(parse(R"({"k":"é\nx","n":[1,2.5,true,null]})")),
            R"({"k": "\u00e9\nx", "n": [1, 2.5, true, null]})");
  EXPECT_EQ(json_dumps(parse("[1,[2]]"), true, 2), "[\n  1,\n  [\n    2\n  ]\n]");
  EXPECT_EQ(json_dumps(parse(R"({"a":[]})"), true, 2), "{\n  \"a\": []\n}");
  EXPECT_EQ(json_dumps(parse("{}"), true, 2), "{}");
  EXPECT_EQ(json_dumps(Value(std::string("\U0001F600"))), R"("\ud83d\ude00")");
  EXPECT_EQ(json_dumps(Value(std::string("\x7f\x01\b\f\t\r\"\\"))), R"("\u007f\u0001\b\f\t\r\"\\")");

  struct FloatCase {
    double x;
    std::string_view text;
  } floats[] = {{0.1, "0.1"},
                {100.0, "100.0"},
                {1e16, "1e+16"},
                {std::nextafter(1e16, 0.0), "9999999999999998.0"},
                {1e15, "1000000000000000.0"},
                {0.00001, "1e-05"},
                {0.0001, "0.0001"},
                {0.000015, "1.5e-05"},
                {-0.0, "-0.0"},
                {0.0, "0.0"},
                {2.5e-300, "2.5e-300"},
                {-123.456, "-123.456"},
                {std::numeric_limits<double>::infinity(), "inf"},
                {-std::numeric_limits<double>::infinity(), "-inf"},
                {std::numeric_limits<double>::quiet_NaN(), "nan"}};
  for (const auto& c : floats) EXPECT_EQ(float_repr(c.x), c.text) << c.text;

  EXPECT_EQ(number_text(parse("-42")), "-42");
  EXPECT_EQ(number_text(parse("18446744073709551615")), "18446744073709551615");
  EXPECT_EQ(number_text(parse("18446744073709551616")), "1.8446744073709552e+19");  // past 64 bits: a float
  EXPECT_EQ(number_text(parse("1E2")), "100.0");
  EXPECT_EQ(number_text(parse("-0")), "0");

  EXPECT_EQ(round_to(3, 2.0005), 2.001);
  EXPECT_EQ(round_to(3, 1.2344999), 1.234);
  EXPECT_EQ(round_to(2, 2.675), 2.67);
  EXPECT_EQ(round_to(2, 0.125), 0.12);
  EXPECT_EQ(round_to(3, 1.23456), 1.235);
  EXPECT_TRUE(std::isinf(round_to(3, std::numeric_limits<double>::infinity())));

  EXPECT_EQ(py_str(Value(true)), "True");
  EXPECT_EQ(py_str(Value("a'b")), "a'b");
  EXPECT_EQ(py_str(parse(R"(["a",true])")), "['a', True]");
  EXPECT_EQ(py_str(parse(R"(["a'b"])")), R"(["a'b"])");
  EXPECT_EQ(py_str(parse(R"({"k":[1.0,null]})")), "{'k': [1.0, None]}");
}

// Values of every kind, with floats from random bit patterns and strings of awkward characters.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  Value value(int depth) {
    switch (pick(depth > 2 ? 5 : 7)) {
      case 0: return Value();
      case 1: return Value(pick(2) == 0);
      case 2: return integer();
      case 3:
      case 4: return pick(2) == 0 ? floating() : Value(text());
      case 5: {
        Array a;
        for (int i = pick(4); i > 0; --i) a.push_back(value(depth + 1));
        return Value(std::move(a));
      }
      default: {
        Object o;
        for (int i = pick(4); i > 0; --i) o.set(text(), value(depth + 1));
        return Value(std::move(o));
      }
    }
  }

  Value floating() {
    static constexpr double kEdges[] = {1e-4, 1e16, 9.999999999999998e15, 5e-324, 2.2250738585072014e-308,
                                        -0.0, 0.0, 1e-5, 123456789012345680.0, 1.7976931348623157e308};
    double d = 0;
    switch (pick(4)) {
      case 0: d = kEdges[pick(std::size(kEdges))]; break;
      case 1: d = std::nextafter(kEdges[pick(2)], pick(2) == 0 ? 0.0 : 1e300); break;
      case 2: d = std::bit_cast<double>(std::uint64_t(rng_()) << 32 | rng_()); break;
      default: d = std::bit_cast<double>(std::uint64_t(rng_() & 0xFFFFF)); break;  // subnormal
    }
    if (!std::isfinite(d)) d = 1.5;
    // A float whose shortest text has no fraction is written with ".0" so that it stays a float.
    std::string text = float_repr(d);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return *Value::number(text);
  }

  Value integer() {
    const std::uint64_t bits = std::uint64_t(rng_()) << 32 | rng_();
    return pick(2) == 0 ? Value(static_cast<std::int64_t>(bits)) : Value(bits >> pick(64));
  }

  std::string text() {
    static constexpr std::string_view kPieces[] = {"a", "Z", " ", "'", "\"", "\\", "é", "\U0001F600", "\uFFFF",
                                                   "\u2028", "/", "~", "\x7f"};
    std::string s;
    for (int i = pick(6); i > 0; --i) {
      if (pick(4) == 0) {
        s += static_cast<char>(pick(0x20));  // a control character
      } else {
        s += kPieces[pick(std::size(kPieces))];
      }
    }
    return s;
  }

  int pick(std::size_t n) { return static_cast<int>(rng_() % n); }

 private:
  std::mt19937 rng_;
};

TEST(PyFmt, JsonDumpsAsPython) {
  Generator gen(7);
  std::vector<Value> values;
  for (int i = 0; i < 400; ++i) values.push_back(gen.value(0));
  for (int c = 0; c < 0x20; ++c) values.push_back(Value(std::string(1, static_cast<char>(c))));
  // Integers about 18 digits long up to the ends of 64 bits (a longer one is read as a float, as
  // the memory's JSON reads it), and an indent deeper than 256 blanks.
  for (const char* text : {"-0", "999999999999999999", "-999999999999999999", "1000000000000000000",
                           "18446744073709551615", "-9223372036854775808"}) {
    values.push_back(*Value::number(text));
  }
  Value deep(Array{Value(1), Value("end")});
  for (int depth = 0; depth < 140; ++depth) deep = Value(Array{std::move(deep)});
  values.push_back(std::move(deep));
  const auto python = testing::python_on(
      "import json, sys\n"
      "for line in open(sys.argv[1]):\n"
      "    v = json.loads(line)\n"
      "    print(json.dumps([json.dumps(v), json.dumps(v, indent=2)]))\n",
      values);
  ASSERT_EQ(python.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(json_dumps(values[i]), python[i].as_array()[0].as_string());
    EXPECT_EQ(json_dumps(values[i], true, 2), python[i].as_array()[1].as_string());
  }
}

TEST(PyFmt, StrAndReprAsPython) {
  // Python's repr escapes characters it deems unprintable (U+FFFF, U+2028, U+0085); the memory's
  // repr copies every non-ASCII character, so the oracle gets texts whose non-ASCII characters
  // Python prints as they are.
  Generator gen(11);
  std::vector<Value> values;
  for (int i = 0; i < 400; ++i) {
    Value v = gen.value(0);
    std::string text;
    orvex_json::write_value(text, v);
    if (text.find("\uFFFF") != std::string::npos || text.find("\u2028") != std::string::npos) continue;
    values.push_back(std::move(v));
  }
  const auto python = testing::python_on(
      "import json, sys\n"
      "for line in open(sys.argv[1]):\n"
      "    v = json.loads(line)\n"
      "    print(json.dumps([str(v), repr(v)]))\n",
      values);
  ASSERT_EQ(python.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(py_str(values[i]), python[i].as_array()[0].as_string());
    std::string repr;
    write_repr(repr, values[i]);
    EXPECT_EQ(repr, python[i].as_array()[1].as_string());
  }
  EXPECT_EQ(py_str(parse(R"(["\uffff"])")), "['\uffff']");
}

TEST(PyFmt, RoundToAsPython) {
  std::mt19937_64 rng(3);
  std::vector<Value> cases;
  for (double x : {2.675, 0.125, 2.0005, 1.2344999, 0.5, 1.5, 2.5, -2.5, 1e300, 5e-324}) {
    for (int n = 0; n <= 6; ++n) cases.push_back(Value(Array{*Value::number(float_repr(x)), Value(n)}));
  }
  std::uniform_real_distribution<double> small(-1000, 1000);
  for (int i = 0; i < 600; ++i) {
    double x = i % 3 == 0 ? std::bit_cast<double>(rng()) : small(rng);
    if (!std::isfinite(x)) x = 0.375;
    std::string text = float_repr(x);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    cases.push_back(Value(Array{*Value::number(text), Value(i % 7)}));
  }
  const auto python = testing::python_on(
      "import json, sys\n"
      "for line in open(sys.argv[1]):\n"
      "    x, n = json.loads(line)\n"
      "    print(json.dumps(repr(round(x, n))))\n",
      cases);
  ASSERT_EQ(python.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i].as_array();
    const double x = *c[0].to_f64();
    const auto n = static_cast<std::uint16_t>(*c[1].to_u64());
    EXPECT_EQ(float_repr(round_to(n, x)), python[i].as_string()) << float_repr(x) << " " << n;
  }
}

}  // namespace
}  // namespace memory_retrieval::pyfmt
