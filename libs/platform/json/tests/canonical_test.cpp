#include "libs/platform/json/canonical.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/testing/programs.h"

namespace orvex_json {
namespace {

// The value of a JSON text the test spells out (a typo throws, failing the test).
Value parsed(std::string_view text) { return read(text).value(); }

struct Case {
  const char* name;
  std::string_view input;     // JSON text as read
  std::string_view expected;  // canonical text
};

// Each input is read as JSON and rendered; the expected bytes are the stored form.
constexpr Case kCases[] = {
    {"null", "null", "null"},
    {"booleans", "[true , false]", "[true,false]"},
    {"number text kept: 1.0", "1.0", "1.0"},
    {"number text kept: 1e2", "1e2", "1e2"},
    {"number text kept: -0", "-0", "-0"},
    {"number text kept: exponent case and sign", "[1E+2, -0.50e-3, 12345678901234567890123]",
     "[1E+2,-0.50e-3,12345678901234567890123]"},
    {"empty containers", "{ \"a\" : [ ], \"b\" : { } }", "{\"a\":[],\"b\":{}}"},
    {"keys by byte: B a aa b", R"({"b":1,"a":2,"aa":3,"B":4})", R"({"B":4,"a":2,"aa":3,"b":1})"},
    {"keys by code point, not UTF-16 unit", R"({"\uffff":1,"😀":2,"é":3,"z":4})",
     "{\"z\":4,\"é\":3,\"\xef\xbf\xbf\":1,\"😀\":2}"},
    {"nested objects sorted at every level", R"({"z":{"y":1,"x":[{"d":1,"c":2}]},"a":null})",
     R"({"a":null,"z":{"x":[{"c":2,"d":1}],"y":1}})"},
    {"array of 1 and null under a key", R"({"k" : [1, null]})", R"({"k":[1,null]})"},
    {"short escapes and \\u0001", R"("a\nb\tc\u0001")", R"("a\nb\tc\u0001")"},
    {"every short escape", R"("\" \\ \b \f \n \r \t")", R"("\" \\ \b \f \n \r \t")"},
    {"other control bytes as lower-case \\u00xx", R"("\u0000\u001F\u000b")", R"("\u0000\u001f\u000b")"},
    {"solidus, delete and non-ASCII written as they are", R"("\/ \u007f \u00e9 \ud83d\ude00")",
     "\"/ \x7f \xc3\xa9 \xf0\x9f\x98\x80\""},
    {"keys escaped like strings", R"({"a\"b":1,"\n":2})", R"({"\n":2,"a\"b":1})"},
};

TEST(CanonicalJson, TableOfCases) {
  for (const Case& c : kCases) {
    EXPECT_EQ(canonical_json(parsed(c.input)), c.expected) << c.name;
  }
}

// Every byte below 0x20, then 0x7F and the solidus, each in a string of its own: the escape table.
TEST(CanonicalJson, EscapesEveryControlByteAndNothingElse) {
  const char* const expected[32] = {
      R"("\u0000")", R"("\u0001")", R"("\u0002")", R"("\u0003")", R"("\u0004")", R"("\u0005")", R"("\u0006")",
      R"("\u0007")", R"("\b")",     R"("\t")",     R"("\n")",     R"("\u000b")", R"("\f")",     R"("\r")",
      R"("\u000e")", R"("\u000f")", R"("\u0010")", R"("\u0011")", R"("\u0012")", R"("\u0013")", R"("\u0014")",
      R"("\u0015")", R"("\u0016")", R"("\u0017")", R"("\u0018")", R"("\u0019")", R"("\u001a")", R"("\u001b")",
      R"("\u001c")", R"("\u001d")", R"("\u001e")", R"("\u001f")"};
  for (int b = 0; b < 32; ++b) {
    EXPECT_EQ(canonical_json(Value(std::string(1, static_cast<char>(b)))), expected[b]) << b;
  }
  EXPECT_EQ(canonical_json(Value(std::string("\x7f/\"\\"))), "\"\x7f/\\\"\\\\\"");
}

// Repeated keys (only a program-built object holds them) are each written, in the order held.
TEST(CanonicalJson, RepeatedKeysKeepTheirHeldOrder) {
  Object o;
  o.push_back("b", Value(1));
  o.push_back("a", Value(2));
  o.push_back("b", Value(3));
  o.push_back("a", Value(4));
  EXPECT_EQ(canonical_json(Value(std::move(o))), R"({"a":2,"a":4,"b":1,"b":3})");
}

TEST(CanonicalJson, MemberOrderHasNoEffect) {
  const Value a = parsed(R"({"x":1,"y":{"p":[1,2],"q":"s"},"z":true})");
  const Value b = parsed(R"({"z":true,"y":{"q":"s","p":[1,2]},"x":1})");
  ASSERT_NE(to_string(a), to_string(b));
  EXPECT_EQ(canonical_json(a), canonical_json(b));
  // Array order is content, not presentation.
  EXPECT_NE(canonical_json(parsed("[1,2]")), canonical_json(parsed("[2,1]")));
}

TEST(CanonicalJson, NumbersMadeByTheProgramUseTheWriter) {
  Object o;
  o.push_back("n", Value(2.5));
  o.push_back("i", Value(-7));
  o.push_back("w", Value(1.0));
  EXPECT_EQ(canonical_json(Value(std::move(o))), R"({"i":-7,"n":2.5,"w":1.0})");
}

TEST(CanonicalJson, AppendsAfterWhatIsThere) {
  std::string out = "prefix:";
  append_canonical_json(out, parsed(R"({"b":1,"a":2})"));
  EXPECT_EQ(out, R"(prefix:{"a":2,"b":1})");
}

// Python's json.dumps with sorted keys, compact separators and ensure_ascii=False is the same
// canonical form for documents without floats: same escapes (lower-case \u00xx), same key order
// (Python compares code points, which is UTF-8 byte order). Where the two differ the rules here
// hold, and the row says what Python writes instead. One python3 run renders every row: the input
// file holds one document per line, and each output line is one rendering (newlines inside
// strings are escaped, so they never split a line).
constexpr std::string_view kPythonDump =
    "import json,sys\n"
    "for line in open(sys.argv[1],encoding='utf-8'):\n"
    "  v=json.loads(line)\n"
    "  sys.stdout.buffer.write(json.dumps(v,sort_keys=True,separators=(',',':'),ensure_ascii=False).encode()+b'\\n')\n";

struct PythonCase {
  std::string_view input;
  std::string_view python_differs;  // empty: Python writes the canonical text; else what it writes
};

constexpr PythonCase kPythonCases[] = {
    {R"({"b":1,"a":2,"aa":3,"B":4,"":5})", ""},
    {R"({"z":{"y":[1,{"d":"x","c":null}],"x":true},"a":[[],{}],"m":false})", ""},
    {R"(["line\nfeed","tab\t","ctl\u0001\u001f\u007f","quote\"back\\slash","/solidus"])", ""},
    {R"({"é":1,"e":2,"😀":3,"\uffff":4,"Ω":5,"Z":6})", ""},
    {R"({"big":123456789012345678901234567890,"neg":-42,"zero":0})", ""},
    {R"({"text":"naïve café — 日本語 😀","nested":{"k\n":"v\b\f\r"}})", ""},
    {R"([])", ""},
    {R"("just a string")", ""},
    // Python reads -0 as the integer 0; the held text is kept here.
    {R"({"n":-0})", R"({"n":0})"},
};

