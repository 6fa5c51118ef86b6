#include "desktop/shared/text/privacy.h"

#include <algorithm>
#include <array>

#include "desktop/shared/text/privacy_scan.h"
#include "desktop/shared/text/privacy_tokens.h"
#include "libs/platform/text/ascii.h"

namespace orvex_desktop_text::privacy {
namespace {

using namespace scan;

// Key names whose values are credentials, looked for inside the lower-cased key.
constexpr std::array<std::string_view, 19> kSecretKeyNames{
    "password",      "passwd",  "pwd",       "passphrase", "secret",     "token",       "apikey",
    "api_key",       "api-key", "accesskey", "access_key", "privatekey", "private_key", "credential",
    "authorization", "auth",    "session",   "cookie",     "signature"};

// Query parameter names whose values are credentials, looked for inside the lower-cased name.
constexpr std::array<std::string_view, 15> kSecretQueryNames{
    "token", "key",     "secret", "sig",        "signature", "password", "pass",         "auth",
    "code",  "session", "jwt",    "credential", "access",    "x-amz-",   "client_secret"};

// Authorisation schemes written before a credential.
constexpr std::array<std::string_view, 6> kSchemeWords{"Bearer ", "bearer ", "Basic ", "basic ", "Token ", "token "};

constexpr std::array<std::string_view, 5> kLinkSchemes{"http://", "https://", "ws://", "wss://", "ftp://"};

constexpr std::array<std::string_view, 8> kInternalHostEndings{".local", ".localhost", ".internal", ".intranet",
                                                               ".lan",   ".corp",      ".home",     ".test"};

// The first three characters of every Base64url-encoded JSON object that starts with a key.
constexpr std::string_view kJwtStart = "eyJ";

std::string_view trim_white(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    const Char c = char_at(s, begin);
    if (!is_white_space(c.c)) break;
    begin += c.len;
  }
  while (end > begin) {
    const Char c = char_before(s, end);
    if (!is_white_space(c.c)) break;
    end -= c.len;
  }
  return s.substr(begin, end - begin);
}

bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && orvex_text::ascii_iequal(s.substr(0, prefix.size()), prefix);
}

template <std::size_t N>
bool contains_any(std::string_view lower, const std::array<std::string_view, N>& names) {
  return std::ranges::any_of(names, [&](std::string_view name) { return lower.find(name) != std::string_view::npos; });
}

Selection select(Strictness strictness, std::span<const Category> categories) {
  auto has = [&](Category c) { return std::ranges::find(categories, c) != categories.end(); };
  return {strictness == Strictness::Strict,
          has(Category::Secrets),
          has(Category::Emails),
          has(Category::Phones),
          has(Category::Urls),
          has(Category::Financial),
          has(Category::AccountIds)};
}

// ---------------------------------------------------------------------------------------------
// Key blocks: PEM private keys, from their BEGIN line to their END line.

void find_key_blocks(std::string_view text, std::vector<PrivateSpan>& out) {
  constexpr std::string_view kBegin = "-----BEGIN ", kEnd = "-----END ", kDashes = "-----";
  const std::size_t n = text.size();
  std::size_t from = 0;
  while (true) {
    const std::size_t open = text.find(kBegin, from);
    if (open == std::string_view::npos) return;
    const std::size_t close = text.find(kDashes, open + kBegin.size());
    const std::size_t header_end = close == std::string_view::npos ? n : close + kDashes.size();
    if (text.substr(open, header_end - open).find("PRIVATE KEY") == std::string_view::npos) {
      from = std::max(header_end, open + kBegin.size());
      continue;
    }
    std::size_t end = n;
    if (const std::size_t end_line = text.find(kEnd, header_end); end_line != std::string_view::npos) {
      const std::size_t dashes = text.find(kDashes, end_line + kEnd.size());
      end = dashes == std::string_view::npos ? n : dashes + kDashes.size();
    }
    out.push_back({kKeyLabel, open, end, Category::Secrets});
    from = end;
  }
}

// ---------------------------------------------------------------------------------------------
// Assignments: `password = hunter2`, `"apiKey": "…"`, `Authorization: Bearer …`.

bool key_char(char c) { return ascii_alnum(c) || c == '-' || c == '.' || c == '_'; }

