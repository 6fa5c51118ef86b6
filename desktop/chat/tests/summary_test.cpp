#include "desktop/chat/summary.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/json.h"
#include "libs/testing/json.h"
#include "libs/testing/programs.h"
#include "libs/testing/text.h"

namespace orvex_chat::jobs::summary {
namespace {

using orvex_testing::repeated;

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_testing::json;

std::string compact(const Value& v) { return orvex_json::to_string(v); }

TEST(JobSummaryTest, CallSummaries) {
  struct Case {
    const char* record;
    std::size_t max;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"command":"windows.list","ok":true,"identifiers":["w1","w2","w3"],"ms":4})", 5,
       R"({"command":"windows.list","ok":true,"identifiers":["w1","w2","w3"]})"},
      {R"({"identifiers":["w1","w2","w3"],"ok":true,"command":"windows.list"})", 2,
       R"({"command":"windows.list","ok":true,"identifiers":["w1","w2"]})"},
      {R"({"command":"fs.read"})", 5, R"({"command":"fs.read","ok":false})"},
      {R"({"command":"fs.read","ok":true,"identifiers":[]})", 5, R"({"command":"fs.read","ok":true})"},
      {R"({"command":"fs.read","ok":true,"identifiers":"w1"})", 5, R"({"command":"fs.read","ok":true})"},
      {R"({"command":7,"ok":"yes","identifiers":[{"id":1}]})", 5,
       R"({"command":7,"ok":"yes","identifiers":[{"id":1}]})"},
      {R"({"ok":null})", 5, R"({"command":null,"ok":null})"},
      {R"(["windows.list",true])", 5, R"({"command":null,"ok":false})"},
      {R"("windows.list")", 5, R"({"command":null,"ok":false})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compact(operation(json(c.record), c.max)), c.expected) << c.record;
  }

  const std::vector<Value> records = {json(R"({"command":"a","ok":true,"identifiers":[1,2,3,4,5,6,7]})"),
                                      json(R"({"command":"b"})")};
  EXPECT_EQ(compact(operations(records)),
            R"([{"command":"a","ok":true,"identifiers":[1,2,3,4,5,6,7]},{"command":"b","ok":false}])");
  EXPECT_EQ(compact(operations({})), "[]");
}

Value object_with(std::size_t members, bool arrays) {
  Object o;
  for (std::size_t i = 0; i < members; ++i) {
    if (arrays) {
      o.push_back("k" + std::to_string(i), Array(i % 4, Value(1)));
    } else {
      o.push_back("k" + std::to_string(i), Value(i));
    }
  }
  return o;
}

std::string key_list(std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? ",\"k" : "\"k") + std::to_string(i) + "\"";
  return out + "]";
}

std::string length_map(std::size_t n) {
  std::string out = "{";
  for (std::size_t i = 0; i < n; ++i) out += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i % 4);
  return out + "}";
}

TEST(JobSummaryTest, Shapes) {
  struct Case {
    Value value;
    std::string expected;
  };
  const Case cases[] = {
      {json("null"), R"({"type":"null"})"},
      {json("false"), R"({"type":"boolean"})"},
      {json("-1.5e3"), R"({"type":"number"})"},
      {json(R"("")"), R"({"type":"string","chars":0})"},
      {json(R"("h\u00e9llo 😀")"), R"({"type":"string","chars":7})"},
      {json("[[1,2],3]"), R"({"type":"array","length":2})"},
      {json("{}"), R"({"type":"object","keys":[]})"},
      {json(R"({"a":1,"b":[1,2,3],"c":{"d":[]},"e":[]})"),
       R"({"type":"object","keys":["a","b","c","e"],"lengths":{"b":3,"e":0}})"},
      {object_with(30, false), R"({"type":"object","keys":)" + key_list(30) + "}"},
      {object_with(31, false), R"({"type":"object","keys":)" + key_list(30) + R"(,"keysOmitted":1})"},
      // Array members past the 30th member still count until 30 of them are listed.
      {[] {
         Object o;
         for (int i = 0; i < 40; ++i) o.push_back("n" + std::to_string(i), Value(i));
         for (int i = 0; i < 35; ++i) o.push_back("k" + std::to_string(i), Array(i % 4, Value(1)));
         return Value(std::move(o));
       }(),
       [] {
         std::string keys = "[";
         for (int i = 0; i < 30; ++i) keys += (i ? ",\"n" : "\"n") + std::to_string(i) + "\"";
         return R"({"type":"object","keys":)" + keys + R"(],"keysOmitted":45,"lengths":)" + length_map(30) + "}";
       }()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compact(shape(c.value)), c.expected) << compact(c.value);
  }
}

