#include "libs/sourcebook/sb-domain/chunking.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/platform/json/json.h"
#include "libs/platform/json/utf8.h"
#include "libs/sourcebook/sb-domain/structure.h"

namespace sb_domain::chunking {
namespace {

using model::Block;
using model::Chunk;
using model::Kind;

orvex_json::Object obj(std::string_view json) { return orvex_json::from_text<orvex_json::Object>(json).value(); }

Block block(std::string text, std::string_view locator = "{}", std::string heading = "") {
  return Block{std::move(text), std::move(heading), obj(locator)};
}

std::vector<std::size_t> lengths(const std::vector<Block>& blocks) {
  std::vector<std::size_t> out;
  for (const Block& b : blocks) out.push_back(orvex_json::utf8_length(b.text));
  return out;
}

// Sentences of exactly `chars` characters ("aaa… ." with the full stop last).
std::string sentences(std::size_t count, std::size_t chars) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ' ';
    out += std::string(chars - 1, static_cast<char>('a' + i % 26)) + ".";
  }
  return out;
}

TEST(SplitLongTest, CutsOnlyLongBlocks) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::size_t> lengths;
  } cases[] = {
      {"exactly 2400", std::string(2400, 'x'), {2400}},
      {"2400 in characters, not bytes", std::string(1200, 'x') + [] {
         std::string s;
         for (int i = 0; i < 1200; ++i) s += "é";
         return s;
       }(),
       {2400}},
      {"2401 without a sentence end", std::string(2401, 'x'), {2400, 1}},
      {"5000 without a sentence end", std::string(5000, 'x'), {2400, 2400, 200}},
      // Fifteen 100-character sentences with their spaces make 1514; sixteen would make 1615.
      {"100-character sentences", sentences(30, 100), {1514, 1514}},
      {"a long sentence between short ones", "Short one. " + std::string(3000, 'y') + ". Tail here.",
       {10, 2400, 612}},
  };
  for (const auto& c : cases) {
    const Block b = block(c.text, R"({"page":3})", "H");
    const auto pieces = split_long(b);
    EXPECT_EQ(lengths(pieces), c.lengths) << c.name;
    for (const Block& piece : pieces) {
      EXPECT_EQ(piece.heading, "H");
      EXPECT_EQ(piece.locator, b.locator);
    }
  }
}

// A long table is cut between its rows, and each part after the first begins with the table's
// header and the row under it again; every row is in one part, in order.
TEST(SplitLongTest, ALongTableIsCutBetweenRowsUnderItsHeader) {
  const auto rows = [](std::size_t count, std::size_t chars) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string cell = "r" + std::to_string(i) + " " + std::string(chars, 'x') + ". Done";
      out.push_back("| " + cell + " | " + std::to_string(i) + " |");
    }
    return out;
  };
  const std::string header = "| Name | Count |\n| --- | ---: |";
  const struct {
    const char* name;
    std::string head;  // written before the rows, and again before each later part
    std::vector<std::string> rows;
    std::size_t parts;
  } cases[] = {
      {"a table with a header", header, rows(60, 40), 3},
      {"a table without one", "", rows(60, 40), 3},
      {"a row longer than a part", header, {"| short | 1 |", "| " + std::string(3000, 'y') + " | 2 |", "| after | 3 |"}, 4},
      {"a header longer than half a part", "| " + std::string(900, 'h') + " |\n| --- |", rows(60, 40), 3},
  };
  for (const auto& c : cases) {
    std::string text = c.head;
    for (const std::string& row : c.rows) text += (text.empty() ? "" : "\n") + row;
    const auto pieces = split_long(block(text, R"({"section":"S","para":2})", "H"));
    EXPECT_EQ(pieces.size(), c.parts) << c.name;
    const bool repeats = !c.head.empty() && orvex_json::utf8_length(c.head) <= kChunkSize / 2;
    std::string rejoined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_LE(orvex_json::utf8_length(pieces[i].text), kLongBlock) << c.name << " part " << i;
      std::string_view part = pieces[i].text;
      const bool cut_row = c.rows[1].size() > kLongBlock && !part.starts_with('|');
      if (repeats && !cut_row) {
        ASSERT_TRUE(part.starts_with(c.head + "\n")) << c.name << " part " << i << ": " << part.substr(0, 80);
        part.remove_prefix(c.head.size() + 1);
      } else if (i == 0 && !c.head.empty()) {
        part.remove_prefix(c.head.size() + 1);
      }
      EXPECT_TRUE(part.starts_with('|') || cut_row) << c.name << " part " << i;
      rejoined += part;
      rejoined += '\n';
    }
    std::string expected;
    for (const std::string& row : c.rows) expected += row + "\n";
    // A row cut where it must be is split across parts without a line feed of its own.
    if (c.rows[1].size() > kLongBlock) std::erase(rejoined, '\n'), std::erase(expected, '\n');
    EXPECT_EQ(rejoined, expected) << c.name;
  }
}

