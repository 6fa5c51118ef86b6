#include "libs/sourcebook/sb-ingest/pdf.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/text/white_space.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/pdf_fixture.h"
#include "libs/testing/programs.h"

namespace {

using orvex_testing::PdfDocument;
using orvex_testing::PdfLine;
using orvex_testing::PdfPage;
using sb_ingest::pdf::extract;

constexpr std::string_view kCouldNotRead = "this PDF could not be read (";

PdfDocument doc(std::vector<PdfPage> pages, std::string title = {}, std::string author = {}) {
  return {std::move(pages), std::move(title), std::move(author)};
}

std::string drawn(const orvex_testing::TempDir& dir, const PdfDocument& document, const std::string& name = "doc.pdf") {
  const auto path = dir.path() / name;
  EXPECT_TRUE(orvex_testing::write_text_pdf(path, document));
  return orvex_testing::read_file(path);
}

std::string page_of(const sb_ingest::pdf::Pdf& pdf, std::size_t block) {
  return orvex_json::to_string(orvex_json::Value(pdf.blocks.at(block).locator));
}

// What poppler's own tools say of the file, the text of page n without its form feed: in reading
// order, or with `raw` in drawing order (lines and their hyphens as drawn, no paragraph breaks).
std::string pdftotext_page(const std::filesystem::path& file, int page, bool raw = false) {
  std::string text = orvex_testing::run_capture("pdftotext " + std::string(raw ? "-raw " : "") + "-f " +
                                                std::to_string(page) + " -l " + std::to_string(page) + " " +
                                                orvex_testing::shell_quoted(file.string()) + " -")
                         .value_or("(pdftotext failed)");
  if (text.ends_with('\f')) text.pop_back();
  return text;
}

TEST(PdfText, EveryPageAndTheInformationAgreeWithPopplersTools) {
  orvex_testing::TempDir dir;
  const PdfDocument document =
      doc({PdfPage{{{24, "A Study of Rivers"}, {11, "Rivers carry water and silt"}, {11, "to the sea over long years."},
                    {30, ""}, {11, "Second paragraph here."}}},
           PdfPage{{{11, "Page two holds one line."}}}, PdfPage{{{11, "Third page, the last one."}}}},
          "Rivers", "Ada Lund");
  const std::string bytes = drawn(dir, document);
  const auto pdf = extract(bytes, "doc.pdf");
  ASSERT_TRUE(pdf) << pdf.error().to_string();

  const auto info = orvex_testing::run_capture("pdfinfo " + orvex_testing::shell_quoted((dir.path() / "doc.pdf").string()));
  ASSERT_TRUE(info);
  EXPECT_NE(info->find("Title:           " + pdf->title + "\n"), std::string::npos) << *info;
  const std::string author = pdf->meta.find("author")->as_string();
  EXPECT_NE(info->find("Author:          " + author + "\n"), std::string::npos) << *info;
  EXPECT_NE(info->find("Pages:           " + orvex_json::to_string(*pdf->meta.find("pages")) + "\n"), std::string::npos);
  EXPECT_EQ(orvex_json::to_string(orvex_json::Value(pdf->meta)), R"({"pages":3,"author":"Ada Lund"})");

  // The reader's text of every page is pdftotext's in drawing order, to the byte (the form feed
  // after a page and the blank lines between paragraphs aside).
  const auto answer = orvex_testing::run_capture(std::string(ORVEX_PDF_READER_PATH) + " < " +
                                                 orvex_testing::shell_quoted((dir.path() / "doc.pdf").string()));
  ASSERT_TRUE(answer);
  const auto texts = orvex_json::read(*answer);
  ASSERT_TRUE(texts && texts->is_object() && texts->as_object().find("texts") != nullptr);
  const orvex_json::Array& pages = texts->as_object().find("texts")->as_array();
  ASSERT_EQ(pages.size(), 3U);
  for (int page = 1; page <= 3; ++page) {
    std::string text = pages[page - 1].as_string();
    if (text.ends_with('\f')) text.pop_back();
    for (std::size_t at; (at = text.find("\n\n")) != std::string::npos;) text.erase(at, 1);
    EXPECT_EQ(text, pdftotext_page(dir.path() / "doc.pdf", page, true)) << page;
  }

  // Every page's paragraphs are those of pdftotext's text of the page.
  std::vector<sb_domain::model::Block> expected;
  for (int page = 1; page <= 3; ++page) {
    for (std::string& paragraph : sb_ingest::pdf::paragraphs(pdftotext_page(dir.path() / "doc.pdf", page))) {
      expected.push_back({std::move(paragraph), {}, orvex_json::Object{{"page", page}}});
    }
  }
  EXPECT_EQ(pdf->blocks, expected);
  // The lines of a paragraph joined with single spaces.
  ASSERT_EQ(pdf->blocks.size(), 4U);
  EXPECT_TRUE(pdf->blocks[0].text.ends_with(" Rivers carry water and silt to the sea over long years."));
  EXPECT_EQ(pdf->blocks[1].text, "Second paragraph here.");
}

TEST(PdfText, ParagraphsJoinLinesAndHyphens) {
  struct Case {
    std::string text;
    std::vector<std::string> paragraphs;
  } cases[] = {
      {"the in-\nformation age", {"the information age"}},
      {"a well-\nKnown name", {"a well- Known name"}},
      {"første-\nøkt", {"førsteøkt"}},
      {"one\r\n  two  \n\nthree\n \t\nfour\n", {"one two", "three", "four"}},
      {"\n\n  \n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(sb_ingest::pdf::paragraphs(c.text), c.paragraphs) << c.text;
}

// Words broken at a line's end, drawn: only a hyphen before a lower-case letter joins them, and
// the hyphen stays when a digit or a capital follows.
TEST(PdfText, LineEndHyphensJoinOnlyBeforeALowerCaseLetter) {
  const struct {
    std::vector<std::string> lines;
    std::string paragraph;
  } cases[] = {
      {{"The years 1990-", "2000 were long."}, "The years 1990- 2000 were long."},
      {{"A well-", "Known name."}, "A well- Known name."},
      {{"The in-", "formation age."}, "The information age."},
      {{"Første-", "økt her."}, "Førsteøkt her."},
      {{"No hyphen", "at the end."}, "No hyphen at the end."},
  };
  PdfDocument document;
  for (const auto& c : cases) {
    PdfPage page;
    for (const std::string& line : c.lines) page.lines.push_back({11, line});
    // A paragraph after a gap keeps its own block.
    page.lines.push_back({30, ""});
    page.lines.push_back({11, "Next paragraph."});
    document.pages.push_back(std::move(page));
  }
  orvex_testing::TempDir dir;
  const auto pdf = extract(drawn(dir, document), "hyphens.pdf");
  ASSERT_TRUE(pdf) << pdf.error().to_string();
  std::vector<sb_domain::model::Block> expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const int page = static_cast<int>(i) + 1;
    expected.push_back({cases[i].paragraph, {}, orvex_json::Object{{"page", page}}});
    expected.push_back({"Next paragraph.", {}, orvex_json::Object{{"page", page}}});
  }
  EXPECT_EQ(pdf->blocks, expected);
}

TEST(PdfText, ThreeParagraphsOfAPageShareItsNumber) {
  orvex_testing::TempDir dir;
  const auto pdf = extract(drawn(dir, doc({PdfPage{{{11, "First one."}, {30, ""}, {11, "Second one."}, {30, ""},
                                                    {11, "Third one."}}}})),
                           "three.pdf");
  ASSERT_TRUE(pdf) << pdf.error().to_string();
  ASSERT_EQ(pdf->blocks.size(), 3U);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(page_of(*pdf, i), R"({"page":1})");
  EXPECT_EQ(pdf->blocks[2].text, "Third one.");
}

TEST(PdfTitle, ChosenFromInformationLargestTypeOrName) {
  orvex_testing::TempDir dir;
  const std::string long_heading(125, 'x');
  struct Case {
    const char* what;
    PdfDocument document;
    std::string title;
  } cases[] = {
      {"information title", doc({PdfPage{{{30, "Big Heading"}, {11, "body"}}}}, "  The Real Title "),
       "The Real Title"},
      {"word processor's title ignored",
       doc({PdfPage{{{30, "Annual Report"}, {11, "body text"}}}}, "Microsoft Word - report.docx"),
       "Annual Report"},
      {"file name title ignored", doc({PdfPage{{{30, "Notes"}, {11, "body"}}}}, "draft.pdf"), "Notes"},
      {"two lines of one size joined",
       doc({PdfPage{{{28, "The Long"}, {28, "Title Here"}, {11, "body words"}}}}),
       "The Long Title Here"},
      {"a heading of 250 characters refused",
       doc({PdfPage{{{4, long_heading}, {4, long_heading}, {2, "body"}}}}),
       "fallback.pdf"},
      {"a heading too short refused", doc({PdfPage{{{30, "Hi"}, {11, "body"}}}}), "fallback.pdf"},
      {"rotated text plays no part",
       doc({PdfPage{{{40, "Sideways", 90}, {18, "Upright Title"}, {11, "body"}}}}),
       "Upright Title"},
  };
  for (const Case& c : cases) {
    const auto pdf = extract(drawn(dir, c.document), "fallback.pdf");
    ASSERT_TRUE(pdf) << c.what << ": " << pdf.error().to_string();
    EXPECT_EQ(pdf->title, c.title) << c.what;
  }
}

TEST(PdfTitle, PlaceholdersAndTheLargestTypeRule) {
  for (const char* title : {"", "  ", "Untitled", "TITLE", "x.PDF", "a.doc", "a.docx", "thesis.tex", "t.dvi",
                            "Microsoft Word - x"}) {
    EXPECT_TRUE(sb_ingest::pdf::placeholder(title)) << title;
  }
  for (const char* title : {"Titles of Rivers", "pdf notes", "A word from Microsoft"}) {
    EXPECT_FALSE(sb_ingest::pdf::placeholder(title)) << title;
  }
  using Runs = std::vector<std::pair<double, std::string>>;
  EXPECT_EQ(sb_ingest::pdf::largest_type_title(Runs{{20, " Big "}, {19, "  Also\t big "}, {10, "small"}, {30, "  "}}),
            "Big Also big");
  EXPECT_EQ(sb_ingest::pdf::largest_type_title(Runs{{20, "ab"}}), std::nullopt);
  EXPECT_EQ(sb_ingest::pdf::largest_type_title(Runs{{20, "abc"}}), "abc");
  EXPECT_EQ(sb_ingest::pdf::largest_type_title(Runs{{0, "abc"}}), std::nullopt);

  // Sizes within 0.05 after rounding to a tenth share a run; a gap writes a space.
  sb_ingest::pdf::Sizes sizes;
  sizes.word(12.04, "one", false);
  sizes.word(11.96, "two", true);
  sizes.word(12.0, "three", false);
  sizes.line_end();
  sizes.word(12.25, "next", false);
  EXPECT_EQ(sizes.runs(), (Runs{{12.0, "one twothree "}, {12.3, "next"}}));
}

TEST(PdfTitle, PdfStringsDecode) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {std::string("\xFE\xFF\x00R\x00\xE6\x00v", 8), "Ræv"},
      {std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), "\xF0\x9F\x98\x80"},
      {std::string("\xFE\xFF\xD8\x3D\x00" "a", 6), "\xEF\xBF\xBD" "a"},
      {std::string("\xFE\xFF\x00" "a" "\x00", 5), "a"},
      {"caf\xE9", "caf\xC3\xA9"},
      {"\xFE", "\xC3\xBE"},
  };
  for (const Case& c : cases) EXPECT_EQ(sb_ingest::pdf::decode_pdf_string(c.bytes), c.text);
}

