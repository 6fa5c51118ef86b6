#include "libs/diagrams/import/mermaid_lexer.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "libs/platform/json/utf8.h"

namespace orvex_diagrams_import::mermaid::lexer {

namespace {

// The text being prepared, each byte beside the offset it came from.
struct Traced {
  std::string text;
  std::vector<std::uint32_t> origin;

  void put(const Traced& from, std::size_t begin, std::size_t end) {
    text.append(from.text, begin, end - begin);
    origin.insert(origin.end(), from.origin.begin() + static_cast<std::ptrdiff_t>(begin),
                  from.origin.begin() + static_cast<std::ptrdiff_t>(end));
  }
  void put_char(char c, std::uint32_t at) {
    text += c;
    origin.push_back(at);
  }
};

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool js_space(char32_t c) {
  if (c == ' ' || (c >= '\t' && c <= '\r')) return true;
  return c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// The length of the blank character at `at`, or 0.
std::size_t space_at(std::string_view s, std::size_t at) {
  if (at >= s.size()) return 0;
  const auto c = static_cast<unsigned char>(s[at]);
  if (c < 0x80) return js_space(c) ? 1 : 0;
  const auto [cp, len] = orvex_json::decode_utf8_at(s, at);
  return js_space(cp) ? len : 0;
}

std::size_t skip_spaces(std::string_view s, std::size_t at) {
  while (const std::size_t len = space_at(s, at)) at += len;
  return at;
}

// The front matter: "---" at the very start, a line end, the settings, a line end, "---", and
// blanks up to and with a line end.
bool take_front_matter(const Traced& in, Traced& out, Prepared& prepared) {
  const std::string& s = in.text;
  if (!s.starts_with("---")) return false;
  const std::size_t run_end = skip_spaces(s, 3);
  // The settings start after a line end among the blanks after "---": the last one first.
  for (std::size_t nl = run_end; nl > 3; --nl) {
    if (s[nl - 1] != '\n') continue;
    for (std::size_t e = nl; e < s.size(); ++e) {
      if (s[e] != '\n' || s.compare(e + 1, 3, "---") != 0) continue;
      const std::size_t blanks_end = skip_spaces(s, e + 4);
      std::size_t last_nl = std::string::npos;
      for (std::size_t i = e + 4; i < blanks_end; ++i) {
        if (s[i] == '\n') last_nl = i;
      }
      if (last_nl == std::string::npos) continue;
      prepared.has_front_matter = true;
      prepared.front_matter = s.substr(nl, e - nl);
      out.put(in, last_nl + 1, s.size());
      return true;
    }
  }
  return false;
}

// "%%{" a word, then what it says up to "}%%" (or the text's end), as Mermaid takes them out.
void take_directives(const Traced& in, Traced& out, Prepared& prepared) {
  const std::string& s = in.text;
  std::size_t copied = 0;
  for (std::size_t at = s.find("%%{"); at != std::string::npos; at = s.find("%%{", at + 1)) {
    if (at < copied) continue;
    std::size_t q = skip_spaces(s, at + 3);
    const std::size_t word = q;
    while (q < s.size() && word_char(s[q])) ++q;
    if (q == word) continue;
    if (const std::size_t colon = skip_spaces(s, q); colon < s.size() && s[colon] == ':') q = colon + 1;
    q = skip_spaces(s, q);
    if (q < s.size() && word_char(s[q])) {
      while (q < s.size() && word_char(s[q])) ++q;
      q = skip_spaces(s, q);
      if (s.compare(q, 3, "}%%") == 0) q += 3;
    } else {
      const std::size_t close = s.find("}%%", q);
      q = close == std::string::npos ? s.size() : close + 3;
    }
    prepared.directives.push_back(s.substr(at, q - at));
    out.put(in, copied, at);
    copied = q;
    at = q - 1;
  }
  out.put(in, copied, s.size());
}

// Lines that start (after blanks, which may be whole lines) with "%%" and something other than
// "{", with their line end.
void take_comments(const Traced& in, Traced& out) {
  const std::string& s = in.text;
  std::size_t copied = 0;
  std::size_t line = 0;
  while (line < s.size()) {
    const std::size_t q = skip_spaces(s, line);
    if (s.compare(q, 2, "%%") == 0 && q + 2 < s.size() && s[q + 2] != '{' && s[q + 2] != '\n') {
      std::size_t end = s.find('\n', q);
      end = end == std::string::npos ? s.size() : end + 1;
      out.put(in, copied, line);
      copied = line = end;
      continue;
    }
    const std::size_t nl = s.find('\n', line);
    if (nl == std::string::npos) break;
    line = nl + 1;
  }
  out.put(in, copied, s.size());
}

// A "style" or "classDef" line that sets a colour by "#" loses the last ";" of its line.
void take_style_semicolons(const Traced& in, Traced& out) {
  const std::string& s = in.text;
  std::size_t copied = 0;
  for (std::size_t line = 0; line < s.size();) {
    std::size_t end = s.find('\n', line);
    if (end == std::string::npos) end = s.size();
    const std::string_view text(s.data() + line, end - line);
    std::optional<std::size_t> drop;
    for (const std::string_view word : {std::string_view("style"), std::string_view("classDef")}) {
      const std::size_t w = text.find(word);
      const std::size_t semi = text.rfind(';');
      if (w == std::string_view::npos || semi == std::string_view::npos || semi < w) continue;
      // A ":" after the word, then no blank up to a "#" that stands before that ";".
      for (std::size_t colon = text.find(':', w + word.size()); colon != std::string_view::npos && colon < semi;
           colon = text.find(':', colon + 1)) {
        std::size_t i = colon + 1;
        while (i < semi && text[i] != '#' && !space_at(text, i)) ++i;
        if (i < semi && text[i] == '#') {
          drop = line + semi;
          break;
        }
      }
      if (drop) break;
    }
    if (drop) {
      out.put(in, copied, *drop);
      copied = *drop + 1;
    }
    line = end + 1;
  }
  out.put(in, copied, s.size());
}

// "}" then blanks up to a line end: the blanks go, and the line ends among them but the last.
void take_blanks_after_braces(const Traced& in, Traced& out) {
  const std::string& s = in.text;
  std::size_t copied = 0;
  for (std::size_t at = s.find('}'); at != std::string::npos; at = s.find('}', at + 1)) {
    const std::size_t run_end = skip_spaces(s, at + 1);
    std::size_t last_nl = std::string::npos;
    for (std::size_t i = at + 1; i < run_end; ++i) {
      if (s[i] == '\n') last_nl = i;
    }
    if (last_nl == std::string::npos || last_nl == at + 1) continue;
    out.put(in, copied, at + 1);
    copied = last_nl;
    at = last_nl;
  }
  out.put(in, copied, s.size());
}

}  // namespace

Prepared prepare(std::string_view written) {
  Prepared prepared;
  Traced t;
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written[i] == '\r') {
      t.put_char('\n', static_cast<std::uint32_t>(i));
      if (i + 1 < written.size() && written[i + 1] == '\n') ++i;
    } else {
      t.put_char(written[i], static_cast<std::uint32_t>(i));
    }
  }
  // An HTML tag's attributes in double quotes are put in single ones.
  for (std::size_t at = t.text.find('<'); at != std::string::npos; at = t.text.find('<', at + 1)) {
    std::size_t q = at + 1;
    while (q < t.text.size() && word_char(t.text[q])) ++q;
    if (q == at + 1) continue;
    const std::size_t close = t.text.find('>', q);
    if (close == std::string::npos) break;
    for (std::size_t eq = t.text.find("=\"", q); eq != std::string::npos && eq < close; eq = t.text.find("=\"", eq + 1)) {
      const std::size_t end = t.text.find('"', eq + 2);
      if (end == std::string::npos || end >= close) break;
      t.text[eq + 1] = '\'';
      t.text[end] = '\'';
      eq = end;
    }
    at = close;
  }
  Traced fm;
  if (!take_front_matter(t, fm, prepared)) fm = std::move(t);
  Traced nd;
  take_directives(fm, nd, prepared);
  Traced nc;
  take_comments(nd, nc);
  const std::size_t start = skip_spaces(nc.text, 0);
  Traced trimmed;
  trimmed.put(nc, start, nc.text.size());
  Traced styled;
  take_style_semicolons(trimmed, styled);
  styled.put_char('\n', static_cast<std::uint32_t>(written.size()));
  Traced braced;
  take_blanks_after_braces(styled, braced);
  prepared.text = std::move(braced.text);
  prepared.origin = std::move(braced.origin);
  prepared.origin.push_back(static_cast<std::uint32_t>(written.size()));
  const std::string& s = prepared.text;
  for (std::size_t at = s.find('#'); at != std::string::npos; at = s.find('#', at + 1)) {
    std::size_t q = at + 1;
    while (q < s.size() && word_char(s[q])) ++q;
    if (q > at + 1 && q < s.size() && s[q] == ';') prepared.entities.emplace_back(at, q + 1);
  }
  return prepared;
}