// A long list is cut between its items and a long code block between its lines, each part keeping
// its line breaks (and code its fences); a list short enough stays whole, and prose is still cut
// into sentences.
TEST(SplitLongTest, ListsAndCodeAreCutBetweenTheirLines) {
  const auto items = [](std::size_t count, std::string_view mark) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
      if (!text.empty()) text += '\n';
      const std::string number = std::to_string(i + 1);
      text += (mark == "1." ? number + ". " : std::string(mark) + " ") + "Item " + number + " of the list, ends here.";
    }
    return text;
  };
  std::string code = "```python\n";
  for (int i = 0; i < 200; ++i) code += "    total += weights[" + std::to_string(i) + "]  # step\n";
  code += "```";
  std::string nested;
  for (int i = 0; i < 80; ++i) nested += "- Item " + std::to_string(i) + ". It has a line.\n  - under it, part of it.\n";
  nested.pop_back();
  // Code holding a minified line: one that fits a block of its own stays whole in a piece of its
  // own, a longer one is cut where it must be.
  const auto minified = [](std::size_t statements) {
    std::string text = "```js\n";
    for (int i = 0; i < 40; ++i) text += "let a" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    for (std::size_t i = 0; i < statements; ++i) text += "f(a,b);";
    return text + "\nlet b = 2;\n```";
  };
  const struct {
    const char* name;
    std::string text;
    std::string opening;  // each part begins with it
    std::string closing;  // and ends with it
    std::size_t parts;
    std::size_t longest = kChunkSize;  // no part is longer
    bool cuts_a_line = false;          // the parts rejoin but for the line breaks at the cuts
  } cases[] = {
      {"a list of 5 items stays one block", items(5, "-"), "- Item 1", "ends here.", 1},
      {"a list of 500 numbered items", items(500, "1."), "", "ends here.", 12},
      {"a list of 500 items", items(500, "-"), "- Item ", "ends here.", 12},
      {"a list whose items hold lines under them", nested, "- Item ", "part of it.", 3},
      {"a long code block", code, "```python\n    total", "# step\n```", 5},
      {"code with a line that fits a block", minified(285), "```js\n", "\n```", 3, kLongBlock},
      {"code with a line longer than a block", minified(715), "```js\n", "\n```", 4, kLongBlock, true},
  };
  for (const auto& c : cases) {
    const auto pieces = split_long(block(c.text, R"({"section":"S","para":2})", "H"));
    EXPECT_EQ(pieces.size(), c.parts) << c.name;
    std::string rejoined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const std::string& part = pieces[i].text;
      EXPECT_LE(orvex_json::utf8_length(part), c.longest) << c.name << " part " << i;
      EXPECT_TRUE(part.starts_with(c.opening)) << c.name << " part " << i << ": " << part.substr(0, 60);
      EXPECT_TRUE(part.ends_with(c.closing)) << c.name << " part " << i << ": " << part.substr(part.size() - 60);
      EXPECT_EQ(pieces[i].heading, "H");
      std::string_view body = part;
      if (c.text.starts_with("```")) {
        body.remove_prefix(body.find('\n') + 1);
        body.remove_suffix(4);
      }
      if (!rejoined.empty()) rejoined += '\n';
      rejoined += body;
    }
    std::string expected = c.text;
    if (c.text.starts_with("```")) expected = expected.substr(expected.find('\n') + 1, expected.size() - expected.find('\n') - 5);
    if (c.cuts_a_line) std::erase(rejoined, '\n'), std::erase(expected, '\n');
    EXPECT_EQ(rejoined, expected) << c.name;
  }
  // Prose beside them: sentences joined with spaces, as before.
  EXPECT_EQ(split_long(block(sentences(30, 100))).front().text.find('\n'), std::string::npos);
}

