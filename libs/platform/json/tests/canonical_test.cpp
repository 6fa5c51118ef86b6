#include "libs/platform/json/canonical.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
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
  orvex_testing::TempDir dir("orvex-canonical");
  std::string lines;
  for (const PythonCase& c : kPythonCases) (lines += c.input) += '\n';
  const auto file = dir.path() / "inputs.jsonl";
  orvex_testing::write_file(file, lines);
  auto python = orvex_testing::run_capture("python3 -c " + orvex_testing::shell_quoted(kPythonDump) + " " +
                                           orvex_testing::shell_quoted(file.string()));
  ASSERT_TRUE(python.has_value()) << "python3 failed";
  std::string_view rest = *python;
  for (const PythonCase& c : kPythonCases) {
    const std::size_t nl = rest.find('\n');
    ASSERT_NE(nl, std::string_view::npos) << "python3 wrote too few lines";
    const std::string_view theirs = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    const std::string ours = canonical_json(parsed(c.input));
    if (c.python_differs.empty()) {
      EXPECT_EQ(ours, theirs) << c.input;
    } else {
      EXPECT_EQ(theirs, c.python_differs) << c.input;
      EXPECT_EQ(ours, c.input) << c.input;  // the row's input is already canonical
    }
  }
  EXPECT_TRUE(rest.empty());
}

}  // namespace
}  // namespace orvex_json