bool is_name_letter(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> kLetters[] = {
      {0xAA, 0xAA},     {0xB5, 0xB5},     {0xBA, 0xBA},     {0xC0, 0xD6},     {0xD8, 0xF6},     {0xF8, 0x2C1},
      {0x2C6, 0x2D1},   {0x2E0, 0x2E4},   {0x2EC, 0x2EC},   {0x2EE, 0x2EE},   {0x370, 0x374},   {0x376, 0x377},
      {0x37A, 0x37D},   {0x386, 0x386},   {0x388, 0x38A},   {0x38C, 0x38C},   {0x38E, 0x3A1},   {0x3A3, 0x3F5},
      {0x3F7, 0x481},   {0x48A, 0x527},   {0x531, 0x556},   {0x559, 0x559},   {0x561, 0x587},   {0x5D0, 0x5EA},
      {0x5F0, 0x5F2},   {0x620, 0x64A},   {0x66E, 0x66F},   {0x671, 0x6D3},   {0x6D5, 0x6D5},   {0x904, 0x939},
      {0x93D, 0x93D},   {0x950, 0x950},   {0x958, 0x961},   {0xE01, 0xE30},   {0xE32, 0xE33},   {0xE40, 0xE46},
      {0x10A0, 0x10C5}, {0x10D0, 0x10FA}, {0x1100, 0x1248}, {0x1E00, 0x1F15}, {0x1F18, 0x1F1D}, {0x1F20, 0x1F45},
      {0x1F48, 0x1F4D}, {0x1F50, 0x1F57}, {0x1F60, 0x1F7D}, {0x1F80, 0x1FB4}, {0x2C00, 0x2C2E}, {0x3041, 0x3096},
      {0x309D, 0x309F}, {0x30A1, 0x30FA}, {0x30FC, 0x30FF}, {0x3105, 0x312D}, {0x3131, 0x318E}, {0x3400, 0x4DB5},
      {0x4E00, 0x9FCC}, {0xA000, 0xA48C}, {0xAC00, 0xD7A3}, {0xF900, 0xFA6D}, {0xFB00, 0xFB06}, {0xFF21, 0xFF3A},
      {0xFF41, 0xFF5A}, {0xFF66, 0xFFBE},
  };
  return std::ranges::any_of(kLetters, [c](const auto& r) { return c >= r.first && c <= r.second; });
}

