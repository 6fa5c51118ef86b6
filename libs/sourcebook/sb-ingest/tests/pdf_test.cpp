#include "libs/sourcebook/sb-ingest/pdf.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/text/white_space.h"
#include "libs/sourcebook/sb-domain/chunking.h"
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

// What poppler's own tools say of the file: the text of page n in reading order, without its
// form feed.
std::string pdftotext_page(const std::filesystem::path& file, int page) {
  std::string text = orvex_testing::run_capture("pdftotext -f " +
                                                std::to_string(page) + " -l " + std::to_string(page) + " " +
                                                orvex_testing::shell_quoted(file.string()) + " -")
                         .value_or("(pdftotext failed)");
  if (text.ends_with('\f')) text.pop_back();
  return text;
}

// A page's blocks as (page, text) pairs, for the tables below.
using Read = std::vector<std::pair<int, std::string>>;

Read read_of(const sb_ingest::pdf::Pdf& pdf) {
  Read out;
  for (const sb_domain::model::Block& block : pdf.blocks) {
    out.emplace_back(static_cast<int>(block.locator.find("page")->to_u64().value_or(0)), block.text);
  }
  return out;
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

  // The reader's lines of every page are pdftotext's, in reading order, to the byte.
  const auto answer = orvex_testing::run_capture(std::string(ORVEX_PDF_READER_PATH) + " < " +
                                                 orvex_testing::shell_quoted((dir.path() / "doc.pdf").string()));
  ASSERT_TRUE(answer);
  const auto read = orvex_json::read(*answer);
  ASSERT_TRUE(read && read->is_object() && read->as_object().find("sheets") != nullptr);
  const orvex_json::Array& sheets = read->as_object().find("sheets")->as_array();
  ASSERT_EQ(sheets.size(), 3U);
  for (int page = 1; page <= 3; ++page) {
    const orvex_json::Object& sheet = sheets[page - 1].as_object();
    EXPECT_EQ(orvex_json::to_string(*sheet.find("width")), "59500");
    EXPECT_EQ(orvex_json::to_string(*sheet.find("height")), "84200");
    std::string lines;
    for (const orvex_json::Value& line : sheet.find("lines")->as_array()) lines += line.as_array().at(6).as_string() + "\n";
    std::string text = pdftotext_page(dir.path() / "doc.pdf", page);
    for (std::size_t at; (at = text.find("\n\n")) != std::string::npos;) text.erase(at, 1);
    EXPECT_EQ(lines, text) << page;
  }

  // The title stands apart from the paragraph under it, set in smaller type.
  EXPECT_EQ(read_of(*pdf), (Read{{1, "A Study of Rivers"},
                                 {1, "Rivers carry water and silt to the sea over long years."},
                                 {1, "Second paragraph here."},
                                 {2, "Page two holds one line."},
                                 {3, "Third page, the last one."}}));
}

PdfLine at(double size, std::string text, double x, double y) { return PdfLine{size, std::move(text), 0, x, y}; }

// A line that ends at `right`, as a table sets its figures.
PdfLine figure(double size, std::string text, double right, double y) {
  PdfLine line = at(size, std::move(text), right, y);
  line.align_right = true;
  return line;
}

// A paragraph set as a column of `width` points sets it: its words wrapped at `chars` characters,
// a word marked with "|" broken there with a hyphen when it does not fit, every line but the last
// justified; the lines stand `leading` apart from `y` down (which ends a line under the last).
// The paragraph's text as read back (breaks joined) goes to `read`.
std::vector<PdfLine> column_paragraph(std::string_view text, double size, double x, double& y, double leading,
                                      double width, std::size_t chars, std::string& read) {
  std::vector<std::string> lines(1);
  for (const std::string_view word : orvex_text::words(text)) {
    std::string whole(word);
    std::erase(whole, '|');
    const std::size_t room = lines.back().empty() ? chars : chars - std::min(chars, lines.back().size() + 1);
    if (whole.size() > room) {
      if (const std::size_t bar = word.find('|'); bar != std::string_view::npos && bar + 1 <= room) {
        lines.back() += (lines.back().empty() ? "" : " ") + std::string(word.substr(0, bar)) + "-";
        whole = std::string(word.substr(bar + 1));
        std::erase(whole, '|');
      }
      if (!lines.back().empty()) lines.emplace_back();
    }
    lines.back() += (lines.back().empty() ? "" : " ") + whole;
  }
  std::vector<PdfLine> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    PdfLine line = at(size, lines[i], x, y);
    if (i + 1 < lines.size()) line.justify = width;
    out.push_back(std::move(line));
    y += leading;
  }
  read.clear();
  for (const std::string_view word : orvex_text::words(text)) {
    std::string whole(word);
    std::erase(whole, '|');
    read += (read.empty() ? "" : " ") + whole;
  }
  return out;
}

// Words of running text for the columns below, some of them long enough to break.
const std::vector<std::string>& sample_paragraphs() {
  static const std::vector<std::string> paragraphs = {
      "The resi|dents of the valley met on the first day of Septem|ber to talk about the river, which had "
      "risen over the summer and flooded the lower fields twice before the har|vest was in.",
      "Their coun|cil heard the engi|neers, who said that the old banks would not hold another year and "
      "that a new wall of stone should be raised along the nor|thern reach before the winter.",
      "Nobody liked the price of the work, but the farmers agreed to share it by the size of their land, "
      "and the miller offered his carts for the stones from the quar|ry above the vil|lage.",
      "By the end of Octo|ber the first sec|tion stood, and the people walked along it in the eve|ning to "
      "watch the water run past, brown and fast, below the new grey wall of the valley.",
  };
  return paragraphs;
}

// A page's blocks joined with single spaces.
std::string text_of(const sb_ingest::pdf::Pdf& pdf) {
  std::string text;
  for (const sb_domain::model::Block& block : pdf.blocks) text += (text.empty() ? "" : " ") + block.text;
  return text;
}

