#include "libs/sourcebook/sb-domain/text.h"

#include <re2/re2.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <tuple>
#include <memory>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/white_space.h"
#include "libs/sourcebook/sb-domain/pattern.h"

namespace sb_domain::text {
namespace {

constexpr std::size_t kSlugMax = 80;
constexpr std::string_view kEllipsis = "\u2026";

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Text that is not valid UTF-8 is read with each bad stretch as U+FFFD, so that every helper
// walks whole characters.
std::string valid_text(std::string_view text) { return orvex_json::lossy_utf8(text); }

// The four patterns, compiled once on first use and only read afterwards.
struct Patterns {
  std::unique_ptr<RE2> kind_prefix;
  std::unique_ptr<RE2> citation_markers;
  std::unique_ptr<RE2> line_markers;
  std::unique_ptr<RE2> emphasis;
};

std::unique_ptr<RE2> compile(const std::string& pattern) { return compile_pattern(pattern); }

const Patterns& patterns() {
  static const Patterns built = [] {
    const std::string ws(kWhiteSpaceClass);
    const std::string digit(kDigitClass);
    Patterns p;
    p.kind_prefix = compile("(?i)^" + ws + "*(?:topic|method|source|saved answer|page)" + ws + "*:" + ws + "*");
    p.citation_markers =
        compile(R"(\[)" + digit + "+(?:" + ws + "*[,\u2013-]" + ws + "*" + digit + R"(+)*\])");
    p.line_markers = compile("(?m)^" + ws + R"(*(?:#+|[-*+]|)" + digit + R"(+\.))" + ws + "+");
    p.emphasis = compile("[*_`]+");
    return p;
  }();
  return built;
}

void remove_all(std::string& text, const std::unique_ptr<RE2>& re) {
  if (re) RE2::GlobalReplace(&text, *re, "");
}

// The text with every run of white space made one space and none at either end, appended to
// `out`; with `most`, only its first `most` + 1 characters (enough to tell that it is longer than
// `most`). The number of characters appended.
std::size_t append_collapsed(std::string& out, std::string_view text, std::size_t most = std::string::npos) {
  const std::size_t start = out.size();
  out.reserve(start + (most < text.size() / 4 ? most * 4 + 4 : text.size()));
  const auto at = [&](std::size_t i) {
    char32_t c = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    if (c >= 0x80) std::tie(c, len) = orvex_json::decode_utf8_at(text, i);
    const bool space = orvex_text::is_white_space(c);
    return std::pair{space, len};
  };
  bool gap = false;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars <= most;) {
    auto [space, len] = at(i);
    if (space) {
      gap = true;
      i += len;
      continue;
    }
    if (gap && out.size() > start) {
      out += ' ';
      ++chars;
    }
    gap = false;
    // The word up to the next white space (or the limit), appended at once.
    const std::size_t word = i;
    for (;;) {
      i += len;
      ++chars;
      if (i >= text.size() || chars > most) break;
      std::tie(space, len) = at(i);
      if (space) break;
    }
    out.append(text, word, i - word);
  }
  return chars;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  append_collapsed(out, text);
  return out;
}

// The runs of ASCII letters and digits of folded text joined by `separator`, no separator first;
// the walk stops once the result holds `max` bytes.
std::string join_alnum_runs(std::string_view folded, char separator, std::size_t max) {
  std::string out;
  out.reserve(std::min(folded.size(), max));
  bool gap = false;
  for (char c : folded) {
    if (!is_ascii_alnum(c)) {
      gap = true;
      continue;
    }
    if (out.size() >= max) break;
    if (gap && !out.empty()) out += separator;
    gap = false;
    out += c;
  }
  return out;
}

bool is_word_char(char32_t c) {
  if (c == U'_') return true;
  const std::uint32_t mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  return (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

}  // namespace

std::string ascii_fold(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string folded;
  if (ascii) {
    folded.assign(text);  // ASCII decomposes to itself
  } else {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    icu::UnicodeString decomposed;
    if (U_SUCCESS(status)) {
      decomposed = nfkd->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))), status);
    }
    if (U_FAILURE(status)) decomposed = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    folded.reserve(static_cast<std::size_t>(decomposed.length()));
    for (int32_t i = 0; i < decomposed.length(); ++i) {
      const char16_t unit = decomposed.charAt(i);
      if (unit < 0x80) folded += static_cast<char>(unit);
    }
  }
  // What is left is ASCII, whose full lower case is its ASCII lower case.
  for (char& c : folded) c = orvex_text::ascii_lower(c);
  return folded;
}

std::string slugify(std::string_view text) {
  std::string slug = join_alnum_runs(ascii_fold(text), '-', kSlugMax);
  if (slug.size() > kSlugMax) slug.resize(kSlugMax);
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  if (slug.empty()) return random_hex(8);
  return slug;
}

std::string norm(std::string_view title) {
  std::string key = join_alnum_runs(ascii_fold(title), ' ', std::string::npos);
  for (std::string_view article : {"the ", "a ", "an "}) {
    if (key.starts_with(article)) {
      key.erase(0, article.size());
      break;
    }
  }
  return key;
}

std::string clean_title(std::string_view title) {
  const std::string valid = valid_text(title);
  std::string_view trimmed = orvex_text::trim(valid);
  const std::size_t first = trimmed.find_first_not_of("[]");
  trimmed = first == std::string_view::npos ? std::string_view() : trimmed.substr(first);
  const std::size_t last = trimmed.find_last_not_of("[]");
  trimmed = last == std::string_view::npos ? std::string_view() : trimmed.substr(0, last + 1);
  std::string cleaned(orvex_text::trim(trimmed));
  if (const auto& re = patterns().kind_prefix) RE2::Replace(&cleaned, *re, "");
  return collapse_white_space(cleaned);
}

