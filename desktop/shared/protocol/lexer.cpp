#include "desktop/shared/protocol/lexer.h"

#include <unicode/uchar.h>

#include "desktop/shared/protocol/utf8_walk.h"

namespace orvex_desktop_protocol::protocol {

namespace {

constexpr std::string_view kStopForms[] = {"<stop/>", "<stop />", "<stop>", "</stop>"};
constexpr std::string_view kSleepForms[] = {"<sleep/>", "<sleep />", "<sleep>", "</sleep>"};
constexpr std::size_t kMaxTokenName = 48;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the text at `at` spells `word`, ASCII letters in any case (`word` is lower case).
Fit word_fit(std::string_view text, std::size_t at, std::string_view word) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (at + i >= text.size()) return Fit::more;
    if (ascii_lower(text[at + i]) != word[i]) return Fit::no;
  }
  return Fit::yes;
}

// The first "<" or ">" at or after `from`: "<" refuses, ">" ends the tag at `at`.
Hit attrs_fit(std::string_view text, std::size_t at, std::size_t from) {
  const std::size_t stop = text.find_first_of("<>", from);
  if (stop == std::string_view::npos) return {Fit::more};
  if (text[stop] == '<') return {Fit::no};
  return {Fit::yes, stop + 1 - at};
}

Hit wait_fit(std::string_view text, std::size_t at) {
  const Fit name = word_fit(text, at, "<wait");
  if (name != Fit::yes) return {name};
  const std::size_t after = at + 5;
  if (after >= text.size()) return {Fit::more};
  const char c = text[after];
  if (c != ' ' && c != '/' && c != '>' && !(c >= '\t' && c <= '\r')) return {Fit::no};
  return attrs_fit(text, at, after);
}

bool word_char(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  }
  if (c > 0x10FFFF) return false;
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::size_t skip_white(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const Char ch = char_at(text, at);
    if (!is_white(ch.c)) break;
    at += ch.len;
  }
  return at;
}

// The opening at `at`, or whether one may still come there.
struct AtResult {
  Fit fit = Fit::no;
  Opening opening;
};

AtResult opening_at(std::string_view text, std::size_t at) {
  bool more = false;
  auto exact = [&](const auto& forms, std::string_view name) -> std::optional<Opening> {
    for (std::string_view form : forms) {
      const Fit f = word_fit(text, at, form);
      if (f == Fit::yes) return Opening{std::string(name), "", std::nullopt, at, form.size()};
      more = more || f == Fit::more;
    }
    return std::nullopt;
  };
  if (auto o = exact(kStopForms, "stop")) return {Fit::yes, std::move(*o)};
  if (auto o = exact(kSleepForms, "sleep")) return {Fit::yes, std::move(*o)};

  const Hit wait = wait_fit(text, at);
  if (wait.fit == Fit::yes) {
    // Attribute text runs from after "<wait" to before ">", less one white-space character.
    std::size_t from = at + 5;
    if (text[from] != '/' && text[from] != '>') ++from;
    const std::size_t to = at + wait.len - 1;
    std::string attrs(text.substr(from, to > from ? to - from : 0));
    auto reason = attribute(attrs, "reason");
    return {Fit::yes, Opening{"wait", std::move(attrs), std::move(reason), at, wait.len}};
  }
  more = more || wait.fit == Fit::more;

  for (std::string_view name : kContainerNames) {
    const Hit h = opening_fit(text, at, name);
    if (h.fit == Fit::yes) {
      std::size_t from = at + 1 + name.size();
      if (text[from] != '>') from += char_at(text, from).len;
      const std::size_t to = at + h.len - 1;
      return {Fit::yes, Opening{std::string(name), std::string(text.substr(from, to - from)), std::nullopt, at, h.len}};
    }
    more = more || h.fit == Fit::more;
  }
  return {more ? Fit::more : Fit::no, {}};
}

}  // namespace

bool is_white_beyond_ascii(char32_t c) { return c <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string_view trim(std::string_view text) {
  // Forward only, so that text that is not valid UTF-8 is read the same way everywhere.
  std::size_t begin = std::string_view::npos, end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Char ch = char_at(text, i);
    const std::size_t next = i + ch.len;
    if (!is_white(ch.c)) {
      if (begin == std::string_view::npos) begin = i;
      end = next;
    }
    i = next;
  }
  if (begin == std::string_view::npos) return text.substr(text.size());
  return text.substr(begin, end - begin);
}

Hit opening_fit(std::string_view text, std::size_t at, std::string_view name) {
  if (at >= text.size()) return {Fit::more};
  if (text[at] != '<') return {Fit::no};
  const Fit word = word_fit(text, at + 1, name);
  if (word != Fit::yes) return {word};
  const std::size_t after = at + 1 + name.size();
  if (after >= text.size()) return {Fit::more};
  if (text[after] == '>') return {Fit::yes, after + 1 - at};
  const Char ch = char_at(text, after);
  if (ch.cut) return {Fit::more};
  if (!is_white(ch.c)) return {Fit::no};
  return attrs_fit(text, at, after + ch.len);
}

