#include "libs/diagrams/import/mermaid_parser.h"

#include "libs/diagrams/import/mermaid_lexer.h"
#include "libs/diagrams/themes/themes.h"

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

// The text inside one pair of quotes that stands around it whole; any other text as it stands
// (a quote at one end only is the text's own).
std::string_view without_enclosing_quotes(std::string_view s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

// Why the first line read is no flowchart header Mermaid reads, or none: another diagram kind is
// named by its kind, and a flowchart starts with "graph" or "flowchart" (as written: Mermaid knows
// no other spelling).
std::optional<std::string> header_refusal(std::string_view line) {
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
    return "Mermaid " + std::string(other->name) +
           " diagrams are not supported — only flowcharts (graph/flowchart) render in the Markdown viewer";
  }
  if (!trimmed.starts_with("graph") && !trimmed.starts_with("flowchart")) {
    return "not a Mermaid flowchart — expected a 'graph' or 'flowchart' header, got: " + std::string(trimmed);
  }
  return std::nullopt;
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

// The shapes of the "@{ shape: … }" form by Mermaid's names for them, each drawn as the nearest
// shape here; `exact` when that is the shape Mermaid draws.
struct NamedShape {
  std::string_view name;
  std::uint8_t shape;
  bool exact;
};
constexpr NamedShape kNamedShapes[] = {
    {"anchor", 5, false},          {"bang", 18, false},          {"bolt", 9, false},            {"bow-rect", 15, true},
    {"bow-tie-rectangle", 15, true}, {"brace", 16, false},       {"brace-l", 16, false},        {"brace-r", 16, false},
    {"braces", 16, false},         {"card", 0, false},           {"choice", 7, true},           {"circ", 5, true},
    {"circle", 5, true},           {"cloud", 18, true},          {"collate", 8, false},         {"com-link", 9, false},
    {"comment", 16, false},        {"cross-circ", 5, false},     {"crossed-circle", 5, false},  {"curv-trap", 0, false},
    {"curved-trapezoid", 0, false}, {"cyl", 4, true},            {"cylinder", 4, true},         {"das", 4, false},
    {"data-store", 4, false},      {"database", 4, true},        {"datastore", 4, false},       {"db", 4, true},
    {"dbl-circ", 13, true},        {"decision", 7, true},        {"delay", 1, false},           {"diam", 7, true},
    {"diamond", 7, true},          {"disk", 4, false},           {"display", 0, false},         {"div-proc", 0, false},
    {"div-rect", 0, false},        {"divided-process", 0, false}, {"divided-rectangle", 0, false}, {"doc", 19, false},
    {"docs", 19, false},           {"document", 19, false},       {"documents", 19, false},      {"double-circle", 13, true},
    {"doublecircle", 13, true},    {"event", 1, true},           {"extract", 0, false},         {"f-circ", 5, false},
    {"filled-circle", 5, false},   {"flag", 6, true},            {"flip-tri", 0, false},        {"flipped-triangle", 0, false},
    {"fork", 0, false},            {"fr-circ", 13, false},       {"fr-rect", 3, true},          {"framed-circle", 13, false},
    {"framed-rectangle", 3, true}, {"h-cyl", 4, false},          {"half-rounded-rectangle", 1, false}, {"hex", 8, true},
    {"hexagon", 8, true},          {"horizontal-cylinder", 4, false}, {"hourglass", 8, false},  {"icon", 0, false},
    {"in-out", 9, true},           {"internal-storage", 0, false}, {"inv-trapezoid", 12, true}, {"join", 0, false},
    {"junction", 5, false},        {"lean-l", 10, true},         {"lean-left", 10, true},       {"lean-r", 9, true},
    {"lean-right", 9, true},       {"lightning-bolt", 9, false}, {"lin-cyl", 4, false},         {"lin-doc", 19, false},
    {"lin-proc", 0, false},        {"lin-rect", 0, false},       {"lined-cylinder", 4, false},  {"lined-document", 19, false},
    {"lined-process", 0, false},   {"lined-rectangle", 0, false}, {"loop-limit", 8, false},     {"manual", 12, true},
    {"manual-file", 0, false},     {"manual-input", 9, false},   {"notch-pent", 8, false},      {"notch-rect", 0, false},
    {"notched-pentagon", 8, false}, {"notched-rectangle", 0, false}, {"note", 0, false},        {"odd", 6, true},
    {"out-in", 10, true},          {"paper-tape", 6, false},     {"pill", 2, true},             {"prepare", 8, true},
    {"priority", 11, true},        {"proc", 0, true},            {"process", 0, true},          {"processes", 0, false},
    {"procs", 0, false},           {"question", 7, true},        {"rect", 0, true},             {"rectangle", 0, true},
    {"rounded", 1, true},          {"shaded-process", 0, false}, {"sl-rect", 9, false},         {"sloped-rectangle", 9, false},
    {"sm-circ", 5, false},         {"small-circle", 5, false},   {"st-doc", 19, false},         {"st-rect", 0, false},
    {"stacked-document", 19, false}, {"stacked-rectangle", 0, false}, {"stadium", 2, true},     {"start", 5, false},
    {"state", 1, false},           {"stop", 13, false},          {"stored-data", 15, true},     {"subproc", 3, true},
    {"subprocess", 3, true},       {"subroutine", 3, true},      {"summary", 5, false},         {"tag-doc", 19, false},
    {"tag-proc", 0, false},        {"tag-rect", 0, false},       {"tagged-document", 19, false}, {"tagged-process", 0, false},
    {"tagged-rectangle", 0, false}, {"terminal", 2, true},       {"text", 16, true},            {"trap-b", 11, true},
    {"trap-t", 12, true},          {"trapezoid", 11, true},      {"trapezoid-bottom", 11, true}, {"trapezoid-top", 12, true},
    {"tri", 0, false},             {"triangle", 0, false},       {"win-pane", 0, false},        {"window-pane", 0, false},
};
static_assert(orvex_text::strictly_sorted(kNamedShapes, &NamedShape::name));

const NamedShape* named_shape(std::string_view name) {
  return orvex_text::find_sorted(kNamedShapes, orvex_text::ascii_lower(trim(name)), &NamedShape::name);
}

}  // namespace