TEST(JobSummaryTest, SummaryStandsInWithShapeAndReferences) {
  EXPECT_EQ(compact(summary(json(R"([1,2,3])"), "wm.jobs.result(\"j1\")")),
            R"j({"truncated":true,"retrieve":"wm.jobs.result(\"j1\")","shape":{"type":"array","length":3}})j");
  EXPECT_EQ(compact(summary(json(R"({"items":[{"id":"a1","url":"https://a.test/"},{"identifier":7,"id":7}]})"), "")),
            R"({"truncated":true,"retrieve":"","shape":{"type":"object","keys":["items"],"lengths":{"items":2}},)"
            R"("identifiers":[{"id":"a1","url":"https://a.test/"},{"identifier":"7"}]})");

  Array many;
  for (int i = 0; i < 25; ++i) many.push_back(Object{{"id", "x" + std::to_string(i)}});
  const Value s = summary(Value(many), "R");
  const Value* identifiers = s.find("identifiers");
  ASSERT_NE(identifiers, nullptr);
  ASSERT_EQ(identifiers->as_array().size(), kSummaryReferences);
  EXPECT_EQ(compact(identifiers->as_array().back()), R"({"id":"x19"})");
}

// The value inside `levels` one-element arrays: the outer array is at depth 0, the value at depth `levels`.
Value nested(std::size_t levels, Value inner) {
  for (std::size_t i = 0; i < levels; ++i) inner = Array{std::move(inner)};
  return inner;
}

TEST(JobSummaryTest, Pruning) {
  struct Case {
    const char* name;
    Value value;
    Level level;
    std::string expected;
  };
  const std::string s45 = repeated("é", 45);
  const Case cases[] = {
      {"scalars are copied, numbers keep their text", json(R"([null,true,1.50,-0,1E+21])"), {5, 3},
       R"([null,true,1.50,-0,1E+21])"},
      {"three strings, one kept", json(R"(["one","two","three"])"), {1, 40},
       R"(["one","… 2 more items not shown"])"},
      {"exactly as many items as kept", json(R"(["one","two","three"])"), {3, 40}, R"(["one","two","three"])"},
      {"45 characters at the tightest level", Value(s45), kLevels[5], "\"" + repeated("é", 39) + "…\""},
      {"40 characters are kept whole", Value(repeated("é", 40)), kLevels[5], "\"" + repeated("é", 40) + "\""},
      {"objects keep every member in order", json(R"({"z":["abcdef"],"a":{"m":"abcdef"},"q":[1,2]})"), {1, 4},
       R"({"z":["abc…"],"a":{"m":"abc…"},"q":[1,"… 1 more items not shown"]})"},
      {"depth 9 becomes its shape", nested(10, Value("deep")), {50, 2000},
       compact(nested(9, json(R"({"type":"array","length":1})")))},
      {"depth 8 is still pruned", nested(8, Value("deep")), {50, 2}, compact(nested(8, Value("d…")))},
      {"an object at depth 9", nested(9, json(R"({"a":[1,2],"b":"x"})")), {50, 2000},
       compact(nested(9, json(R"({"type":"object","keys":["a","b"],"lengths":{"a":2}})")))},
  };
  for (const Case& c : cases) {
    const std::string before = compact(c.value);
    EXPECT_EQ(compact(prune(c.value, c.level.items, c.level.chars, 0)), c.expected) << c.name;
    EXPECT_EQ(compact(c.value), before) << c.name << ": the input changed";
  }
  EXPECT_EQ(compact(prune(json(R"(["abc"])"), 5, 5, 9)), R"({"type":"array","length":1})");
}

TEST(JobSummaryTest, FitTakesTheFirstLevelThatFits) {
  const Value small = json(R"({"a":[1,2]})");
  const std::string pretty = "{\n  \"a\": [\n    1,\n    2\n  ]\n}";
  ASSERT_EQ(orvex_json::to_pretty_string(small), pretty);
  auto fitted = fit(small, pretty.size());
  ASSERT_TRUE(fitted.has_value());
  EXPECT_EQ(compact(*fitted), compact(small));
  // Every level gives the same text, so a byte less fits none.
  EXPECT_FALSE(fit(small, pretty.size() - 1).has_value());
  EXPECT_FALSE(fit(small, 0).has_value());

  // Three strings of 100 characters stay whole down to level 4; level 5 cuts them to 80.
  const Value three(Array(3, Value(repeated("x", 100))));
  const std::size_t whole = orvex_json::to_pretty_string(three).size();
  fitted = fit(three, whole);
  ASSERT_TRUE(fitted.has_value());
  EXPECT_EQ(compact(*fitted), compact(three));
  fitted = fit(three, whole - 1);
  ASSERT_TRUE(fitted.has_value());
  EXPECT_EQ(compact(*fitted), compact(Value(Array(3, Value(repeated("x", 79) + "…")))));
  const std::string tightest = compact(json("[\"" + repeated("x", 39) + "…\",\"… 2 more items not shown\"]"));
  fitted = fit(three, orvex_json::to_pretty_string(json(tightest)).size());
  ASSERT_TRUE(fitted.has_value());
  EXPECT_EQ(compact(*fitted), tightest);
  EXPECT_FALSE(fit(three, orvex_json::to_pretty_string(json(tightest)).size() - 1).has_value());
}

// Values of every kind, some deeper than pruning goes, some arrays longer than 50 and some
// strings longer than 2000 characters, with escapes and characters of every UTF-8 length.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  // A value of at most about 600 nodes.
  Value document() {
    budget_ = 600;
    return value(0);
  }

 private:
  Value value(std::size_t depth) {
    if (budget_ > 0) --budget_;
    const int pick = below(depth >= 11 || budget_ == 0 ? 4 : 7);
    switch (pick) {
      case 0: return Value();
      case 1: return Value(below(2) == 0);
      case 2: return number();
      case 3: return Value(text());
      case 4:
      case 5: {
        Array a;
        const int n = below(5) == 0 ? 40 + below(40) : below(5);
        for (int i = 0; i < n; ++i) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        Object o;
        const int n = below(6);
        for (int i = 0; i < n; ++i) o.set(text(6) + std::to_string(i), value(depth + 1));
        return o;
      }
    }
  }

  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // Texts Python writes back the same way: integers and short decimals, no exponents.
  Value number() {
    static constexpr std::string_view kNumbers[] = {"0", "7", "-42", "123456789012345678901", "2.5", "-0.125", "3.14159"};
    return *Value::number(kNumbers[below(std::size(kNumbers))]);
  }

  std::string text(int longest = 0) {
    static constexpr std::string_view kPieces[] = {"a", "Z", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x7f",
                                                   "é", "€", "😀", "\xe2\x80\xa8", "日本"};
    int n = longest > 0 ? below(longest) : below(8) == 0 ? 1900 + below(400) : below(130);
    std::string out;
    for (int i = 0; i < n; ++i) out += kPieces[below(std::size(kPieces))];
    return out;
  }

  std::mt19937 rng_;
  int budget_ = 0;
};

constexpr std::string_view kPythonSizes = R"(
import json, sys
with open(sys.argv[1], encoding="utf-8", newline="\n") as f:
    for line in f:
        print(len(json.dumps(json.loads(line), indent=2, ensure_ascii=False).encode("utf-8")))
)";

// Python's indented dump is the reference for the byte sizes `fit` compares: every level of every
// generated value has the size Python gives it, and `fit` picks the first level within the budget.
TEST(JobSummaryTest, FitSizesMatchPythonsIndentedDump) {
  if (!orvex_testing::find_program("python3")) GTEST_SKIP() << "python3 is not on PATH";
  Generator gen(20261219);
  std::vector<Value> values;
  std::vector<std::vector<Value>> pruned;
  std::string lines;
  for (int i = 0; i < 80; ++i) {
    values.push_back(gen.document());
    auto& levels = pruned.emplace_back();
    for (const Level& level : kLevels) {
      levels.push_back(prune(values.back(), level.items, level.chars, 0));
      orvex_json::write_value(lines, levels.back());
      lines += '\n';
    }
  }
  const auto python = orvex_testing::script_lines("python3 -c", kPythonSizes, lines);
  ASSERT_TRUE(python.has_value()) << "python3 failed";
  ASSERT_EQ(python->size(), values.size() * kLevels.size());

  for (std::size_t i = 0; i < values.size(); ++i) {
    std::vector<std::size_t> sizes;
    for (std::size_t l = 0; l < kLevels.size(); ++l) {
      sizes.push_back(std::stoul((*python)[i * kLevels.size() + l]));
      EXPECT_EQ(orvex_json::to_pretty_string(pruned[i][l]).size(), sizes.back())
          << "value " << i << " level " << l + 1 << ": " << compact(pruned[i][l]);
    }
    for (std::size_t budget : sizes) {
      for (std::size_t m : {budget - 1, budget, budget + 1}) {
        std::size_t first = 0;
        while (first < sizes.size() && sizes[first] > m) ++first;
        const auto fitted = fit(values[i], m);
        if (first == sizes.size()) {
          EXPECT_FALSE(fitted.has_value()) << "value " << i << " budget " << m;
        } else {
          ASSERT_TRUE(fitted.has_value()) << "value " << i << " budget " << m;
          EXPECT_EQ(compact(*fitted), compact(pruned[i][first])) << "value " << i << " budget " << m;
        }
      }
    }
  }
}

}  // namespace
}  // namespace orvex_chat::jobs::summary