bool secret_key(std::string_view lower, bool strict) {
  if (contains_any(lower, kSecretKeyNames)) return true;
  if (lower.size() > 3 && lower.ends_with("key")) return true;
  return strict && lower == "key";
}

// Where an unquoted value that is read from `from` ends.
std::size_t unquoted_value_end(std::string_view text, std::size_t from) {
  constexpr ByteSet kEnds{" \t\n\v\f\r\"&'),;}"};
  std::size_t at = from;
  while (at < text.size()) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      if (kEnds.contains(text[at])) break;
      ++at;
      continue;
    }
    const Char c = char_at(text, at);
    if (is_white_space(c.c)) break;
    at += c.len;
  }
  return at;
}

// Whether a credential of this shape is worth hiding. Only its first twelve characters matter.
bool credential_hidden(std::string_view credential, bool strict) {
  std::size_t chars = 0;
  bool digit = false, symbol = false;
  for (std::size_t at = 0; at < credential.size() && chars < 12; ++chars) {
    const Char c = char_at(credential, at);
    digit = digit || (c.c >= U'0' && c.c <= U'9');
    symbol = symbol || (!is_letter(c.c) && !is_numeric(c.c));
    at += c.len;
  }
  if (strict) return chars >= 4;
  return chars >= 12 || (chars >= 6 && (digit || symbol));
}