namespace {

enum class Mode : std::uint8_t {
  Initial, String, MdString, AccTitle, AccDescr, AccDescrMulti, Dir, Text, EllipseText, TrapText,
  EdgeText, ThickEdgeText, DottedEdgeText, Click, CallbackName, CallbackArgs, ShapeData, ShapeDataStr,
};

class Lexer {
 public:
  explicit Lexer(const Prepared& p) : s_(p.text), entities_(p.entities) {}

  std::vector<Token> run() {
    std::vector<Token> out;
    for (;;) {
      Token t = next();
      const bool last = t.kind == Tok::Eof || t.kind == Tok::Error;
      out.push_back(std::move(t));
      if (last) return out;
    }
  }

 private:
  Mode mode() const { return stack_.back(); }
  // Enters a mode; `from`: where the text that opened it starts.
  void push(Mode m, std::size_t from) {
    stack_.push_back(m);
    opened_.push_back(from);
  }
  void pop() {
    if (stack_.size() > 1) {
      stack_.pop_back();
      opened_.pop_back();
    }
  }
  char ch(std::size_t p) const { return p < s_.size() ? s_[p] : '\0'; }
  bool lit(std::size_t p, std::string_view word) const { return s_.compare(p, word.size(), word) == 0; }
  // The keyword at p, ending where a word does.
  bool keyword(std::size_t p, std::string_view word) const {
    return lit(p, word) && !word_char(ch(p + word.size()));
  }
  bool entity_at(std::size_t p) const {
    return std::ranges::binary_search(entities_, std::pair{p, std::size_t{0}},
                                      [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  std::size_t char_len(std::size_t p) const { return p < s_.size() ? orvex_json::decode_utf8_at(s_, p).second : 0; }
  char32_t code_at(std::size_t p) const { return orvex_json::decode_utf8_at(s_, p).first; }
  std::size_t line_end(std::size_t p) const { return std::min(s_.find('\n', p), s_.size()); }

  Token make(Tok kind, std::size_t end) {
    Token t{kind, at_, end, s_.substr(at_, end - at_)};
    at_ = end;
    return t;
  }

  // The links: "--" runs with their marks, "==" runs, dotted ones; an optional mark before, and
  // the blanks around. `dash`: the line's character.
  std::optional<std::size_t> solid_link(std::size_t p, char dash) const {
    std::size_t q = skip_spaces(s_, p);
    if (ch(q) == 'x' || ch(q) == 'o' || ch(q) == '<') ++q;
    std::size_t d = q;
    while (ch(d) == dash) ++d;
    if (d - q < 2) return std::nullopt;
    std::size_t end;
    const char after = ch(d);
    if (after == 'x' || after == 'o' || after == '>') {
      end = d + 1;
    } else if (d - q >= 3) {
      end = d;
    } else {
      return std::nullopt;
    }
    return skip_spaces(s_, end);
  }
  std::optional<std::size_t> link_start(std::size_t p, char dash, char second) const {
    std::size_t q = skip_spaces(s_, p);
    if (ch(q) == 'x' || ch(q) == 'o' || ch(q) == '<') ++q;
    if (ch(q) != dash || ch(q + 1) != second) return std::nullopt;
    return skip_spaces(s_, q + 2);
  }
  std::optional<std::size_t> dotted_link(std::size_t p) const {
    std::size_t q = skip_spaces(s_, p);
    if (ch(q) == 'x' || ch(q) == 'o' || ch(q) == '<') ++q;
    if (ch(q) == '-') ++q;
    const std::size_t dots = q;
    while (ch(q) == '.') ++q;
    if (q == dots || ch(q) != '-') return std::nullopt;
    ++q;
    if (ch(q) == 'x' || ch(q) == 'o' || ch(q) == '>') ++q;
    return skip_spaces(s_, q);
  }
  std::optional<std::size_t> tilde_link(std::size_t p) const {
    std::size_t q = skip_spaces(s_, p);
    const std::size_t from = q;
    while (ch(q) == '~') ++q;
    if (q - from < 3) return std::nullopt;
    return skip_spaces(s_, q);
  }

  // The end of a name's run of characters at p (letters, digits and some signs; a "-" only where
  // no link begins; never an "="), or p.
  std::size_t node_string(std::size_t p) const {
    static constexpr std::string_view kSigns = "!\"#$%&'*+.`?\\_/";
    std::size_t q = p;
    while (q < s_.size()) {
      const char c = s_[q];
      if (q > p && c == '#' && entity_at(q)) break;
      if (word_char(c) || kSigns.find(c) != std::string_view::npos) {
        ++q;
      } else if (c == '-' && q + 1 < s_.size() && s_[q + 1] != '>' && s_[q + 1] != '-' && s_[q + 1] != '.') {
        ++q;
      } else {
        break;
      }
    }
    return q;
  }

  // "…direction TB…": the whole line, when it holds the word with a direction after blanks. The
  // places of the word are found once, each with the start of its line.
  std::optional<std::pair<std::size_t, std::string>> direction_line(std::size_t p) {
    if (!directions_found_) {
      directions_found_ = true;
      for (std::size_t w = s_.find("direction"); w != std::string::npos; w = s_.find("direction", w + 1)) {
        const std::size_t nl = s_.rfind('\n', w);
        directions_.emplace_back(w, nl == std::string::npos ? 0 : nl + 1);
      }
    }
    const auto first = std::ranges::lower_bound(directions_, p, {}, &std::pair<std::size_t, std::size_t>::first);
    static constexpr std::string_view kDirs[] = {"TB", "BT", "RL", "LR", "TD"};
    for (const std::string_view dir : kDirs) {
      // The word's places on this line: after p with no line end between.
      for (auto at = first; at != directions_.end() && at->second <= p; ++at) {
        const std::size_t q = skip_spaces(s_, at->first + 9);
        if (q == at->first + 9 || !lit(q, dir)) continue;
        return std::pair{line_end(q + 2), std::string(dir)};
      }
    }
    return std::nullopt;
  }

  // "e1@" before a link: a run of characters but blanks and quotes, up to its last "@" that a
  // character other than "{" or a quote follows. Each run is measured once.
  std::optional<std::size_t> link_id(std::size_t p) {
    if (p >= run_end_ || p < run_start_) {
      run_start_ = p;
      run_end_ = p;
      while (run_end_ < s_.size() && !space_at(s_, run_end_) && s_[run_end_] != '"') ++run_end_;
      last_at_ = std::string::npos;
      for (std::size_t a = run_end_; a > run_start_; --a) {
        const std::size_t i = a - 1;
        if (s_[i] == '@' && i + 1 < s_.size() && s_[i + 1] != '{' && s_[i + 1] != '"') {
          last_at_ = i;
          break;
        }
      }
    }
    if (last_at_ == std::string::npos || last_at_ < p + 1) return std::nullopt;
    return last_at_ + 1;
  }

  Token next() {
    for (;;) {
      if (at_ >= s_.size()) {
        // At the end, a mode whose rule may match nothing gives its token once, empty.
        static constexpr std::pair<Mode, Tok> kEmptyAtEnd[] = {
            {Mode::AccTitle, Tok::AccTitleValue}, {Mode::AccDescr, Tok::AccDescrValue},
            {Mode::AccDescrMulti, Tok::AccDescrMultiValue}, {Mode::CallbackName, Tok::CallbackName},
            {Mode::CallbackArgs, Tok::CallbackArgs}, {Mode::Click, Tok::Click}};
        for (const auto& [mode, kind] : kEmptyAtEnd) {
          if (mode == stack_.back() && !ended_) {
            ended_ = true;
            return Token{kind, at_, at_, {}};
          }
        }
        Token t{Tok::Eof, at_, at_, {}};
        t.bare_end = ended_;
        if (stack_.size() > 1) t.open_at = opened_.back();
        return t;
      }
      const Mode m = mode();
      const bool initial = m == Mode::Initial;
      const std::size_t p = at_;
      const char c = s_[p];
      if (initial && lit(p, "accTitle")) {
        const std::size_t q = skip_spaces(s_, p + 8);
        if (ch(q) == ':') {
          Token t = make(Tok::AccTitle, skip_spaces(s_, q + 1));
          push(Mode::AccTitle, p);
          return t;
        }
      }
      if (m == Mode::AccTitle || m == Mode::AccDescr) {
        Token t = make(m == Mode::AccTitle ? Tok::AccTitleValue : Tok::AccDescrValue, line_end(p));
        pop();
        return t;
      }
      if (initial && lit(p, "accDescr")) {
        const std::size_t q = skip_spaces(s_, p + 8);
        if (ch(q) == ':') {
          Token t = make(Tok::AccDescr, skip_spaces(s_, q + 1));
          push(Mode::AccDescr, p);
          return t;
        }
        if (ch(q) == '{') {
          at_ = skip_spaces(s_, q + 1);
          push(Mode::AccDescrMulti, p);
          continue;
        }
      }
      if (m == Mode::AccDescrMulti) {
        if (c == '}') {
          ++at_;
          pop();
          continue;
        }
        return make(Tok::AccDescrMultiValue, std::min(s_.find('}', p), s_.size()));
      }
      if (initial && lit(p, "@{")) {
        push(Mode::ShapeData, p);
        Token t = make(Tok::ShapeData, p + 2);
        t.text.clear();
        return t;
      }
      if (m == Mode::ShapeData && c == '"') {
        Token t = make(Tok::ShapeData, p + 1);
        push(Mode::ShapeDataStr, p);
        return t;
      }
      if (m == Mode::ShapeDataStr) {
        if (c == '"') {
          pop();
          return make(Tok::ShapeData, p + 1);
        }
        Token t = make(Tok::ShapeData, std::min(s_.find('"', p), s_.size()));
        // A line end and the blanks after it are a line break of the label.
        std::string text;
        for (std::size_t i = 0; i < t.text.size(); ++i) {
          if (t.text[i] != '\n') {
            text += t.text[i];
            continue;
          }
          text += "<br/>";
          i = skip_spaces(t.text, i + 1) - 1;
        }
        t.text = std::move(text);
        return t;
      }
      if (m == Mode::ShapeData) {
        std::size_t q = p;
        while (q < s_.size() && s_[q] != '}' && s_[q] != '^' && s_[q] != '"') ++q;
        if (q > p) return make(Tok::ShapeData, q);
        if (c == '}') {
          ++at_;
          pop();
          continue;
        }
      }
      if (initial && lit(p, "call") && space_at(s_, p + 4)) {
        at_ = skip_spaces(s_, p + 4);
        push(Mode::CallbackName, p);
        continue;
      }
      if (m == Mode::CallbackName) {
        if (c == '(') {
          const std::size_t q = skip_spaces(s_, p + 1);
          pop();
          if (ch(q) == ')') {
            at_ = q + 1;
          } else {
            at_ = p + 1;
            push(Mode::CallbackArgs, p);
          }
          continue;
        }
        return make(Tok::CallbackName, std::min(s_.find('(', p), s_.size()));
      }
      if (m == Mode::CallbackArgs) {
        if (c == ')') {
          ++at_;
          pop();
          continue;
        }
        return make(Tok::CallbackArgs, std::min(s_.find(')', p), s_.size()));
      }
      if (m == Mode::MdString) {
        std::size_t q = p;
        while (q < s_.size() && s_[q] != '`' && s_[q] != '"') ++q;
        if (q > p) return make(Tok::MdStr, q);
        if (lit(p, "`\"")) {
          at_ = p + 2;
          pop();
          continue;
        }
      }
      if (lit(p, "\"`")) {
        at_ = p + 2;
        push(Mode::MdString, p);
        continue;
      }
      if (m == Mode::String) {
        if (c != '"') return make(Tok::Str, std::min(s_.find('"', p), s_.size()));
        ++at_;
        pop();
        continue;
      }
      if (c == '"') {
        push(Mode::String, p);
        ++at_;
        continue;
      }
      if (initial) {
        static constexpr std::pair<std::string_view, Tok> kWords[] = {
            {"style", Tok::Style},           {"default", Tok::Default}, {"linkStyle", Tok::LinkStyle},
            {"interpolate", Tok::Interpolate}, {"classDef", Tok::ClassDef}, {"class", Tok::Class},
        };
        for (const auto& [word, kind] : kWords) {
          if (keyword(p, word)) return make(kind, p + word.size());
        }
        if (lit(p, "href") && space_at(s_, p + 4)) return make(Tok::Href, p + 4 + space_at(s_, p + 4));
        if (lit(p, "click") && space_at(s_, p + 5)) {
          at_ = skip_spaces(s_, p + 5);
          push(Mode::Click, p);
          continue;
        }
      }
      if (m == Mode::Click) {
        if (const std::size_t len = space_at(s_, p)) {
          at_ += len;
          pop();
          continue;
        }
        std::size_t q = p;
        while (q < s_.size() && !space_at(s_, q)) ++q;
        return make(Tok::Click, q);
      }
      if (initial) {
        for (const std::string_view word : {"flowchart-elk", "swimlane-beta", "graph", "flowchart"}) {
          if (!keyword(p, word)) continue;
          Token t = make(Tok::Graph, p + word.size());
          if (first_graph_) {
            first_graph_ = false;
            push(Mode::Dir, p);
          }
          return t;
        }
        if (keyword(p, "subgraph")) return make(Tok::Subgraph, p + 8);
        if (keyword(p, "end")) return make(Tok::End, skip_spaces(s_, p + 3));
        for (const std::string_view word : {"_self", "_blank", "_parent", "_top"}) {
          if (keyword(p, word)) return make(Tok::LinkTarget, p + word.size());
        }
      }
      if (m == Mode::Dir) {
        const std::size_t run = skip_spaces(s_, p);
        std::size_t last_nl = std::string::npos;
        for (std::size_t i = p; i < run; ++i) {
          if (s_[i] == '\n') last_nl = i;
        }
        if (last_nl != std::string::npos) {
          pop();
          return make(Tok::NoDir, last_nl + 1);
        }
        for (const std::string_view dir : {"LR", "RL", "TB", "BT", "TD", "BR"}) {
          if (keyword(run, dir)) {
            pop();
            return make(Tok::Dir, run + 2);
          }
        }
        if (ch(run) == '<' || ch(run) == '>' || ch(run) == '^' || keyword(run, "v")) {
          pop();
          return make(Tok::Dir, run + 1);
        }
      }
      if (initial) {
        if (const auto dir = direction_line(p)) {
          Token t = make(Tok::Direction, dir->first);
          t.text = dir->second;
          return t;
        }
        if (const auto id = link_id(p)) return make(Tok::LinkId, *id);
        if (entity_at(p)) return make(Tok::Error, p);  // Mermaid's own spelling of it names nothing
        if (c >= '0' && c <= '9') {
          std::size_t q = p;
          while (ch(q) >= '0' && ch(q) <= '9') ++q;
          return make(Tok::Num, q);
        }
        if (c == '#') return make(Tok::Brkt, p + 1);
        if (lit(p, ":::")) return make(Tok::StyleSeparator, p + 3);
        static constexpr std::pair<char, Tok> kSigns[] = {
            {':', Tok::Colon}, {'&', Tok::Amp}, {';', Tok::Semi}, {',', Tok::Comma}, {'*', Tok::Mult}};
        for (const auto& [sign, kind] : kSigns) {
          if (c == sign) return make(kind, p + 1);
        }
      }
      // A label written in a link runs, a character at a time, up to a link of its kind.
      if (initial || m == Mode::EdgeText) {
        if (const auto end = solid_link(p, '-')) {
          pop();
          return make(Tok::Link, *end);
        }
      }
      if (initial) {
        if (const auto end = link_start(p, '-', '-')) {
          Token t = make(Tok::StartLink, *end);
          push(Mode::EdgeText, p);
          return t;
        }
      }
      if (m == Mode::EdgeText) {
        if (c != '-') return make(Tok::EdgeText, p + char_len(p));
        if (ch(p + 1) != '-') return make(Tok::EdgeText, p + 1);
      }
      if (initial || m == Mode::ThickEdgeText) {
        if (const auto end = solid_link(p, '=')) {
          pop();
          return make(Tok::Link, *end);
        }
      }
      if (initial) {
        if (const auto end = link_start(p, '=', '=')) {
          Token t = make(Tok::StartLink, *end);
          push(Mode::ThickEdgeText, p);
          return t;
        }
      }
      // (An "=" is never a character of such a label, nor a "." of a dotted link's: Mermaid's
      // rules for them can never match.)
      if (m == Mode::ThickEdgeText && c != '=') return make(Tok::EdgeText, p + char_len(p));
      if (initial || m == Mode::DottedEdgeText) {
        if (const auto end = dotted_link(p)) {
          pop();
          return make(Tok::Link, *end);
        }
      }
      if (initial) {
        if (const auto end = link_start(p, '-', '.')) {
          Token t = make(Tok::StartLink, *end);
          push(Mode::DottedEdgeText, p);
          return t;
        }
      }
      if (m == Mode::DottedEdgeText && c != '.') return make(Tok::EdgeText, p + char_len(p));
      if (const auto end = tilde_link(p)) return make(Tok::Link, *end);
      if (m == Mode::EllipseText) {
        if ((c == '-' || c == '/' || c == ')') && ch(p + 1) == ')') {
          pop();
          return make(Tok::EllipseEnd, p + 2);
        }
        static constexpr std::string_view kBrackets = "()[]{}";
        if (kBrackets.find(c) == std::string_view::npos) return make(Tok::Text, p + char_len(p));
      }
      // The brackets of a node's label: each opener enters a label, its closer leaves it.
      const bool text = m == Mode::Text;
      if (lit(p, "(-")) return opener(Tok::EllipseStart, 2, Mode::EllipseText);
      if (text && lit(p, "])")) return closer(Tok::StadiumEnd, 2);
      if (lit(p, "([")) return opener(Tok::StadiumStart, 2, Mode::Text);
      if (text && lit(p, "]]")) return closer(Tok::SubroutineEnd, 2);
      if (lit(p, "[[")) return opener(Tok::SubroutineStart, 2, Mode::Text);
      if (initial && lit(p, "[|")) return make(Tok::PropsStart, p + 2);
      if (initial && c == '>') return opener(Tok::TagEnd, 1, Mode::Text);
      if (text && lit(p, ")]")) return closer(Tok::CylinderEnd, 2);
      if (lit(p, "[(")) return opener(Tok::CylinderStart, 2, Mode::Text);
      if (text && lit(p, ")))")) return closer(Tok::DoubleCircleEnd, 3);
      if (lit(p, "(((")) return opener(Tok::DoubleCircleStart, 3, Mode::Text);
      if (m == Mode::TrapText) {
        static constexpr std::string_view kBeforeClose = "\\(?=]";
        if (ch(p + 1) == ']' && kBeforeClose.find(c) != std::string_view::npos) return closer(Tok::TrapEnd, 2);
        if (lit(p, "/]")) return closer(Tok::InvTrapEnd, 2);
        if ((c == '/' || c == '\\') && ch(p + 1) != ']') return make(Tok::Text, p + 1);
        static constexpr std::string_view kStops = "\\[](){}/";
        std::size_t q = p;
        while (q < s_.size() && kStops.find(s_[q]) == std::string_view::npos) ++q;
        if (q > p) return make(Tok::Text, q);
      }
      if (lit(p, "[/")) return opener(Tok::TrapStart, 2, Mode::TrapText);
      if (lit(p, "[\\")) return opener(Tok::InvTrapStart, 2, Mode::TrapText);
      if (initial) {
        if (c == '<') return make(Tok::TagStart, p + 1);
        if (c == '^') return make(Tok::Up, p + 1);
        if (keyword(p, "v")) return make(Tok::Down, p + 1);
        if (const std::size_t q = node_string(p); q > p) return make(Tok::NodeString, q);
        if (c == '-') return make(Tok::Minus, p + 1);
        if (static_cast<unsigned char>(c) >= 0x80 && is_name_letter(code_at(p))) return make(Tok::UnicodeText, p + char_len(p));
      }
      static constexpr std::array<std::tuple<char, char, Tok, Tok>, 4> kPairs{{
          {'|', '|', Tok::Pipe, Tok::Pipe},
          {'(', ')', Tok::PS, Tok::PE},
          {'[', ']', Tok::SQS, Tok::SQE},
          {'{', '}', Tok::DiamondStart, Tok::DiamondStop},
      }};
      for (const auto& [open, close, open_tok, close_tok] : kPairs) {
        if (text && c == close) return closer(close_tok, 1);
        if (c == open) return opener(open_tok, 1, Mode::Text);
      }
      if (text) {
        static constexpr std::string_view kStops = "[](){}|\"";
        std::size_t q = p;
        while (q < s_.size() && kStops.find(s_[q]) == std::string_view::npos) ++q;
        if (q > p) return make(Tok::Text, q);
      }
      if (initial) {
        if (c == '\n') {
          std::size_t q = p;
          while (ch(q) == '\n') ++q;
          return make(Tok::Newline, q);
        }
        if (const std::size_t len = space_at(s_, p)) return make(Tok::Space, p + len);
      }
      Token t = make(Tok::Error, p);
      return t;
    }
  }

  Token opener(Tok kind, std::size_t len, Mode into) {
    const std::size_t from = at_;
    Token t = make(kind, at_ + len);
    push(into, from);
    return t;
  }
  Token closer(Tok kind, std::size_t len) {
    Token t = make(kind, at_ + len);
    pop();
    return t;
  }

  const std::string& s_;
  const std::vector<std::pair<std::size_t, std::size_t>>& entities_;
  std::size_t at_ = 0;
  std::vector<Mode> stack_{Mode::Initial};
  std::vector<std::size_t> opened_{0};
  bool first_graph_ = true;
  bool ended_ = false;  // the end's empty token given
  bool directions_found_ = false;
  std::vector<std::pair<std::size_t, std::size_t>> directions_;  // each "direction": (place, its line's start)
  std::size_t run_start_ = 0, run_end_ = 0;  // the run of characters but blanks and quotes last measured
  std::size_t last_at_ = std::string::npos;  // its last "@" that may end a link's name
};

}  // namespace

std::vector<Token> tokens(const Prepared& prepared) { return Lexer(prepared).run(); }

}  // namespace orvex_diagrams_import::mermaid::lexer