Hit closing_fit(std::string_view text, std::size_t at, std::string_view name) {
  const Fit open = word_fit(text, at, "</");
  if (open != Fit::yes) return {open};
  const Fit word = word_fit(text, at + 2, name);
  if (word != Fit::yes) return {word};
  for (std::size_t i = at + 2 + name.size();;) {
    if (i >= text.size()) return {Fit::more};
    if (text[i] == '>') return {Fit::yes, i + 1 - at};
    const Char ch = char_at(text, i);
    if (ch.cut) return {Fit::more};
    if (!is_white(ch.c)) return {Fit::no};
    i += ch.len;
  }
}

std::optional<Opening> opens_at(std::string_view text, std::size_t at, std::string_view name) {
  const Hit h = opening_fit(text, at, name);
  if (h.fit != Fit::yes) return std::nullopt;
  std::size_t from = at + 1 + name.size();
  if (text[from] != '>') from += char_at(text, from).len;
  return Opening{std::string(name), std::string(text.substr(from, at + h.len - 1 - from)), std::nullopt, at, h.len};
}

std::optional<std::size_t> closes_at(std::string_view text, std::size_t at, std::string_view name) {
  const Hit h = closing_fit(text, at, name);
  if (h.fit != Fit::yes) return std::nullopt;
  return h.len;
}

NextOpen next_open_from(std::string_view text, std::size_t from) {
  for (std::size_t at = text.find('<', from); at != std::string_view::npos; at = text.find('<', at + 1)) {
    AtResult r = opening_at(text, at);
    if (r.fit == Fit::yes) return {std::move(r.opening), at};
    if (r.fit == Fit::more) return {std::nullopt, at};
  }
  return {std::nullopt, text.size()};
}

std::optional<Opening> next_open(std::string_view text) { return next_open_from(text, 0).opening; }

std::optional<Closing> find_closing(std::string_view text, CloseSearch& search, std::string_view name) {
  for (std::size_t at = text.find('<', search.pos); at != std::string_view::npos; at = text.find('<', search.pos)) {
    const Hit close = closing_fit(text, at, name);
    if (close.fit == Fit::yes) {
      if (search.depth == 1) {
        search.pos = at;
        return Closing{at, at + close.len};
      }
      --search.depth;
      search.pos = at + close.len;
      continue;
    }
    const Hit open = close.fit == Fit::no ? opening_fit(text, at, name) : Hit{Fit::more};
    if (open.fit == Fit::more || close.fit == Fit::more) {
      search.pos = at;  // undecided until more text comes
      return std::nullopt;
    }
    if (open.fit == Fit::yes) {
      ++search.depth;
      search.pos = at + open.len;
    } else {
      search.pos = at + 1;
    }
  }
  search.pos = text.size();
  return std::nullopt;
}

std::optional<std::string_view> quoted(std::string_view text) {
  if (text.empty() || (text[0] != '"' && text[0] != '\'')) return std::nullopt;
  const std::size_t close = text.find(text[0], 1);
  if (close == std::string_view::npos) return std::nullopt;
  return text.substr(1, close - 1);
}

std::optional<std::string> attribute(std::string_view attrs, std::string_view key) {
  bool after_white = true;  // the start of the text counts as following white space
  for (std::size_t i = 0; i < attrs.size();) {
    const char c = attrs[i];
    if (c == '"' || c == '\'') {
      const std::size_t close = attrs.find(c, i + 1);
      if (close == std::string_view::npos) return std::nullopt;  // the rest is inside quotes
      i = close + 1;
      after_white = false;
      continue;
    }
    if (after_white && attrs.substr(i).starts_with(key)) {
      const std::size_t after = i + key.size();
      if (after >= attrs.size() || !word_char(char_at(attrs, after).c)) {
        std::size_t j = skip_white(attrs, after);
        if (j < attrs.size() && attrs[j] == '=') {
          j = skip_white(attrs, j + 1);
          auto value = quoted(attrs.substr(j));
          if (!value) return std::nullopt;
          return std::string(*value);
        }
        i = after;
        after_white = false;
        continue;
      }
    }
    const Char ch = char_at(attrs, i);
    after_white = is_white(ch.c);
    i += ch.len;
  }
  return std::nullopt;
}

std::optional<std::size_t> model_token_at(std::string_view text, std::size_t at) {
  std::size_t i;
  if (text.substr(at).starts_with("<|")) {
    i = at + 2;
  } else if (text.substr(at).starts_with("</|")) {
    i = at + 3;
  } else {
    return std::nullopt;
  }
  for (std::size_t chars = 0; i < text.size(); ++chars) {
    if (text[i] == '|' && i + 1 < text.size() && text[i + 1] == '>') return i + 2 - at;
    if (chars == kMaxTokenName) return std::nullopt;
    const Char ch = char_at(text, i);
    if (ch.c == '<' || ch.c == '>' || is_white(ch.c)) return std::nullopt;
    i += ch.len;
  }
  return std::nullopt;
}

bool has_model_tokens(std::string_view text) {
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    if (model_token_at(text, at)) return true;
  }
  return false;
}

std::string without_debris(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = text.find('<', i);
    if (at == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, at - i));
    if (auto token = model_token_at(text, at)) {
      i = at + *token;
      continue;
    }
    std::optional<std::size_t> closing;
    for (std::string_view name : kContainerNames) {
      if ((closing = closes_at(text, at, name))) break;
    }
    if (closing) {
      i = at + *closing;
    } else {
      out += '<';
      i = at + 1;
    }
  }
  return out;
}

}  // namespace orvex_desktop_protocol::protocol