// Pages laid out as people make and print them: the text comes in reading order whatever order
// it was drawn in, paragraphs and headings stay apart where the page sets them apart, and what
// repeats at the same place on most pages (running heads and feet) is left out.
TEST(PdfLayout, PagesReadInReadingOrderAsTheyAreLaidOut) {
  struct Case {
    std::string what;
    PdfDocument document;
    Read blocks;
    // Only the order of the words counts: the blocks' texts joined with spaces are the one block's.
    bool words_only = false;
  };
  std::vector<Case> cases;
  {
    // Two ragged columns of 40 rows, drawn line by line across the page: the left column whole,
    // then the right one, whatever the lines' lengths.
    PdfPage page;
    std::string left;
    std::string right;
    const std::vector<std::string> tails = {"of the brown fox", "judge my vow and the box", "run on", "wizards jump",
                                            "and then some"};
    for (int i = 0; i < 40; ++i) {
      const std::string l = "L" + std::to_string(i) + " words " + tails[i % tails.size()];
      const std::string r = "R" + std::to_string(i) + " lines " + tails[(i + 2) % tails.size()];
      page.lines.push_back(at(10, l, 72, 80 + 13.5 * i));
      page.lines.push_back(at(10, r, 320, 80 + 13.5 * i));
      left += (i ? " " : "") + l;
      right += (i ? " " : "") + r;
    }
    cases.push_back({"two ragged columns of 40 rows", doc({page}), {{1, left + " " + right}}, true});
  }
  {
    // Two justified columns, 10 pt on 13.5 pt leading, hyphenated, as a browser prints an
    // article: each column read top down, its paragraphs whole and its broken words joined.
    PdfPage page;
    Read blocks;
    for (int column = 0; column < 2; ++column) {
      double y = 90;
      for (int k = 0; k < 2; ++k) {
        std::string read;
        for (PdfLine& line : column_paragraph(sample_paragraphs()[2 * column + k], 10, 56 + 253.0 * column, y, 13.5,
                                              230, 44, read)) {
          page.lines.push_back(std::move(line));
        }
        blocks.emplace_back(1, read);
        y += 5.5;  // the paragraphs' margin
      }
    }
    cases.push_back({"two justified hyphenated columns", doc({page}), blocks});
  }
  {
    // A table in the two columns' places: short cells side by side on each row, read row by row.
    PdfPage page;
    Read blocks;
    const std::vector<std::string> places = {"North station", "Harbour", "Old mill", "Bridge end", "Quarry"};
    for (int i = 0; i < 10; ++i) {
      const std::string name = places[static_cast<std::size_t>(i) % places.size()] + " " + std::to_string(i);
      const std::string time = "06:" + std::to_string(10 + i) + " daily";
      page.lines.push_back(at(10, name, 72, 80 + 13.5 * i));
      page.lines.push_back(at(10, time, 320, 80 + 13.5 * i));
      blocks.emplace_back(1, name);
      blocks.emplace_back(1, time);
    }
    cases.push_back({"a table where columns would stand", doc({page}), blocks});
  }
  {
    // A paper's first page: title and authors over two columns; the right column's section
    // heading stands higher than the left one's, and is read after it.
    PdfPage page;
    page.lines.push_back(at(18, "Silt in Northern Rivers", 200, 70));
    page.lines.push_back(at(11, "Ada Lund and Per Holm", 240, 95));
    Read blocks = {{1, "Silt in Northern Rivers"}, {1, "Ada Lund and Per Holm"}};
    // A heading (when given) over a paragraph, from `y` down in the column at `x`.
    const auto section = [&](const std::string& heading, std::size_t paragraph, double x, double& y) {
      if (!heading.empty()) {
        page.lines.push_back(at(12, heading, x, y));
        blocks.emplace_back(1, heading);
        y += 18;
      }
      std::string read;
      for (PdfLine& line : column_paragraph(sample_paragraphs()[paragraph], 10, x, y, 12, 230, 44, read)) {
        page.lines.push_back(std::move(line));
      }
      blocks.emplace_back(1, read);
      y += 10;
    };
    double left = 140;
    section("1 Introduction", 0, 56, left);
    section("2 Data and method", 1, 56, left);
    double right = 140;
    section("", 2, 309, right);
    section("2.2 Processing", 3, 309, right);
    cases.push_back({"a two-column paper's first page", doc({page}), blocks});
  }
  {
    // A paragraph at each line spacing joins its lines; a paragraph's gap a little more than a
    // quarter of the type beyond the spacing parts it from the next, a little less does not.
    for (const double leading : {1.2, 1.35, 1.4, 1.6, 2.0, 2.3, 2.4}) {
      for (const double gap : {0.3, 0.2}) {
        PdfPage page;
        double y = 100;
        std::string first;
        std::string second;
        // The first paragraph's last line is justified too, so that only the gap parts them.
        std::vector<PdfLine> lines = column_paragraph(sample_paragraphs()[0] + " And so it ends here at last.", 10,
                                                      72, y, 10 * leading, 230, 44, first);
        lines.back().justify = 230;
        y += gap * 10;
        for (PdfLine& line : column_paragraph(sample_paragraphs()[1], 10, 72, y, 10 * leading, 230, 44, second)) {
          lines.push_back(std::move(line));
        }
        Read blocks = gap > 0.25 ? Read{{1, first}, {1, second}} : Read{{1, first + " " + second}};
        cases.push_back({"leading " + std::to_string(leading) + ", paragraph gap " + std::to_string(gap) + " of the type",
                         doc({PdfPage{lines}}), blocks});
      }
    }
  }
  {
    // Lines 2.7 times the type apart, more than double spacing, stand each alone.
    double y = 100;
    std::string read;
    PdfPage page{column_paragraph(sample_paragraphs()[1], 10, 72, y, 27, 230, 44, read)};
    Read blocks;
    for (std::string line : std::vector<std::string>{"Their council heard the engineers, who said", "that the old banks would not hold another", "year and that a new wall of stone should be", "raised along the northern reach before the", "winter."}) {
      blocks.emplace_back(1, line);
    }
    cases.push_back({"lines wider apart than double spacing", doc({page}), blocks});
  }
  {
    // Two columns drawn line by line across the page: each column reads whole, the left first.
    PdfPage page;
    std::string left;
    std::string right;
    for (int i = 0; i < 6; ++i) {
      const std::string l = "L" + std::to_string(i) + " judge the brown fox";
      const std::string r = "R" + std::to_string(i) + " boxing wizards jump";
      page.lines.push_back(at(11, l, 72, 120 + 14 * i));
      page.lines.push_back(at(11, r, 320, 120 + 14 * i));
      left += (i ? " " : "") + l;
      right += (i ? " " : "") + r;
    }
    cases.push_back({"two columns drawn line by line", doc({page}), {{1, left}, {1, right}}});
  }
  {
    // Three columns of running text drawn line by line: columns, not a table.
    PdfPage page;
    std::vector<std::string> columns(3);
    for (int i = 0; i < 5; ++i) {
      for (int c = 0; c < 3; ++c) {
        const std::string line = std::string(1, static_cast<char>('A' + c)) + std::to_string(i) + " rivers run to sea";
        page.lines.push_back(at(11, line, 40 + 180.0 * c, 120 + 14 * i));
        columns[c] += (i ? " " : "") + line;
      }
    }
    cases.push_back({"three columns drawn line by line", doc({page}), {{1, columns[0]}, {1, columns[1]}, {1, columns[2]}}});
  }
  {
    // A column of list items beside two columns of running text, drawn line by line: still
    // columns, read one after the other.
    PdfPage page;
    Read blocks;
    std::vector<std::string> columns(2);
    for (int i = 0; i < 5; ++i) {
      const std::string item = "• Item " + std::to_string(i) + (i % 2 ? " of the list" : "");
      page.lines.push_back(at(11, item, 40, 120 + 14 * i));
      blocks.emplace_back(1, item);
      for (int c = 0; c < 2; ++c) {
        const std::string line = std::string(1, static_cast<char>('A' + c)) + std::to_string(i) + " rivers run to sea";
        page.lines.push_back(at(11, line, 220 + 180.0 * c, 120 + 14 * i));
        columns[c] += (i ? " " : "") + line;
      }
    }
    blocks.emplace_back(1, columns[0]);
    blocks.emplace_back(1, columns[1]);
    cases.push_back({"a list beside two columns of text", doc({page}), blocks});
  }
  {
    // Drawn from the bottom line up: read from the top line down.
    PdfPage page;
    std::string all;
    for (int i = 9; i >= 0; --i) page.lines.push_back(at(11, "Line " + std::to_string(i) + " of the sea and hills", 72, 120 + 14 * i));
    for (int i = 0; i < 10; ++i) all += (i ? " " : "") + ("Line " + std::to_string(i) + " of the sea and hills");
    cases.push_back({"drawn bottom to top", doc({page}), {{1, all}}});
  }
  {
    // A hyphen at the end of a line of the second column, the columns drawn line by line.
    PdfPage page;
    page.lines = {at(11, "Left words run on", 72, 120),  at(11, "The in-", 320, 120),
                  at(11, "and on down here.", 72, 134), at(11, "formation age.", 320, 134)};
    cases.push_back({"a line-end hyphen in a column",
                     doc({page}),
                     {{1, "Left words run on and on down here."}, {1, "The information age."}}});
  }
  cases.push_back(
      {"a paper's title, author, heading and paragraphs, set line under line",
       doc({PdfPage{{{20, "Rivers of the North"},
                     {11, "Ada Lund"},
                     {14, "1 Introduction"},
                     {11, "Rivers carry water and silt from the high"},
                     {11, "hills down to the sea over long years, and"},
                     {11, "they cut their beds."},
                     {11, "A second paragraph starts right below it and"},
                     {11, "ends on its own."}}}}),
       {{1, "Rivers of the North"},
        {1, "Ada Lund"},
        {1, "1 Introduction"},
        {1, "Rivers carry water and silt from the high hills down to the sea over long years, and they cut their beds."},
        {1, "A second paragraph starts right below it and ends on its own."}}});
  {
    // Five pages printed with a running head (the date and the title) and foot (the address and
    // "n/5"); "Draft" stands in the head of two pages only, and stays.
    PdfDocument printed;
    Read body;
    for (int n = 1; n <= 5; ++n) {
      PdfPage page;
      page.lines = {at(8, "1/3/27, 12:33 PM", 24, 30), at(8, "Rivers of the North", 260, 30),
                    at(11, "Page " + std::to_string(n) + " tells of rivers.", 72, 140),
                    at(8, "https://example.org/rivers", 24, 825), at(8, std::to_string(n) + "/5", 550, 825)};
      if (n <= 2) page.lines.push_back(at(8, "Draft", 400, 30));
      printed.pages.push_back(std::move(page));
      if (n <= 2) body.emplace_back(n, "Draft");
      body.emplace_back(n, "Page " + std::to_string(n) + " tells of rivers.");
    }
    cases.push_back({"running heads and feet", printed, body});
    // One printed page keeps its head and foot: nothing repeats.
    PdfDocument one;
    one.pages.push_back(PdfPage{{at(8, "Rivers of the North", 260, 30), at(11, "The only page.", 72, 140),
                                 at(8, "1/1", 550, 825)}});
    cases.push_back({"a single page's head and foot",
                     one,
                     {{1, "Rivers of the North"}, {1, "The only page."}, {1, "1/1"}}});
    // A letterhead set low on every page is still a running head; a line repeated on every page
    // just below the head's band (a form's label) is the page's text, and stays.
    PdfDocument letters;
    Read kept;
    for (int n = 1; n <= 4; ++n) {
      PdfPage page;
      page.lines = {at(8, "North River Trust, Harbour Road", 72, 90), at(9, "Field notes", 72, 125),
                    at(11, "Page " + std::to_string(n) + " tells of rivers.", 72, 160)};
      letters.pages.push_back(std::move(page));
      kept.emplace_back(n, "Field notes");
      kept.emplace_back(n, "Page " + std::to_string(n) + " tells of rivers.");
    }
    cases.push_back({"a repeated line on either side of the head's band", letters, kept});
  }
  {
    // A table of 90 rows printed over three pages under a printed page's head and foot: the rows
    // at the top of each page differ from page to page only in their numbers, and one cell repeats
    // on every row; every row is kept, the head and foot are not.
    PdfDocument printed;
    Read body;
    for (int n = 1; n <= 3; ++n) {
      PdfPage page;
      page.lines = {at(8, "1/3/27, 12:33 PM", 24, 20), at(8, "Orders of the year", 260, 20),
                    at(8, "https://example.org/orders", 24, 825), at(8, std::to_string(n) + "/3", 550, 825)};
      for (int r = 0; r < 30; ++r) {
        const int order = 30 * (n - 1) + r + 1;
        const double y = 40 + 16.0 * r;
        const std::vector<std::pair<std::string, double>> cells = {
            {"Order " + std::to_string(order), 72}, {"paid", 250}, {std::to_string(7 * order) + ".00", 450}};
        for (const auto& [text, x] : cells) {
          page.lines.push_back(at(10, text, x, y));
          body.emplace_back(n, text);
        }
      }
      printed.pages.push_back(std::move(page));
    }
    cases.push_back({"a table over three pages", printed, body});
  }
  {
    // A printed page's foot (the address and "n/3", flush right where the table's figures end)
    // under a table of rows 22.5 points apart whose last row stands 1.3, 1.2 and 4 steps above it:
    // not one of the table's rows, and gone from every page; the first row's repeated cell, one
    // step from the next row, stays.
    PdfDocument printed;
    Read body;
    const double last_row[] = {776 - 1.3 * 22.5, 776 - 1.2 * 22.5, 776 - 4 * 22.5};
    for (int n = 1; n <= 3; ++n) {
      PdfPage page;
      page.lines = {at(8, "https://example.org/orders", 24, 776), figure(8, std::to_string(n) + "/3", 588, 776)};
      const int rows = 20 - n;
      for (int r = 0; r < rows; ++r) {
        const int order = 100 * n + r;
        const double y = last_row[n - 1] - 22.5 * (rows - 1 - r);
        const std::vector<std::string> cells = {"Order " + std::to_string(order), "paid", std::to_string(7 * order) + ".00"};
        page.lines.insert(page.lines.end(), {at(10, cells[0], 34.5, y), at(10, cells[1], 300, y), figure(10, cells[2], 588, y)});
        for (const std::string& cell : cells) body.emplace_back(n, cell);
      }
      printed.pages.push_back(std::move(page));
    }
    printed.width = 612;
    printed.height = 792;
    cases.push_back({"a printed foot a little further below a table than its rows", printed, body});
  }
  {
    // A book's front matter numbered in Roman numerals at the foot, which grow with the page and
    // go; numerals that do not (the chapters a page's foot names) stay.
    PdfDocument front;
    PdfDocument chapters;
    Read read_front;
    Read read_chapters;
    const std::vector<std::string> numerals = {"ii", "iii", "iv", "v", "vi"};
    const std::vector<std::string> named = {"Part IV", "Part II", "Part IX", "Part VI", "Part III"};
    for (int n = 1; n <= 5; ++n) {
      const std::string text = "Page " + std::to_string(n) + " of the preface.";
      front.pages.push_back(PdfPage{{at(11, text, 72, 140), at(9, numerals[n - 1], 290, 800)}});
      read_front.emplace_back(n, text);
      chapters.pages.push_back(PdfPage{{at(11, text, 72, 140), at(9, named[n - 1], 280, 800)}});
      read_chapters.emplace_back(n, text);
      read_chapters.emplace_back(n, named[n - 1]);
    }
    cases.push_back({"Roman page numbers", front, read_front});
    cases.push_back({"Roman numerals that do not grow with the page", chapters, read_chapters});
  }
  {
    // A line printed up the left margin beside a page of text (as a preprint's stamp), and one
    // down the right margin: each reads whole and in order, after the page's text.
    PdfPage page;
    std::string read;
    double y = 120;
    page.lines = column_paragraph(sample_paragraphs()[2], 11, 72, y, 14, 260, 46, read);
    page.lines.push_back(PdfLine{9, "arXiv:2701.01234v1 [physics.flu-dyn] 4 Jan 2027", 90, 36, 600});
    page.lines.push_back(PdfLine{9, "Printed for the valley council", 270, 560, 200});
    cases.push_back({"lines printed at 90 degrees beside the text",
                     doc({page}),
                     {{1, read}, {1, "arXiv:2701.01234v1 [physics.flu-dyn] 4 Jan 2027"}, {1, "Printed for the valley council"}}});
  }
  {
    // A table's narrow columns headed by names printed up the page over them: the heads are read
    // before the rows, in their order across the page, a stamp up the margin still after the text.
    PdfPage page;
    std::string words = "Station";
    page.lines.push_back(at(10, "Station", 72, 196));
    const std::vector<std::string> heads = {"Depth in metres", "Flow", "Silt load"};
    for (std::size_t c = 0; c < heads.size(); ++c) {
      page.lines.push_back(PdfLine{10, heads[c], 90, 236 + 60.0 * static_cast<double>(c), 196});
      words += " " + heads[c];
    }
    const std::vector<std::vector<std::string>> rows = {
        {"North", "2.1", "40", "12"},   {"Harbour", "3.4", "55", "19"}, {"Old mill", "1.2", "12", "4"},
        {"Bridge end", "2.8", "31", "9"}, {"Quarry", "0.9", "8", "2"},   {"South weir", "1.7", "26", "7"},
        {"Ferry steps", "2.4", "37", "11"}, {"Salt marsh", "0.6", "5", "1"}};
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t c = 0; c < rows[r].size(); ++c) {
        page.lines.push_back(at(10, rows[r][c], c == 0 ? 72 : 170 + 60.0 * static_cast<double>(c), 214 + 14.0 * static_cast<double>(r)));
        words += " " + rows[r][c];
      }
    }
    page.lines.push_back(PdfLine{9, "arXiv:2701.01234v1 [physics.flu-dyn] 4 Jan 2027", 90, 36, 600});
    words += " arXiv:2701.01234v1 [physics.flu-dyn] 4 Jan 2027";
    cases.push_back({"column heads printed up the page over a table", doc({page}), {{1, words}}, true});
  }
  {
    // A book's pages, as a sentence runs over their breaks: a running head (the book's title on
    // even pages, the chapter's on odd ones), a folio at the foot, and notes in smaller type in the
    // outer margin beside the text, each read beside the paragraph it glosses (after it, or before
    // the page's last paragraph when that one goes on over the page), so that nothing stands
    // between the halves of a sentence broken by the page.
    // Eight paragraphs set ten lines to a page, a paragraph's gap between them.
    std::vector<std::pair<std::string, std::vector<PdfLine>>> paragraphs;
    for (int round = 0; round < 2; ++round) {
      for (std::string words : sample_paragraphs()) {
        std::erase(words, '|');
        double y = 0;
        std::string read;
        std::vector<PdfLine> lines = column_paragraph(words, 10, 72, y, 13, 300, 52, read);
        paragraphs.emplace_back(read, std::move(lines));
      }
    }
    PdfDocument book;
    Read body;
    std::vector<std::vector<std::string>> starting(1);  // the paragraphs that start on each page
    std::size_t on_page = 0;
    double y = 100;
    for (auto& [read, lines] : paragraphs) {
      for (std::size_t k = 0; k < lines.size(); ++k) {
        if (on_page == 10) {
          book.pages.emplace_back();
          starting.emplace_back();
          on_page = 0;
          y = 100;
        }
        if (book.pages.empty()) book.pages.emplace_back();
        if (k == 0) starting.back().push_back(read);
        lines[k].y = y;
        book.pages.back().lines.push_back(lines[k]);
        y += 13;
        ++on_page;
      }
      y += 6;
    }
    for (std::size_t n = 1; n <= book.pages.size(); ++n) {
      PdfPage& page = book.pages[n - 1];
      page.lines.push_back(n % 2 == 0 ? at(8, "Rivers of the North", 72, 50) : at(8, "1 Silt and stone", 320, 50));
      page.lines.push_back(at(8, std::to_string(10 + n), 220, 800));
      // On odd pages a note of two lines, on even ones of one line on a line's baseline.
      const std::pair<std::string, std::string> notes[] = {
          {"The banks as", "they stood."}, {"The weir of 1820.", ""}, {"Stone from", "the quarry."}, {"Carts of the mill.", ""}};
      const auto& [note, more] = notes[n - 1];
      if (more.empty()) {
        page.lines.push_back(at(8, note, 392, page.lines[1].y.value_or(0)));
      } else {
        page.lines.push_back(at(8, note, 392, 100 + 13.0 * 8));
        page.lines.push_back(at(8, more, 392, 100 + 13.0 * 8 + 10));
      }
      for (const std::string& read : starting[n - 1]) body.emplace_back(static_cast<int>(n), read);
      body.emplace_back(static_cast<int>(n), more.empty() ? note : note + " " + more);
    }
    cases.push_back({"a book's pages with margin notes, a sentence running over each break", book, body});
  }
  {
    // A word broken at the foot of a page goes on at the head of the next, in the same type, and
    // Chinese runs on without a space; a page that opens with a heading in larger type does not
    // go on with the one before it.
    const auto page = [](std::vector<PdfLine> lines) { return PdfPage{std::move(lines)}; };
    PdfLine full = at(11, "Rivers carry water and silt to the sea over the long", 72, 700);
    full.justify = 300;
    PdfLine broken = at(11, "years, and the people of the valley met in Septem-", 72, 714);
    broken.justify = 300;
    const PdfLine chinese[] = {at(11, "河流把水和泥沙从高高的山上带到大海，", 72, 700), at(11, "经过了很多很多年，直到后来的时候，", 72, 714)};
    cases.push_back({"a word broken over a page break",
                     doc({page({full, broken}), page({at(11, "ber to talk about the river.", 72, 100)})}),
                     {{1, "Rivers carry water and silt to the sea over the long years, and the people of the valley met in "
                          "September to talk about the river."}}});
    cases.push_back({"Chinese running over a page break",
                     doc({page({chinese[0], chinese[1]}), page({at(11, "人们才明白。", 72, 100)})}),
                     {{1, "河流把水和泥沙从高高的山上带到大海，经过了很多很多年，直到后来的时候，人们才明白。"}}});
    cases.push_back({"a paragraph that ends short at the foot of a page",
                     doc({page({full, at(11, "years, and then it ended.", 72, 714)}), page({at(11, "The river rose.", 72, 100)})}),
                     {{1, "Rivers carry water and silt to the sea over the long years, and then it ended."},
                      {2, "The river rose."}}});
    // A note in smaller type at the page's foot, opening with its mark, is read after the
    // paragraph over it, which goes on over the page; a line in smaller type without a mark, and
    // a numbered line in the text's own type, end the page's text.
    const std::string over = "Rivers carry water and silt to the sea over the long years, and the people of the valley met in "
                             "September to talk about the river.";
    cases.push_back({"a word broken over a page break above a note at the foot",
                     doc({page({full, broken, at(8, "1 Vgl. Stadtarchiv, Bestand Hafenamt, Akte 12/3.", 72, 780)}),
                          page({at(11, "ber to talk about the river.", 72, 100)})}),
                     {{1, over}, {1, "1 Vgl. Stadtarchiv, Bestand Hafenamt, Akte 12/3."}}});
    // Numbered paragraphs under a heading in larger type are the page's text, not notes.
    PdfLine numbered = full;
    numbered.text = "1 " + full.text;
    cases.push_back({"a numbered paragraph under a heading, over a page break",
                     doc({page({at(14, "Article 3", 72, 670), numbered, broken}),
                          page({at(11, "ber to talk about the river.", 72, 100)})}),
                     {{1, "Article 3"}, {1, "1 " + over}}});
    for (const PdfLine& foot : {at(8, "Printed for the valley council", 72, 780), at(11, "2 The council met again.", 72, 760)}) {
      cases.push_back({"a word broken over a page break above \"" + foot.text + "\"",
                       doc({page({full, broken, foot}), page({at(11, "ber to talk about the river.", 72, 100)})}),
                       {{1, "Rivers carry water and silt to the sea over the long years, and the people of the valley met in Septem-"},
                        {1, foot.text},
                        {2, "ber to talk about the river."}}});
    }
    cases.push_back({"a heading at the head of the next page",
                     doc({page({full, broken}), page({at(16, "Chapter Two", 72, 100), at(11, "The river rose.", 72, 130)})}),
                     {{1, "Rivers carry water and silt to the sea over the long years, and the people of the valley met in Septem-"},
                      {2, "Chapter Two"},
                      {2, "The river rose."}}});
  }
  {
    // Beside a column of text on the right, a column in smaller type on the left: notes of a few
    // lines are read after the text; a sidebar of as many lines as the text is a column, read
    // first.
    for (const int sidebar_lines : {2, 8}) {
      PdfPage page;
      std::string read;
      double y = 120;
      std::string words = sample_paragraphs()[1] + " " + sample_paragraphs()[2];
      std::erase(words, '|');
      page.lines = column_paragraph(words, 10, 200, y, 13, 330, 62, read);
      std::string side;
      for (int k = 0; k < sidebar_lines; ++k) {
        const std::string line = "Side line " + std::to_string(k) + " of the box";
        page.lines.push_back(at(8, line, 56, 120 + 13.0 * k));
        side += (side.empty() ? "" : " ") + line;
      }
      const bool notes = sidebar_lines == 2;
      cases.push_back({notes ? "notes of two lines left of the text" : "a sidebar as long as the text left of it",
                       doc({page}),
                       notes ? Read{{1, read}, {1, side}} : Read{{1, side}, {1, read}}});
    }
  }
  {
    // A book's pages: the title heads the even pages on the left, the authors the odd ones on the
    // right, and the page number stands at the foot; a heading seen on two pages of different
    // sides stays.
    PdfDocument book;
    Read body;
    for (int n = 1; n <= 6; ++n) {
      PdfPage page;
      page.lines.push_back(n % 2 == 0 ? at(9, "Rivers of the North", 72, 40) : at(9, "Ada Lund and Per Holm", 420, 40));
      page.lines.push_back(at(9, std::to_string(n + 10), 290, 810));
      if (n == 2 || n == 3) {
        page.lines.push_back(at(9, "Interlude", 250, 60));
        body.emplace_back(n, "Interlude");
      }
      page.lines.push_back(at(11, "Page " + std::to_string(n) + " tells of rivers.", 72, 200));
      body.emplace_back(n, "Page " + std::to_string(n) + " tells of rivers.");
      book.pages.push_back(std::move(page));
    }
    cases.push_back({"alternating running heads", book, body});
  }
  {
    // Slides: a title over bullets, each slide a page of its own.
    PdfDocument deck;
    deck.width = 842;
    deck.height = 595;
    Read blocks;
    for (int n = 1; n <= 5; ++n) {
      const std::string title = "Slide " + std::to_string(n) + ": rivers";
      const std::vector<std::string> bullets = {"• Rivers carry silt to the far sea", "• Hills hold snow",
                                                "• The sea is salt"};
      PdfPage page;
      page.lines.push_back({28, title});
      blocks.emplace_back(n, title);
      for (const std::string& bullet : bullets) {
        page.lines.push_back({18, bullet});
        blocks.emplace_back(n, bullet);
      }
      deck.pages.push_back(std::move(page));
    }
    cases.push_back({"slides", deck, blocks});
  }
  {
    // Slides printed by a browser: the bullets are shapes before the lines, and the longest item
    // comes first, so no item ends short of the one before.
    PdfDocument deck;
    deck.width = 842;
    deck.height = 595;
    Read blocks;
    const std::vector<std::string> items = {"The sea is salt and wide and very deep indeed", "Hills hold snow",
                                            "Rivers carry silt"};
    for (int n = 1; n <= 2; ++n) {
      PdfPage page;
      page.lines.push_back({28, "Rivers " + std::to_string(n), 0, 48});
      blocks.emplace_back(n, "Rivers " + std::to_string(n));
      for (const std::string& item : items) {
        page.lines.push_back(PdfLine{.size = 18, .text = item, .x = 80, .bullet = true});
        blocks.emplace_back(n, item);
      }
      deck.pages.push_back(std::move(page));
    }
    cases.push_back({"slides whose bullets are shapes", deck, blocks});
  }
  {
    // A table drawn cell by cell: a header row and two rows, every cell its own block, row by row.
    PdfPage page;
    const std::vector<std::vector<std::string>> rows = {
        {"Station", "Morning", "Evening"}, {"North", "06:10", "17:05"}, {"South Harbour", "06:50", "17:40"}};
    Read blocks;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t c = 0; c < rows[r].size(); ++c) {
        page.lines.push_back(at(11, rows[r][c], 72 + 130.0 * static_cast<double>(c), 140 + 16.0 * static_cast<double>(r)));
        blocks.emplace_back(1, rows[r][c]);
      }
    }
    cases.push_back({"a table", doc({page}), blocks});
  }
  {
    // A table of two columns, names and values.
    PdfPage page;
    Read blocks;
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Length", "3,700 km"}, {"Source", "the high hills"}, {"Mouth", "the northern sea"}};
    for (std::size_t r = 0; r < rows.size(); ++r) {
      page.lines.push_back(at(11, rows[r].first, 72, 140 + 16.0 * static_cast<double>(r)));
      page.lines.push_back(at(11, rows[r].second, 200, 140 + 16.0 * static_cast<double>(r)));
      blocks.emplace_back(1, rows[r].first);
      blocks.emplace_back(1, rows[r].second);
    }
    cases.push_back({"a table of two columns", doc({page}), blocks});
  }
  {
    // A table as a browser prints one: the header's cells as wide as their columns, a space apart,
    // so that poppler reads the header as one line of words; the rows' cells stand under them.
    const double columns[] = {72, 115.5, 164.6};  // "Station" and "Morning" are 39.1 and 44.7 wide
    const std::vector<std::vector<std::string>> rows = {
        {"Station", "Morning", "Evening"}, {"North", "06:10", "17:05"}, {"South", "06:50", "17:40"}};
    PdfPage page;
    Read blocks;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t c = 0; c < rows[r].size(); ++c) {
        page.lines.push_back(at(11, rows[r][c], columns[c], 140 + 16.0 * static_cast<double>(r)));
        blocks.emplace_back(1, rows[r][c]);
      }
    }
    cases.push_back({"a table whose header is set close", doc({page}), blocks});
  }

  orvex_testing::TempDir dir;
  for (const Case& c : cases) {
    const auto pdf = extract(drawn(dir, c.document), "laid-out.pdf");
    ASSERT_TRUE(pdf) << c.what << ": " << pdf.error().to_string();
    if (c.words_only) {
      EXPECT_EQ(text_of(*pdf), c.blocks.at(0).second) << c.what;
    } else {
      EXPECT_EQ(read_of(*pdf), c.blocks) << c.what;
    }
  }
}

