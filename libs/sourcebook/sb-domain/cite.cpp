#include "libs/sourcebook/sb-domain/cite.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "libs/platform/json/number.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"
#include "libs/sourcebook/sb-domain/numbers.h"
#include "libs/sourcebook/sb-domain/text.h"
#include "libs/sourcebook/sb-domain/urls.h"

namespace sb_domain::cite {
namespace {

constexpr std::size_t kLinkWords = 6;

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string page_of(const orvex_json::Object& locator) {
  std::int64_t page = truncate_to_i64(number_at(locator, "page_start").value_or(0));
  if (page == 0) page = 1;
  return std::to_string(page);
}

// The line's text without the marks written before it: indentation, quote marks, a heading's
// marks, a list item's or a definition's mark.
std::string_view line_text(std::string_view line) {
  for (;;) {
    const std::size_t lead = line.find_first_not_of(' ');
    if (lead == std::string_view::npos) return {};
    line.remove_prefix(lead);
    if (!line.starts_with('>')) break;
    line.remove_prefix(1);
  }
  const std::size_t marks = line.find_first_not_of('#');
  if (marks >= 1 && marks <= 6 && marks != std::string_view::npos && line[marks] == ' ') return line.substr(marks + 1);
  for (const std::string_view mark : {"- ", "* ", "+ ", ": "}) {
    if (line.starts_with(mark)) return line.substr(2);
  }
  std::size_t n = 0;
  while (n < line.size() && n < 12 && is_ascii_alnum(line[n])) ++n;
  const std::string_view number = line.substr(0, n);
  const bool digits = std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; });
  const bool letters = std::ranges::none_of(number, [](char c) { return c >= '0' && c <= '9'; });
  if (n > 0 && (digits || letters) && line.substr(n).starts_with(". ")) return line.substr(n + 2);
  return line;
}

// Whether `line_text` of the line took marks off it.
bool has_marks(std::string_view line, std::string_view text) {
  const std::size_t lead = line.find_first_not_of(' ');
  return lead == std::string_view::npos || text.data() != line.data() + lead;
}

// Whether the word holds a superscript or subscript as the reader writes them ("10^19", "H_2O"),
// which the page shows without the mark.
bool has_script_mark(std::string_view word) {
  if (word.find('^') != std::string_view::npos) return true;
  for (std::size_t at = word.find('_'); at != std::string_view::npos; at = word.find('_', at + 1)) {
    if (at == 0 || at + 1 >= word.size() || !is_ascii_alnum(word[at - 1])) continue;
    if (word[at + 1] == '(' || (word[at + 1] >= '0' && word[at + 1] <= '9')) return true;
  }
  return false;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Which characters of a line are the writer's emphasis marks: runs of "*" that pair as Markdown
// pairs them, a run that opens before text and a run that closes after it; a run with text on both
// sides pairs only inside its word ("fo*o*"). A "*" left unpaired, or standing between spaces, is
// the page's own ("2*3", "a*b", "a * b").
std::vector<bool> emphasis_marks(std::string_view line) {
  std::vector<bool> mark(line.size(), false);
  struct Run {
    std::size_t at;
    std::size_t length;
    bool inside;  // text on both sides
  };
  std::vector<Run> openers;
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] != '*') {
      // At a word's end, the runs opened inside it and left open are the page's own.
      if (is_blank(line[i])) std::erase_if(openers, [](const Run& r) { return r.inside; });
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < line.size() && line[end] == '*') ++end;
    const bool text_before = i > 0 && !is_blank(line[i - 1]);
    const bool text_after = end < line.size() && !is_blank(line[end]);
    const bool inside = text_before && text_after;
    std::size_t left = end - i;
    if (text_before) {
      // A closing run closes the nearest open runs it holds marks for; inside a word, or closing a
      // run opened inside one, only within that word.
      while (left > 0 && !openers.empty() && openers.back().length <= left) {
        const Run open = openers.back();
        const bool same_word = std::ranges::none_of(line.substr(open.at, i - open.at), is_blank);
        if ((inside || open.inside) && !same_word) break;
        openers.pop_back();
        std::fill_n(mark.begin() + static_cast<std::ptrdiff_t>(open.at), open.length, true);
        left -= open.length;
      }
    }
    if (left < end - i) {
      std::fill(mark.begin() + static_cast<std::ptrdiff_t>(i), mark.begin() + static_cast<std::ptrdiff_t>(end), true);
    } else if (text_after) {
      openers.push_back({i, end - i, inside});
    }
    i = end;
  }
  return mark;
}