TEST(CanonicalJson, MatchesPythonSortedCompactDumpWithoutFloats) {
  if (!orvex_testing::find_program("python3")) GTEST_SKIP() << "python3 is not on PATH";
  std::string lines;
  for (const PythonCase& c : kPythonCases) (lines += c.input) += '\n';
  const auto python = orvex_testing::script_lines("python3 -c", kPythonDump, lines);
  ASSERT_TRUE(python.has_value()) << "python3 failed";
  ASSERT_EQ(python->size(), std::size(kPythonCases));
  for (std::size_t i = 0; i < python->size(); ++i) {
    const PythonCase& c = kPythonCases[i];
    const std::string& theirs = (*python)[i];
    const std::string ours = canonical_json(parsed(c.input));
    if (c.python_differs.empty()) {
      EXPECT_EQ(ours, theirs) << c.input;
    } else {
      EXPECT_EQ(theirs, c.python_differs) << c.input;
      EXPECT_EQ(ours, c.input) << c.input;  // the row's input is already canonical
    }
  }
}

// Node's JSON.stringify of a copy with its keys sorted is the canonical form for documents whose
// keys are BMP text that is not an array index (JavaScript orders those first) and whose numbers
// are integers it holds exactly: same escapes, and UTF-16 order equals code point order without
// surrogates. Documents are generated from a fixed seed, written one per line to a file that one
// node run renders line by line.
constexpr std::string_view kNodeSorted =
    "const fs=require('fs');\n"
    "const sort=v=>Array.isArray(v)?v.map(sort):(v!==null&&typeof v==='object')?"
    "Object.fromEntries(Object.keys(v).sort().map(k=>[k,sort(v[k])])):v;\n"
    "const out=[];\n"
    "for(const line of fs.readFileSync(process.argv[1],'utf8').split('\\n')){\n"
    "  if(line.length)out.push(JSON.stringify(sort(JSON.parse(line))));\n"
    "}\n"
    "process.stdout.write(Buffer.from(out.join('\\n')+'\\n','utf8'));\n";

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  Value document(int depth = 0) {
    const int pick = below(depth >= 4 ? 4 : 6);
    switch (pick) {
      case 0: return Value();
      case 1: return Value(below(2) == 1);
      case 2: return Value(static_cast<std::int64_t>(rng_() % 2'000'000'000'000ull) - 1'000'000'000'000);
      case 3: return Value(text());
      case 4: {
        Array a;
        for (int i = below(5); i > 0; --i) a.push_back(document(depth + 1));
        return Value(std::move(a));
      }
      default: {
        Object o;
        for (int i = below(7); i > 0; --i) {
          std::string k = key();
          if (!o.contains(k)) o.push_back(std::move(k), document(depth + 1));
        }
        return Value(std::move(o));
      }
    }
  }

 private:
  int below(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }

  // A code point of the BMP outside the surrogates, often ASCII (control bytes, 0x7F, quotes and
  // backslashes among them), sometimes Latin, sometimes anywhere up to U+FFFF.
  char32_t code_point() {
    switch (below(4)) {
      case 0: return static_cast<char32_t>(below(0x80));
      case 1: return static_cast<char32_t>(0x20 + below(0x5f));
      case 2: return static_cast<char32_t>(0x80 + below(0x780));
      default: {
        char32_t c = static_cast<char32_t>(0x800 + below(0xf800));
        return c >= 0xd800 && c <= 0xdfff ? c + 0x800 : c;
      }
    }
  }

  std::string text() {
    std::string s;
    for (int i = below(8); i > 0; --i) append_utf8(s, code_point());
    return s;
  }

  // Keys that look like array indices ("0", "17") would move to the front in JavaScript.
  std::string key() {
    std::string k = text();
    if (!k.empty() && k.find_first_not_of("0123456789") == std::string::npos) k.insert(0, "k");
    return k;
  }

  std::mt19937 rng_;
};