// Three pages, each with a paragraph of its own and lines in its margins: a running head or foot,
// whose numbers stay the same from page to page or count the pages (one number only, when the
// line opens with it), goes; a note at the foot, which opens with its mark and whose other
// numbers differ, or count on as well, stays.
TEST(PdfLayout, RunningFeetGoAndNotesAtTheFootStay) {
  // A line on each page: its type size and place, its text on pages 1 to 3, and whether it stays.
  struct Margin {
    double size, x, y;
    std::array<std::string, 3> texts;
    bool stays;
  };
  const auto same = [](const std::string& text) { return std::array<std::string, 3>{text, text, text}; };
  const Margin head{9, 72, 40, same("Die Rheinschifffahrt im 19. Jahrhundert"), false};
  const Margin chapter{9, 480, 40, same("Kapitel 3"), false};
  const Margin folio{9, 290, 805, {"17", "18", "19"}, false};
  const struct {
    std::string what;
    std::vector<Margin> lines;
  } cases[] = {
      {"a page number at the foot", {{9, 270, 805, {"Seite 1", "Seite 2", "Seite 3"}, false}}},
      {"a foot whose issue and date are the same on every page",
       {{8, 72, 805, same("Hafenblatt Nr. 12 vom 3. März 2027"), false}}},
      {"an issue, a date and the page of all pages at the foot",
       {{8, 72, 805,
         {"Hafenblatt Nr. 12 vom 3. März 2027, Seite 1 von 3", "Hafenblatt Nr. 12 vom 3. März 2027, Seite 2 von 3",
          "Hafenblatt Nr. 12 vom 3. März 2027, Seite 3 von 3"},
         false}}},
      {"a folio before the book's title at the foot",
       {{9, 72, 805,
         {"17 · Die Rheinschifffahrt im 19. Jahrhundert", "18 · Die Rheinschifffahrt im 19. Jahrhundert",
          "19 · Die Rheinschifffahrt im 19. Jahrhundert"},
         false}}},
      {"a stamp counted on through the file beside the page number",
       {{8, 400, 805, {"HAFEN-000213 · Seite 1", "HAFEN-000214 · Seite 2", "HAFEN-000215 · Seite 3"}, false}}},
      {"a court file's number heading its sheets and pages",
       {{8, 72, 40,
         {"4 K 112/26 · Blatt 213 · Seite 1 von 3", "4 K 112/26 · Blatt 214 · Seite 2 von 3",
          "4 K 112/26 · Blatt 215 · Seite 3 von 3"},
         false}}},
      {"notes numbered from 1 on each page, each citing another file",
       {head,
        {8, 72, 770,
         {"1 Vgl. Stadtarchiv, Akte 12/3.", "1 Vgl. Stadtarchiv, Akte 12/9.", "1 Vgl. Stadtarchiv, Akte 12/4."},
         true}}},
      {"notes numbered on through the book, citing pages that do not count on",
       {head, {8, 72, 770, {"1 Ebd., S. 41.", "2 Ebd., S. 57.", "3 Ebd., S. 63."}, true}, folio}},
      {"notes numbered on through the book, citing files that count on as well",
       {head, chapter,
        {8, 72, 770,
         {"1 Vgl. Stadtarchiv, Bestand Hafenamt, Akte 12/3, Blatt 4 bis 9.",
          "2 Vgl. Stadtarchiv, Bestand Hafenamt, Akte 12/4, Blatt 4 bis 9.",
          "3 Vgl. Stadtarchiv, Bestand Hafenamt, Akte 12/5, Blatt 4 bis 9."},
         true},
        folio}},
  };
  orvex_testing::TempDir dir;
  for (const auto& c : cases) {
    PdfDocument document;
    Read expected;
    for (int n = 1; n <= 3; ++n) {
      const std::string body = "Die Stadt lebte " + std::to_string(n) + " Jahrhunderte vom Fluss.";
      PdfPage& page = document.pages.emplace_back();
      page.lines.push_back(at(11, body, 72, 140));
      expected.emplace_back(n, body);
      for (const Margin& line : c.lines) {
        page.lines.push_back(at(line.size, line.texts[n - 1], line.x, line.y));
        if (line.stays) expected.emplace_back(n, line.texts[n - 1]);
      }
    }
    const auto pdf = extract(drawn(dir, document), "margins.pdf");
    ASSERT_TRUE(pdf) << c.what << ": " << pdf.error().to_string();
    EXPECT_EQ(read_of(*pdf), expected) << c.what;
  }
}

