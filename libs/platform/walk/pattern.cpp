#include "libs/platform/walk/pattern.h"

#include <array>
#include <utility>

#include "libs/platform/json/utf8.h"

namespace orvex_walk {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// A byte that starts no well-formed UTF-8 sequence, as a value no character has.
constexpr char32_t kLoneByte = 0x110000;

// The character at `at` and the number of bytes it takes.
std::pair<char32_t, std::size_t> unit_at(std::string_view text, std::size_t at, Unit unit) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (unit == Unit::byte || byte < 0x80) return {byte, 1};
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
  const std::size_t length = orvex_json::utf8_sequence_length(p, p + (text.size() - at));
  if (length == 0) return {kLoneByte + byte, 1};
  return {orvex_json::decode_utf8_at(text, at).first, length};
}

// The POSIX classes of "[[:name:]]", ASCII only (as git's matcher has them).
struct NamedClass {
  std::string_view name;
  bool (*test)(char32_t);
};
constexpr bool is_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(char32_t c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
constexpr bool is_alpha(char32_t c) { return is_upper(c) || is_lower(c); }
constexpr bool is_graph(char32_t c) { return c > ' ' && c < 0x7f; }
constexpr std::array<NamedClass, 12> kNamedClasses{{
    {"alnum", [](char32_t c) { return is_alpha(c) || is_digit(c); }},
    {"alpha", is_alpha},
    {"blank", [](char32_t c) { return c == ' ' || c == '\t'; }},
    {"cntrl", [](char32_t c) { return c < ' ' || c == 0x7f; }},
    {"digit", is_digit},
    {"graph", is_graph},
    {"lower", is_lower},
    {"print", [](char32_t c) { return c == ' ' || is_graph(c); }},
    {"punct", [](char32_t c) { return is_graph(c) && !is_alpha(c) && !is_digit(c); }},
    {"space", [](char32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }},
    {"upper", is_upper},
    {"xdigit", [](char32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }},
}};

// The length of the component separator at `at`: a '/', or a '/' escaped with a backslash.
std::size_t separator_at(std::string_view text, std::size_t at) {
  if (at < text.size() && text[at] == '/') return 1;
  return at + 1 < text.size() && text[at] == '\\' && text[at + 1] == '/' ? 2 : 0;
}

constexpr std::string_view kUnclosed = "unclosed character class; missing ']'";

}  // namespace

std::expected<PathPattern::Component, std::string> PathPattern::component(std::string_view text, std::size_t& i,
                                                                         Unit unit, bool name_only,
                                                                         std::vector<CharClass>& classes) {
  Component out;
  const std::size_t n = text.size();
  auto separator = [&](std::size_t at) { return name_only ? 0 : separator_at(text, at); };
  // Two or more stars that make up a whole component.
  std::size_t stars = i;
  while (stars < n && text[stars] == '*') ++stars;
  if (!name_only && stars - i >= 2 && (stars == n || separator(stars) > 0)) {
    i = stars;
    out.shape = Component::globstar;
    return out;
  }
  std::vector<Token>& tokens = out.tokens;
  while (i < n && separator(i) == 0) {
    const char c = text[i];
    if (c == '\\') {
      if (i + 1 == n) return std::unexpected("dangling '\\'");
      tokens.push_back({Token::literal, text[i + 1]});
      i += 2;
    } else if (c == '*') {
      if (tokens.empty() || tokens.back().kind != Token::star) tokens.push_back({Token::star});
      ++i;
    } else if (c == '?') {
      tokens.push_back({Token::any});
      ++i;
    } else if (c == '[') {
      // A class: "!" or "^" first negates; a "]" first (after those) is a member; "a-z" is a range
      // unless the "-" comes last; "[:name:]" is a POSIX class; a backslash escapes a member.
      CharClass set;
      std::size_t j = i + 1;
      if (j < n && (text[j] == '!' || text[j] == '^')) {
        set.negated = true;
        ++j;
      }
      auto member = [&]() -> std::expected<char32_t, std::string> {
        if (text[j] == '\\') {
          if (++j == n) return std::unexpected(std::string(kUnclosed));
        }
        const auto [value, length] = unit_at(text, j, unit);
        j += length;
        return value;
      };
      for (bool first = true;; first = false) {
        if (j >= n) return std::unexpected(std::string(kUnclosed));
        if (text[j] == ']' && !first) {
          ++j;
          break;
        }
        if (text[j] == '[' && j + 1 < n && text[j + 1] == ':') {
          const std::size_t close = text.find(']', j + 2);
          if (close == npos) return std::unexpected(std::string(kUnclosed));
          if (close >= j + 3 && text[close - 1] == ':') {
            const std::string_view name = text.substr(j + 2, close - 1 - (j + 2));
            std::size_t k = 0;
            while (k < kNamedClasses.size() && kNamedClasses[k].name != name) ++k;
            if (k == kNamedClasses.size()) {
              return std::unexpected("unknown character class [:" + std::string(name) + ":]");
            }
            set.named = static_cast<std::uint16_t>(set.named | (1u << k));
            j = close + 1;
            continue;
          }
        }
        auto low = member();
        if (!low) return std::unexpected(low.error());
        char32_t high = *low;
        if (j + 1 < n && text[j] == '-' && text[j + 1] != ']') {
          ++j;
          auto end = member();
          if (!end) return std::unexpected(end.error());
          high = *end;
        }
        set.ranges.push_back({*low, high});
      }
      tokens.push_back({Token::set, 0, static_cast<std::uint32_t>(classes.size())});
      classes.push_back(std::move(set));
      i = j;
    } else {
      tokens.push_back({Token::literal, c});
      ++i;
    }
  }

  // The common shapes: a plain name, "*", "*.ext", "name*".
  auto literals = [&](std::size_t from, std::size_t to) {
    std::string bytes;
    for (std::size_t k = from; k < to; ++k) {
      if (tokens[k].kind != Token::literal) return false;
      bytes += tokens[k].byte;
    }
    out.text = std::move(bytes);
    return true;
  };
  const std::size_t count = tokens.size();
  if (literals(0, count)) {
    out.shape = Component::exact;
  } else if (count == 1 && tokens[0].kind == Token::star) {
    out.shape = Component::any_name;
  } else if (tokens[0].kind == Token::star && literals(1, count)) {
    out.shape = Component::suffix;
  } else if (tokens[count - 1].kind == Token::star && literals(0, count - 1)) {
    out.shape = Component::prefix;
  } else {
    out.shape = Component::general;
    out.text.clear();
  }
  if (out.shape != Component::general) tokens.clear();
  return out;
}

