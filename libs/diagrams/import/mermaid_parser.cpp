#include "libs/diagrams/import/mermaid_parser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>

#include "libs/platform/json/utf8.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/sorted_table.h"
#include "libs/platform/text/white_space.h"

namespace orvex_diagrams_import::mermaid::parser {

namespace {

struct Kind {
  std::string_view word;
  std::string_view name;
};

constexpr std::array<Kind, 23> kOtherKinds{{
    {"architecture", "architecture"},
    {"block", "block"},
    {"c4component", "C4"},
    {"c4container", "C4"},
    {"c4context", "C4"},
    {"c4deployment", "C4"},
    {"c4dynamic", "C4"},
    {"classdiagram", "class"},
    {"erdiagram", "entity-relationship"},
    {"gantt", "Gantt"},
    {"gitgraph", "git-graph"},
    {"journey", "user-journey"},
    {"kanban", "kanban"},
    {"mindmap", "mindmap"},
    {"packet", "packet"},
    {"pie", "pie-chart"},
    {"quadrantchart", "quadrant-chart"},
    {"requirementdiagram", "requirement"},
    {"sankey", "sankey"},
    {"sequencediagram", "sequence"},
    {"statediagram", "state"},
    {"timeline", "timeline"},
    {"xychart", "xy-chart"},
}};
static_assert(orvex_text::strictly_sorted(kOtherKinds, &Kind::word));

std::string_view trim(std::string_view s) { return orvex_text::trim(s); }

std::string_view first_word(std::string_view s) {
  const auto words = orvex_text::words(s);
  return words.empty() ? std::string_view() : words.front();
}

std::string_view strip_all(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

// The text after `keyword` when the line starts with it and a blank follows; nothing otherwise.
std::optional<std::string_view> after_keyword(std::string_view line, std::string_view keyword) {
  if (!line.starts_with(keyword) || line.size() <= keyword.size()) return std::nullopt;
  const char next = line[keyword.size()];
  if (next != ' ' && next != '\t') return std::nullopt;
  return trim(line.substr(keyword.size()));
}

// As `after_keyword`, for a line that has the keyword's form as a whole: what follows the word is
// no link or shape of a node named so ("style --> b" links a node named "style").
std::optional<std::string_view> keyword_line(std::string_view line, std::string_view keyword) {
  const auto rest = after_keyword(line, keyword);
  if (!rest || rest->empty()) return rest;
  static constexpr std::string_view kNotAfterAKeyword = "-=.~<&[({>|@:";
  if (kNotAfterAKeyword.find(rest->front()) != std::string_view::npos) return std::nullopt;
  return rest;
}

// "name:value" pairs parted by commas outside parentheses ("rgb(1,2,3)" stays whole); a final
// ";" ends the list.
std::vector<std::pair<std::string, std::string>> properties_of(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  text = trim(text);
  while (!text.empty() && text.back() == ';') text.remove_suffix(1);
  std::size_t from = 0;
  for (std::size_t i = 0, open = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] == '(') ++open;
    if (i < text.size() && text[i] == ')' && open > 0) --open;
    if (i < text.size() && (text[i] != ',' || open > 0)) continue;
    const std::string_view prop = trim(text.substr(from, i - from));
    from = i + 1;
    if (prop.empty()) continue;
    const std::size_t colon = prop.find(':');
    out.emplace_back(std::string(trim(prop.substr(0, colon))),
                     colon == std::string_view::npos ? std::string() : std::string(trim(prop.substr(colon + 1))));
  }
  return out;
}

// What follows `word`, a word of `text`, in `text`; all of it for no word.
std::string_view after_word(std::string_view text, std::string_view word) {
  if (word.empty()) return text;
  return text.substr(static_cast<std::size_t>(word.data() + word.size() - text.data()));
}

// Names parted by commas, blanks around each dropped.
std::vector<std::string> names_of(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    if (const std::string_view one = trim(text.substr(0, comma)); !one.empty()) out.emplace_back(one);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return out;
}

std::optional<std::uint8_t> direction_of(std::string_view word) {
  const std::string lower = orvex_text::ascii_lower(trim(word));
  if (lower == "td" || lower == "tb") return 0;
  if (lower == "lr") return 1;
  if (lower == "rl") return 2;
  if (lower == "bt") return 3;
  return std::nullopt;
}

// The quoted strings of a text, in order.
std::vector<std::string_view> quoted_in(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t at = text.find('"'); at != std::string_view::npos;) {
    const std::size_t close = text.find('"', at + 1);
    if (close == std::string_view::npos) break;
    out.push_back(text.substr(at + 1, close - at - 1));
    at = text.find('"', close + 1);
  }
  return out;
}

