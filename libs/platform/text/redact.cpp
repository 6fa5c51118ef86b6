#include "libs/platform/text/redact.h"

#include <algorithm>

#include "libs/platform/json/utf8.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_crash_reports::redact {
namespace {

bool ascii_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// White space trimmed at both ends. Text that is not UTF-8 has no characters to read, so only
// its ASCII white space is trimmed (a stray byte is never taken for a wider space).
std::string_view trimmed(std::string_view s) {
  if (orvex_json::valid_utf8(s)) return orvex_text::trim(s);
  while (!s.empty() && ascii_white_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_white_space(s.back())) s.remove_suffix(1);
  return s;
}

struct Stretch {
  std::size_t begin;
  std::size_t end;
};

// Every secret's occurrences in the text, each secret scanned left to right without overlaps,
// in list order. Occurrences of different secrets that overlap one another are masked together
// as one stretch: replacing one secret first would otherwise leave the rest of another in the
// text (a secret that contains a shorter one, or two that share a part where they meet).
std::string mask_secrets(std::string_view text, std::span<const std::string_view> secrets, bool& any) {
  std::vector<Stretch> found;
  for (std::string_view raw : secrets) {
    const std::string_view secret = trimmed(raw);
    if (secret.size() < kMinSecretBytes) continue;
    for (std::size_t at = text.find(secret); at != std::string_view::npos; at = text.find(secret, at + secret.size()))
      found.push_back({at, at + secret.size()});
  }
  any = !found.empty();
  if (!any) return {};
  std::ranges::sort(found, [](const Stretch& a, const Stretch& b) { return a.begin < b.begin; });

  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t i = 0; i < found.size();) {
    const std::size_t begin = found[i].begin;
    std::size_t end = found[i].end;
    // Stretches that only touch stay apart: two secrets side by side are two masks.
    for (++i; i < found.size() && found[i].begin < end; ++i) end = std::max(end, found[i].end);
    out.append(text.substr(copied, begin - copied));
    out.append(kSecretMask);
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
}

bool starts_with_lower(std::string_view token, std::string_view lower_prefix) {
  if (token.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    if (orvex_text::ascii_lower(token[i]) != lower_prefix[i]) return false;
  }
  return true;
}

// The prefix of the first key shape the token begins with, or empty. A token that is nothing but
// a prefix holds no key and stays, whichever prefix it is: "sk-ant-" alone is not taken for a
// generic "sk-" key.
std::string_view key_prefix(std::string_view token) {
  for (const KeyShape& shape : kKeyShapes) {
    if (starts_with_lower(token, shape.prefix)) return shape.prefix.size() < token.size() ? shape.prefix : "";
  }
  return {};
}

std::string mask_tokens(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;  // text before this is in `out`
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_token_char(text[i])) {
      ++i;
      continue;
    }
    const std::size_t begin = i;
    while (i < text.size() && is_token_char(text[i])) ++i;
    const std::string_view prefix = key_prefix(text.substr(begin, i - begin));
    if (prefix.empty()) continue;
    out.append(text.substr(copied, begin - copied));
    out.append(prefix);
    out.append(kTokenMask);
    copied = i;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::string redact_with(std::string_view text, std::span<const std::string_view> secrets) {
  bool any = false;
  const std::string masked = mask_secrets(text, secrets, any);
  return mask_tokens(any ? std::string_view(masked) : text);
}

std::string redact_with(std::string_view text, std::span<const std::string> secrets) {
  std::vector<std::string_view> views(secrets.begin(), secrets.end());
  return redact_with(text, std::span<const std::string_view>(views));
}

}  // namespace orvex_crash_reports::redact