// A line too long for a piece (one list item of thousands of characters, one long sentence) is cut
// between its sentences, else between its words, never inside a word; a quote is cut as what it
// quotes, each piece quoted again. At the cut length a block stays whole.
TEST(SplitLongTest, ALongLineIsCutBetweenSentencesElseWords) {
  // Sentences of words: "Sentence7 gauge … gauge." of about `chars` characters each.
  const auto prose = [](std::size_t count, std::size_t chars) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
      std::string sentence = "Sentence" + std::to_string(i);
      while (sentence.size() + 6 < chars) sentence += " gauge";
      if (!text.empty()) text += ' ';
      text += sentence + ".";
    }
    return text;
  };
  const auto words_only = [](std::size_t chars) {
    std::string text = "begin";
    while (text.size() + 6 <= chars) text += " gauge";
    return text;
  };
  std::string quoted_list;
  for (int i = 0; i < 120; ++i) quoted_list += "> - Item " + std::to_string(i) + " of the quoted list, ends here.\n";
  quoted_list.pop_back();
  std::string chinese;
  for (int i = 0; i < 300; ++i) chinese += "\u5e02\u6c11\u666e\u904d\u5bf9\u6b64\u8868\u793a\u6b22\u8fce\u3002";
  const struct {
    const char* name;
    std::string text;
    std::size_t parts;
    std::string begins;  // every part begins with it
  } cases[] = {
      // The short items around it are pieces of their own; the long one is cut after a sentence.
      {"a list item of 3,000 characters in sentences", "- Before.\n- " + prose(30, 100) + "\n- After.", 3, ""},
      {"a list item of words without a sentence end", "- Before.\n- " + words_only(3000) + "\n- After.", 3, ""},
      {"an item at the cut length stays one line", "- " + words_only(2398), 1, "- begin"},
      {"an item just past it is cut between words", "- " + words_only(2406), 2, ""},
      {"a sentence of words longer than a block", words_only(3000) + ". Tail.", 2, ""},
      {"a quoted list is cut between its items", quoted_list, 4, "> - Item "},
      {"quoted prose", "> " + prose(40, 100), 3, "> Sentence"},
      {"Chinese without spaces, after a full stop", chinese, 2, "\u5e02"},
  };
  // The text without a quote's marks.
  const auto unquoted = [](std::string text) {
    if (!text.starts_with("> ")) return text;
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
      if ((at == 0 || text[at - 1] == '\n') && text.compare(at, 2, "> ") == 0) {
        ++at;
        continue;
      }
      out += text[at];
    }
    return out;
  };
  const auto boundary = [](std::string_view text, std::size_t at) {
    return at == 0 || at >= text.size() || text[at] == ' ' || text[at] == '\n' || text[at - 1] == ' ' ||
           text[at - 1] == '\n' || text.substr(0, at).ends_with("\u3002");
  };
  for (const auto& c : cases) {
    const auto pieces = split_long(block(c.text, R"({"section":"S","para":2})", "H"));
    ASSERT_EQ(pieces.size(), c.parts) << c.name;
    const std::string original = unquoted(c.text);
    std::size_t from = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const std::string& part = pieces[i].text;
      EXPECT_LE(orvex_json::utf8_length(part), kLongBlock + 2) << c.name << " part " << i;
      EXPECT_TRUE(part.starts_with(c.begins)) << c.name << " part " << i << ": " << part.substr(0, 40);
      // Each part is the text in order, begun and ended between words; a quoted list keeps its lines.
      const std::string text = unquoted(part);
      const std::size_t at = original.find(text, from);
      ASSERT_NE(at, std::string::npos) << c.name << " part " << i;
      EXPECT_TRUE(boundary(original, at) && boundary(original, at + text.size())) << c.name << " part " << i;
      from = at + text.size();
    }
    EXPECT_EQ(original.find_first_not_of(" \n", from), std::string::npos) << c.name << ": text left out";
  }
}