ClickStmt click_of(std::string_view rest) {
  ClickStmt click;
  const auto words = orvex_text::words(rest);
  if (words.empty()) return click;
  click.id = std::string(words[0]);
  const std::string_view after = trim(after_word(rest, words[0]));
  const std::vector<std::string_view> quoted = quoted_in(after);
  const bool href = after.starts_with("href");
  if ((href || after.starts_with('"')) && !quoted.empty()) {
    click.link = std::string(quoted[0]);
    if (quoted.size() > 1) click.tooltip = label_text(quoted[1]);
  } else {
    click.callback = true;
    if (!quoted.empty()) click.tooltip = label_text(quoted.back());
  }
  return click;
}

std::expected<std::uint8_t, std::string> read_header(std::string_view line) {
  const std::string_view trimmed = trim(line);
  std::string_view word = first_word(trimmed);
  while (!word.empty() && (word.back() == ':' || word.back() == ';')) word.remove_suffix(1);
  std::string kind = orvex_text::ascii_lower(word);
  if (kind.ends_with("-v2")) {
    kind.resize(kind.size() - 3);
  } else if (kind.size() > 4 && kind.ends_with("-beta")) {
    kind.resize(kind.size() - 5);
  }
  if (const Kind* other = orvex_text::find_sorted(kOtherKinds, kind, &Kind::word)) {
    return std::unexpected("Mermaid " + std::string(other->name) +
                           " diagrams are not supported — only flowcharts (graph/flowchart) render in the Markdown viewer");
  }
  const std::string lower = orvex_text::ascii_lower(trimmed);
  if (!lower.starts_with("graph ") && !lower.starts_with("flowchart ")) {
    return std::unexpected("not a Mermaid flowchart — expected a 'graph' or 'flowchart' header, got: " +
                           std::string(trimmed));
  }
  const auto words = orvex_text::words(lower);
  if (words.size() < 2) return 0;
  const std::string_view dir = words[1];
  if (dir == "lr") return 1;
  if (dir == "rl") return 2;
  if (dir == "bt") return 3;
  return 0;
}

// Tracks double-quoted text and brackets while a line is scanned.
struct Nesting {
  bool quoted = false;
  std::size_t depth = 0;

  bool outside() const { return !quoted && depth == 0; }
  void step(char c) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted) {
      if (c == '(' || c == '[' || c == '{') {
        ++depth;
      } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
        --depth;
      }
    }
  }
};

// A node text without its ":::name" suffix, and the name.
std::pair<std::string_view, std::optional<std::string>> without_class(std::string_view text) {
  Nesting nesting;
  for (std::size_t i = 0; i + 3 <= text.size(); ++i) {
    if (nesting.outside() && text.substr(i, 3) == ":::") {
      const std::string_view name = trim(text.substr(i + 3));
      return {trim(text.substr(0, i)), name.empty() ? std::nullopt : std::optional<std::string>(name)};
    }
    nesting.step(text[i]);
  }
  return {text, std::nullopt};
}

// Whether a double quote opened in the text is still open at its end ("%%" lines hold none).
bool open_quote(std::string_view text) {
  if (trim(text).starts_with("%%")) return false;
  return std::ranges::count(text, '"') % 2 == 1;
}

// The statements of a line: parted by ";" outside quotes, brackets and edge labels between bars;
// a "%%" comment is one whole.
std::vector<std::string_view> statements_of(std::string_view line) {
  if (trim(line).starts_with("%%")) return {line};
  std::vector<std::string_view> out;
  Nesting nesting;
  bool barred = false;
  std::size_t from = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    nesting.step(c);
    if (!nesting.outside()) continue;
    if (c == '|') barred = !barred;
    if (c == ';' && !barred) {
      // "#quot;" and "#35;" are characters, not the end of a statement.
      const std::size_t hash = line.rfind('#', i);
      if (hash != std::string_view::npos && hash >= from && i - hash <= 10 && line.substr(hash + 1, i - hash - 1).find(' ') == std::string_view::npos &&
          hash + 1 < i) {
        continue;
      }
      out.push_back(line.substr(from, i - from));
      from = i + 1;
    }
  }
  out.push_back(line.substr(from));
  return out;
}

// The first opener in the text that nothing closes (a quote, "[", "(" or "{"), or none.
std::optional<std::size_t> unclosed_opener(std::string_view text) {
  std::vector<std::size_t> openers;
  std::optional<std::size_t> quote;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      quote = quote ? std::nullopt : std::optional(i);
      continue;
    }
    if (quote) continue;
    if (c == '(' || c == '[' || c == '{') openers.push_back(i);
    if ((c == ')' || c == ']' || c == '}') && !openers.empty()) openers.pop_back();
  }
  if (quote) return quote;
  if (!openers.empty()) return openers.front();
  return std::nullopt;
}

