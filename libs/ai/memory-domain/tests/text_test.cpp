#include "libs/ai/memory-domain/text.h"

#include <gtest/gtest.h>

#include <random>

#include "libs/platform/json/json.h"
#include "libs/testing/programs.h"

namespace memory_domain::text {
namespace {

std::string joined(const std::vector<std::string>& terms) {
  std::string out;
  for (const auto& t : terms) out += (out.empty() ? "" : " ") + t;
  return out;
}

// Runs a python3 script on the texts, one JSON string a line, and answers the lines it printed.
std::vector<std::string> python_on(std::string_view script, const std::vector<std::string>& texts) {
  std::string input;
  for (const auto& t : texts) {
    orvex_json::write_string(input, t);
    input += '\n';
  }
  auto lines = orvex_testing::script_lines(std::string(orvex_testing::kSystemPython) + " -c", script, input);
  EXPECT_TRUE(lines.has_value()) << "python3 failed";
  return lines.value_or(std::vector<std::string>{});
}

TEST(Text, CountingTakingAndClipping) {
  EXPECT_EQ(char_len("Zoë…"), 4u);
  EXPECT_EQ(take_chars("Zoë…x", 4), "Zoë…");
  EXPECT_EQ(take_chars("ab", 5), "ab");
  struct Case {
    std::string_view text;
    std::size_t max;
    std::string_view expected;
  } cases[] = {
      {"hello world", 5, "hell…"},
      {"hello world", 7, "hello…"},  // the trailing space is trimmed before the ellipsis
      {"hello world", 11, "hello world"},
      {"hello world", 40, "hello world"},
      {"hello world", 0, "…"},
      {"hello world", 1, "…"},
      {"  padded  ", 20, "  padded  "},
      {"ÆØÅ æøå", 4, "ÆØÅ…"},
      {"a\u3000\u3000bcd", 3, "a…"},  // ideographic spaces are white space too
  };
  for (const auto& c : cases) EXPECT_EQ(clip(c.text, c.max), c.expected) << c.text << " " << c.max;
}

TEST(Text, OneLine) {
  EXPECT_EQ(one_line("  a\n\tb  c "), "a b c");
  EXPECT_EQ(one_line(" \n\t\u00A0 "), "");
  EXPECT_EQ(one_line("one"), "one");
}

TEST(Text, Stem) {
  struct Case {
    std::string_view word, expected;
  } cases[] = {
      {"bus", "bus"},      {"gas", "gas"},     {"dogs", "dog"},      {"news", "new"},  {"series", "sery"},
      {"ties", "tie"},     {"class", "class"}, {"Cats", "Cat"},      {"CATS", "CATS"}, {"parties", "party"},
      {"cities", "city"},  {"boss", "boss"},   {"status", "status"}, {"this", "this"}, {"analysis", "analysis"},
      {"models", "model"}, {"ös", "ös"},       {"öüås", "öüå"},
  };
  for (const auto& c : cases) EXPECT_EQ(stem(c.word), c.expected) << c.word;
}

TEST(Text, TokenizeExamples) {
  EXPECT_EQ(joined(tokenize("The Cats' café, Zürich 2024!")), "cat caf zürich 2024");
  EXPECT_EQ(joined(tokenize("x 7 isn't it")), "isn");
  EXPECT_EQ(joined(tokenize("")), "");
  EXPECT_EQ(joined(tokenize("ABOUT Parties")), "party");
}

// The tokenizer against one written apart in python3, on generated texts that mix ASCII, the six
// kept letters, letters that separate (é, ß, Greek) and İ, whose lower case is i and a combining dot.
TEST(Text, TokenizeAgreesWithAnIndependentTokenizer) {
  constexpr std::string_view kScript =
      "import sys, json\n"
      "STOP = set('a an and are as at be but by do does for from has have i in is it its me my of on or our so "
      "that the their them then there these they this to was we were what when where which who why will with you "
      "your about can how just not'.split())\n"
      "KEEP = set('abcdefghijklmnopqrstuvwxyz0123456789\\u00e4\\u00e5\\u00e6\\u00f6\\u00f8\\u00fc')\n"
      "def stem(w):\n"
      "    if len(w) < 4: return w\n"
      "    if len(w) > 4 and w.endswith('ies'): return w[:-3] + 'y'\n"
      "    if w.endswith('s') and not (w.endswith('ss') or w.endswith('us') or w.endswith('is')): return w[:-1]\n"
      "    return w\n"
      "for line in open(sys.argv[1], encoding='utf-8'):\n"
      "    out, cur = [], ''\n"
      "    for ch in json.loads(line).lower() + ' ':\n"
      "        if ch in KEEP:\n"
      "            cur += ch\n"
      "        else:\n"
      "            if len(cur) >= 2 and cur not in STOP: out.append(stem(cur))\n"
      "            cur = ''\n"
      "    print(json.dumps(out))\n";
  const std::vector<std::string_view> pieces = {
      "the",   "Cats", "PARTIES", "ties",  "news",   "is",     "it",     "About",  "x",        "42",
      "a1",    "bus",  "class",   "café",  "straße", "ÄÅÆÖØÜ", "äåæöøü", "Zürich", "İstanbul", "ΑΘΗΝΑ",
      "λόγος", "é",    "ß",       "  ",    "-",      "'",      "\t",     "\n",     "sons",     "status",
      "über",  "ÖLs",  "x-ray",   "don't", "2024!",  "über's", "Ærø",    "ties.",  "citiés"};
  std::mt19937 gen(3);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> glue(0, 3);
  std::vector<std::string> texts;
  for (int i = 0; i < 400; ++i) {
    std::string t;
    const int n = 1 + static_cast<int>(pick(gen) % 12);
    for (int k = 0; k < n; ++k) {
      t += pieces[pick(gen)];
      t += glue(gen) == 0 ? "" : " ";
    }
    texts.push_back(std::move(t));
  }
  const auto lines = python_on(kScript, texts);
  ASSERT_EQ(lines.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto theirs = orvex_json::from_text<std::vector<std::string>>(lines[i]);
    ASSERT_TRUE(theirs) << lines[i];
    EXPECT_EQ(tokenize(texts[i]), *theirs) << texts[i];
  }
}

TEST(Text, PythonReprExamples) {
  struct Case {
    std::string_view text, expected;
  } cases[] = {
      {"it's", "\"it's\""},      {"say \"it's\"", "'say \"it\\'s\"'"},
      {"a\\b", "'a\\\\b'"},      {"", "''"},
      {"bell\a", "'bell\\x07'"}, {"Zoë", "'Zoë'"},
  };
  for (const auto& c : cases) {
    std::string out = "<";
    push_python_repr(out, c.text);
    EXPECT_EQ(out, "<" + std::string(c.expected)) << c.text;
  }
}

// Every control byte, both quotes, backslashes and the empty text, against repr().
TEST(Text, PythonReprIsPythonsRepr) {
  std::vector<std::string> texts = {"", "'", "\"", "'\"", "\\", "\\'", "\x7f"};
  for (int c = 0; c < 0x20; ++c) texts.push_back(std::string("a") + static_cast<char>(c) + "b");
  std::mt19937 gen(5);
  std::uniform_int_distribution<int> byte(0, 0x7F);
  std::uniform_int_distribution<int> len(0, 24);
  for (int i = 0; i < 300; ++i) {
    std::string t;
    for (int n = len(gen); n > 0; --n) {
      const int b = byte(gen);
      t += static_cast<char>(b % 4 == 0 ? "'\"\\\n"[b / 4 % 4] : b);
    }
    texts.push_back(std::move(t));
  }
  const auto lines = python_on(
      "import sys, json\n"
      "for line in open(sys.argv[1]):\n"
      "    print(json.dumps(repr(json.loads(line))))\n",
      texts);
  ASSERT_EQ(lines.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string ours;
    push_python_repr(ours, texts[i]);
    EXPECT_EQ(ours, *orvex_json::from_text<std::string>(lines[i])) << lines[i];
  }
}

}  // namespace
}  // namespace memory_domain::text