void append_clip(std::string& out, std::string_view text, std::size_t max) {
  // Valid text is read where it lies; only as much of the line as the cut can keep is collapsed,
  // and the cut is made in the collapsed line itself.
  std::string repaired;
  if (!orvex_json::valid_utf8(text)) text = repaired = valid_text(text);
  const std::size_t start = out.size();
  if (append_collapsed(out, text, max) <= max) return;
  const std::string_view line = std::string_view(out).substr(start);
  std::size_t keep = orvex_json::utf8_prefix_bytes(line, max == 0 ? 0 : max - 1);
  if (const std::size_t space = line.substr(0, keep).rfind(' '); space != std::string_view::npos) keep = space;
  out.resize(start + keep);
  out += kEllipsis;
}

bool is_table_row(std::string_view line) { return orvex_text::trim(line).starts_with('|'); }

bool is_table_delimiter_row(std::string_view line) {
  return is_table_row(line) && line.find('-') != std::string_view::npos &&
         line.find_first_not_of("|-: \t\r") == std::string_view::npos;
}

std::string clip(std::string_view text, std::size_t max) {
  std::string out;
  append_clip(out, text, max);
  return out;
}

std::optional<Fence> fence_of(std::string_view line) {
  std::size_t at = 0;
  while (at < 3 && at < line.size() && line[at] == ' ') ++at;
  if (at == line.size() || (line[at] != '`' && line[at] != '~')) return std::nullopt;
  const char mark = line[at];
  const std::size_t end = line.find_first_not_of(mark, at);
  const std::size_t length = (end == std::string_view::npos ? line.size() : end) - at;
  if (length < 3) return std::nullopt;
  if (mark == '`' && end != std::string_view::npos && line.find('`', end) != std::string_view::npos) {
    return std::nullopt;
  }
  return Fence{mark, length};
}

bool closes_fence(const Fence& open, std::string_view line) {
  const std::optional<Fence> fence = fence_of(line);
  return fence && fence->mark == open.mark && fence->length >= open.length &&
         orvex_text::trim(line).find_first_not_of(open.mark) == std::string_view::npos;
}

std::string first_sentence(std::string_view text, std::size_t max) {
  const std::string valid = valid_text(text);
  std::string_view trimmed = orvex_text::trim(valid);
  std::string_view sentence = trimmed;
  for (std::size_t at = 0; at < trimmed.size(); ++at) {
    const char c = trimmed[at];
    if (c != '.' && c != '!' && c != '?') continue;
    const std::size_t next = at + 1;
    if (next == trimmed.size() || orvex_text::is_white_space(orvex_json::decode_utf8_at(trimmed, next).first)) {
      sentence = trimmed.substr(0, next);
      break;
    }
  }
  if (orvex_json::utf8_length(sentence) <= max) return std::string(sentence);
  return cut_to_word(sentence, max == 0 ? 0 : max - 1);
}

std::string plain(std::string_view text) {
  std::string out(text);
  const Patterns& p = patterns();
  remove_all(out, p.citation_markers);
  remove_all(out, p.line_markers);
  remove_all(out, p.emphasis);
  return out;
}

std::string fts_query(std::string_view question) {
  const std::string lowered = orvex_text::lower(question);
  std::vector<std::string_view> kept;
  std::string query;
  for_each_run(lowered, is_word_char, [&](std::string_view word, std::size_t chars) {
    if (chars < 2 || std::find(kept.begin(), kept.end(), word) != kept.end()) return;
    kept.push_back(word);
    if (!query.empty()) query += " OR ";
    query += '"';
    query += word;
    query += '"';
  });
  return query;
}

std::string cut_to_word(std::string_view text, std::size_t chars) {
  std::string_view prefix = text.substr(0, orvex_json::utf8_prefix_bytes(text, chars));
  if (const std::size_t space = prefix.rfind(' '); space != std::string_view::npos) prefix = prefix.substr(0, space);
  std::string out(prefix);
  out += kEllipsis;
  return out;
}

namespace {

void append_percent_encoded(std::string& out, std::string_view text, bool dash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::size_t start = out.size();
  out.resize(start + text.size() * 3);  // at most three bytes each
  char* at = out.data() + start;
  for (char c : text) {
    if (is_ascii_alnum(c) || (c == '-' && dash) || c == '.' || c == '/' || c == '_' || c == '~') {
      *at++ = c;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    *at++ = '%';
    *at++ = kHex[byte >> 4];
    *at++ = kHex[byte & 0x0F];
  }
  out.resize(static_cast<std::size_t>(at - out.data()));
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) { append_percent_encoded(out, text, true); }

void append_fragment_quoted(std::string& out, std::string_view text) { append_percent_encoded(out, text, false); }

std::string quote(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

}  // namespace sb_domain::text

namespace sb_domain {

std::string now() { return orvex_clock::utc_seconds_text(std::chrono::system_clock::now(), "+00:00"); }

std::string random_hex(std::size_t count) {
  std::string digits = orvex_hash::Uuid::new_v4().to_string();
  std::erase(digits, '-');
  if (count < digits.size()) digits.resize(count);
  return digits;
}

std::string new_id(std::string_view prefix) {
  std::string id(prefix);
  id += '_';
  id += random_hex(10);
  return id;
}

}  // namespace sb_domain