std::uint8_t shape_named(std::string_view name) {
  const NamedShape* row = named_shape(name);
  return row ? row->shape : kUnknownShape;
}

bool shape_drawn_as_named(std::string_view name) {
  const NamedShape* row = named_shape(name);
  return row && row->exact;
}

std::optional<std::string> attribute(std::string_view settings, std::string_view key) {
  std::size_t i = 0;
  while (i < settings.size()) {
    while (i < settings.size() && (settings[i] == ' ' || settings[i] == '\t' || settings[i] == ',' || settings[i] == '\n')) ++i;
    // A key ends at a ":" a blank or the end follows ("a:b" is one word, as YAML reads it).
    std::size_t colon = settings.find(':', i);
    while (colon != std::string_view::npos && colon + 1 < settings.size() && settings[colon + 1] != ' ' &&
           settings[colon + 1] != '\t' && settings[colon + 1] != '\n' && settings[colon + 1] != ',') {
      colon = settings.find(':', colon + 1);
    }
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view name = trim(settings.substr(i, colon - i));
    std::size_t v = colon + 1;
    while (v < settings.size() && (settings[v] == ' ' || settings[v] == '\t')) ++v;
    std::string value;
    if (v < settings.size() && settings[v] == '"') {
      // Double quotes read YAML's escapes: "\n", "\t", "\\", "\"", "\b" and the other control
      // characters' as what they name.
      std::size_t at = v + 1;
      for (; at < settings.size() && settings[at] != '"'; ++at) {
        if (settings[at] != '\\' || at + 1 >= settings.size()) {
          value += settings[at];
          continue;
        }
        const char e = settings[++at];
        if (e == 'n') value += '\n';
        else if (e == 't') value += '\t';
        else if (e == '\\' || e == '"' || e == '/' || e == ' ') value += e;
        else if (const std::size_t at_code = std::string_view("0abtnvfre").find(e); at_code != std::string_view::npos) {
          static constexpr char kCodes[] = {'\0', '\a', '\b', '\t', '\n', '\v', '\f', '\r', '\x1b'};
          value += kCodes[at_code];
        }
      }
      i = at < settings.size() ? at + 1 : at;
    } else if (v < settings.size() && settings[v] == '\'') {
      const std::size_t close = settings.find('\'', v + 1);
      const std::size_t end = close == std::string_view::npos ? settings.size() : close;
      value = settings.substr(v + 1, end - v - 1);
      i = end == settings.size() ? end : end + 1;
    } else {
      const std::size_t end = std::min(settings.find_first_of(",\n", v), settings.size());
      value = trim(settings.substr(v, end - v));
      i = end;
    }
    if (name == key) return value;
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

std::string label_text(std::string_view raw) { return shown_text(without_enclosing_quotes(raw)); }

std::string shown_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '#' || c == '&') {
      // "#quot;" and the other named forms, "#35;" numbers; and as HTML writes them, "&quot;",
      // "&#35;", which Mermaid's labels show as the characters too.
      const std::size_t end = text.find(';', i + 1);
      const std::size_t from = c == '&' && i + 1 < text.size() && text[i + 1] == '#' ? i + 2 : i + 1;
      if (end != std::string_view::npos && end - i <= 10) {
        if (const auto decoded = entity(text.substr(from, end - from))) {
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

std::expected<MermaidFlowchart, Refusal> read_flowchart_body(std::string_view written, const lexer::Prepared& prepared);

namespace {

std::string_view unquoted(std::string_view s) {
  s = trim(s);
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) return s.substr(1, s.size() - 2);
  return s;
}

// The settings of a front matter: each "key: value" line under its parents' keys, as a dotted path.
std::vector<std::pair<std::string, std::string>> front_matter_settings(std::string_view yaml) {
  std::vector<std::pair<std::size_t, std::string>> parents;  // (indent, key)
  std::vector<std::pair<std::string, std::string>> out;
  while (!yaml.empty()) {
    const std::size_t nl = yaml.find('\n');
    const std::string_view line = yaml.substr(0, nl);
    yaml = nl == std::string_view::npos ? std::string_view() : yaml.substr(nl + 1);
    const std::size_t indent = line.find_first_not_of(' ');
    const std::string_view text = trim(line);
    const std::size_t colon = text.find(':');
    if (text.empty() || text.starts_with('#') || colon == std::string_view::npos) continue;
    while (!parents.empty() && parents.back().first >= indent) parents.pop_back();
    std::string path;
    for (const auto& [at, key] : parents) path += key + ".";
    path += std::string(unquoted(text.substr(0, colon)));
    const std::string_view value = unquoted(text.substr(colon + 1));
    if (value.empty()) {
      parents.emplace_back(indent, std::string(unquoted(text.substr(0, colon))));
    } else {
      out.emplace_back(std::move(path), std::string(value));
    }
  }
  return out;
}

// The value a directive's settings give `key` ("theme": "forest", theme: 'dark'), or none.
std::optional<std::string> directive_setting(std::string_view text, std::string_view key) {
  for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    std::size_t q = at + key.size();
    if (q < text.size() && (text[q] == '"' || text[q] == '\'')) ++q;
    while (q < text.size() && (text[q] == ' ' || text[q] == '\t')) ++q;
    if (q >= text.size() || text[q] != ':') continue;
    const std::string_view rest = trim(text.substr(q + 1));
    if (rest.empty()) return std::nullopt;
    if (rest.front() == '"' || rest.front() == '\'') {
      const std::size_t close = rest.find(rest.front(), 1);
      if (close != std::string_view::npos) return std::string(rest.substr(1, close - 1));
    }
    const std::size_t end = rest.find_first_of(",}\n ");
    return std::string(rest.substr(0, end));
  }
  return std::nullopt;
}

// What the chart's settings ask: a theme the diagram has by that name is taken; Mermaid's other
// themes (the diagram draws its own) and the curve of its links are not drawn, and said so.
// Other settings are the renderer's.
void read_settings(const lexer::Prepared& prepared, MermaidFlowchart& chart) {
  const auto theme = [&](const std::string& name) {
    if (name == "default") return;
    for (const orvex_diagrams_themes::Theme& known : orvex_diagrams_themes::all_themes()) {
      if (orvex_text::ascii_lower(known.name) == orvex_text::ascii_lower(name)) {
        chart.theme = known.id;
        return;
      }
    }
    chart.dropped.emplace_back("theme " + name, "the diagram is drawn in its own themes");
  };
  const auto curve = [&](const std::string& name) {
    chart.dropped.emplace_back("curve " + name, "links are drawn with the diagram's own curves");
  };
  if (prepared.has_front_matter) {
    for (const auto& [path, value] : front_matter_settings(prepared.front_matter)) {
      if (path == "title") {
        chart.dropped.emplace_back("title " + value, "the diagram has no title");
      } else if (path == "config.theme") {
        theme(value);
      } else if (path.ends_with("curve")) {
        curve(value);
      }
    }
  }
  for (const std::string& directive : prepared.directives) {
    if (const auto name = directive_setting(directive, "theme")) theme(*name);
    if (const auto name = directive_setting(directive, "curve")) curve(*name);
  }
}

// The line of a front matter's first line Mermaid's YAML reader refuses (a plain value holding
// ": ", ending in ":" or starting with "}", "]", "@" or "`"; a value alone beside settings), or none.
std::optional<std::size_t> front_matter_fault(std::string_view yaml) {
  std::size_t lines = 0;  // lines that say something
  std::optional<std::size_t> plain;  // the first line that is a value alone, no "key: value"
  for (std::size_t line = 1; !yaml.empty(); ++line) {
    const std::size_t nl = yaml.find('\n');
    const std::string_view text = trim(yaml.substr(0, nl));
    yaml = nl == std::string_view::npos ? std::string_view() : yaml.substr(nl + 1);
    if (text.empty() || text.starts_with('#')) continue;
    ++lines;
    std::size_t colon = text.find(':');
    while (colon != std::string_view::npos && colon + 1 < text.size() && text[colon + 1] != ' ') colon = text.find(':', colon + 1);
    if (colon == std::string_view::npos) {
      if (!plain) plain = line;
      continue;
    }
    const std::string_view value = trim(text.substr(colon + 1));
    if (value.empty() || value.front() == '"' || value.front() == '\'' || value.front() == '#') continue;
    if (value.find(": ") != std::string_view::npos || value.ends_with(':')) return line;
    // A plain value may not start with a closing bracket or a reserved sign.
    if (std::string_view("}]@`").find(value.front()) != std::string_view::npos) return line;
  }
  // A value alone is the whole of the settings, or a fault where more follows.
  if (plain && lines > 1) return *plain + 1;
  return std::nullopt;
}

}  // namespace

std::expected<MermaidFlowchart, Refusal> read_flowchart(std::string_view text) {
  if (text.empty()) return std::unexpected(Refusal{"Empty input", 0});
  const lexer::Prepared prepared = lexer::prepare(text);
  const std::string_view body = prepared.text;
  if (body.starts_with("---")) {
    const std::uint32_t at = prepared.origin.front();
    const auto line = static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n')) + 1;
    return std::unexpected(Refusal{"line " + std::to_string(line) + ": the front matter opened with --- is never closed", 0});
  }
  if (auto refused = header_refusal(body.substr(0, body.find('\n')))) return std::unexpected(Refusal{std::move(*refused), 0});
  if (prepared.has_front_matter) {
    if (const auto line = front_matter_fault(prepared.front_matter)) {
      return std::unexpected(Refusal{"line " + std::to_string(*line + 1) + ": the front matter is no YAML Mermaid reads", 0});
    }
  }
  auto chart = read_flowchart_body(text, prepared);
  if (chart) read_settings(prepared, *chart);
  return chart;
}

std::expected<MermaidFlowchart, std::string> parse_mermaid(std::string_view text) {
  auto chart = read_flowchart(text);
  if (!chart) return std::unexpected(std::move(chart.error().message));
  return std::move(*chart);
}

}  // namespace orvex_diagrams_import::mermaid::parser
