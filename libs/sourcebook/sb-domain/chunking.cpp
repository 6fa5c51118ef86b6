#include "libs/sourcebook/sb-domain/chunking.h"

#include <algorithm>
#include <optional>
#include <string>

#include "libs/platform/json/same.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"
#include "libs/sourcebook/sb-domain/text.h"

#include <unicode/uchar.h>

namespace sb_domain::chunking {
namespace {

using orvex_json::utf8_length;

// A mark that ends a sentence in its script: the full stop, exclamation and question marks of
// Latin, the danda of Devanagari and its neighbours, the Arabic question mark and full stop, the
// ideographic ones (Unicode's Sentence_Terminal).
bool is_sentence_end(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_S_TERM) != 0; }

// The ideographic marks end a sentence without a space after them.
bool is_wide_sentence_end(char32_t c) { return c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F'; }

// The sentences of a text: each ends after a mark that ends a sentence followed by white space,
// which is dropped; the rest after the last end is the last one.
std::vector<std::string_view> sentences(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto [mark, width] = orvex_json::decode_utf8_at(text, at);
    if (is_sentence_end(mark) && at + width < text.size()) {
      auto [next, len] = orvex_json::decode_utf8_at(text, at + width);
      if (orvex_text::is_white_space(next)) {
        out.push_back(text.substr(start, at + width - start));
        std::size_t after = at + width + len;
        while (after < text.size()) {
          auto [c, n] = orvex_json::decode_utf8_at(text, after);
          if (!orvex_text::is_white_space(c)) break;
          after += n;
        }
        start = at = after;
        continue;
      }
    }
    at += width;
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// Where a text longer than `chars` characters is cut: after the last sentence that ends in the
// second half of them, else at the last white space there, else (a word of more than half of them:
// an address, a hash, or a script written without spaces) where they end. The piece is the text up to `end`; what
// follows begins at `next`, past the white space of the cut.
struct Cut {
  std::size_t end;
  std::size_t next;
};

Cut cut_of(std::string_view text, std::size_t chars) {
  const std::size_t limit = orvex_json::utf8_prefix_bytes(text, chars);
  if (limit >= text.size()) return {text.size(), text.size()};
  const std::size_t half = orvex_json::utf8_prefix_bytes(text, chars / 2);
  const auto space_at = [&](std::size_t at) {
    return at < text.size() && orvex_text::is_white_space(orvex_json::decode_utf8_at(text, at).first);
  };
  const auto skip_space = [&](std::size_t at) {
    while (at < text.size()) {
      const auto [c, n] = orvex_json::decode_utf8_at(text, at);
      if (!orvex_text::is_white_space(c)) break;
      at += n;
    }
    return at;
  };
  std::size_t sentence = std::string_view::npos;
  std::size_t word = std::string_view::npos;
  for (std::size_t at = 0; at <= limit && at < text.size();) {
    const auto [c, n] = orvex_json::decode_utf8_at(text, at);
    // A sentence ends at its mark and a space, or at an ideographic full stop or mark.
    if (at + n <= limit && at + n >= half && ((is_sentence_end(c) && space_at(at + n)) || is_wide_sentence_end(c))) {
      sentence = at + n;
    }
    if (orvex_text::is_white_space(c) && at >= half && at > 0) word = at;
    at += n;
  }
  if (sentence != std::string_view::npos) return {sentence, skip_space(sentence)};
  if (word != std::string_view::npos) return {word, skip_space(word)};
  return {limit, limit};
}

using text::is_table_delimiter_row;
using text::is_table_row;

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

// The lines of a block that is a table alone (every line a row), or none.
std::vector<std::string_view> table_rows(std::string_view text) {
  std::vector<std::string_view> rows = lines_of(text);
  if (!std::ranges::all_of(rows, is_table_row)) rows.clear();
  return rows;
}

// Pieces of a long table packed from its rows; each piece after the first begins with the table's
// header row and the row under it again, so that its columns still read. A header of more than
// half a piece is not written again.
std::vector<std::string> table_pieces(const std::vector<std::string_view>& rows) {
  std::string header;
  std::size_t body = 0;
  if (rows.size() > 2 && is_table_delimiter_row(rows[1])) {
    header = std::string(rows[0]) + "\n" + std::string(rows[1]);
    body = 2;
  }
  std::size_t header_chars = utf8_length(header);
  if (header_chars > kChunkSize / 2) {
    header.clear();
    header_chars = 0;
    body = 0;
  }
  std::vector<std::string> pieces;
  std::string piece = header;
  std::size_t piece_chars = header_chars;
  bool has_rows = false;
  for (std::size_t i = body; i < rows.size(); ++i) {
    std::string_view row = rows[i];
    const std::size_t chars = utf8_length(row);
    if (has_rows && piece_chars + 1 + chars > kChunkSize) {
      pieces.push_back(std::move(piece));
      piece = header;
      piece_chars = header_chars;
      has_rows = false;
    }
    // A row too long for a piece of its own is cut where it must be; the rows after it begin a
    // piece of their own.
    if (piece_chars + 1 + chars > kLongBlock) {
      while (piece_chars + 1 + utf8_length(row) > kLongBlock) {
        const std::size_t room = kLongBlock > piece_chars + 1 ? kLongBlock - piece_chars - 1 : 0;
        const Cut cut = cut_of(row, std::max<std::size_t>(room, 1));
        if (!piece.empty()) piece += '\n';
        piece.append(row.substr(0, cut.end));
        pieces.push_back(std::move(piece));
        row.remove_prefix(cut.end);  // a row keeps every character: its cells' spaces too
        piece.clear();
        piece_chars = 0;
      }
      if (!row.empty()) pieces.emplace_back(row);
      piece = header;
      piece_chars = header_chars;
      has_rows = false;
      continue;
    }
    if (!piece.empty()) piece += '\n';
    piece.append(row);
    piece_chars += (piece_chars > 0 ? 1 : 0) + utf8_length(row);
    has_rows = true;
  }
  if (has_rows || pieces.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

// Whether the line begins a list's item at the list's own level: "- ", "* ", "+ " or a number or
// letters and ". ".
bool is_item_line(std::string_view line) {
  if (line.size() >= 2 && (line[0] == '-' || line[0] == '*' || line[0] == '+') && line[1] == ' ') return true;
  std::size_t at = 0;
  while (at < line.size() && at < 12 && ((line[at] >= '0' && line[at] <= '9') || (line[at] >= 'a' && line[at] <= 'z') ||
                                         (line[at] >= 'A' && line[at] <= 'Z'))) {
    ++at;
  }
  return at > 0 && at + 1 < line.size() && line[at] == '.' && line[at + 1] == ' ';
}

// Pieces of a long list or code block cut between its lines, never inside one that fits: a list
// between its items (an item longer than a piece between its own lines), code between any lines,
// each piece of code fenced again as the block was. None for a block that is neither.
std::vector<std::string> line_pieces(std::string_view text) {
  const std::vector<std::string_view> lines = lines_of(text);
  if (lines.size() < 2) return {};
  std::string opening;
  std::string closing;
  std::size_t first = 0;
  std::size_t last = lines.size();
  const std::optional<text::Fence> fence = text::fence_of(lines.front());
  const bool code = fence && lines.size() >= 3 && text::closes_fence(*fence, lines.back());
  if (code) {
    opening = std::string(lines.front()) + "\n";
    closing = "\n" + std::string(lines.back());
    first = 1;
    last = lines.size() - 1;
  } else if (!is_item_line(lines.front())) {
    return {};
  }
  // The units that are kept whole where they fit: an item with the lines under it, or a line of code.
  std::vector<std::pair<std::size_t, std::size_t>> units;
  for (std::size_t i = first; i < last; ++i) {
    if (code || units.empty() || is_item_line(lines[i])) {
      units.emplace_back(i, i + 1);
    } else {
      units.back().second = i + 1;
    }
  }
  const std::size_t frame = utf8_length(opening) + utf8_length(closing);
  std::vector<std::string> pieces;
  std::string body;
  std::size_t body_chars = 0;
  const auto close = [&] {
    if (body.empty()) return;
    pieces.push_back(opening + body + closing);
    body.clear();
    body_chars = 0;
  };
  const auto add = [&](std::string_view line) {
    std::size_t chars = utf8_length(line);
    if (!body.empty() && frame + body_chars + 1 + chars > kChunkSize) close();
    // A line longer than a piece of its own (a long item) is cut between its sentences, else its
    // words; a line of code keeps every character, its space ending the piece before the cut.
    while (frame + chars > kLongBlock) {
      const Cut cut = cut_of(line, kLongBlock > frame ? kLongBlock - frame : 1);
      body.assign(line.substr(0, cut.end));
      close();
      line.remove_prefix(code ? cut.end : cut.next);
      chars = utf8_length(line);
    }
    if (!body.empty()) {
      body += '\n';
      ++body_chars;
    }
    body.append(line);
    body_chars += chars;
  };
  for (const auto& [begin, end] : units) {
    std::size_t chars = 0;
    for (std::size_t i = begin; i < end; ++i) chars += utf8_length(lines[i]) + 1;
    // A whole unit that does not fit the open piece begins the next.
    if (!body.empty() && frame + body_chars + chars > kChunkSize) close();
    for (std::size_t i = begin; i < end; ++i) add(lines[i]);
  }
  close();
  return pieces;
}

}  // namespace

orvex_json::Value get(const orvex_json::Object& locator, std::string_view key) {
  const orvex_json::Value* value = locator.find(key);
  return value != nullptr ? *value : orvex_json::Value();
}

namespace {

std::vector<std::string> pieces_of(std::string_view valid);

// The lines of a block that is a quote alone (every line begins with ">"), without their marks, or
// none.
std::optional<std::string> unquoted(std::string_view text) {
  std::string inner;
  bool first = true;
  for (std::string_view line : lines_of(text)) {
    if (!line.starts_with('>')) return std::nullopt;
    line.remove_prefix(1);
    if (line.starts_with(' ')) line.remove_prefix(1);
    if (!first) inner += '\n';
    first = false;
    inner.append(line);
  }
  return inner;
}

// A long quote is cut as what it quotes is (a list between its items, prose between sentences),
// each piece quoted again.
std::vector<std::string> quote_pieces(std::string_view inner) {
  std::vector<std::string> pieces = pieces_of(inner);
  for (std::string& piece : pieces) {
    std::string quoted;
    for (const std::string_view line : lines_of(piece)) {
      if (!quoted.empty()) quoted += '\n';
      quoted += line.empty() ? ">" : "> " + std::string(line);
    }
    piece = std::move(quoted);
  }
  return pieces;
}

std::vector<std::string> pieces_of(std::string_view valid) {
  if (utf8_length(valid) <= kLongBlock) return {std::string(valid)};
  std::vector<std::string> pieces;
  if (const std::vector<std::string_view> rows = table_rows(valid); !rows.empty()) {
    pieces = table_pieces(rows);
  } else if (const std::optional<std::string> inner = unquoted(valid)) {
    // Its marks come back on every line: the quote's text is cut to leave them room.
    return quote_pieces(*inner);
  } else {
    pieces = line_pieces(valid);
  }
  std::string piece;
  std::size_t piece_chars = 0;
  auto close = [&] {
    if (!piece.empty()) pieces.push_back(std::move(piece));
    piece.clear();
    piece_chars = 0;
  };
  for (std::string_view rest : pieces.empty() ? sentences(valid) : std::vector<std::string_view>{}) {
    for (;;) {
      const std::size_t chars = utf8_length(rest);
      if (chars <= kLongBlock) {
        if (!piece.empty() && piece_chars + 1 + chars > kChunkSize) {
          close();
          piece.assign(rest);
        } else {
          std::string joined = piece.empty() ? std::string(rest) : piece + " " + std::string(rest);
          piece.assign(orvex_text::trim(joined));
        }
        piece_chars = utf8_length(piece);
        break;
      }
      close();
      const Cut cut = cut_of(rest, kLongBlock);
      pieces.emplace_back(rest.substr(0, cut.end));
      rest.remove_prefix(cut.next);
    }
  }
  close();
  return pieces;
}

}  // namespace

std::vector<model::Block> split_long(const model::Block& block) {
  const std::string valid = orvex_json::lossy_utf8(block.text);
  if (utf8_length(valid) <= kLongBlock) return {block};
  std::vector<std::string> pieces = pieces_of(valid);
  std::vector<model::Block> out;
  out.reserve(pieces.size());
  for (auto& text : pieces) out.push_back(model::Block{std::move(text), block.heading, block.locator});
  return out;
}

orvex_json::Object merge_locators(model::Kind kind, const orvex_json::Object& first, const orvex_json::Object& last) {
  orvex_json::Object out;
  switch (kind) {
    case model::Kind::Web: {
      const orvex_json::Value* section = first.find("section");
      out.push_back("section", section != nullptr ? *section : orvex_json::Value(""));
      out.push_back("para_start", get(first, "para"));
      out.push_back("para_end", get(last, "para"));
      break;
    }
    case model::Kind::Youtube:
      out.push_back("start", get(first, "start"));
      out.push_back("end", last.contains("end") ? get(last, "end") : get(last, "start"));
      break;
    case model::Kind::Pdf:
      out.push_back("page_start", get(first, "page"));
      out.push_back("page_end", get(last, "page"));
      break;
  }
  return out;
}

std::vector<model::Chunk> chunk_blocks(std::string_view source_id, model::Kind kind,
                                       const std::vector<model::Block>& blocks) {
  std::vector<model::Block> pieces;
  for (const model::Block& block : blocks) {
    if (orvex_text::trim(orvex_json::lossy_utf8(block.text)).empty()) continue;
    for (model::Block& piece : split_long(block)) pieces.push_back(std::move(piece));
  }
  const std::string_view separator = kind == model::Kind::Youtube ? " " : "\n\n";
  std::vector<model::Chunk> chunks;
  std::vector<const model::Block*> group;
  std::size_t size = 0;
  auto close = [&] {
    if (group.empty()) return;
    model::Chunk chunk;
    chunk.seq = static_cast<std::int64_t>(chunks.size());
    chunk.id = std::string(source_id) + ":" + std::to_string(chunk.seq);
    chunk.source_id = std::string(source_id);
    for (const model::Block* b : group) {
      if (b != group.front()) chunk.text += separator;
      chunk.text += orvex_text::trim(orvex_json::lossy_utf8(b->text));
    }
    chunk.heading = group.front()->heading;
    chunk.locator = merge_locators(kind, group.front()->locator, group.back()->locator);
    chunks.push_back(std::move(chunk));
    group.clear();
    size = 0;
  };
  for (const model::Block& block : pieces) {
    const std::size_t length = utf8_length(block.text);
    if (!group.empty()) {
      const bool too_big = length + size > kChunkSize;
      // A web passage keeps to one section, a PDF passage to one page: a slide or a short page is
      // cited by its own page, never as a range of pages it shares with its neighbours.
      const std::string_view place = kind == model::Kind::Web ? "section" : kind == model::Kind::Pdf ? "page" : "";
      const bool other_place =
          !place.empty() && !orvex_json::same_json(get(block.locator, place), get(group.front()->locator, place));
      if (too_big || other_place) close();
    }
    group.push_back(&block);
    size += length + 2;
  }
  close();
  return chunks;
}

}  // namespace sb_domain::chunking