// A long paragraph is cut after the mark that ends a sentence in its own script, followed by a
// space: the danda of Hindi, the Urdu full stop, the Arabic question mark, the Armenian and the
// Ethiopic full stops, as the Latin full stop is; a mark that does not end a sentence (an
// ellipsis, a comma) is no cut.
TEST(SplitLongTest, ALongParagraphIsCutAfterASentenceEndOfItsScript) {
  const auto paragraph = [](std::string_view sentence, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += (text.empty() ? "" : " ") + std::string(sentence);
    return text;
  };
  const struct {
    const char* name;
    std::string sentence;
    std::string end;  // what every piece but the last ends with
  } cases[] = {
      {"Hindi", "\u0928\u093f\u0935\u093e\u0938\u0940 \u0935\u0930\u094d\u0937\u094b\u0902 \u0938\u0947 \u0936\u093f\u0915\u093e\u092f\u0924 \u0915\u0930 \u0930\u0939\u0947 \u0925\u0947\u0964", "\u0964"},
      {"Urdu", "\u0634\u06c1\u0631 \u06a9\u06cc \u0633\u0691\u06a9 \u0646\u0626\u06cc \u0628\u0646\u06d2 \u06af\u06cc\u06d4", "\u06d4"},
      {"Arabic questions", "\u0645\u062a\u0649 \u064a\u0641\u062a\u062d \u0627\u0644\u0637\u0631\u064a\u0642 \u0627\u0644\u062c\u062f\u064a\u062f\u061f", "\u061f"},
      {"Armenian", "\u0554\u0561\u0572\u0561\u0584\u0568 \u0576\u0578\u0580 \u0573\u0561\u0576\u0561\u057a\u0561\u0580\u0570 \u056f\u0561\u057c\u0578\u0582\u0581\u056b\u0589", "\u0589"},
      {"Amharic", "\u12a8\u1270\u121b\u12cd \u12a0\u12f2\u1235 \u1218\u1295\u1308\u12f5 \u12a5\u12eb\u1230\u122b \u1290\u12cd\u1362", "\u1362"},
      {"Latin", "The council voted on Tuesday night to rebuild the path before summer.", "."},
  };
  for (const auto& c : cases) {
    // Each sentence with an ellipsis and a comma inside it, which must not end it.
    const std::string sentence = "wait \u2026 then, " + c.sentence;
    const std::string text = paragraph(sentence, 3000 / orvex_json::utf8_length(sentence) + 1);
    const auto pieces = split_long(block(text, R"({"section":"S","para":2})", "H"));
    ASSERT_GE(pieces.size(), 2u) << c.name;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
      EXPECT_TRUE(pieces[i].text.ends_with(c.end)) << c.name << " piece " << i << " ends: "
                                                   << pieces[i].text.substr(pieces[i].text.size() - 30);
    }
  }
}