// The shapes of the "@{ shape: … }" form by their names; others are not drawn.
struct NamedShape {
  std::string_view name;
  std::uint8_t shape;
};
constexpr std::array<NamedShape, 46> kNamedShapes{{
    {"bow-rect", 15},
    {"circ", 5},
    {"circle", 5},
    {"cyl", 4},
    {"cylinder", 4},
    {"database", 4},
    {"db", 4},
    {"dbl-circ", 13},
    {"decision", 7},
    {"diam", 7},
    {"diamond", 7},
    {"double-circle", 13},
    {"event", 1},
    {"fr-rect", 3},
    {"hex", 8},
    {"hexagon", 8},
    {"in-out", 9},
    {"inv-trapezoid", 12},
    {"lean-l", 10},
    {"lean-left", 10},
    {"lean-r", 9},
    {"lean-right", 9},
    {"manual", 12},
    {"odd", 6},
    {"out-in", 10},
    {"pill", 2},
    {"prepare", 8},
    {"priority", 11},
    {"proc", 0},
    {"process", 0},
    {"question", 7},
    {"rect", 0},
    {"rectangle", 0},
    {"rounded", 1},
    {"stadium", 2},
    {"stored-data", 15},
    {"subproc", 3},
    {"subprocess", 3},
    {"subroutine", 3},
    {"terminal", 2},
    {"text", 16},
    {"trap-b", 11},
    {"trap-t", 12},
    {"trapezoid", 11},
    {"trapezoid-bottom", 11},
    {"trapezoid-top", 12},
}};

bool is_operator_char(char c) { return c == '-' || c == '.' || c == '=' || c == '>' || c == '~'; }

// One rule of the mid-edge labels, in one pass from left to right that resumes after each
// replacement.
std::string apply_rule(std::string_view line, std::string_view opener, std::string_view closer,
                       std::string_view replacement) {
  std::string out;
  out.reserve(line.size() + 8);
  Nesting nesting;
  std::size_t i = 0;
  bool closer_exists = true;
  while (i < line.size()) {
    const bool at_opener = closer_exists && nesting.outside() && line.substr(i).starts_with(opener) &&
                           i + opener.size() < line.size() &&
                           (line[i + opener.size()] == ' ' || line[i + opener.size()] == '\t') &&
                           (i == 0 || !is_operator_char(line[i - 1]));
    if (at_opener) {
      const std::size_t from = i + opener.size();
      const std::size_t found = line.find(closer, from);
      if (found == std::string_view::npos) {
        closer_exists = false;  // no later opener finds one either
      } else {
        // A closer drawn out ("---->") is the whole run of its marks, which the link keeps: it is
        // that much longer.
        std::size_t at = found;
        while (at > from && line[at - 1] == closer[0]) --at;
        const std::string_view between = trim(line.substr(from, at - from));
        if (!between.empty()) {
          std::string drawn_out(replacement);
          drawn_out.insert(1, found - at, closer[0]);
          out += drawn_out;
          out += '|';
          out += between;
          out += '|';
          i = found + closer.size();
          continue;
        }
      }
    }
    nesting.step(line[i]);
    out += line[i];
    ++i;
  }
  return out;
}

struct Part {
  enum Kind { Node, Operator, Label } kind;
  std::string_view text;
};

std::vector<Part> cut_edge_line(std::string_view line) {
  std::vector<Part> parts;
  Nesting nesting;
  std::size_t node_start = 0;
  auto flush_node = [&](std::size_t end) {
    const std::string_view node = trim(line.substr(node_start, end - node_start));
    if (!node.empty()) parts.push_back({Part::Node, node});
  };
  const auto blank = [&](std::size_t at) { return at >= line.size() || line[at] == ' ' || line[at] == '\t'; };
  const auto mark = [&](std::size_t at) { return at < line.size() && (line[at] == 'o' || line[at] == 'x'); };
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    // "o--o", "x--x": a circle or a cross at the start, after a blank and before the line.
    const bool marked_start = mark(i) && i > 0 && blank(i - 1) && i + 2 < line.size() &&
                              (line.substr(i + 1, 2) == "--" || line.substr(i + 1, 2) == "==" || line.substr(i + 1, 2) == "-.");
    if (nesting.outside() && (c == '-' || c == '<' || c == '=' || c == '~' || marked_start)) {
      flush_node(i);
      std::size_t j = i + 1;
      while (j < line.size() && is_operator_char(line[j])) ++j;
      // "--o", "--x": a circle or a cross at the end, before a blank.
      if (line[j - 1] != '>' && j - i >= 2 && mark(j) && (blank(j + 1) || line[j + 1] == '|')) ++j;
      parts.push_back({Part::Operator, line.substr(i, j - i)});
      i = node_start = j;
      continue;
    }
    if (nesting.outside() && c == '|') {
      flush_node(i);
      const std::size_t close = line.find('|', i + 1);
      const std::size_t end = close == std::string_view::npos ? line.size() : close + 1;
      parts.push_back({Part::Label, line.substr(i, end - i)});
      i = node_start = end;
      continue;
    }
    nesting.step(c);
    ++i;
  }
  flush_node(line.size());
  return parts;
}