// A table as drawn: the page's blocks as they are to be read (a cell a block, row by row) and the
// rows' cells, by which a reading is told to keep each row together.
struct DrawnTable {
  PdfDocument document;
  Read blocks;
  std::vector<std::vector<std::string>> rows;

  // Where a column's cells start, or end when `flush_right`.
  struct Column {
    double x;
    bool flush_right = false;
  };
  // Draws a row of cells in `size` on the baseline `y` of page `n` (counting from 1), each in its
  // column; a header row (`body` false) is not counted among the rows.
  void row(PdfPage& page, int n, const std::vector<std::string>& cells, const std::vector<Column>& columns, double size,
           double y, bool body = true) {
    for (std::size_t c = 0; c < cells.size(); ++c) {
      page.lines.push_back(columns[c].flush_right ? figure(size, cells[c], columns[c].x, y) : at(size, cells[c], columns[c].x, y));
      blocks.emplace_back(n, cells[c]);
    }
    if (body) rows.push_back(cells);
  }
};

// An account's invoices over three pages of 40 rows under a repeated letterhead: number, date,
// description and an amount set flush right.
DrawnTable invoices() {
  DrawnTable table;
  const std::vector<std::string> what = {"Consulting services", "Travel costs for the site visit", "Licence renewal",
                                         "Two monitors and cables", "Support hours, February"};
  int number = 1001;
  for (int n = 1; n <= 3; ++n) {
    PdfPage page;
    page.lines = {at(16, "Statement of invoices", 56, 60), at(9, "Harbour Supplies Ltd, account 20-4471", 56, 80)};
    const std::vector<DrawnTable::Column> columns = {{56}, {130}, {210}, {539, true}};
    table.row(page, n, {"Invoice", "Date", "Description", "Amount"}, columns, 9, 110, false);
    for (int r = 0; r < 40; ++r, ++number) {
      table.row(page, n,
                {"INV-" + std::to_string(number), std::to_string(1 + r % 28) + " Mar 2026",
                 what[static_cast<std::size_t>(number) % what.size()],
                 std::to_string(100 + number * 37 % 900) + "." + std::to_string(10 + number % 90)},
                columns, 9, 126 + 15.0 * r);
    }
    table.document.pages.push_back(std::move(page));
  }
  return table;
}