TEST(ChunkBlocksTest, GroupsBlocksIntoChunks) {
  const auto web = chunk_blocks("src_a", Kind::Web,
                                {block("  First para.  ", R"({"section":"A","para":1})", "A"),
                                 block("   \n ", R"({"section":"A","para":2})", "A"),
                                 block("Second para.", R"({"section":"A","para":3})", "A"),
                                 block("Other section.", R"({"section":"A > B","para":4})", "B")});
  ASSERT_EQ(web.size(), 2u);
  EXPECT_EQ(web[0].id, "src_a:0");
  EXPECT_EQ(web[0].seq, 0);
  EXPECT_EQ(web[0].source_id, "src_a");
  EXPECT_EQ(web[0].text, "First para.\n\nSecond para.");
  EXPECT_EQ(web[0].heading, "A");
  EXPECT_EQ(orvex_json::to_json(web[0].locator), R"({"section":"A","para_start":1,"para_end":3})");
  EXPECT_EQ(web[1].id, "src_a:1");
  EXPECT_EQ(orvex_json::to_json(web[1].locator), R"({"section":"A > B","para_start":4,"para_end":4})");

  // PDF blocks of one page join; a block of the next page starts a passage of its own, however
  // short both are (five slides are five passages, each citing its page).
  const auto pdf = chunk_blocks("src_p", Kind::Pdf,
                                {block("One.", R"({"page":1})"), block("Also one.", R"({"page":1})"),
                                 block("Two.", R"({"page":2})"), block("Three.", R"({"page":3})")});
  ASSERT_EQ(pdf.size(), 3u);
  EXPECT_EQ(pdf[0].text, "One.\n\nAlso one.");
  EXPECT_EQ(orvex_json::to_json(pdf[0].locator), R"({"page_start":1,"page_end":1})");
  EXPECT_EQ(orvex_json::to_json(pdf[1].locator), R"({"page_start":2,"page_end":2})");
  EXPECT_EQ(orvex_json::to_json(pdf[2].locator), R"({"page_start":3,"page_end":3})");

  // Caption lines join with a space; the last line's start stands in for a missing end.
  const auto video = chunk_blocks("src_y", Kind::Youtube,
                                  {block("hello", R"({"start":1.5,"end":3})"), block("world", R"({"start":3})")});
  ASSERT_EQ(video.size(), 1u);
  EXPECT_EQ(video[0].text, "hello world");
  EXPECT_EQ(orvex_json::to_json(video[0].locator), R"({"start":1.5,"end":3})");

  // The running size counts 2 per block: 800 + 2 + 799 fits, 800 + 2 + 800 does not.
  EXPECT_EQ(chunk_blocks("s", Kind::Pdf, {block(std::string(800, 'a')), block(std::string(798, 'b'))}).size(), 1u);
  EXPECT_EQ(chunk_blocks("s", Kind::Pdf, {block(std::string(800, 'a')), block(std::string(799, 'b'))}).size(), 2u);
  EXPECT_TRUE(chunk_blocks("s", Kind::Web, {block(" \t ")}).empty());
}

TEST(MergeLocatorsTest, KeysByKind) {
  const struct {
    Kind kind;
    const char* first;
    const char* last;
    const char* merged;
  } cases[] = {
      {Kind::Web, R"({"para":1})", R"({"para":2})", R"({"section":"","para_start":1,"para_end":2})"},
      {Kind::Web, R"({"section":7})", "{}", R"({"section":7,"para_start":null,"para_end":null})"},
      {Kind::Youtube, R"({"start":"x"})", R"({"end":null})", R"({"start":"x","end":null})"},
      {Kind::Pdf, "{}", R"({"page":4})", R"({"page_start":null,"page_end":4})"},
  };
  for (const auto& c : cases) EXPECT_EQ(orvex_json::to_json(merge_locators(c.kind, obj(c.first), obj(c.last))), c.merged);
  EXPECT_TRUE(get(obj("{}"), "x").is_null());
}

}  // namespace
}  // namespace sb_domain::chunking