void find_assignments(std::string_view text, bool strict, std::vector<PrivateSpan>& out) {
  const std::size_t n = text.size();
  // Separators inside a long unquoted value share its end; it is looked for once.
  std::size_t scanned_from = std::string_view::npos, scanned_end = 0;
  for (std::size_t p = 0; p < n; ++p) {
    const char separator = text[p];
    if (separator != '=' && separator != ':') continue;
    if (separator == ':' && text.substr(p).starts_with("://")) continue;

    // The key: the last run of key characters before the separator, past one closing quote and
    // past a single other character.
    std::size_t left = p;
    while (left > 0 && (text[left - 1] == ' ' || text[left - 1] == '\t')) --left;
    if (left > 0 && (text[left - 1] == '"' || text[left - 1] == '\'')) --left;
    std::size_t key_end = left;
    if (key_end > 0 && !key_char(text[key_end - 1])) key_end -= char_before(text, key_end).len;
    std::size_t key_start = key_end;
    while (key_start > 0 && key_char(text[key_start - 1])) --key_start;
    if (key_start == key_end) continue;
    if (!secret_key(orvex_text::ascii_lower(text.substr(key_start, key_end - key_start)), strict)) continue;

    // The value.
    std::size_t v = p + 1;
    while (v < n && (text[v] == ' ' || text[v] == '\t')) ++v;
    if (v >= n) continue;
    std::size_t value_start = v, value_end;
    const char quote = text[v];
    if (quote == '"' || quote == '\'' || quote == '`') {
      value_start = v + 1;
      value_end = std::min(text.find(quote, value_start), n);
      if (value_end == value_start) continue;
    } else {
      std::size_t search = v;
      for (std::string_view word : kSchemeWords) {
        if (text.substr(v).starts_with(word)) {
          search = v + word.size();
          break;
        }
      }
      if (scanned_from == std::string_view::npos || search < scanned_from || search > scanned_end) {
        scanned_from = search;
        scanned_end = unquoted_value_end(text, search);
      }
      value_end = scanned_end;
      if (search != v && value_end == search) continue;
    }

    // The credential: the value without its authorisation scheme words.
    const std::string_view value = text.substr(value_start, value_end - value_start);
    std::size_t removed = 0;
    for (std::string_view word : kSchemeWords) {
      if (value.substr(removed).starts_with(word)) removed += word.size();
    }
    if (credential_hidden(trim_white(value.substr(removed)), strict)) {
      out.push_back({kKeyLabel, value_start + removed, value_end, Category::Secrets});
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Bearer phrases anywhere in the text: `bearer <token>`.

void find_bearer_phrases(std::string_view text, std::vector<PrivateSpan>& out) {
  constexpr std::string_view kBearer = "bearer ";
  const std::size_t n = text.size();
  for (std::size_t i = 0; i + kBearer.size() <= n; ++i) {
    if ((text[i] | 0x20) != 'b' || !orvex_text::ascii_iequal(text.substr(i, kBearer.size()), kBearer)) continue;
    const std::size_t start = i + kBearer.size();
    std::size_t end = start;
    while (end < n) {
      const Char c = char_at(text, end);
      if (is_white_space(c.c) || c.c == '"' || c.c == '\'' || c.c == ',' || c.c == ';') break;
      end += c.len;
    }
    if (end - start >= 8) out.push_back({kKeyLabel, start, end, Category::Secrets});
    i += kBearer.size() - 1;
  }
}

// ---------------------------------------------------------------------------------------------
// Words: links, and the pieces of other words.

// Splits at any of the delimiters, calling f(piece, offset of the piece) for every piece, empty
// ones included.
template <class F>
void split_at(std::string_view s, const ByteSet& delimiters, F&& f) {
  std::size_t from = 0;
  for (std::size_t at = 0; at < s.size(); ++at) {
    if (!delimiters.contains(s[at])) continue;
    f(s.substr(from, at - from), from);
    from = at + 1;
  }
  f(s.substr(from), from);
}

constexpr ByteSet kDot{"."};

struct LinkFacts {
  bool is_private = false;
  bool carries_secret = false;
};

LinkFacts examine_link(std::string_view link, bool strict) {
  LinkFacts facts;
  if (starts_with_ignoring_case(link, "file://")) {
    facts.is_private = true;
    return facts;
  }
  std::string_view rest = link;  // a "www." word is its own remainder
  for (std::string_view scheme : kLinkSchemes) {
    if (starts_with_ignoring_case(link, scheme)) {
      rest = link.substr(scheme.size());
      break;
    }
  }
  const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  const std::string_view authority = rest.substr(0, authority_end);
  const std::string_view path = rest.substr(authority_end);

  if (authority.find('@') != std::string_view::npos || authority.starts_with('[')) {
    facts.is_private = true;
  } else {
    const std::string host = orvex_text::ascii_lower(authority.substr(0, authority.find(':')));
    facts.is_private = host == "localhost" || redact::ipv4_word(host) ||
                       std::ranges::any_of(kInternalHostEndings, [&](std::string_view e) { return host.ends_with(e); });
  }

  const std::size_t question = path.find('?');
  split_at(path.substr(0, question), ByteSet{"/#"}, [&](std::string_view segment, std::size_t) {
    facts.carries_secret = facts.carries_secret || redact::secret_word(segment, strict);
  });
  if (question != std::string_view::npos && !facts.carries_secret) {
    std::string_view query = path.substr(question + 1);
    query = query.substr(0, query.find('#'));
    split_at(query, ByteSet{"&"}, [&](std::string_view parameter, std::size_t) {
      if (facts.carries_secret) return;
      const std::size_t eq = parameter.find('=');
      const std::string_view name = parameter.substr(0, eq);
      const std::string_view value = eq == std::string_view::npos ? std::string_view{} : parameter.substr(eq + 1);
      if (!value.empty() && contains_any(orvex_text::ascii_lower(name), kSecretQueryNames)) {
        facts.carries_secret = true;
      } else if (redact::secret_word(value, strict) || redact::email_word(value)) {
        facts.carries_secret = true;
      } else if (value.find("%40") != std::string_view::npos) {
        std::string decoded;
        std::size_t from = 0;
        for (std::size_t at; (at = value.find("%40", from)) != std::string_view::npos; from = at + 3) {
          decoded.append(value.substr(from, at - from)).push_back('@');
        }
        decoded.append(value.substr(from));
        facts.carries_secret = redact::email_word(decoded);
      }
    });
  }
  return facts;
}

void find_in_word(std::string_view text, std::size_t start, std::size_t end, const Selection& sel,
                  std::vector<PrivateSpan>& out, std::vector<Range>& visible_links) {
  constexpr ByteSet kLeading{"\"'(<`[{"}, kTrailing{"\"')]}>`.,;:!?"};
  while (start < end && kLeading.contains(text[start])) ++start;
  while (end > start && kTrailing.contains(text[end - 1])) --end;
  if (start == end) return;
  const std::string_view word = text.substr(start, end - start);

  constexpr std::array<std::string_view, 7> kLinkPrefixes{"http://", "https://", "ws://", "wss://",
                                                          "ftp://",  "file://",  "www."};
  if (std::ranges::any_of(kLinkPrefixes, [&](std::string_view p) { return starts_with_ignoring_case(word, p); })) {
    const LinkFacts link = examine_link(word, sel.strict);
    if (sel.urls && (sel.strict || link.is_private || link.carries_secret)) {
      out.push_back({kLinkLabel, start, end, Category::Urls});
    } else if (sel.secrets && link.carries_secret) {
      out.push_back({kLinkLabel, start, end, Category::Secrets});
    } else {
      visible_links.push_back({start, end});
    }
    return;
  }

  constexpr ByteSet kPieceDelimiters{"\"'(),:;<=>[]`{|}"};
  split_at(word, kPieceDelimiters, [&](std::string_view piece, std::size_t offset) {
    while (!piece.empty() && (piece.back() == '!' || piece.back() == '.' || piece.back() == '?'))
      piece.remove_suffix(1);
    if (piece.empty()) return;
    const std::size_t at = start + offset;
    if (sel.emails && redact::email_word(piece)) {
      out.push_back({kEmailLabel, at, at + piece.size(), Category::Emails});
    } else if (sel.urls && redact::ipv4_word(piece)) {
      out.push_back({kIpLabel, at, at + piece.size(), Category::Urls});
    } else if (sel.secrets && redact::secret_word(piece, sel.strict)) {
      out.push_back({kKeyLabel, at, at + piece.size(), Category::Secrets});
    }
  });
}

void find_in_words(std::string_view text, const Selection& sel, std::vector<PrivateSpan>& out,
                   std::vector<Range>& visible_links) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    Char c = char_at(text, i);
    if (is_white_space(c.c)) {
      i += c.len;
      continue;
    }
    const std::size_t start = i;
    while (i < n && !is_white_space((c = char_at(text, i)).c)) i += c.len;
    find_in_word(text, start, i, sel, out, visible_links);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Word tests.

bool redact::secret_word(std::string_view word, bool strict) {
  if (word.empty()) return false;
  constexpr ByteSet kMarks{"+-./=_"};
  for (char c : word) {
    if (!ascii_alnum(c) && !kMarks.contains(c)) return false;
  }
  for (const TokenFormat& format : kTokenFormats) {
    if (word[0] == format.prefix[0] && word.starts_with(format.prefix) &&
        word.size() - format.prefix.size() >= format.min_after)
      return true;
  }
  if (word.starts_with(kJwtStart) && word.size() >= 30) {
    std::size_t parts = 0;
    bool long_parts = true;
    split_at(word, kDot, [&](std::string_view part, std::size_t) {
      ++parts;
      long_parts = long_parts && part.size() >= 4;
    });
    if (parts == 3 && long_parts) return true;
  }
  if (word.size() < (strict ? 16u : 20u)) return false;
  if (!std::ranges::any_of(word, ascii_letter) || !std::ranges::any_of(word, ascii_digit)) return false;

  // How often the word changes between lower-case letters, capitals and digits.
  auto kind = [](char c) { return ascii_digit(c) ? 0 : ascii_upper(c) ? 1 : ascii_letter(c) ? 2 : -1; };
  std::size_t changes = 0;
  int previous = -1;
  for (char c : word) {
    const int k = kind(c);
    if (k < 0) continue;
    if (previous >= 0 && k != previous) ++changes;
    previous = k;
  }
  return changes * (strict ? 5 : 4) >= word.size();
}

bool redact::email_word(std::string_view word) {
  const std::size_t at = word.find('@');
  if (at == std::string_view::npos || at == 0 || word.find('@', at + 1) != std::string_view::npos) return false;
  const std::string_view local = word.substr(0, at);
  for (std::size_t i = 0; i < local.size();) {
    const Char c = char_at(local, i);
    if (!is_letter(c.c) && !is_numeric(c.c) && std::u32string_view(U"%+-._").find(c.c) == std::u32string_view::npos) {
      return false;
    }
    i += c.len;
  }
  std::size_t parts = 0;
  bool good = true;
  std::string_view last;
  split_at(word.substr(at + 1), kDot, [&](std::string_view part, std::size_t) {
    ++parts;
    last = part;
    good = good && !part.empty();
    for (std::size_t i = 0; good && i < part.size();) {
      const Char c = char_at(part, i);
      good = is_letter(c.c) || is_numeric(c.c) || c.c == '-';
      i += c.len;
    }
  });
  if (!good || parts < 2) return false;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < last.size(); ++chars) {
    const Char c = char_at(last, i);
    if (!is_letter(c.c)) return false;
    i += c.len;
  }
  return chars >= 2;
}

bool redact::ipv4_word(std::string_view word) {
  std::size_t parts = 0;
  bool good = true;
  split_at(word.substr(0, word.find(':')), kDot, [&](std::string_view part, std::size_t) {
    ++parts;
    good = good && !part.empty() && part.size() <= 3 && std::ranges::all_of(part, ascii_digit);
    if (good) {
      int value = 0;
      for (char c : part) value = value * 10 + (c - '0');
      good = value <= 255;
    }
  });
  return good && parts == 4;
}

// ---------------------------------------------------------------------------------------------
// Finding and replacing.

std::vector<PrivateSpan> redact::find(std::string_view text, Strictness strictness,
                                      std::span<const Category> categories) {
  const Selection sel = select(strictness, categories);
  std::vector<PrivateSpan> spans;
  if (!sel.secrets && !sel.emails && !sel.phones && !sel.urls && !sel.financial && !sel.account_ids) return spans;

  if (sel.secrets) {
    find_key_blocks(text, spans);
    find_assignments(text, sel.strict, spans);
    find_bearer_phrases(text, spans);
  }
  std::vector<Range> visible_links;
  find_in_words(text, sel, spans, visible_links);
  if (sel.financial) {
    find_iban_runs(text, spans);
    find_amounts(text, sel.strict, spans);
  }
  find_digit_runs(text, sel, visible_links, spans);

  // One span for each stretch of overlapping findings; the first (at equal starts, the longest)
  // names it.
  std::ranges::stable_sort(spans, [](const PrivateSpan& a, const PrivateSpan& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  std::size_t kept = 0;
  for (const PrivateSpan& span : spans) {
    if (span.start >= span.end) continue;
    if (kept > 0 && span.start < spans[kept - 1].end) {
      spans[kept - 1].end = std::max(spans[kept - 1].end, span.end);
    } else {
      spans[kept++] = span;
    }
  }
  spans.resize(kept);
  return spans;
}

std::string replace_spans(std::string_view text, std::vector<Span> spans) {
  const std::size_t n = text.size();
  auto inside_character = [&](std::size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
  for (Span& span : spans) {
    std::size_t start = std::min(span.start, span.end), end = std::max(span.start, span.end);
    if (start >= n) {
      start = n;
    } else {
      while (start > 0 && inside_character(start)) --start;
    }
    if (end >= n) {
      end = n;
    } else {
      while (end < n && inside_character(end)) ++end;
    }
    span.start = start;
    span.end = end;
  }
  std::ranges::stable_sort(
      spans, [](const Span& a, const Span& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });

  std::string out;
  out.reserve(n);
  std::size_t copied = 0;  // the end of the last span written
  bool any = false;
  for (const Span& span : spans) {
    if (any && span.start < copied) {
      copied = std::max(copied, span.end);  // merged: its replacement is dropped
      continue;
    }
    out.append(text.substr(copied, span.start - copied));
    out.append(span.replacement);
    copied = span.end;
    any = true;
  }
  out.append(text.substr(copied));
  return out;
}

std::string redact_text(std::string_view text, Strictness strictness, std::span<const Category> categories) {
  const std::vector<PrivateSpan> found = redact::find(text, strictness, categories);
  if (found.empty()) return std::string(text);
  std::vector<Span> spans;
  spans.reserve(found.size());
  for (const PrivateSpan& f : found) spans.push_back({f.start, f.end, std::string(f.label)});
  return replace_spans(text, std::move(spans));
}

std::string PublicMode::redact(std::string_view text) const {
  if (!on) return std::string(text);
  return redact_text(text, strictness, categories);
}

// ---------------------------------------------------------------------------------------------
// Settings words.

std::optional<Category> parse_category(std::string_view text) {
  const std::string_view word = trim_white(text);
  for (const auto& [category, name] : orvex_json::words_of<Category>().words) {
    if (orvex_text::ascii_iequal(word, name)) return category;
  }
  return std::nullopt;
}

Strictness parse_strictness(std::string_view text) {
  return orvex_text::ascii_iequal(trim_white(text), "strict") ? Strictness::Strict : Strictness::Standard;
}

}  // namespace orvex_desktop_text::privacy