// A cash-flow statement: labels, some indented, beside the figures of two years set flush right
// (or of one year), under section headings that stand alone.
DrawnTable cash_flows(bool two_years) {
  DrawnTable table;
  PdfPage page;
  page.lines = {at(14, "Statement of cash flows", 56, 60), at(9, "for the year ended 31 December", 56, 78),
                figure(9, "2026", 440, 100)};
  table.blocks = {{1, "Statement of cash flows"}, {1, "for the year ended 31 December"}, {1, "2026"}};
  if (two_years) {
    page.lines.push_back(figure(9, "2025", 530, 100));
    table.blocks.back().second += " 2025";
  }
  // 0: a heading, 1: an item, 2: a total.
  const std::vector<std::pair<std::string, int>> rows = {
      {"Cash flows from operating activities", 0}, {"Profit before tax", 1}, {"Depreciation and amortisation", 1},
      {"Increase in trade receivables", 1}, {"Decrease in inventories", 1}, {"Increase in trade payables", 1},
      {"Cash generated from operations", 2}, {"Income taxes paid", 1}, {"Net cash from operating activities", 2},
      {"Cash flows from investing activities", 0}, {"Purchase of property, plant and equipment", 1},
      {"Proceeds from sale of equipment", 1}, {"Net cash used in investing activities", 2},
      {"Cash flows from financing activities", 0}, {"Repayment of borrowings", 1}, {"Dividends paid", 1},
      {"Net cash used in financing activities", 2}, {"Net increase in cash", 2},
      {"Cash at the beginning of the year", 1}, {"Cash at the end of the year", 2}};
  double y = 120;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const auto& [label, kind] = rows[k];
    if (kind == 0) y += 6;
    page.lines.push_back(at(9, label, kind == 1 ? 66 : 56, y));
    std::vector<std::string> cells = {label};
    if (kind != 0) {
      cells.push_back(std::to_string(1000 + k * 731 % 9000));
      page.lines.push_back(figure(9, cells.back(), 440, y));
      if (two_years) {
        cells.push_back("(" + std::to_string(900 + k * 613 % 8000) + ")");
        page.lines.push_back(figure(9, cells.back(), 530, y));
      }
      table.rows.push_back(cells);
    }
    for (const std::string& cell : cells) table.blocks.emplace_back(1, cell);
    y += 14;
  }
  table.document.pages.push_back(std::move(page));
  return table;
}

// A cash-flow statement whose labels wrap onto two or three lines (the label's further lines
// under its first, closer than the rows), its figures of two years on the label's last line or
// on its first, with rows set `row_gap` points further apart than the lines of a label (none: as
// tight as they). A row is read as its lines stand: the label's lines and the figures beside
// them, top down.
DrawnTable wrapped_cash_flows(bool figures_first, double row_gap) {
  DrawnTable table;
  PdfPage page;
  page.lines = {at(12, "Statement of cash flows (in thousands)", 50, 54), figure(9, "2026", 430, 78),
                figure(9, "2025", 510, 78)};
  table.blocks = {{1, "Statement of cash flows (in thousands)"}, {1, "2026"}, {1, "2025"}};
  const std::vector<std::vector<std::string>> labels = {
      {"Profit for the period"},
      {"Depreciation of property, plant and", "equipment"},
      {"Increase in inventories, trade receivables", "and other assets not attributable to", "investing or financing activities"},
      {"Proceeds from disposals of property, plant", "and equipment"},
      {"Payments for investments in intangible", "assets"},
      {"Net cash from operating activities"}};
  double y = 98;
  for (std::size_t k = 0; k < labels.size(); ++k) {
    const std::vector<std::string> figures = {std::to_string(1200 + 731 * k % 9000), "-" + std::to_string(300 + 613 * k % 8000)};
    const std::size_t figure_line = figures_first ? 0 : labels[k].size() - 1;
    std::vector<std::string> row;
    for (std::size_t line = 0; line < labels[k].size(); ++line) {
      page.lines.push_back(at(9, labels[k][line], 50, y));
      row.push_back(labels[k][line]);
      if (line == figure_line) {
        page.lines.push_back(figure(9, figures[0], 430, y));
        page.lines.push_back(figure(9, figures[1], 510, y));
        row.insert(row.end(), figures.begin(), figures.end());
      }
      y += 11;
    }
    y += row_gap;
    for (const std::string& cell : row) table.blocks.emplace_back(1, cell);
    table.rows.push_back(std::move(row));
  }
  table.document.pages.push_back(std::move(page));
  return table;
}

// An amount of money in cents as a statement prints it: "12.05".
std::string amount_text(long cents) {
  return std::to_string(cents / 100) + "." + (cents % 100 < 10 ? "0" : "") + std::to_string(cents % 100);
}

// A bank statement of 66 transactions over two pages: date, description, the amount paid out or
// paid in (the other cell left empty) and the balance, under a header row of five cells.
DrawnTable bank_statement() {
  DrawnTable table;
  const std::vector<std::string> what = {"CARD PAYMENT TO TESCO STORES 3021", "DIRECT DEBIT NORTH WATER",
                                         "SALARY HARBOUR LTD", "TRANSFER TO SAVINGS", "CARD PAYMENT CAFE ROMA",
                                         "STANDING ORDER RENT"};
  const auto money = amount_text;
  long balance = 250000;
  int n = 0;
  for (int p = 1; p <= 2; ++p) {
    PdfPage page;
    page.lines = {at(14, "Current account statement", 56, 50)};
    table.row(page, p, {"Date", "Description", "Paid out", "Paid in", "Balance"},
              {{56}, {110}, {400, true}, {470, true}, {540, true}}, 8, 80, false);
    for (int r = 0; r < 33; ++r, ++n) {
      const bool paid_in = n % 6 == 2;
      const long amount = 1000 + n * 7919 % 20000;
      balance += paid_in ? amount : -amount;
      table.row(page, p,
                {std::to_string(1 + n / 3) + " Jan", what[static_cast<std::size_t>(n) % what.size()], money(amount),
                 money(balance)},
                {{56}, {110}, {paid_in ? 470.0 : 400.0, true}, {540, true}}, 8, 94 + 13.0 * r);
    }
    table.document.pages.push_back(std::move(page));
  }
  return table;
}

// A small table of six rows in the left column of a page whose right column, on the same
// baselines, holds running text (justified lines that fill the column, a word broken at a line's
// end) or notes of four words or more that stand each on its own line.
DrawnTable table_beside_text(bool running) {
  DrawnTable table;
  PdfPage page;
  const std::vector<std::vector<std::string>> rows = {{"Station", "Depth", "Flow"}, {"North", "2.1 m", "40"},
                                                      {"Harbour", "3.4 m", "55"},   {"Old mill", "1.2 m", "12"},
                                                      {"Bridge", "2.8 m", "31"},    {"Quarry", "0.9 m", "8"}};
  const std::vector<std::string> notes = {"measured in the morning", "after the spring floods", "below the old weir",
                                          "taken from the east bank", "beside the new gauge", "at the lowest point"};
  std::string read;
  double y = 120;
  std::string words = sample_paragraphs()[0] + " " + sample_paragraphs()[1];
  std::erase(words, '|');
  std::vector<PdfLine> text = column_paragraph(words, 10, 309, y, 13.5, 230, 44, read);
  text.resize(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const double row_y = 120 + 13.5 * static_cast<double>(r);
    if (running) {
      table.row(page, 1, rows[r], {{56}, {136}, {216}}, 10, row_y);
      page.lines.push_back(text[r]);
    } else {
      std::vector<std::string> cells = rows[r];
      cells.push_back(notes[r]);
      table.row(page, 1, cells, {{56}, {136}, {216}, {309}}, 10, row_y);
    }
  }
  if (running) {
    std::string paragraph;
    for (const PdfLine& line : text) paragraph += (paragraph.empty() ? "" : " ") + line.text;
    table.blocks.emplace_back(1, paragraph);
  }
  table.document.pages.push_back(std::move(page));
  return table;
}

// How many of the rows a reading (its lines or blocks, in order) keeps together: the row's
// cells one after the other, in lines of their own or in one line.
std::size_t rows_kept(const std::vector<std::string>& reading, const std::vector<std::vector<std::string>>& rows) {
  std::string lines = "\n";
  for (const std::string& line : reading) lines += line + "\n";
  std::size_t kept = 0;
  for (const std::vector<std::string>& row : rows) {
    std::string apart = "\n";
    std::string joined = "\n";
    for (std::size_t c = 0; c < row.size(); ++c) {
      apart += row[c] + "\n";
      joined += row[c] + (c + 1 < row.size() ? " " : "\n");
    }
    kept += lines.find(apart) != std::string::npos || lines.find(joined) != std::string::npos ? 1 : 0;
  }
  return kept;
}

// pdftotext's lines of every page, blank lines left out.
std::vector<std::string> pdftotext_lines(const std::filesystem::path& file, int pages) {
  std::vector<std::string> lines;
  for (int page = 1; page <= pages; ++page) {
    const std::string text = pdftotext_page(file, page);
    for (std::size_t from = 0; from < text.size();) {
      const std::size_t end = std::min(text.find('\n', from), text.size());
      if (end > from) lines.push_back(text.substr(from, end - from));
      from = end + 1;
    }
  }
  return lines;
}