TEST(CanonicalJson, MatchesNodeOnGeneratedDocuments) {
  if (!orvex_testing::find_program("node")) GTEST_SKIP() << "node is not on PATH";
  Generator gen(20240611);
  std::vector<Value> documents;
  std::string lines;
  for (int i = 0; i < 400; ++i) {
    documents.push_back(gen.document());
    write_value(lines, documents.back());
    lines += '\n';
  }
  const auto node = orvex_testing::script_lines("node -e", kNodeSorted, lines);
  ASSERT_TRUE(node.has_value()) << "node failed";
  ASSERT_EQ(node->size(), documents.size());
  for (std::size_t i = 0; i < documents.size(); ++i) {
    EXPECT_EQ(canonical_json(documents[i]), (*node)[i]) << to_string(documents[i]);
  }
}

// Hands a value to a sink event by event, as a typed codec does (a plain `value` call would only
// test `append_canonical_json`). Objects and arrays nested `raw_below` levels down go in whole.
template <class Sink>
void feed(Sink& s, const Value& v, int raw_below = 1000) {
  if (raw_below == 0) return s.value(v);
  switch (v.kind()) {
    case Kind::Array:
      s.begin_array();
      for (const Value& item : v.as_array()) feed(s, item, raw_below - 1);
      return s.end_array();
    case Kind::Object:
      s.begin_object();
      for (const auto& [k, item] : v.as_object()) {
        s.key(k);
        feed(s, item, raw_below - 1);
      }
      return s.end_object();
    default: return s.value(v);
  }
}