std::expected<PathPattern, std::string> PathPattern::path(std::string_view pattern, Unit unit) {
  PathPattern out;
  out.unit_ = unit;
  for (std::size_t at = 0;;) {
    auto component = PathPattern::component(pattern, at, unit, false, out.classes_);
    if (!component) return std::unexpected(std::move(component.error()));
    const bool repeated = component->shape == Component::globstar && !out.components_.empty() &&
                          out.components_.back().shape == Component::globstar;
    if (!repeated) out.components_.push_back(std::move(*component));
    if (at == pattern.size()) break;
    at += separator_at(pattern, at);
  }
  // A trailing "**" after other components names what is inside, so it takes one component at least.
  if (out.components_.size() > 1 && out.components_.back().shape == Component::globstar) {
    Component one;
    one.shape = Component::any_name;
    out.components_.insert(out.components_.end() - 1, std::move(one));
  }
  return out;
}

std::expected<PathPattern, std::string> PathPattern::name(std::string_view pattern, Unit unit) {
  PathPattern out;
  out.unit_ = unit;
  out.name_only_ = true;
  std::size_t at = 0;
  auto component = PathPattern::component(pattern, at, unit, true, out.classes_);
  if (!component) return std::unexpected(std::move(component.error()));
  out.components_.push_back(std::move(*component));
  return out;
}

bool PathPattern::class_matches(const CharClass& set, char32_t value) const {
  bool hit = false;
  for (const Range& range : set.ranges) {
    if (value >= range.low && value <= range.high) {
      hit = true;
      break;
    }
  }
  for (std::size_t k = 0; !hit && set.named != 0 && k < kNamedClasses.size(); ++k) {
    hit = (set.named & (1u << k)) != 0 && kNamedClasses[k].test(value);
  }
  return hit != set.negated;
}

// Wildcards within one name: on a mismatch only the latest "*" takes one more character, which
// is enough, since any earlier "*" could only have taken what the latest one can take itself.
bool PathPattern::tokens_match(const std::vector<Token>& tokens, std::string_view name) const {
  std::size_t t = 0;
  std::size_t s = 0;
  std::size_t star_t = npos;
  std::size_t star_s = 0;
  while (s < name.size()) {
    if (t < tokens.size()) {
      const Token& token = tokens[t];
      if (token.kind == Token::star) {
        star_t = t++;
        star_s = s;
        continue;
      }
      if (token.kind == Token::literal) {
        if (name[s] == token.byte) {
          ++t;
          ++s;
          continue;
        }
      } else {
        const auto [value, length] = unit_at(name, s, unit_);
        if (token.kind == Token::any || class_matches(classes_[token.index], value)) {
          ++t;
          s += length;
          continue;
        }
      }
    }
    if (star_t == npos) return false;
    star_s += unit_at(name, star_s, unit_).second;
    t = star_t + 1;
    s = star_s;
  }
  while (t < tokens.size() && tokens[t].kind == Token::star) ++t;
  return t == tokens.size();
}

bool PathPattern::component_matches(const Component& component, std::string_view name) const {
  switch (component.shape) {
    case Component::exact:
      return name == component.text;
    case Component::any_name:
    case Component::globstar:
      return true;
    case Component::suffix:
      return name.ends_with(component.text);
    case Component::prefix:
      return name.starts_with(component.text);
    case Component::general:
      break;
  }
  return tokens_match(component.tokens, name);
}

// Components are matched the way names are: a "**" is the star, and on a mismatch the latest
// "**" takes one more component.
bool PathPattern::matches(std::string_view text) const {
  if (name_only_) return component_matches(components_.front(), text);
  const std::size_t count = components_.size();
  const std::size_t end = text.size() + 1;  // where the text's component positions stop
  auto stop_of = [&](std::size_t from) {
    const std::size_t slash = text.find('/', from);
    return slash == npos ? text.size() : slash;
  };
  std::size_t c = 0;
  std::size_t at = 0;
  std::size_t star_c = npos;
  std::size_t star_at = 0;
  while (at < end) {
    if (c < count) {
      const Component& component = components_[c];
      if (component.shape == Component::globstar) {
        star_c = c++;
        star_at = at;
        continue;
      }
      const std::size_t stop = stop_of(at);
      if (component_matches(component, text.substr(at, stop - at))) {
        ++c;
        at = stop + 1;
        continue;
      }
    }
    if (star_c == npos) return false;
    star_at = stop_of(star_at) + 1;
    c = star_c + 1;
    at = star_at;
  }
  while (c < count && components_[c].shape == Component::globstar) ++c;
  return c == count;
}

}  // namespace orvex_walk