// The nodes of one node text: "A & B" names two, each "&" outside quotes and brackets parting
// them; empty names are dropped.
std::vector<std::string_view> node_group(std::string_view text) {
  std::vector<std::string_view> group;
  Nesting nesting;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || (nesting.outside() && text[i] == '&')) {
      if (const std::string_view one = trim(text.substr(from, i - from)); !one.empty()) group.push_back(one);
      from = i + 1;
      continue;
    }
    nesting.step(text[i]);
  }
  return group;
}

// A link's operator read: its line, the marks at its ends and what those are. Any number of
// dashes, equals signs or dots draws the same link; each one more than the shortest form has
// makes it one rank longer, up to `kLongestLink`.
struct Link {
  std::uint8_t mark = 0;
  std::uint8_t stroke = 0;
  bool start_head = false;
  bool end_head = true;
  std::uint8_t length = 1;
};

// The most ranks one link spans: a longer run of dashes draws it no longer, so that a line of
// them cannot make a layout of as many ranks.
constexpr std::size_t kLongestLink = 8;

std::optional<Link> link_of(std::string_view op) {
  Link link;
  std::uint8_t start_mark = 0, end_mark = 0;
  const auto mark_of = [](char c) -> std::uint8_t { return c == 'o' ? 1 : c == 'x' ? 2 : 0; };
  link.start_head = !op.empty() && (op.front() == '<' || op.front() == 'o' || op.front() == 'x');
  if (link.start_head) start_mark = mark_of(op.front()), op.remove_prefix(1);
  link.end_head = !op.empty() && (op.back() == '>' || op.back() == 'o' || op.back() == 'x');
  if (link.end_head) end_mark = mark_of(op.back()), op.remove_suffix(1);
  if (start_mark != end_mark && link.start_head && link.end_head) return std::nullopt;
  link.mark = link.end_head ? end_mark : start_mark;
  const auto all = [&](char c) { return !op.empty() && op.find_first_not_of(c) == std::string_view::npos; };
  const std::size_t least = link.end_head ? 2 : 3;
  // How many marks the line has beyond those of its shortest form.
  std::size_t extra = 0;
  if (all('-') && op.size() >= least) {
    link.stroke = 0;
    extra = op.size() - least;
  } else if (all('=') && op.size() >= least) {
    link.stroke = 2;
    extra = op.size() - least;
  } else if (all('~') && op.size() >= 3 && !link.start_head && !link.end_head) {
    link.stroke = 3;
    extra = op.size() - 3;
  } else if (op.size() >= 3 && op.front() == '-' && op.back() == '-' &&
             op.substr(1, op.size() - 2).find_first_not_of('.') == std::string_view::npos) {
    link.stroke = 1;
    extra = op.size() - 3;
  } else if (op.size() >= 2 && op.front() == '-' && op.back() == '.' && link.end_head &&
             op.substr(1).find_first_not_of('.') == std::string_view::npos) {
    link.stroke = 1;  // "-.->" read as "-." and ".->" once its label is taken out
    extra = op.size() - 2;
  } else {
    return std::nullopt;
  }
  link.length = static_cast<std::uint8_t>(1 + std::min(extra, kLongestLink - 1));
  if (link.start_head && !link.end_head) return std::nullopt;
  return link;
}


std::string node_id(std::string_view text) {
  text = without_class(text).first;
  if (const auto split = split_node_id(text)) {
    std::string_view id = split->first;
    if (id.ends_with('@') && split->second.starts_with('{')) id.remove_suffix(1);
    return std::string(id);
  }
  return std::string(trim(text));
}

// The character an entity's name ("quot", "35") stands for, in UTF-8.
std::optional<std::string> entity(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"amp", "&"}, {"apos", "'"}, {"gt", ">"}, {"lt", "<"}, {"nbsp", "\u00a0"}, {"quot", "\""},
  };
  for (const auto& [word, text] : kNamed) {
    if (name == word) return std::string(text);
  }
  std::uint32_t code = 0;
  const auto [end, failed] = std::from_chars(name.data(), name.data() + name.size(), code);
  if (name.empty() || failed != std::errc() || end != name.data() + name.size()) return std::nullopt;
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  std::string out;
  orvex_json::append_utf8(out, code);
  return out;
}