namespace sb_domain::structure {
namespace {

using model::Chunk;
using model::Kind;

Chunk at(std::int64_t seq, std::string_view locator) {
  Chunk c;
  c.seq = seq;
  c.locator = orvex_json::from_text<orvex_json::Object>(locator).value();
  return c;
}

model::Source source(Kind kind, std::string_view meta = "{}") {
  model::Source s;
  s.kind = kind;
  s.meta = orvex_json::from_text<orvex_json::Object>(meta).value();
  return s;
}

TEST(SectionsTest, VideoWindows) {
  const std::vector<Chunk> chunks{at(0, R"({"start":3599.5})"), at(1, R"({"start":12})"), at(2, R"({})"),
                                  at(3, R"({"start":-40})"), at(4, R"({"start":3650})")};
  const auto plain = sections(source(Kind::Youtube), chunks);
  ASSERT_EQ(plain.size(), 3u);
  EXPECT_EQ(plain[0], (Section{"t3300", "55:00\u20131:00:00", {0}, std::nullopt, 1}));
  EXPECT_EQ(plain[1], (Section{"t0", "0:00\u20135:00", {1, 2, 3}, std::nullopt, 1}));
  EXPECT_EQ(plain[2], (Section{"t3600", "1:00:00\u20131:05:00", {4}, std::nullopt, 1}));
  const auto shorter = sections(source(Kind::Youtube, R"({"duration":3400.9})"), std::vector{chunks[0]});
  EXPECT_EQ(shorter[0].title, "55:00\u201356:40");
}

TEST(SectionsTest, PdfPagesAndWebHeadingTrees) {
  const auto pages = sections(source(Kind::Pdf), std::vector{at(0, "{}"), at(1, R"({"page_start":0})"),
                                                             at(2, R"({"page_start":4.7})")});
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0], (Section{"p1", "Page 1", {0, 1}, std::nullopt, 1}));
  EXPECT_EQ(pages[1], (Section{"p4", "Page 4", {2}, std::nullopt, 1}));

  const auto web = sections(source(Kind::Web), std::vector{at(0, R"({"section":""})"), at(1, R"({"section":"A > B"})"),
                                                           at(2, R"({"section":"A > C"})"),
                                                           at(3, R"({"section":" > A >  > B "})"), at(4, "{}")});
  ASSERT_EQ(web.size(), 4u);
  EXPECT_EQ(web[0], (Section{"intro", "Introduction", {0, 4}, std::nullopt, 1}));
  EXPECT_EQ(web[1], (Section{"A", "A", {}, std::nullopt, 1}));
  EXPECT_EQ(web[2], (Section{"A > B", "B", {1, 3}, "A", 2}));
  EXPECT_EQ(web[3], (Section{"A > C", "C", {2}, "A", 2}));

  // Chunks in a row under one heading path, and a path met again after another.
  const auto runs = sections(source(Kind::Web), std::vector{at(0, R"({"section":"A > B"})"), at(1, R"({"section":"A > B"})"),
                                                            at(2, R"({"section":"A > C"})"), at(3, R"({"section":"A > B"})"),
                                                            at(4, "{}"), at(5, R"({"section":7})"), at(6, R"({"section":"A"})")});
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0], (Section{"A", "A", {6}, std::nullopt, 1}));
  EXPECT_EQ(runs[1], (Section{"A > B", "B", {0, 1, 3}, "A", 2}));
  EXPECT_EQ(runs[2], (Section{"A > C", "C", {2}, "A", 2}));
  EXPECT_EQ(runs[3], (Section{"intro", "Introduction", {4, 5}, std::nullopt, 1}));

  std::vector<Section> list;
  EXPECT_EQ(ensure(list, "k", "First", 1, std::nullopt), 0u);
  EXPECT_EQ(ensure(list, "k", "Second", 3, "p"), 0u);
  EXPECT_EQ(list[0].title, "First");
}

}  // namespace
}  // namespace sb_domain::structure