// Tables of several short columns read row by row, a block per cell, every row together, as
// `pdftotext` reads them where it keeps their rows; what tells a table's columns from columns of
// text is that the text's lines fill their column and run on, a word broken at a line's end going
// on below. The invoices read the same on pages turned in the file.
TEST(PdfTables, TablesReadRowByRowBesideColumnsOfText) {
  struct Case {
    std::string what;
    DrawnTable table;
    std::string turn = {};  // qpdf's --rotate of every page
  };
  const std::vector<Case> cases = {
      {"invoices over three pages", invoices()},
      {"invoices on pages turned a quarter", invoices(), "+90"},
      {"invoices on pages turned upside down", invoices(), "180"},
      {"invoices on pages turned three quarters", invoices(), "+270"},
      {"a cash-flow statement of two years", cash_flows(true)},
      {"a cash-flow statement of one year: labels beside a column of figures", cash_flows(false)},
      {"a cash-flow statement whose labels wrap, figures on their last line", wrapped_cash_flows(false, 5)},
      {"a cash-flow statement whose labels wrap, figures on their first line", wrapped_cash_flows(true, 5)},
      {"a cash-flow statement whose labels wrap, its rows as tight as its lines", wrapped_cash_flows(false, 0)},
      {"a bank statement of 66 rows, a cell of each left empty", bank_statement()},
      {"a table beside a column of running text", table_beside_text(true)},
      {"a table beside notes that stand on their own lines, its last column", table_beside_text(false)},
  };
  orvex_testing::TempDir dir;
  for (const Case& c : cases) {
    const auto file = dir.path() / "table.pdf";
    ASSERT_TRUE(orvex_testing::write_text_pdf(file, c.table.document)) << c.what;
    if (!c.turn.empty()) {
      const auto turned = dir.path() / "turned.pdf";
      ASSERT_TRUE(orvex_testing::run_capture("qpdf --rotate=" + c.turn + " " + orvex_testing::shell_quoted(file.string()) +
                                             " " + orvex_testing::shell_quoted(turned.string())))
          << c.what;
      std::filesystem::rename(turned, file);
    }
    const auto pdf = extract(orvex_testing::read_file(file), "table.pdf");
    ASSERT_TRUE(pdf) << c.what << ": " << pdf.error().to_string();
    EXPECT_EQ(read_of(*pdf), c.table.blocks) << c.what;
    std::vector<std::string> ours;
    for (const sb_domain::model::Block& block : pdf->blocks) ours.push_back(block.text);
    const std::size_t peer = rows_kept(pdftotext_lines(file, static_cast<int>(c.table.document.pages.size())), c.table.rows);
    EXPECT_EQ(rows_kept(ours, c.table.rows), c.table.rows.size()) << c.what;
    std::cout << c.what << ": rows kept together by pdftotext " << peer << " of " << c.table.rows.size() << "\n";
  }
}

// A form of 20 fields, two to a row: each label on its line, its value typed into the field
// beside it, `raised` points above the label's baseline (a field that centres its value) or below
// it; the address's value wraps onto a second line of its field, beside which the label stands at
// the field's middle (a row of one field under the table of two to a row, read as one line).
// Every label is read before its value, the wrapped value whole.
DrawnTable form(double raised) {
  DrawnTable table;
  PdfPage page;
  page.lines = {at(14, "Application for a mooring permit", 56, 60)};
  table.blocks = {{1, "Application for a mooring permit"}};
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"Surname", "Lindqvist"},        {"Given names", "Ada Maria"},      {"Date of birth", "12.03.1980"},
      {"Place of birth", "Gothenburg"}, {"Nationality", "Swedish"},        {"Passport no.", "SE 8841207"},
      {"Telephone", "+46 31 555 0192"}, {"E-mail", "ada@lindqvist.se"},  {"Boat name", "Tärnan"},
      {"Boat type", "Sailing yacht"},   {"Length", "9.40 m"},              {"Beam", "3.10 m"},
      {"Draught", "1.65 m"},            {"Engine", "Volvo D1-20"},         {"Insurer", "Sjöförsäkring AB"},
      {"Policy no.", "77-310-4452"},    {"Berth wanted", "B 14"},          {"From", "1 May 2027"},
      {"Until", "30 Sep 2027"},         {"Signature date", "4 Jan 2027"}};
  double y = 100;
  for (std::size_t k = 0; k < fields.size(); k += 2, y += 26) {
    for (std::size_t f = k; f < k + 2; ++f) {
      const double x = f == k ? 56 : 320;
      page.lines.push_back(at(9, fields[f].first, x, y));
      page.lines.push_back(at(11, fields[f].second, x + 96, y - raised));
      table.blocks.emplace_back(1, fields[f].first);
      table.blocks.emplace_back(1, fields[f].second);
      table.rows.push_back({fields[f].first, fields[f].second});
    }
  }
  // The address field, two lines high, its label at its middle.
  page.lines.push_back(at(9, "Home address", 56, y + 6.5));
  page.lines.push_back(at(11, "Strandvägen 12", 152, y));
  page.lines.push_back(at(11, "41103 Göteborg", 152, y + 13));
  table.blocks.emplace_back(1, "Home address Strandvägen 12 41103 Göteborg");  // a row of its own under the table
  table.rows.push_back({"Home address", "Strandvägen 12 41103 Göteborg"});
  table.document.pages.push_back(std::move(page));
  return table;
}

// Forms and statements whose rows' cells stand at different heights: a form's values raised or
// lowered in their fields beside their labels, or on the labels' baseline; a bank statement
// printed by Chromium, whose cells stand at the middle of a row whose description wraps onto two
// lines. Each row is read label before value, cell by cell, its wrapped cell whole, as the drawing
// has it; pdftotext's physical layout (`-layout`) keeps the rows it can, which is said.
TEST(PdfTables, RowsWhoseCellsStandAtDifferentHeights) {
  orvex_testing::TempDir dir;
  for (const double raised : {0.0, 3.0, 5.0, 7.0, -4.0}) {
    const DrawnTable table = form(raised);
    const auto file = dir.path() / "form.pdf";
    ASSERT_TRUE(orvex_testing::write_text_pdf(file, table.document));
    const auto pdf = extract(orvex_testing::read_file(file), "form.pdf");
    ASSERT_TRUE(pdf) << pdf.error().to_string();
    EXPECT_EQ(read_of(*pdf), table.blocks) << "values raised " << raised;
    std::size_t peer = 0;
    const std::string layout =
        orvex_testing::run_capture("pdftotext -layout " + orvex_testing::shell_quoted(file.string()) + " -").value_or("");
    for (const std::vector<std::string>& row : table.rows) {
      const std::size_t label = layout.find(row[0]);
      const std::size_t value = layout.find(row[1].substr(0, row[1].find(' ')));
      peer += label != std::string::npos && value != std::string::npos && value > label &&
                      layout.find('\n', label) > value ? 1 : 0;
    }
    std::cout << "a form, values raised " << raised << ": rows on one line in pdftotext -layout " << peer << " of "
              << table.rows.size() << "\n";
  }

  const std::vector<std::string> what = {"CARD PAYMENT TO TESCO STORES 3021 LONDON GB", "DIRECT DEBIT NORTH WATER",
                                         "SALARY HARBOUR LTD REF 2026-01 MONTHLY PAYROLL", "TRANSFER TO SAVINGS",
                                         "STANDING ORDER RENT FLAT 4 HARBOUR ROAD REF 99812"};
  std::string rows;
  std::vector<std::string> texts = {"Current account statement", "Date Description Paid out Paid in Balance"};
  long balance = 250000;
  const auto money = amount_text;
  for (int n = 0; n < 30; ++n) {
    const bool paid_in = n % 5 == 2;
    const long amount = 1050 + n * 7919 % 20000;
    balance += paid_in ? amount : -amount;
    const std::string date = std::to_string(1 + n / 3) + " Jan 2026";
    const std::string& description = what[static_cast<std::size_t>(n) % what.size()];
    rows += "<tr><td>" + date + "</td><td class=\"d\">" + description + "</td><td class=\"n\">" +
            (paid_in ? "" : money(amount)) + "</td><td class=\"n\">" + (paid_in ? money(amount) : "") +
            "</td><td class=\"n\">" + money(balance) + "</td></tr>";
    texts.insert(texts.end(), {date, description, money(amount), money(balance)});
  }
  const std::string html =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><style>"
      "body { font: 9pt 'DejaVu Sans', sans-serif; } h1 { font-size: 18pt; } table { border-collapse: collapse; width: 100%; }"
      "td, th { padding: 3pt 6pt; border-bottom: 1px solid #ccc; } td.n { text-align: right; white-space: nowrap; }"
      "td.d { width: 40%; }</style></head><body><h1>Current account statement</h1><table><tr><th>Date</th>"
      "<th>Description</th><th>Paid out</th><th>Paid in</th><th>Balance</th></tr>" + rows + "</table></body></html>";
  const auto file = dir.path() / "statement.pdf";
  ASSERT_TRUE(orvex_testing::print_html_pdf(file, html, false));
  const auto pdf = extract(orvex_testing::read_file(file), "statement.pdf");
  ASSERT_TRUE(pdf) << pdf.error().to_string();
  std::vector<std::string> ours;
  for (const sb_domain::model::Block& block : pdf->blocks) ours.push_back(block.text);
  EXPECT_EQ(ours, texts);
}

// How many of the sentences stand whole in a reading (its blocks joined with spaces).
std::size_t sentences_whole(std::string_view reading, const std::vector<std::string>& sentences) {
  std::size_t whole = 0;
  for (const std::string& sentence : sentences) whole += reading.find(sentence) != std::string_view::npos ? 1 : 0;
  return whole;
}

