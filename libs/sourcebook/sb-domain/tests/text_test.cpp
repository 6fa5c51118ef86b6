#include "libs/sourcebook/sb-domain/text.h"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/lower_case.h"
#include "libs/testing/programs.h"

namespace sb_domain::text {
namespace {

struct Case {
  std::string in;
  std::string out;
};

bool is_hex(const std::string& s) {
  return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(AsciiFoldTest, Examples) {
  const Case cases[] = {
      {"Café", "cafe"}, {"\uFB01le", "file"}, {"\u2460", "1"}, {"Ærø", "r"}, {"ABC def", "abc def"}, {"", ""},
      // Invalid UTF-8 falls away like any other character beyond ASCII.
      {"a\xFF" "b", "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(ascii_fold(c.in), c.out) << c.in;
}

// The NFKD column of Unicode's own normalisation test: folding the source column gives the
// decomposed column without what lies beyond ASCII, lower-cased.
TEST(AsciiFoldTest, AgreesWithUnicodeDecompositions) {
  auto lines = orvex_testing::run_capture(
      "python3 -c 'import bz2,sys; sys.stdout.buffer.write(bz2.open(sys.argv[1]).read())' "
      "/usr/share/unicode/NormalizationTest.txt.bz2");
  ASSERT_TRUE(lines.has_value()) << "unicode-data's NormalizationTest.txt is missing";
  std::istringstream in(*lines);
  auto decode = [](const std::string& column) {
    std::string out;
    std::istringstream points(column);
    std::string hex;
    while (points >> hex) orvex_json::append_utf8(out, static_cast<char32_t>(std::stoul(hex, nullptr, 16)));
    return out;
  };
  std::size_t checked = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line[0] == '@') continue;
    std::vector<std::string> columns;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, ';') && columns.size() < 5) columns.push_back(field);
    ASSERT_EQ(columns.size(), 5u) << line;
    const std::string source = decode(columns[0]);
    std::string expected;
    for (char c : decode(columns[4])) {
      if (static_cast<unsigned char>(c) < 0x80) expected += c;
    }
    expected = orvex_text::lower(expected);
    ASSERT_EQ(ascii_fold(source), expected) << line;
    ++checked;
  }
  EXPECT_GT(checked, 10000u);
}

// RE2's own \s and \d are ASCII only; the classes the patterns use instead hold exactly the
// characters ICU calls white space and decimal digits.
TEST(PatternClassesTest, MatchIcuOnEveryCodePoint) {
  RE2 white("^" + std::string(kWhiteSpaceClass) + "$");
  RE2 digit("^" + std::string(kDigitClass) + "$");
  ASSERT_TRUE(white.ok() && digit.ok());
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string text;
    orvex_json::append_utf8(text, static_cast<char32_t>(c));
    ASSERT_EQ(RE2::FullMatch(text, white), static_cast<bool>(u_isUWhiteSpace(c))) << std::hex << c;
    ASSERT_EQ(RE2::FullMatch(text, digit), u_charType(c) == U_DECIMAL_DIGIT_NUMBER) << std::hex << c;
  }
}