// The line that `text` begins with, taken off it.
std::string_view next_line(std::string_view& text) {
  const std::size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  return line;
}

// The text of a table row's first cell that holds any, its escaped pipes read as pipes.
std::string first_cell(std::string_view row) {
  std::string cell;
  for (std::size_t i = 1; i < row.size(); ++i) {
    if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (row[i] == '|') {
      if (!orvex_text::trim(cell).empty()) break;
    } else {
      cell += row[i];
    }
  }
  return cell;
}

// The first words of the chunk as its page shows them, at most six, one after another in one of
// the page's blocks: from the chunk's first block, without the marks Markdown puts before a line,
// around emphasis and code (the page's own "*" kept); of a table, the first cell of its body. A
// word left of only marks is no word; a word with a superscript or subscript ends the words (or is
// passed over when it comes first).
std::vector<std::string> fragment_words(std::string_view text) {
  std::vector<std::string> words;
  std::optional<text::Fence> fence;  // the open code block's fence
  bool done = false;
  bool marked = false;  // the last line of words had marks before them
  const auto add = [&](std::string_view from, bool code) {
    const std::vector<bool> marks = code ? std::vector<bool>() : emphasis_marks(from);
    for (const std::string_view raw : orvex_text::words(from)) {
      if (done || words.size() == kLinkWords) {
        done = true;
        return;
      }
      std::string word;
      if (code) {
        word = raw;
      } else {
        const auto at = static_cast<std::size_t>(raw.data() - from.data());
        for (std::size_t i = 0; i < raw.size(); ++i) {
          if (raw[i] != '`' && !(raw[i] == '*' && marks[at + i])) word += raw[i];
        }
        // The writer writes no "_" alone: a word of only "_" is the page's own.
        if (word.empty() ||
            (word.find_first_not_of("#>[]_") == std::string::npos && word.find_first_not_of('_') != std::string::npos)) {
          continue;
        }
        if (has_script_mark(word)) {
          if (words.empty()) continue;
          done = true;
          return;
        }
      }
      words.push_back(std::move(word));
    }
  };
  while (!done && words.size() < kLinkWords) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    const std::string_view trimmed = orvex_text::trim(line);
    if (fence) {
      if (text::closes_fence(*fence, line)) {
        fence.reset();
      } else {
        add(line, true);
      }
    } else if (trimmed.empty()) {
      if (!words.empty()) break;
    } else if (const std::optional<text::Fence> opened = text::fence_of(line)) {
      fence = opened;
    } else if (const std::string_view line_words = line_text(line);
               !words.empty() && (marked || has_marks(line, line_words))) {
      // A line with marks of its own (an item, a definition) is another of the page's blocks.
      break;
    } else if (line_words.starts_with('|')) {
      // A table row: its first cell, unless it is the row under the header. Of a table with a
      // header, the first cell of its body: a part of a long table begins with its header again.
      if (!sb_domain::text::is_table_delimiter_row(line_words)) {
        std::string_view row = line_words;
        std::string_view after = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (sb_domain::text::is_table_delimiter_row(line_text(next_line(after)))) {
          if (const std::string_view body = line_text(next_line(after)); body.starts_with('|')) row = body;
        }
        add(first_cell(row), false);
        done = true;
      }
    } else {
      marked = has_marks(line, line_words);
      add(line_words, false);
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return words;
}

}  // namespace