// A conference paper's first page: the title, three authors side by side and the abstract over
// the page's width, then two justified columns of 10 pt type with section headings; with
// `footnote`, a note in 8 pt at the foot of the left column under a short gap; with `figure`, a
// figure in the right column (its axis labels in 7 pt) and its caption. `wide_abstract` lines of
// abstract stand over both columns. The sentences of the text (abstract, columns, note, caption)
// go to `sentences`.
PdfDocument paper(std::size_t wide_abstract, bool footnote, bool figure, std::vector<std::string>& sentences) {
  static const std::vector<std::string> words = {
      "silt", "rivers", "carry", "the", "northern", "valley", "stations", "measured", "every", "month", "water",
      "flow", "spring", "floods", "banks", "sediment", "load", "gauge", "levels", "rose", "after", "winter"};
  std::size_t seed = 7;
  const auto sentence = [&](std::size_t length) {
    std::string out;
    for (std::size_t k = 0; k < length; ++k) {
      seed = seed * 1103515245 + 12345;
      out += (k == 0 ? "" : " ") + words[(seed >> 8) % words.size()];
    }
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out + ".";
  };
  const auto paragraph = [&](std::size_t count) {
    std::string out;
    for (std::size_t k = 0; k < count; ++k) {
      sentences.push_back(sentence(9 + k % 4));
      out += (out.empty() ? "" : " ") + sentences.back();
    }
    return out;
  };
  PdfPage page;
  page.lines = {at(17, "Silt Loads of Northern Rivers over Three Winters", 96, 72)};
  const std::vector<std::vector<std::string>> authors = {{"Ada Lund", "North River Institute", "ada@nri.example"},
                                                         {"Per Holm", "Valley University", "per@vu.example"},
                                                         {"Eva Berg", "Harbour Survey", "eva@hs.example"}};
  for (std::size_t a = 0; a < authors.size(); ++a) {
    for (std::size_t l = 0; l < 3; ++l) {
      page.lines.push_back(at(l == 0 ? 11 : 9, authors[a][l], 96 + 150.0 * static_cast<double>(a), 100 + 12.0 * static_cast<double>(l)));
    }
  }
  std::string read;
  double y = 150;
  page.lines.push_back(at(10, "Abstract", 56, y));
  y += 13;
  const std::string abstract = paragraph(2 + wide_abstract / 2);
  for (PdfLine& line : column_paragraph(abstract, 9, 56, y, 11, 483, 100, read)) page.lines.push_back(std::move(line));
  const double columns_top = y + 14;
  // The columns, paragraphs set ragged in 230 points at 12 pt leading, a heading over each
  // section, as many whole paragraphs as fit above `bottom`.
  const auto column = [&](double x, double top, double bottom, std::size_t sections) {
    double at_y = top;
    for (std::size_t section = 0; section < sections && at_y + 40 < bottom; ++section) {
      page.lines.push_back(at(11, std::to_string(section + 1 + (x > 300 ? 3 : 0)) + " Section on silt", x, at_y));
      at_y += 16;
      for (int k = 0; k < 2; ++k) {
        const std::size_t before = sentences.size();
        double next_y = at_y;
        std::vector<PdfLine> lines = column_paragraph(paragraph(3), 10, x, next_y, 12, 230, 40, read);
        if (next_y > bottom) {
          sentences.resize(before);
          return;
        }
        for (PdfLine& line : lines) {
          line.justify.reset();  // (justified, the short words here would leave gaps wider than a column's)
          page.lines.push_back(std::move(line));
        }
        at_y = next_y + 4;
      }
    }
  };
  const double foot = footnote ? 740 : 790;
  column(56, columns_top, foot - 10, 3);
  if (footnote) {
    double note_y = foot + 6;
    for (PdfLine& line : column_paragraph("1 " + paragraph(2), 8, 56, note_y, 9.5, 230, 50, read)) {
      page.lines.push_back(std::move(line));
    }
  }
  double right_top = columns_top;
  if (figure) {
    // Axis labels of a chart, then its caption under it.
    for (int tick = 0; tick <= 4; ++tick) page.lines.push_back(at(7, std::to_string(tick * 10), 330 + 50.0 * tick, right_top + 110));
    page.lines.push_back(at(7, "month", 420, right_top + 122));
    double caption_y = right_top + 140;
    for (PdfLine& line : column_paragraph("Figure 1: " + paragraph(1), 9, 309, caption_y, 11, 230, 50, read)) {
      page.lines.push_back(std::move(line));
    }
    right_top = caption_y + 10;
  }
  column(309, right_top, 790, 3);
  page.lines.push_back(at(9, "1", 295, 815));
  PdfDocument document;
  document.pages.push_back(std::move(page));
  return document;
}

// A conference paper's first page reads column by column, every sentence whole, whether the title
// block and abstract over both columns are short or long, with a footnote at the foot of a column
// and a figure in the other; pdftotext reads the same page, and keeps no more of its sentences.
TEST(PdfLayout, TwoColumnPapersReadColumnByColumn) {
  orvex_testing::TempDir dir;
  struct Case {
    std::string what;
    std::size_t wide_abstract;
    bool footnote, figure;
  };
  for (const Case& c : {Case{"a short abstract", 2, false, false}, Case{"a long abstract over both columns", 12, false, false},
                        Case{"a long abstract, a footnote and a figure", 12, true, true},
                        Case{"a short abstract, a footnote and a figure", 2, true, true},
                        Case{"a long abstract and a footnote", 12, true, false}, Case{"a long abstract and a figure", 12, false, true}}) {
    std::vector<std::string> sentences;
    const PdfDocument document = paper(c.wide_abstract, c.footnote, c.figure, sentences);
    const auto file = dir.path() / "paper.pdf";
    ASSERT_TRUE(orvex_testing::write_text_pdf(file, document));
    const auto pdf = extract(orvex_testing::read_file(file), "paper.pdf");
    ASSERT_TRUE(pdf) << pdf.error().to_string();
    std::string peer;
    for (const std::string& line : pdftotext_lines(file, 1)) {
      if (peer.ends_with('-') && !line.empty() && std::islower(static_cast<unsigned char>(line[0]))) {
        peer.pop_back();
      } else if (!peer.empty()) {
        peer.push_back(' ');
      }
      peer += line;
    }
    const std::size_t ours = sentences_whole(text_of(*pdf), sentences);
    const std::size_t theirs = sentences_whole(peer, sentences);
    EXPECT_EQ(ours, sentences.size()) << c.what << "\n" << text_of(*pdf);
    EXPECT_GE(ours, theirs) << c.what;
    std::cout << c.what << ": sentences whole " << ours << " of " << sentences.size() << ", pdftotext " << theirs << "\n";
  }
}

// How much of a text's word order a reading keeps: the share of the text's pairs of neighbouring
// words that the reading holds as neighbours too (each pair counted as often as it stands).
double word_order(std::string_view reading, std::string_view text) {
  const auto pairs = [](std::string_view of) {
    std::string plain;
    for (const char c : of) plain.push_back(c == '-' || std::ispunct(static_cast<unsigned char>(c)) ? ' ' : c);
    std::vector<std::string> words;
    for (const std::string_view word : orvex_text::words(plain)) words.emplace_back(word);
    std::map<std::pair<std::string, std::string>, int> counted;
    for (std::size_t k = 1; k < words.size(); ++k) ++counted[{words[k - 1], words[k]}];
    return counted;
  };
  const auto wanted = pairs(text);
  const auto got = pairs(reading);
  int all = 0, kept = 0;
  for (const auto& [pair, count] : wanted) {
    all += count;
    const auto found = got.find(pair);
    kept += found == got.end() ? 0 : std::min(count, found->second);
  }
  return all == 0 ? 1 : static_cast<double>(kept) / all;
}

// Appends the sample paragraphs to a page's HTML, their breaks marked as soft hyphens, and their
// words to `words`.
void add_sample_paragraphs(std::string& html, std::string& words) {
  for (const std::string& paragraph : sample_paragraphs()) {
    std::string marked = paragraph;
    std::string plain = paragraph;
    for (std::size_t at = marked.find('|'); at != std::string::npos; at = marked.find('|')) marked.replace(at, 1, "&shy;");
    std::erase(plain, '|');
    html += "<p>" + marked + "</p>";
    words += " " + plain;
  }
}

// Pages printed by headless Chromium from pages written here, as people print articles and
// tables: an article in two justified, hyphenated columns of 10 pt type on 13.5 pt leading reads
// column by column, its broken words whole; a table of 90 rows over three pages keeps every row
// while the printed date, title, address and page numbers at the pages' heads and feet go.
TEST(PdfPrinted, PagesPrintedByChromiumReadInOrder) {
  struct Case {
    std::string what;
    std::string html;
    bool head_and_foot;
    // The blocks' texts; with `words_only` the one text their words make, joined with spaces.
    std::vector<std::string> texts;
    bool words_only = false;
  };
  std::vector<Case> cases;
  {
    std::string body = "<h1>Rivers of the valley</h1><main>";
    std::string words = "Rivers of the valley";
    for (int round = 0; round < 3; ++round) add_sample_paragraphs(body, words);
    body += "</main>";
    cases.push_back({"an article in two justified hyphenated columns",
                     "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Valley</title><style>"
                     "body { font: 10pt/1.35 'DejaVu Serif', serif; margin: 0; } h1 { font-size: 16pt; margin: 0 0 8pt; }"
                     "main { column-count: 2; column-gap: 7mm; text-align: justify; hyphens: manual; }"
                     "p { margin: 0 0 0.55em; }</style></head><body>" + body + "</body></html>",
                     false,
                     {words},
                     true});
  }
  {
    // A newsletter of three justified columns of 9 pt type with headings in them, over pages that
    // carry the browser's head and foot.
    std::string body = "<h1>Valley News</h1><main>";
    std::string words = "Valley News";
    for (int round = 0; round < 14; ++round) {
      const std::string heading = "Week " + std::to_string(round + 1) + " on the river";
      body += "<h2>" + heading + "</h2>";
      words += " " + heading;
      add_sample_paragraphs(body, words);
    }
    body += "</main>";
    cases.push_back({"a newsletter in three justified columns",
                     "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>News</title><style>"
                     "body { font: 9pt/1.3 'DejaVu Serif', serif; margin: 0; } h1 { font-size: 18pt; margin: 0 0 8pt; }"
                     "h2 { font-size: 11pt; margin: 4pt 0; } main { column-count: 3; column-gap: 6mm; text-align: justify;"
                     " hyphens: manual; } p { margin: 0 0 0.5em; }</style></head><body>" + body + "</body></html>",
                     true,
                     {words},
                     true});
  }
  // A table of orders, a row a line: its page's HTML in `style`, and its cells in order.
  const auto orders = [&](const std::string& what, int count, const std::string& style) {
    std::string rows;
    std::vector<std::string> texts;
    for (int order = 1; order <= count; ++order) {
      const std::vector<std::string> cells = {"Order " + std::to_string(order), "paid", std::to_string(7 * order) + ".00"};
      rows += "<tr><td>" + cells[0] + "</td><td class=\"mid\">" + cells[1] + "</td><td class=\"sum\">" + cells[2] + "</td></tr>";
      texts.insert(texts.end(), cells.begin(), cells.end());
    }
    cases.push_back({what,
                     "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Orders</title><style>" + style +
                         "</style></head><body><table>" + rows + "</table></body></html>",
                     true, texts});
  };
  orders("a table of 90 rows over three pages", 90,
         "body { font: 10pt/1.35 'DejaVu Sans', sans-serif; } td { padding: 5px 14px; } td.sum { text-align: right; }");
  // A table as wide as the page whose middle column is centred under the printed title: the head
  // and foot still go.
  orders("a table as wide as the page under the printed head and foot", 150,
         "body { font: 8pt/1.2 'DejaVu Sans', sans-serif; margin: 0; } table { width: 100%; border-collapse: collapse; }"
         "td { padding: 1pt 0; width: 33%; } td.mid { text-align: center; } td.sum { text-align: right; }");
  orvex_testing::TempDir dir;
  for (const Case& c : cases) {
    const auto file = dir.path() / "printed.pdf";
    ASSERT_TRUE(orvex_testing::print_html_pdf(file, c.html, c.head_and_foot)) << c.what;
    const auto pdf = extract(orvex_testing::read_file(file), "printed.pdf");
    ASSERT_TRUE(pdf) << c.what << ": " << pdf.error().to_string();
    if (c.words_only) {
      EXPECT_EQ(text_of(*pdf), c.texts.at(0)) << c.what;
      // pdftotext's reading of the same file, its line-end hyphens joined, in the order of the
      // words: ours is at least as close.
      std::string peer;
      for (const std::string& line : pdftotext_lines(file, static_cast<int>(pdf->meta.find("pages")->to_u64().value_or(0)))) {
        if (peer.ends_with("\u00AD")) {
          peer.resize(peer.size() - 2);
        } else if (peer.ends_with('-') && !line.empty() && std::islower(static_cast<unsigned char>(line[0]))) {
          peer.pop_back();
        } else {
          peer.push_back('\n');
        }
        peer += line;
      }
      const double ours = word_order(text_of(*pdf), c.texts.at(0));
      const double theirs = word_order(peer, c.texts.at(0));
      EXPECT_GE(ours, theirs) << c.what;
      std::cout << c.what << ": word order " << ours << ", pdftotext " << theirs << "\n";
      continue;
    }
    std::vector<std::string> texts;
    for (const sb_domain::model::Block& block : pdf->blocks) texts.push_back(block.text);
    EXPECT_EQ(texts, c.texts) << c.what;
    EXPECT_EQ(page_of(*pdf, pdf->blocks.size() - 1), R"({"page":3})") << c.what << ": the table is to fill three pages";
  }
}