TEST(PdfTitle, Utf16InformationTitleReadsAsPopplerDecodesIt) {
  orvex_testing::TempDir dir;
  // cairo writes a title outside ASCII as FE FF and UTF-16BE.
  const auto pdf = extract(drawn(dir, doc({PdfPage{{{11, "body"}}}}, "Søren's Ræv \xE2\x80\x94 \xF0\x9F\x98\x80")),
                           "x.pdf");
  ASSERT_TRUE(pdf) << pdf.error().to_string();
  EXPECT_EQ(pdf->title, "Søren's Ræv \xE2\x80\x94 \xF0\x9F\x98\x80");
}

// A single-byte information title as poppler decodes it beside `decode_pdf_string`, byte by byte
// from 0x80 up: the same, or different only where PDFDocEncoding gives a byte a character of its
// own (0x7F to 0xA0 and 0xAD), and there poppler's reading is kept. (poppler-cpp 22.12 reads every
// one of these bytes as Latin-1, as `decode_pdf_string` does.)
TEST(PdfTitle, SingleByteInformationTitlesReadAsPopplerDecodesThem) {
  orvex_testing::TempDir dir;
  const std::string drawn_pdf = drawn(dir, doc({PdfPage{{{11, "body"}}}}, "AQA"));
  const std::size_t at = drawn_pdf.find("(AQA)");
  ASSERT_NE(at, std::string::npos) << "cairo writes an ASCII title as a literal string";
  std::string differing;
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    std::string bytes = drawn_pdf;
    bytes[at + 2] = static_cast<char>(byte);
    const auto pdf = extract(bytes, "x.pdf");
    ASSERT_TRUE(pdf) << byte;
    const std::string ours = std::string(orvex_text::trim(sb_ingest::pdf::decode_pdf_string(std::string("A") + char(byte) + "A")));
    if (byte == 0xE9) EXPECT_EQ(pdf->title, "A\xC3\xA9" "A") << "the title is the information's";
    if (pdf->title == ours) continue;
    EXPECT_TRUE(byte <= 0xA0 || byte == 0xAD) << "byte " << byte << ": poppler " << pdf->title << ", ours " << ours;
    differing += (differing.empty() ? "" : " ") + std::to_string(byte);
  }
  ::testing::Test::RecordProperty("differing_bytes", differing);
  std::cout << "bytes poppler decodes by PDFDocEncoding: " << differing << "\n";
}