std::string format_seconds(std::optional<double> seconds) {
  const std::int64_t s = truncate_to_i64(seconds.value_or(0));
  if (s < 3600) return fmt::format("{}:{:02}", s / 60, s % 60);
  return fmt::format("{}:{:02}:{:02}", s / 3600, s % 3600 / 60, s % 60);
}

std::string num(const orvex_json::Object& locator, std::string_view key) {
  const orvex_json::Value* value = locator.find(key);
  if (value == nullptr) return "?";
  if (value->is_string()) return value->as_string();
  if (!value->is_number()) return "?";
  const orvex_json::NumberClass n = orvex_json::classify_number(value->number_text());
  switch (n.kind) {
    case orvex_json::NumberClass::Unsigned: return std::to_string(n.u);
    case orvex_json::NumberClass::Signed: return std::to_string(n.i);
    case orvex_json::NumberClass::Float: break;
  }
  const double d = value->to_f64().value_or(0);
  if (std::isfinite(d) && d == std::trunc(d)) {
    if (std::fabs(d) < 9.2233720368547758e18) return std::to_string(static_cast<std::int64_t>(d));
    return fmt::format("{:.0f}", d);
  }
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
  return ec == std::errc() ? std::string(buffer, end) : "?";
}

std::string locator_label(const model::Source& source, const model::Chunk& chunk) {
  switch (source.kind) {
    case model::Kind::Web: {
      const orvex_json::Value* section = chunk.locator.find("section");
      if (section != nullptr && section->is_string() && !section->as_string().empty()) return section->as_string();
      if (!chunk.heading.empty()) return chunk.heading;
      return "page";
    }
    case model::Kind::Youtube:
      return format_seconds(number_at(chunk.locator, "start").value_or(0)) + "\u2013" +
             format_seconds(number_at(chunk.locator, "end").value_or(0));
    case model::Kind::Pdf: {
      const std::string start = num(chunk.locator, "page_start");
      const std::string end = num(chunk.locator, "page_end");
      const orvex_json::Value* page_end = chunk.locator.find("page_end");
      if (start != end && page_end != nullptr && !page_end->is_null()) return "pp. " + start + "\u2013" + end;
      return "p. " + start;
    }
  }
  return "page";
}

std::string deep_link(const model::Source& source, const model::Chunk& chunk) {
  switch (source.kind) {
    case model::Kind::Web: {
      std::string repaired;
      std::string_view text = chunk.text;
      if (!orvex_json::valid_utf8(text)) text = repaired = orvex_json::lossy_utf8(text);
      const std::vector<std::string> words = fragment_words(text);
      if (words.empty()) return source.origin;
      std::string link = source.origin;
      link += "#:~:text=";
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) link += "%20";
        text::append_fragment_quoted(link, words[i]);
      }
      return link;
    }
    case model::Kind::Youtube:
      return urls::watch_url(source.meta_str("video_id").value_or(""), number_at(chunk.locator, "start"));
    case model::Kind::Pdf:
      return "/api/sources/" + source.id + "/file#page=" + page_of(chunk.locator);
  }
  return source.origin;
}

std::string excerpt(std::string_view text, std::size_t max) {
  if (orvex_json::utf8_length(text) <= max) return std::string(text);
  return text::cut_to_word(text, max);
}

model::Citation citation(std::int64_t n, const model::Chunk& chunk, const model::Source& source) {
  model::Citation c;
  c.n = n;
  c.chunk_id = chunk.id;
  c.source_id = source.id;
  c.source_title = source.title;
  c.kind = source.kind;
  c.locator = chunk.locator;
  c.label = locator_label(source, chunk);
  c.excerpt = excerpt(chunk.text, kExcerptMax);
  c.url = deep_link(source, chunk);
  c.origin = source.origin;
  c.seq = chunk.seq;
  return c;
}

}  // namespace sb_domain::cite