// Hebrew and Arabic printed by Chromium, which draws a right-to-left line's glyphs from left to
// right as they stand: each line reads in logical order (numbers, commas and Arabic's lam-alef
// ligature in their places), a paragraph's lines join until one ends short on its left, an
// English sentence quoting Hebrew words keeps its own direction, and a right-to-left table reads
// row by row from its right-hand cell. pdftotext, which orders right-to-left runs with embedding
// marks, reads the plain Hebrew line the same once its marks are taken out.
TEST(PdfText, RightToLeftLinesReadInLogicalOrder) {
  const std::vector<std::string> paragraphs = {
      "בחוף הצפוני של העיר נפתח השנה מסלול הליכה חדש לאורך המים, והוא עובר בין הסלעים הגבוהים ובין "
      "החולות הרכים עד למגדלור הישן שעל הגבעה, שם אפשר לשבת בערב",
      "בשנת 2024 ביקרו בו 3,500 אנשים, לפי נתוני העירייה.",
      "افتتحت البلدية هذا العام ممشى جديدا على الشاطئ الشمالي للمدينة، ولا يزال مفتوحا للزوار.",
      "The word שלום means peace, and עולם means world.",
  };
  const std::vector<std::vector<std::string>> rows = {{"עיר", "תושבים"}, {"חיפה", "285,000"}, {"באר שבע", "211,000"}};
  std::string html =
      "<!doctype html><html lang=\"he\" dir=\"rtl\"><head><meta charset=\"utf-8\"><style>"
      "body { font: 11pt/1.4 'DejaVu Sans', sans-serif; margin: 0; } p { margin: 0; width: 320pt; }"
      "td { padding: 2pt 12pt; }</style></head><body>";
  for (std::size_t k = 0; k < paragraphs.size(); ++k) {
    html += (k == 2 ? "<p lang=\"ar\">" : k == 3 ? "<p dir=\"ltr\" lang=\"en\">" : "<p>") + paragraphs[k] + "</p>";
  }
  html += "<table style=\"margin-top: 24pt\">";
  for (const std::vector<std::string>& row : rows) html += "<tr><td>" + row[0] + "</td><td>" + row[1] + "</td></tr>";
  html += "</table></body></html>";
  orvex_testing::TempDir dir;
  const auto file = dir.path() / "rtl.pdf";
  ASSERT_TRUE(orvex_testing::print_html_pdf(file, html, false));
  const auto pdf = extract(orvex_testing::read_file(file), "rtl.pdf");
  ASSERT_TRUE(pdf) << pdf.error().to_string();
  std::vector<std::string> expected = paragraphs;
  for (const std::vector<std::string>& row : rows) expected.insert(expected.end(), row.begin(), row.end());
  std::vector<std::string> texts;
  for (const sb_domain::model::Block& block : pdf->blocks) texts.push_back(block.text);
  EXPECT_EQ(texts, expected);

  std::string peer = pdftotext_lines(file, 1).at(0);
  for (const std::string_view mark : {"\u202A", "\u202B", "\u202C"}) {
    for (std::size_t at; (at = peer.find(mark)) != std::string::npos;) peer.erase(at, mark.size());
  }
  EXPECT_TRUE(paragraphs[0].starts_with(peer)) << peer;
  EXPECT_GT(peer.size(), 40U) << peer;
}

// The passages a PDF gives: a page's paragraphs join into passages of that page only, so five
// short slides are five passages, each citing its own page.
TEST(PdfPassages, EachPageIsCitedByItself) {
  PdfDocument deck;
  deck.width = 842;
  deck.height = 595;
  std::vector<std::pair<std::string, std::string>> expected;
  for (int n = 1; n <= 5; ++n) {
    const std::string title = "Slide " + std::to_string(n) + ": rivers";
    deck.pages.push_back(PdfPage{{{28, title}, {18, "• Rivers carry silt"}, {18, "• Hills hold snow"}}});
    expected.emplace_back(title + "\n\n• Rivers carry silt\n\n• Hills hold snow",
                          R"({"page_start":)" + std::to_string(n) + R"(,"page_end":)" + std::to_string(n) + "}");
  }
  orvex_testing::TempDir dir;
  const auto pdf = extract(drawn(dir, deck), "deck.pdf");
  ASSERT_TRUE(pdf) << pdf.error().to_string();
  std::vector<std::pair<std::string, std::string>> passages;
  for (const sb_domain::model::Chunk& chunk : sb_domain::chunking::chunk_blocks("src", sb_domain::model::Kind::Pdf, pdf->blocks)) {
    passages.emplace_back(chunk.text, orvex_json::to_string(orvex_json::Value(chunk.locator)));
  }
  EXPECT_EQ(passages, expected);
}

TEST(PdfText, ParagraphsJoinLinesAndHyphens) {
  struct Case {
    std::string text;
    std::vector<std::string> paragraphs;
  } cases[] = {
      {"the in-\nformation age", {"the information age"}},
      {"a well-\nKnown name", {"a well- Known name"}},
      {"første-\nøkt", {"førsteøkt"}},
      {"при-\nмер", {"пример"}},
      {"ré-\nécrit", {"réécrit"}},
      {"Septem-\nber", {"September"}},
      {"resi\u2010\ndents", {"residents"}},
      {"1990\u2010\n2000", {"1990\u2010 2000"}},
      {"inves\u00ADtigating it", {"investigating it"}},
      {"prob\u00AD\u2010\nlems", {"problems"}},
      {"Mac\u00AD\nIntosh", {"MacIntosh"}},
      {"a Well-\nКнига", {"a Well- Книга"}},
      {"one\r\n  two  \n\nthree\n \t\nfour\n", {"one two", "three", "four"}},
      {"河流\n大海。\n\n大海\nand", {"河流大海。", "大海 and"}},
      {"강물\n바다", {"강물 바다"}},
      {"\n\n  \n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(sb_ingest::pdf::paragraphs(c.text), c.paragraphs) << c.text;
}

// A paragraph's lines, drawn, joined as their words ask: a word broken at a line's end joins only
// at a hyphen before a lower-case letter (the hyphen stays when a digit or a capital follows);
// ligatures read as their letters; lines of Chinese or Japanese join without a space, and
// Korean, which spaces its words, and a Latin word after Chinese, with one.
TEST(PdfText, DrawnLinesJoinAsTheirWordsAsk) {
  const struct {
    std::vector<std::string> lines;
    std::string paragraph;
  } cases[] = {
      {{"The years 1990-", "2000 were long."}, "The years 1990- 2000 were long."},
      {{"A well-", "Known name."}, "A well- Known name."},
      {{"The in-", "formation age."}, "The information age."},
      {{"Første-", "økt her."}, "Førsteøkt her."},
      {{"Это при-", "мер текста."}, "Это пример текста."},
      {{"Il fut ré-", "écrit hier."}, "Il fut réécrit hier."},
      {{"Ein Mai-", "Feiertag."}, "Ein Mai- Feiertag."},
      {{"No hyphen", "at the end."}, "No hyphen at the end."},
      {{"The ﬁrst ﬂoor of the", "oﬃce and its staﬀ."}, "The first floor of the office and its staff."},
      {{"河流把水和泥沙带到大海，", "经过很多年。"}, "河流把水和泥沙带到大海，经过很多年。"},
      {{"川は水と砂を海へ運ぶ", "ものである。"}, "川は水と砂を海へ運ぶものである。"},
      {{"河流把水和泥沙带到大海", "and on."}, "河流把水和泥沙带到大海 and on."},
      {{"강물은 물과 모래를 바다로", "흘려 보낸다."}, "강물은 물과 모래를 바다로 흘려 보낸다."},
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

// The reader child parses untrusted PDFs: the command port's token and a provider's key set in
// this process never reach it, while the locale does. A stand-in writes down the environment it
// was started with (with a shell builtin: the child has no PATH) and hands over to the real reader.
TEST(PdfFailure, TheReaderStartsWithoutThisProcesssSecrets) {
  orvex_testing::TempDir dir;
  const std::string good = drawn(dir, doc({PdfPage{{{11, "still readable"}}}}));
  orvex_testing::SavedEnv saved({"ORVEX_PDF_READER", "VAVOVEZ_ER_TOKEN", "OPENAI_API_KEY", "LANG"});
  ::setenv("VAVOVEZ_ER_TOKEN", "port-token-4471", 1);
  ::setenv("OPENAI_API_KEY", "sk-provider-key-9912", 1);
  ::setenv("LANG", "C.UTF-8", 1);
  const auto seen = dir.path() / "seen.env";
  const auto script = dir.path() / "reader.sh";
  orvex_testing::write_file(script, "#!/bin/sh\nexport -p > " + orvex_testing::shell_quoted(seen.string()) + "\nexec " +
                                        orvex_testing::shell_quoted(ORVEX_PDF_READER_PATH) + " \"$@\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ::setenv("ORVEX_PDF_READER", script.c_str(), 1);
  const auto pdf = extract(good, "x.pdf");
  ASSERT_TRUE(pdf) << pdf.error().to_string();
  EXPECT_EQ(pdf->blocks.at(0).text, "still readable");
  const std::string environment = orvex_testing::read_file(seen);
  for (const char* secret : {"VAVOVEZ_ER_TOKEN", "port-token-4471", "OPENAI_API_KEY", "sk-provider-key-9912"}) {
    EXPECT_EQ(environment.find(secret), std::string::npos) << secret << " in\n" << environment;
  }
  EXPECT_NE(environment.find("LANG="), std::string::npos) << environment;
}

}  // namespace


