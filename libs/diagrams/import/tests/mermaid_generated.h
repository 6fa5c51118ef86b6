// Flowcharts made from Mermaid's grammar by a seeded generator, for the differential tests: every
// node shape and link kind and length, labels between bars and inside links (Markdown strings
// among them), quotes in the labels of every bracket form, "&" groups, ":::"
// classes, "@{ … }" settings, subgraphs, styling and click lines, comments, directives and front
// matter; and the mistakes people make in them: quotes, brackets, parentheses and bars inside
// labels, keywords and link marks as names, text after a node, closers that do not match or are
// missing, a character dropped or added anywhere. The same seed makes the same texts everywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_diagrams_import::mermaid_generated {

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}

  std::string flowchart() {
    // Half the texts make no mistake, so that what both read is compared as often as what both refuse.
    careful_ = below(2) == 0;
    std::string out;
    if (chance(8)) out += "---\ntitle: " + pick(kWords) + "\n" + (chance(2) ? "config:\n  theme: forest\n" : "") + "---\n";
    if (chance(10)) out += "%%{init: {\"theme\": \"" + pick({"dark", "forest", "default"}) + "\"}}%%\n";
    if (chance(10)) out += "%% " + pick(kWords) + "\n";
    out += pick({"graph", "flowchart", "graph", "flowchart"});
    out += pick({" TD", " LR", " TB", " RL", " BT", " TD", " LR", "", " td", " XY", " LR;"}) + "\n";
    const int statements = 1 + static_cast<int>(below(4));
    for (int i = 0; i < statements; ++i) out += statement(0);
    if (!careful_ && chance(5)) mutate(out);
    return out;
  }

 private:
  static constexpr std::string_view kWords[] = {"Start", "Check it", "Done", "x", "OK?", "a b c", "retry", "日本語", "Ünïcödé"};

  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool chance(std::size_t one_in) { return below(one_in) == 0; }
  template <std::size_t N>
  std::string pick(const std::string_view (&options)[N]) { return std::string(options[below(N)]); }
  std::string pick(std::initializer_list<std::string_view> options) { return std::string(*(options.begin() + below(options.size()))); }

  std::string id() {
    if (!careful_ && chance(12)) {
      return pick({"end", "subgraph", "direction", "style", "class", "click", "default", "v", "o", "x", "graph",
                   "call", "linkStyle", "classDef", "href", "end2", "ends", "styles", "A-", "-A", "a.b", "a_b",
                   "1", "12a", "A1", "ox", "xo", "日本", "Ü", "a:b", "a&b", "a*b", "#a", "a#b", "é", "→", "A\u00a0B"});
    }
    return pick({"A", "B", "C", "D", "E", "n1", "n2", "node_3", "my-node", "Q"});
  }

  // Markdown strings, as a node's or a link's label: emphasis, line breaks, marks standing alone.
  static constexpr std::string_view kMarkdown[] = {
      "\"`The **cat**`\"", "\"`Bold **edge label**`\"", "\"`*it* and **bold**`\"", "\"`two\nlines`\"",
      "\"`a * b`\"", "\"`**x**`\"", "\"`snake_case`\"", "\"`# not a heading`\""};

  std::string label() {
    if (chance(12)) return pick(kMarkdown);
    if (!careful_ && chance(10)) {
      return pick({"a \"b\" c", "f(x)", "a [b]", "a {b}", "a|b", "\"quoted\"", "\"a (b) [c]\"", " spaced ", "",
                   "\"\"", "#quot;q#quot;", "x #35; y", "a<br/>b", "a<br>b", "\"`**md** text`\"", "a;b", "a:b",
                   "a -- b", "a --> b", "a ~~~ b", "a -. b", "a ==> b", "end", "\"x\" y", "x \"y\"", "🙂", "a\nb",
                   "a > b", "a < b", "a/b", "a\\b", "(x)", "[x]", "'single'", "a%b", "a&b", "a@b", "100%"});
    }
    return pick(kWords);
  }

  // A label with quotes inside it, at its start, its end or both, closed or not; the leaning and
  // trapezoid forms read a quote after the label's start as the label's own.
  std::string quoted_label() {
    if (!chance(3)) return label();
    if (careful_ || chance(2)) {
      return pick({"it's \"ok\"", "x \"\"", "\"y\" z", " \"q\"", "a \"b", "\"a\" \"b\"", "a\"", "x\"y\"z",
                   " \"\"q\"\"", "\"a\"b\"", " \"q"});
    }
    return pick({"\"\"", "\"a\"\"b\"", "a/\"b\"", "\"", " \""});
  }

  std::string node() {
    // Quotes inside a label: the other bracket forms refuse most of them, a mistake.
    const auto text = [&] { return careful_ ? label() : quoted_label(); };
    std::string out = id();
    switch (below(40)) {
      case 0: case 1: case 2: case 3: case 4: case 5: case 24: case 25: case 26: case 27: case 28: case 29: break;
      case 30: case 31: case 32: case 33: case 34: out += "[" + text() + "]"; break;
      case 35: case 36: out += "{" + text() + "}"; break;
      case 37: case 38: out += "(" + text() + ")"; break;
      case 6: case 7: out += "[" + text() + "]"; break;
      case 8: out += "(" + text() + ")"; break;
      case 9: out += "([" + text() + "])"; break;
      case 10: out += "[[" + text() + "]]"; break;
      case 11: out += "[(" + text() + ")]"; break;
      case 12: out += "((" + text() + "))"; break;
      case 13: out += "(((" + text() + ")))"; break;
      case 14: out += ">" + text() + "]"; break;
      case 15: out += "{" + text() + "}"; break;
      case 16: out += "{{" + text() + "}}"; break;
      case 17: out += pick({"[/", "[\\"}) + quoted_label() + pick({"/]", "\\]"}); break;
      case 18: out += "(-" + text() + "-)"; break;
      case 19: {
        if (careful_) break;
        // A closer of another kind, or none.
        out += pick({"[", "(", "{", "([", "[[", "((", "{{", ">"}) + label() + pick({"]", ")", "}", "])", "]]", ""});
        break;
      }
      case 20: out += "@{ shape: " + pick({"rect", "cyl", "notch-rect", "bolt", "foo", "Rect", "lean_right", "doc", "cloud", "stadium"}) +
                      (chance(2) ? ", label: \"" + label() + "\"" : "") + " }";
        break;
      case 21: out += "[|borders:lt|" + text() + "]"; break;
      case 22:
        if (!careful_) out += " [" + text() + "]";
        break;
      case 23:
        if (!careful_) out += "[" + label() + "] " + id();  // text after a node
        break;
      default: break;
    }
    if (chance(10)) out += ":::" + pick({"hot", "cold", "a-b", ""});
    return out;
  }

  std::string group() {
    std::string out = node();
    while (chance(5)) out += (careful_ ? std::string(" & ") : pick({" & ", " &", "& ", "&", "  &  "})) + node();
    return out;
  }

  std::string link() {
    static constexpr std::string_view kLinks[] = {
        "-->", "---", "-.->", "-.-", "==>", "===", "~~~", "--o", "--x", "o--o", "x--x", "<-->", "<==>", "<-.->",
        "---->", "-...->", "====>", "~~~~", "----", "-..-", "==o", "==x", "-.-x", "-.-o", "<--", "->", "--",
        "x-->", "o-->", "<--o", "-->>", "<---", "--->", "-.>", "=>", "~~",
    };
    std::string op = chance(3) && !careful_ ? pick(kLinks) : pick({"-->", "---", "-.->", "==>", "--o", "--x", "<-->", "~~~", "-->", "-->",
                                                                  "o--o", "x--x", "<==>", "-..->", "---->", "==o", "-.-"});
    std::string gap = pick({" ", " ", "", "  "});
    switch (below(8)) {
      case 0: return gap + op + "|" + label() + "|" + (careful_ ? std::string(" ") : pick({" ", "", "  "}));
      case 1: return " -- " + label() + " " + pick({"-->", "---", "--o", "==>", "-.->"}) + " ";
      case 2: return " -. " + label() + " " + pick({".->", ".-", "-.->", "-->"}) + " ";
      case 3: return " == " + label() + " " + pick({"==>", "===", "-->"}) + " ";
      case 4: return " " + pick({"e1@", "e2@", "x@"}) + op + " ";
      default: return gap + op + gap;
    }
  }

  std::string chain() {
    std::string out = group();
    const std::size_t links = below(4);
    for (std::size_t i = 0; i < links; ++i) out += link() + group();
    return out;
  }

  std::string statement(int depth) {
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    switch (below(24)) {
      case 0:
        if (depth < 2) {
          std::string out = indent + "subgraph" + pick({" s1", " s2 [" + label() + "]", " \"" + label() + "\"", "", " one two", " s3[T]", " end"}) + "\n";
          if (chance(4)) out += indent + "  direction " + pick({"LR", "TB", "RL", "BT", "XY"}) + "\n";
          const int inner = 1 + static_cast<int>(below(3));
          for (int i = 0; i < inner; ++i) out += statement(depth + 1);
          if (careful_ || !chance(8)) out += indent + "end\n";
          return out;
        }
        break;
      case 1: return indent + "style " + id() + " " + (careful_ ? std::string("fill:#f9f,stroke:#333") : pick({"fill:#f9f", "fill:#f9f,stroke:#333,stroke-width:4px", "color:red;", "fill:rgb(1,2,3)", "opacity:50%"})) + "\n";
      case 2: return indent + "classDef " + pick({"hot", "a,b", "default"}) + " " + pick({"fill:#fdd", "stroke:#000,stroke-width:2px", "font-size:12pt"}) + "\n";
      case 3: return indent + "class " + pick({"A", "A,B", "n1"}) + " " + pick({"hot", "cold"}) + "\n";
      case 4: return indent + "linkStyle " + (careful_ ? std::string("default") : pick({"0", "1", "0,1", "default", "9"})) + " " + pick({"stroke:red", "interpolate basis stroke:#f00", "stroke:#0f0,stroke-width:2px"}) + "\n";
      case 5: return indent + "click " + id() + " " + pick({"href \"https://example.org\"", "\"https://example.org\" \"tip\"", "callback", "call cb()", "callback \"tip\""}) + "\n";
      case 6: return indent + "%% " + pick(kWords) + "\n";
      case 7: return indent + chain() + (careful_ ? std::string(";") : pick({";", " %% note", "  ", ";;"})) + "\n";
      default: break;
    }
    return indent + chain() + "\n";
  }

  void mutate(std::string& text) {
    static constexpr std::string_view kInserted[] = {"\"", "[", "]", "(", ")", "{", "}", "|", "-", ";", "&", ":", "@", "<", ">", "%", "#", " ", "\n", "o", "x"};
    std::size_t at = below(text.size() + 1);
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;  // a character's start
    switch (below(3)) {
      case 0: {
        std::size_t end = at + 1;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        if (at < text.size()) text.erase(at, end - at);
        break;
      }
      case 1: text.insert(at, pick(kInserted)); break;
      default: text += pick({" d", "\nend", "\n-->", "\nA -->", "\n\"", "\nsubgraph x"}); break;
    }
  }

  std::uint64_t state_;
  bool careful_ = false;  // making no mistake in this text
};

}  // namespace orvex_diagrams_import::mermaid_generated