TEST(SlugifyTest, Examples) {
  const std::string long_words = std::string(79, 'a') + " b";  // the 80th character would be "-"
  const Case cases[] = {
      {"Hello, World!", "hello-world"},
      {"  --Ünïcödé--  ", "unicode"},
      {"C++ & Rust: 2024", "c-rust-2024"},
      {long_words, std::string(79, 'a')},
      {std::string(100, 'x'), std::string(80, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(slugify(c.in), c.out) << c.in;

  // Nothing left after folding: eight random hex digits, new on every call.
  for (const char* text : {"日本語のテキスト", "?!--…", ""}) {
    const std::string first = slugify(text);
    const std::string second = slugify(text);
    EXPECT_EQ(first.size(), 8u) << text;
    EXPECT_TRUE(is_hex(first)) << first;
    EXPECT_NE(first, second) << text;
  }
}

TEST(NormTest, Examples) {
  const Case cases[] = {
      {"The Quick-Brown Fox", "quick brown fox"}, {"An apple", "apple"}, {"A", "a"}, {"the", "the"},
      {"the a team", "a team"}, {"  Ünïcödé  (2nd ed.) ", "unicode 2nd ed"}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(norm(c.in), c.out) << c.in;
}

TEST(CleanTitleTest, Examples) {
  const Case cases[] = {
      {"  [Topic: Photosynthesis]  ", "Photosynthesis"},
      {"saved answer :  What   is it", "What is it"},
      {"Notes on page: 3", "Notes on page: 3"},
      {"[[METHOD\u3000:\u00A0Pruning]]", "Pruning"},
      {"Source: Topic: x", "Topic: x"},
      {"[ ]", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_title(c.in), c.out) << c.in;
}

TEST(ClipTest, Examples) {
  struct ClipCase {
    std::string in;
    std::size_t max;
    std::string out;
  } cases[] = {
      {"one two three", 8, "one\u2026"},
      {"alphabet soup", 5, "alph\u2026"},
      {"  a   b  ", 10, "a b"},
      {"abc", 0, "\u2026"},
      {"abc", 3, "abc"},
      // Characters, not bytes.
      {"éééé", 4, "éééé"},
      {"éééé ü", 5, "éééé\u2026"},
      {"line one\nline\ttwo", 40, "line one line two"},
      // Long texts are cut as wholes would be, whatever comes after the cut.
      {"ab cd ef   " + std::string(500, 'x'), 8, "ab cd\u2026"},
      {"ab\u00a0\u3000cd\u2003ef gh", 8, "ab cd\u2026"},
      {"ab\u00a0\u3000cd\u2003ef", 8, "ab cd ef"},
      {"abcdefgh   ", 8, "abcdefgh"},
      {"abcdefgh i", 9, "abcdefgh\u2026"},
      {"  \t\n  ", 3, ""},
      {std::string("a\xff b"), 4, "a\ufffd b"},
  };
  for (const ClipCase& c : cases) {
    EXPECT_EQ(clip(c.in, c.max), c.out) << c.in << " / " << c.max;
    // Appended after a label that holds spaces of its own, the cut counts only the clipped text.
    std::string labelled = "p. 3 \u00b7 ";
    append_clip(labelled, c.in, c.max);
    EXPECT_EQ(labelled, "p. 3 \u00b7 " + c.out) << c.in << " / " << c.max;
  }
}

TEST(FirstSentenceTest, Examples) {
  struct SentenceCase {
    std::string in;
    std::size_t max;
    std::string out;
  } cases[] = {
      {"  Hello world. More here", 100, "Hello world."},
      {"no end here  ", 100, "no end here"},
      {"Ends here.", 100, "Ends here."},
      {"3.14 is pi. Yes", 100, "3.14 is pi."},
      {"Really?! Yes", 100, "Really?!"},
      {"Wait!\u3000Then", 100, "Wait!"},
      {"A rather long first sentence. Next", 12, "A rather\u2026"},
  };
  for (const SentenceCase& c : cases) EXPECT_EQ(first_sentence(c.in, c.max), c.out) << c.in;
}

TEST(PlainTest, Examples) {
  const Case cases[] = {
      {"## Title\n- **bold** item [1]", "Title\nbold item "},
      {"See [1, 4] and [2\u20135] or [2-5].", "See  and  or ."},
      {"1. first\n  * `code` _x_\n+ plus", "first\ncode x\nplus"},
      {"Arabic-Indic [\u0663]", "Arabic-Indic "},
      {"[a] stays, 3.5 stays", "[a] stays, 3.5 stays"},
  };
  for (const Case& c : cases) EXPECT_EQ(plain(c.in), c.out) << c.in;
}

TEST(FtsQueryTest, Examples) {
  const Case cases[] = {
      {"What is a CPU's cache? cache!", R"("what" OR "is" OR "cpu" OR "cache")"},
      {"?", ""},
      {"", ""},
      {"Größe der STRASSE", R"("größe" OR "der" OR "strasse")"},
      {"snake_case v2 ٣٤", R"("snake_case" OR "v2" OR "٣٤")"},
      {"\"a OR b\" NEAR(x y)", R"("or" OR "near")"},
  };
  for (const Case& c : cases) EXPECT_EQ(fts_query(c.in), c.out) << c.in;
}

TEST(QuoteTest, Examples) {
  const Case cases[] = {
      {"a b/c", "a%20b/c"}, {"é", "%C3%A9"}, {"A-z_0.9~", "A-z_0.9~"}, {"#?&=%", "%23%3F%26%3D%25"},
  };
  for (const Case& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace sb_domain::text

namespace sb_domain {
namespace {

TEST(IdsTest, RandomHexAndNewId) {
  EXPECT_EQ(random_hex(40).size(), 32u);
  EXPECT_EQ(random_hex(32).size(), 32u);
  EXPECT_EQ(random_hex(0), "");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = new_id("src");
    ASSERT_EQ(id.size(), 14u) << id;
    EXPECT_TRUE(id.starts_with("src_")) << id;
    EXPECT_EQ(id.substr(4).find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(NowTest, SecondsWithNumericOffset) {
  const std::string stamp = now();
  ASSERT_EQ(stamp.size(), 25u) << stamp;
  EXPECT_TRUE(stamp.ends_with("+00:00")) << stamp;
  EXPECT_TRUE(orvex_clock::read_rfc3339(stamp).has_value()) << stamp;
}

}  // namespace
}  // namespace sb_domain