TEST(PdfFailure, UnreadableDocumentsSayWhy) {
  orvex_testing::TempDir dir;
  const std::string good = drawn(dir, doc({PdfPage{{{11, "some text"}}}}));

  const auto images = extract(drawn(dir, doc({PdfPage{{}, true}}), "scan.pdf"), "scan.pdf");
  ASSERT_FALSE(images);
  EXPECT_EQ(images.error().to_string(), sb_ingest::pdf::kNoText);

  ASSERT_TRUE(orvex_testing::run_capture("qpdf --encrypt user owner 256 -- " +
                                         orvex_testing::shell_quoted((dir.path() / "doc.pdf").string()) + " " +
                                         orvex_testing::shell_quoted((dir.path() / "locked.pdf").string())));
  for (const std::string& bytes : {std::string("hello, not a PDF at all"), std::string(),
                                   orvex_testing::read_file(dir.path() / "locked.pdf"), good.substr(0, good.size() / 3)}) {
    const auto pdf = extract(bytes, "x.pdf");
    ASSERT_FALSE(pdf);
    EXPECT_TRUE(pdf.error().to_string().starts_with(kCouldNotRead)) << pdf.error().to_string();
    EXPECT_TRUE(pdf.error().to_string().ends_with(")"));
    EXPECT_GT(pdf.error().to_string().size(), kCouldNotRead.size() + 1) << "the parser's text";
  }
}