std::string through_sink(const Value& v, CanonicalScratch& scratch, int raw_below = 1000) {
  std::string out;
  CanonicalSink sink(out, scratch);
  feed(sink, v, raw_below);
  return out;
}

// The sink writes what the value's canonical text is, on the table's inputs, on generated
// documents (with one scratch reused across all of them, and with parts handed in whole), and on
// objects that hold a key more than once.
TEST(CanonicalSink, WritesTheCanonicalTextOfWhatIsEncoded) {
  CanonicalScratch scratch;
  for (const Case& c : kCases) EXPECT_EQ(through_sink(parsed(c.input), scratch), c.expected) << c.name;

  Generator gen(7031);
  for (int i = 0; i < 400; ++i) {
    const Value doc = gen.document();
    const std::string expected = canonical_json(doc);
    EXPECT_EQ(through_sink(doc, scratch), expected) << to_string(doc);
    EXPECT_EQ(through_sink(doc, scratch, 2), expected) << to_string(doc);
  }

  Object inner;
  inner.push_back("y", Value(1));
  inner.push_back("x", Value(2));
  inner.push_back("y", Value(3));
  Object outer;
  outer.push_back("b", Value(inner));
  outer.push_back("a", Value(Array{Value(inner), Value()}));
  outer.push_back("b", Value(true));
  outer.push_back("", Value(Object()));
  const Value repeated(std::move(outer));
  EXPECT_EQ(through_sink(repeated, scratch), canonical_json(repeated));
  EXPECT_EQ(through_sink(repeated, scratch), R"({"":{},"a":[{"x":2,"y":1,"y":3},null],"b":{"x":2,"y":1,"y":3},"b":true})");
}

// The scalar calls a codec makes write what a built value holds: a NaN or an infinity as null,
// doubles and integers as the writer spells them; text already in the buffer is kept.
TEST(CanonicalSink, ScalarsAndAppendingMatchTheValuePath) {
  CanonicalScratch scratch;
  std::string out = "prefix:";
  CanonicalSink sink(out, scratch);
  sink.begin_object();
  sink.key("n");
  sink.floating(std::numeric_limits<double>::quiet_NaN());
  sink.key("i");
  sink.floating(-std::numeric_limits<double>::infinity());
  sink.key("d");
  sink.floating(2.5);
  sink.key("z");
  sink.floating(-0.0);
  sink.key("c");
  sink.integer(std::numeric_limits<std::int64_t>::min());
  sink.key("b");
  sink.unsigned_integer(std::numeric_limits<std::uint64_t>::max());
  sink.key("a");
  sink.string("q\"\n");
  sink.key("e");
  sink.boolean(false);
  sink.key("f");
  sink.null();
  sink.end_object();

  Object o;
  o.push_back("n", Value(std::numeric_limits<double>::quiet_NaN()));
  o.push_back("i", Value(-std::numeric_limits<double>::infinity()));
  o.push_back("d", Value(2.5));
  o.push_back("z", Value(-0.0));
  o.push_back("c", Value(std::numeric_limits<std::int64_t>::min()));
  o.push_back("b", Value(std::numeric_limits<std::uint64_t>::max()));
  o.push_back("a", Value("q\"\n"));
  o.push_back("e", Value(false));
  o.push_back("f", Value());
  EXPECT_EQ(out, "prefix:" + canonical_json(Value(std::move(o))));
}

}  // namespace
}  // namespace orvex_json