// An edge label between its bars: inner white space kept, unless the text is quoted as a whole.
std::string edge_label_text(std::string_view part) {
  const std::string_view inner = strip_all(part, '|');
  const std::string_view bare = trim(inner);
  if (bare.size() >= 2 && bare.front() == '"' && bare.back() == '"') return label_text(bare);
  return label_text(inner);
}

class Reader {
 public:
  std::expected<MermaidFlowchart, std::string> run(std::string_view text) {
    if (text.empty()) return std::unexpected("Empty input");
    text_ = text;
    // Before the header: blank lines, "%%" comments and directives, and a front matter block
    // between "---" lines (its settings are the renderer's, not the chart's).
    std::string_view rest = text;
    std::size_t nl = 0;
    bool front = false;
    std::size_t front_line = 1;
    for (;;) {
      nl = rest.find('\n');
      const std::string_view line = trim(rest.substr(0, nl));
      const bool more = nl != std::string_view::npos;
      if (line == "---") {
        front = !front;
        if (front) front_line = line_of(rest);
      } else if (front && line.starts_with("title:")) {
        // The chart's title, which Mermaid draws above it; the diagram here has none.
        chart_.dropped.emplace_back("title " + std::string(trim(line.substr(6))), "the diagram has no title");
      } else if (!front && !line.empty() && !line.starts_with("%%")) {
        break;
      }
      if (!more) {
        if (front) return std::unexpected(at_line(front_line, "the front matter opened with --- is never closed"));
        break;
      }
      rest = rest.substr(nl + 1);
    }
    std::string_view header = rest.substr(0, nl);
    if (header.ends_with('\r')) header.remove_suffix(1);
    auto direction = read_header(header);
    if (!direction) return std::unexpected(std::move(direction.error()));
    chart_.direction = *direction;
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    while (!rest.empty()) {
      // A line holding an open quote goes on over the next lines (a label may break lines).
      std::size_t end = rest.find('\n');
      while (end != std::string_view::npos && open_quote(rest.substr(0, end))) end = rest.find('\n', end + 1);
      nl = end;
      const std::string_view whole = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      // Statements parted by ";" outside quotes, brackets and edge labels.
      for (const std::string_view part : statements_of(whole)) {
        const std::string_view line = trim(part);
        if (line.empty()) continue;
        statement_ = line;
        if (auto failed = read_line(line); !failed.empty()) return std::unexpected(std::move(failed));
      }
    }
    if (!open_.empty()) {
      const auto& [id, line, column] = opened_.front();
      return std::unexpected(at(line, column, "subgraph " + id + " is never closed with end"));
    }
    return std::move(chart_);
  }