TEST(PdfFailure, AReaderThatStopsEndsOnlyItsOwnReading) {
  orvex_testing::TempDir dir;
  const std::string good = drawn(dir, doc({PdfPage{{{11, "still readable"}}}}));
  // Only the stand-in that never ends runs under a short time limit; the others under the real one.
  sb_ingest::pdf::Limits short_time = sb_ingest::pdf::default_limits();
  short_time.time = std::chrono::milliseconds(200);
  struct Case {
    const char* script;
    std::string ends;
    sb_ingest::pdf::Limits limits = sb_ingest::pdf::default_limits();
  } cases[] = {
      {"kill -SEGV $$", "(the reader stopped: signal: 11 (SIGSEGV))"},
      {"exec sleep 600", "(the reader stopped: time limit)", short_time},
      {"head -c 314572800 /dev/zero", "(the reader stopped: size limit)"},
      {"echo 'not json'", "(the reader stopped: unreadable output)"},
  };
  orvex_testing::SavedEnv saved({"ORVEX_PDF_READER"});
  for (const Case& c : cases) {
    const auto script = dir.path() / "reader.sh";
    orvex_testing::write_file(script, std::string("#!/bin/sh\ncat >/dev/null\n") + c.script + "\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ::setenv("ORVEX_PDF_READER", script.c_str(), 1);
    const auto pdf = extract(good, "x.pdf", c.limits);
    ASSERT_FALSE(pdf) << c.script;
    EXPECT_EQ(pdf.error().to_string(), std::string(kCouldNotRead.substr(0, kCouldNotRead.size() - 1)) + c.ends);
    std::filesystem::remove(script);
  }
  ::setenv("ORVEX_PDF_READER", ORVEX_PDF_READER_PATH, 1);
  // The real reader under a small address space: 200 MiB of input cannot fit, and only the child
  // ends. (Sanitizer builds, whose shadow memory needs the address space, set no limit.)
  if (sb_ingest::pdf::default_limits().address_space) {
    sb_ingest::pdf::Limits small = sb_ingest::pdf::default_limits();
    small.address_space = std::size_t{128} << 20;
    const auto exhausted = extract(std::string(std::size_t{200} << 20, '%'), "big.pdf", small);
    ASSERT_FALSE(exhausted);
    EXPECT_TRUE(
        exhausted.error().to_string().starts_with("this PDF could not be read (the reader stopped: signal: 6 (SIGABRT)"))
        << exhausted.error().to_string();
  }

  const auto next = extract(good, "x.pdf");
  ASSERT_TRUE(next) << next.error().to_string();
  EXPECT_EQ(next->blocks.at(0).text, "still readable");
}

}  // namespace
