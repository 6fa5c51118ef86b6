#include "libs/diagrams/import/mermaid_parser.h"

#include <algorithm>
#include <array>
#include <charconv>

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
      const std::size_t at = line.find(closer, from);
      if (at == std::string_view::npos) {
        closer_exists = false;  // no later opener finds one either
      } else {
        const std::string_view between = trim(line.substr(from, at - from));
        if (!between.empty()) {
          out += replacement;
          out += '|';
          out += between;
          out += '|';
          i = at + closer.size();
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
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (nesting.outside() && (c == '-' || c == '<' || c == '=' || c == '~')) {
      flush_node(i);
      std::size_t j = i + 1;
      while (j < line.size() && is_operator_char(line[j])) ++j;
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

std::uint8_t operator_kind(std::string_view op) {
  if (op == "-->") return 0;
  if (op == "---") return 1;
  if (op == "-.->") return 2;
  if (op == "==>") return 3;
  if (op == "~~~") return 4;
  if (op == "<-->" || op == "<==>" || op == "<-.->") return 5;
  return 0;
}

std::string node_id(std::string_view text) {
  text = without_class(text).first;
  if (const auto split = split_node_id(text)) return std::string(split->first);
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
    std::size_t nl = text.find('\n');
    std::string_view header = text.substr(0, nl);
    if (header.ends_with('\r')) header.remove_suffix(1);
    auto direction = read_header(header);
    if (!direction) return std::unexpected(std::move(direction.error()));
    chart_.direction = *direction;
    std::string_view rest = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    while (!rest.empty()) {
      nl = rest.find('\n');
      const std::string_view line = trim(rest.substr(0, nl));
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (line.empty()) continue;
      if (auto failed = read_line(line); !failed.empty()) return std::unexpected(std::move(failed));
    }
    for (const SubgraphStmt& open : open_) chart_.unclosed.push_back(open.id);
    return std::move(chart_);
  }

 private:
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
      } else {
        sub.id = std::string(head);
      }
      open_.push_back(std::move(sub));
      return {};
    }
    if (line == "end") {
      if (!open_.empty()) {
        SubgraphStmt done = std::move(open_.back());
        open_.pop_back();
        add_stmt(MermaidStmt{std::move(done)});
      }
      return {};
    }
    if (const auto rest = after_keyword(line, "classDef")) {
      const std::string_view names = first_word(*rest);
      const auto properties = properties_of(after_word(*rest, names));
      for (std::string& name : names_of(names)) add_stmt(MermaidStmt{ClassDefStmt{std::move(name), properties}});
      return {};
    }
    if (const auto rest = after_keyword(line, "class")) {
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
    if (const auto rest = after_keyword(line, "style")) {
      const std::string_view id = first_word(*rest);
      add_stmt(MermaidStmt{StyleStmt{std::string(id), properties_of(after_word(*rest, id))}});
      return {};
    }
    if (const auto rest = after_keyword(line, "linkStyle")) {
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
    if (const auto rest = after_keyword(line, "click")) {
      add_stmt(MermaidStmt{click_of(*rest)});
      return {};
    }
    if (const auto rest = after_keyword(line, "direction")) {
      if (const auto direction = direction_of(first_word(*rest))) {
        if (open_.empty()) {
          chart_.direction = *direction;
        } else {
          open_.back().direction = *direction;
        }
      }
      return {};
    }
    return read_node_or_edge_line(normalise_edge_labels(line));
  }

  // An error text, or empty.
  std::string read_node_or_edge_line(std::string_view line) {
    static constexpr std::string_view kEdgeMarks[] = {"-->", "---", "-.->", "==>", "~~~", "<-->"};
    const bool edge_line =
        std::ranges::any_of(kEdgeMarks, [&](std::string_view mark) { return line.find(mark) != std::string_view::npos; });
    if (!edge_line) {
      for (const std::string_view one : node_group(line)) {
        if (auto node = parse_node(one)) add_stmt(MermaidStmt{std::move(*node)});
      }
      return {};
    }
    // Every node of a group on one side links to every node of the group on the other.
    const auto parts = cut_edge_line(line);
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
          if (!sources.empty() && op) {
            for (const std::string_view source : sources) {
              if (auto node = parse_node(source); node && (node->label || node->shape != 0 || node->class_name)) {
                add_stmt(MermaidStmt{std::move(*node)});
              }
              for (const std::string_view target : targets) {
                EdgeStmt edge{.from = node_id(source), .to = node_id(target), .label = std::nullopt, .kind = operator_kind(*op)};
                if (label) edge.label = edge_label_text(*label);
                add_stmt(MermaidStmt{std::move(edge)});
              }
            }
          }
          sources = targets;
          last_nodes = std::move(targets);
          op.reset();
          label.reset();
          break;
        }
      }
    }
    for (const std::string_view last : last_nodes) {
      if (auto node = parse_node(last)) add_stmt(MermaidStmt{std::move(*node)});
    }
    return {};
  }

  MermaidFlowchart chart_;
  std::vector<SubgraphStmt> open_;
  std::size_t grouped_ = 0;  // edges made by node groups so far
};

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
  std::string out = apply_rule(line, "-.", ".->", "-.->");
  out = apply_rule(out, "==", "==>", "==>");
  out = apply_rule(out, "--", "-->", "-->");
  return apply_rule(out, "--", "---", "---");
}

std::expected<MermaidFlowchart, std::string> parse_mermaid(std::string_view text) { return Reader().run(text); }

}  // namespace orvex_diagrams_import::mermaid::parser