 private:
  std::string at_line(std::size_t line, std::string_view message) const {
    return "line " + std::to_string(line) + ": " + std::string(message);
  }
  std::string at(std::size_t line, std::size_t column, std::string_view message) const {
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + std::string(message);
  }
  // The message at a place in the statement being read (a view into the text).
  std::string here(std::string_view place, std::string_view message) const {
    return at(line_of(place), column_of(place), message);
  }
  std::size_t line_of(std::string_view place) const {
    const std::size_t offset = static_cast<std::size_t>(place.data() - text_.data());
    return static_cast<std::size_t>(std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(offset), '\n')) + 1;
  }

  void add_stmt(MermaidStmt stmt) {
    if (open_.empty()) {
      chart_.statements.push_back(std::move(stmt));
    } else {
      open_.back().statements.push_back(std::move(stmt));
    }
  }

  // An error text, or empty.
  std::string read_line(std::string_view line) {
    if (line.starts_with("%%")) return {};
    if (line.size() > 7 && line.starts_with("subgraph")) {
      if (open_.size() >= kMaxSubgraphDepth) return std::string(kNestedTooDeep);
      const std::string_view head = trim(line.substr(8));
      SubgraphStmt sub;
      if (const std::size_t bracket = head.find('['); bracket != std::string_view::npos) {
        sub.id = std::string(trim(head.substr(0, bracket)));
        std::string_view title = head.substr(bracket + 1);
        while (!title.empty() && title.back() == ']') title.remove_suffix(1);
        sub.title = label_text(trim(title));
      } else if (head.size() >= 2 && head.front() == '"' && head.back() == '"') {
        sub.id = std::string(head.substr(1, head.size() - 2));  // a title alone names the subgraph too
        sub.title = label_text(head);
      } else {
        sub.id = std::string(head);
      }
      if (const auto open = unclosed_opener(head)) return here(head.substr(*open), std::string("this ") + head[*open] + " is never closed");
      opened_.push_back({sub.id, line_of(line), column_of(line)});
      open_.push_back(std::move(sub));
      return {};
    }
    if (line == "end") {
      if (!open_.empty()) {
        SubgraphStmt done = std::move(open_.back());
        open_.pop_back();
        opened_.pop_back();
        add_stmt(MermaidStmt{std::move(done)});
      }
      return {};
    }
    if (const auto rest = keyword_line(line, "classDef")) {
      const std::string_view names = first_word(*rest);
      const auto properties = properties_of(after_word(*rest, names));
      for (std::string& name : names_of(names)) add_stmt(MermaidStmt{ClassDefStmt{std::move(name), properties}});
      return {};
    }
    if (const auto rest = keyword_line(line, "class")) {
      const auto words = orvex_text::words(*rest);
      ClassStmt cls;
      if (!words.empty()) {
        cls.name = std::string(words.back());
        while (!cls.name.empty() && cls.name.back() == ';') cls.name.pop_back();
        cls.ids = names_of(rest->substr(0, static_cast<std::size_t>(words.back().data() - rest->data())));
      }
      add_stmt(MermaidStmt{std::move(cls)});
      return {};
    }
    if (const auto rest = keyword_line(line, "style")) {
      const std::string_view id = first_word(*rest);
      add_stmt(MermaidStmt{StyleStmt{std::string(id), properties_of(after_word(*rest, id))}});
      return {};
    }
    if (const auto rest = keyword_line(line, "linkStyle")) {
      const std::string_view which = first_word(*rest);
      LinkStyleStmt link;
      link.every = which == "default";
      if (!link.every) {
        for (const std::string& number : names_of(which)) {
          std::size_t n = 0;
          const auto [end, failed] = std::from_chars(number.data(), number.data() + number.size(), n);
          if (failed == std::errc() && end == number.data() + number.size()) link.edges.push_back(n);
        }
      }
      std::string_view props = trim(after_word(*rest, which));
      if (const auto curve = after_keyword(props, "interpolate")) {  // the curve is not drawn
        const std::string_view name = first_word(*curve);
        props = trim(after_word(*curve, name));
      }
      link.properties = properties_of(props);
      add_stmt(MermaidStmt{std::move(link)});
      return {};
    }
    if (const auto rest = keyword_line(line, "click")) {
      add_stmt(MermaidStmt{click_of(*rest)});
      return {};
    }
    if (const auto rest = keyword_line(line, "direction"); rest && orvex_text::words(*rest).size() == 1 && direction_of(*rest)) {
      if (const auto direction = direction_of(*rest)) {
        if (open_.empty()) {
          chart_.direction = *direction;
        } else {
          open_.back().direction = *direction;
        }
      }
      return {};
    }
    if (const auto open = unclosed_opener(line)) {
      return here(line.substr(*open), std::string("this ") + line[*open] + " is never closed");
    }
    return read_node_or_edge_line(normalise_edge_labels(line));
  }

  // An error text, or empty.
  std::string read_node_or_edge_line(std::string_view line) {
    const auto parts = cut_edge_line(line);
    const bool edge_line = std::ranges::any_of(parts, [](const Part& part) {
      return part.kind == Part::Operator && link_of(part.text).has_value() && part.text.size() >= 2;
    });
    if (!edge_line) {
      for (const std::string_view one : node_group(line)) {
        if (auto failed = node_statement(one); !failed.empty()) return failed;
      }
      return {};
    }
    // Each link needs a node on either side; a label stands between a link's marks.
    for (std::size_t k = 0; k < parts.size(); ++k) {
      const Part& part = parts[k];
      const bool first = k == 0, last = k + 1 == parts.size();
      if (part.kind == Part::Operator && (first || parts[k - 1].kind != Part::Node)) {
        return here(statement_, "the link " + std::string(part.text) + " has no node before it");
      }
      if (part.kind == Part::Operator && last) return here(statement_, "the link " + std::string(part.text) + " has no node after it");
      if (part.kind == Part::Label && (first || parts[k - 1].kind != Part::Operator)) {
        return here(statement_, "the edge label " + std::string(part.text) + " follows no link");
      }
      if (part.kind == Part::Label && last) return here(statement_, "the edge label " + std::string(part.text) + " has no node after it");
    }
    // Every node of a group on one side links to every node of the group on the other.
    std::vector<std::string_view> sources;
    std::optional<std::string_view> op;
    std::optional<std::string_view> label;
    std::vector<std::string_view> last_nodes;
    for (const Part& part : parts) {
      switch (part.kind) {
        case Part::Operator:
          op = part.text;
          label.reset();
          break;
        case Part::Label:
          if (op) label = part.text;
          break;
        case Part::Node: {
          std::vector<std::string_view> targets = node_group(part.text);
          if (const std::size_t pairs = sources.size() * targets.size(); pairs > 1 && op) {
            grouped_ += pairs;
            if (grouped_ > kMaxGroupedEdges) return std::string(kTooManyEdges);
          }
          // "A e1@--> B": the link's own name, written before it.
          std::optional<std::string> edge_id;
          if (!targets.empty() && targets.back().ends_with('@')) {
            std::string_view& named = targets.back();
            const std::size_t blank = named.find_last_of(" \t");
            if (blank != std::string_view::npos) {
              edge_id = std::string(named.substr(blank + 1, named.size() - blank - 2));
              named = trim(named.substr(0, blank));
            }
          }
          if (!sources.empty() && op) {
            for (const std::string_view source : sources) {
              if (auto node = parse_node(source); node && (node->label || node->shape != 0 || node->class_name)) {
                add_stmt(MermaidStmt{std::move(*node)});
              }
              for (const std::string_view target : targets) {
                const Link link = link_of(*op).value_or(Link{});
                EdgeStmt edge{.from = node_id(source), .to = node_id(target), .label = std::nullopt,
                              .mark = link.mark, .stroke = link.stroke, .start_head = link.start_head, .end_head = link.end_head,
                              .length = link.length};
                if (label) edge.label = edge_label_text(*label);
                add_stmt(MermaidStmt{std::move(edge)});
              }
            }
          }
          if (edge_id) edge_ids_.insert(std::move(*edge_id));
          sources = targets;
          last_nodes = std::move(targets);
          op.reset();
          label.reset();
          break;
        }
      }
    }
    for (const std::string_view last : last_nodes) {
      if (auto failed = node_statement(last); !failed.empty()) return failed;
    }
    return {};
  }

  // A node written alone (or last on its line): its statement, or an error text. "e1@{ … }"
  // names an edge's settings, which draw nothing.
  std::string node_statement(std::string_view text) {
    std::optional<NodeStmt> node = parse_node(text);
    if (!node) return {};
    if (node->attributes && edge_ids_.contains(node->id)) {
      chart_.dropped.emplace_back("edge " + node->id + " " + std::string(trim(*node->attributes)), "links are drawn still and straight-cornered");
      return {};
    }
    if (node->shape == kUnknownShape) {
      return here(statement_, "the shape " + node->shape_name.value_or("") + " of node " + node->id + " is not drawn here");
    }
    if (node->attributes) {
      for (const std::string_view key : {"icon", "img"}) {
        if (attribute(*node->attributes, key)) return here(statement_, std::string(key) + " nodes (" + node->id + ") are not drawn here");
      }
    }
    add_stmt(MermaidStmt{std::move(*node)});
    return {};
  }

  std::size_t column_of(std::string_view place) const {
    const std::size_t offset = static_cast<std::size_t>(place.data() - text_.data());
    const std::size_t line_start = text_.rfind('\n', offset == 0 ? 0 : offset - 1);
    const std::size_t from = line_start == std::string_view::npos ? 0 : line_start + 1;
    return 1 + orvex_json::utf8_length(text_.substr(from, offset - from));
  }

  struct Opened {
    std::string id;
    std::size_t line;
    std::size_t column;
  };
  std::string_view text_;
  std::string_view statement_;  // the statement being read, a view into the text
  std::vector<Opened> opened_;  // beside each open subgraph: where it opened
  std::set<std::string> edge_ids_;
  MermaidFlowchart chart_;
  std::vector<SubgraphStmt> open_;
  std::size_t grouped_ = 0;  // edges made by node groups so far
};

}  // namespace

std::uint8_t shape_named(std::string_view name) {
  const std::string lower = orvex_text::ascii_lower(trim(name));
  static_assert(orvex_text::strictly_sorted(kNamedShapes, &NamedShape::name));
  if (const NamedShape* row = orvex_text::find_sorted(kNamedShapes, lower, &NamedShape::name)) return row->shape;
  return kUnknownShape;
}

std::optional<std::string> attribute(std::string_view settings, std::string_view key) {
  std::size_t i = 0;
  while (i < settings.size()) {
    while (i < settings.size() && (settings[i] == ' ' || settings[i] == '\t' || settings[i] == ',' || settings[i] == '\n')) ++i;
    const std::size_t colon = settings.find(':', i);
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view name = trim(settings.substr(i, colon - i));
    std::size_t v = colon + 1;
    while (v < settings.size() && (settings[v] == ' ' || settings[v] == '\t')) ++v;
    std::string_view value;
    if (v < settings.size() && (settings[v] == '"' || settings[v] == '\'')) {
      const std::size_t close = settings.find(settings[v], v + 1);
      const std::size_t end = close == std::string_view::npos ? settings.size() : close;
      value = settings.substr(v + 1, end - v - 1);
      i = end == settings.size() ? end : end + 1;
    } else {
      const std::size_t end = std::min(settings.find_first_of(",\n", v), settings.size());
      value = trim(settings.substr(v, end - v));
      i = end;
    }
    if (name == key) return std::string(value);
  }
  return std::nullopt;
}

namespace {

struct Brackets {
  std::string_view open;
  std::string_view close;
  std::uint8_t shape;
};

// Longer openers first, so that "((" is not read as "(".
constexpr std::array<Brackets, 14> kBrackets{{
    {"(((", ")))", 13},
    {"([", "])", 2},
    {"[(", ")]", 4},
    {"((", "))", 5},
    {"{{", "}}", 8},
    {"[[", "]]", 3},
    {"[/", "/]", 9},
    {"[\\", "\\]", 10},
    {"[/", "\\]", 11},
    {"[\\", "/]", 12},
    {">", "]", 6},
    {"[", "]", 0},
    {"(", ")", 1},
    {"{", "}", 7},
}};

}  // namespace

std::optional<std::pair<std::string_view, std::string_view>> split_node_id(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::size_t at = std::min(text.find_first_of("([{>"), text.size());
  return std::pair{text.substr(0, at), text.substr(at)};
}

std::optional<NodeStmt> parse_node(std::string_view text) {
  auto [body, class_name] = without_class(text);
  const auto split = split_node_id(body);
  if (!split) return std::nullopt;
  NodeStmt node{.id = std::string(split->first), .label = std::nullopt, .shape = 0, .class_name = std::move(class_name)};
  const std::string_view rest = split->second;
  // "A@{ shape: rect, label: "…" }": the node's shape and label by name.
  if (node.id.ends_with('@') && rest.starts_with('{') && rest.ends_with('}')) {
    node.id.pop_back();
    const std::string_view inside = rest.substr(1, rest.size() - 2);
    node.attributes = std::string(inside);
    if (const auto shape = attribute(inside, "shape")) {
      node.shape_name = std::string(*shape);
      node.shape = shape_named(*shape);
    }
    if (const auto label = attribute(inside, "label")) node.label = label_text(*label);
    return node;
  }
  for (const Brackets& b : kBrackets) {
    if (rest.size() >= b.open.size() + b.close.size() && rest.starts_with(b.open) && rest.ends_with(b.close)) {
      node.shape = b.shape;
      node.label = label_text(rest.substr(b.open.size(), rest.size() - b.open.size() - b.close.size()));
      return node;
    }
  }
  return node;
}

std::string label_text(std::string_view raw) {
  const std::string_view text = strip_all(raw, '"');
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '#') {
      // "#quot;" and the other named forms, "#35;" numbers.
      const std::size_t end = text.find(';', i + 1);
      if (end != std::string_view::npos && end - i <= 10) {
        if (const auto decoded = entity(text.substr(i + 1, end - i - 1))) {
          out += *decoded;
          i = end;
          continue;
        }
      }
    } else if (c == '<' && i + 3 < text.size() && (text[i + 1] | 0x20) == 'b' && (text[i + 2] | 0x20) == 'r') {
      std::size_t j = i + 3;
      while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
      if (j < text.size() && text[j] == '/') ++j;
      if (j < text.size() && text[j] == '>') {
        out += '\n';
        i = j;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::string normalise_edge_labels(std::string_view line) {
  static constexpr std::string_view kRules[][3] = {
      {"-.", ".->", "-.->"}, {"-.", ".-", "-.-"},  {"==", "==>", "==>"}, {"==", "==o", "==o"}, {"==", "==x", "==x"},
      {"==", "===", "==="},  {"--", "-->", "-->"}, {"--", "--o", "--o"}, {"--", "--x", "--x"}, {"--", "---", "---"},
  };
  std::string out(line);
  for (const auto& [opener, closer, replacement] : kRules) {
    if (out.find(closer) != std::string::npos) out = apply_rule(out, opener, closer, replacement);
  }
  return out;
}

std::expected<MermaidFlowchart, std::string> parse_mermaid(std::string_view text) { return Reader().run(text); }

}  // namespace orvex_diagrams_import::mermaid::parser
