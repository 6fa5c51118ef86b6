// Character helpers of the privacy detector and the phases that read numbers: IBAN-shaped runs,
// money amounts and runs of digits (cards, phones, account numbers).
#include "desktop/shared/text/privacy_scan.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "libs/platform/json/utf8.h"

namespace orvex_desktop_text::privacy {
namespace scan {

Char char_beyond_ascii_at(std::string_view text, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t len = orvex_json::utf8_sequence_length(p + at, p + text.size());
  if (len == 0) return {U'\uFFFD', 1};
  return {orvex_json::decode_utf8_at(text, at).first, len};
}

Char char_before(std::string_view text, std::size_t at) {
  std::size_t from = at - 1;
  for (int back = 0; back < 3 && from > 0 && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80; ++back) --from;
  const Char c = char_at(text, from);
  if (from + c.len == at) return c;
  return {U'\uFFFD', 1};  // a stray continuation byte
}

bool is_white_space_beyond_ascii(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_letter(char32_t c) {
  if (c < 0x80) return ascii_letter(static_cast<char>(c));
  return u_isUAlphabetic(static_cast<UChar32>(c));
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return ascii_digit(static_cast<char>(c));
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

namespace {

bool letter_or_digit(char32_t c) { return is_letter(c) || is_numeric(c); }

// Currency marks written before or after an amount.
constexpr std::array<char32_t, 6> kCurrencySymbols{U'$', U'\u00A3', U'\u00A5', U'\u20A9', U'\u20AC', U'\u20B9'};
constexpr std::array<std::string_view, 15> kCurrencyCodes{"USD", "EUR", "GBP", "DKK", "SEK", "NOK", "CHF", "JPY",
                                                          "CAD", "AUD", "kr",  "kr.", "dkk", "usd", "eur"};

bool currency_symbol(char32_t c) { return std::ranges::find(kCurrencySymbols, c) != kCurrencySymbols.end(); }

bool luhn(std::string_view digits) {
  int sum = 0;
  bool twice = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int d = *it - '0';
    if (twice) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
    sum += d;
    twice = !twice;
  }
  return sum % 10 == 0;
}

bool date_shaped(const redact::Run& run) {
  if (run.groups.size() != 3 || run.plus || run.paren || run.separators.size() != 2) return false;
  const char sep = run.separators[0];
  if (run.separators[1] != sep || (sep != '-' && sep != '.' && sep != '/')) return false;
  const auto a = run.groups[0], b = run.groups[1], c = run.groups[2];
  return (a == 4 && b <= 2 && c <= 2) || (a <= 2 && b <= 2 && (c == 2 || c == 4));
}

bool card_shaped(const redact::Run& run) {
  const std::size_t n = run.digits.size();
  if (n < 13 || n > 19 || run.plus || run.paren) return false;
  if (run.separators.find_first_not_of(" -") != std::string::npos) return false;
  return luhn(run.digits);
}

bool phone_shaped(const redact::Run& run) {
  const std::size_t n = run.digits.size();
  if (n < 8 || n > 15 || run.separators.find('/') != std::string::npos) return false;
  if (run.plus || run.paren) return true;
  if (run.separators.find('.') == std::string::npos) return true;
  const bool all_points = run.separators.find_first_not_of('.') == std::string::npos;
  return all_points && run.groups.size() >= 3 &&
         std::ranges::all_of(run.groups, [](std::uint32_t g) { return g >= 2 && g <= 4; });
}

}  // namespace

void find_iban_runs(std::string_view text, std::vector<PrivateSpan>& out) {
  const std::size_t n = text.size();
  // Longer than this the run is refused whatever follows, so reading stops there.
  constexpr std::size_t kMaxChars = 34;
  std::size_t i = 0;
  while (i + 4 <= n) {
    const bool shaped = (i == 0 || !ascii_alnum(text[i - 1])) && ascii_upper(text[i]) && ascii_upper(text[i + 1]) &&
                        ascii_digit(text[i + 2]) && ascii_digit(text[i + 3]) && i + 4 < n;
    if (!shaped) {
      ++i;
      continue;
    }
    std::size_t chars = 4, digits = 2, j = i + 4;
    while (j < n && chars <= kMaxChars) {
      const char c = text[j];
      if (ascii_upper(c) || ascii_digit(c)) {
        ++chars;
        digits += ascii_digit(c);
        ++j;
      } else if (c == ' ' && j + 1 < n && (ascii_upper(text[j + 1]) || ascii_digit(text[j + 1]))) {
        ++j;
      } else {
        break;
      }
    }
    if (chars >= 15 && chars <= kMaxChars && digits >= 10 && (j == n || !ascii_letter(text[j]))) {
      out.push_back({kAccountLabel, i, j, Category::Financial});
      i = j;
    } else {
      ++i;
    }
  }
}

void find_amounts(std::string_view text, bool strict, std::vector<PrivateSpan>& out) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (!ascii_digit(text[i]) || (i > 0 && (text[i - 1] == ',' || text[i - 1] == '.' || ascii_alnum(text[i - 1])))) {
      ++i;
      continue;
    }
    const std::size_t start = i;

    // The number, and how many of its digits are written in groups of thousands.
    std::size_t j = i, group = 0, grouped = 0;
    bool first_group = true, counting = true;
    auto close_group = [&] {
      if (first_group) {
        grouped += group;
      } else if (counting && group == 3) {
        grouped += 3;
      } else {
        counting = false;
      }
      first_group = false;
      group = 0;
    };
    while (j < n) {
      const char c = text[j];
      if (ascii_digit(c)) {
        ++group;
        ++j;
      } else if ((c == '\'' || c == ',' || c == '.') && j + 1 < n && ascii_digit(text[j + 1])) {
        close_group();
        ++j;
      } else {
        break;
      }
    }
    close_group();
    const std::size_t number_end = j;

    // A magnitude suffix: 5k, 2.5m, 3bn.
    std::size_t amount_end = number_end;
    std::size_t suffix = 0;
    if (text.substr(number_end).starts_with("bn")) {
      suffix = 2;
    } else if (number_end < n && std::string_view("kKmM").find(text[number_end]) != std::string_view::npos) {
      suffix = 1;
    }
    if (suffix != 0 && (number_end + suffix == n || !is_letter(char_at(text, number_end + suffix).c))) {
      amount_end += suffix;
      grouped += 3;
    }

    // Currency marks before and after.
    std::size_t before = start;
    while (before > 0 && text[before - 1] == ' ') --before;
    std::optional<std::size_t> mark_start;
    if (before > 0) {
      const Char c = char_before(text, before);
      if (currency_symbol(c.c)) mark_start = before - c.len;
    }
    if (!mark_start) {
      for (std::string_view code : kCurrencyCodes) {
        if (!text.substr(0, before).ends_with(code)) continue;
        const std::size_t at = before - code.size();
        if (at == 0 || !letter_or_digit(char_before(text, at).c)) {
          mark_start = at;
          break;
        }
      }
    }
    std::size_t after = amount_end;
    while (after < n && text[after] == ' ') ++after;
    std::optional<std::size_t> mark_end;
    if (after < n) {
      const Char c = char_at(text, after);
      if (currency_symbol(c.c)) mark_end = after + c.len;
    }
    if (!mark_end) {
      for (std::string_view code : kCurrencyCodes) {
        if (!text.substr(after).starts_with(code)) continue;
        const std::size_t at = after + code.size();
        if (at == n || !letter_or_digit(char_at(text, at).c)) {
          mark_end = at;
          break;
        }
      }
    }

    if ((strict || grouped >= 4) && (mark_start || mark_end)) {
      out.push_back({kAmountLabel, mark_start.value_or(start), mark_end.value_or(amount_end), Category::Financial});
    }
    i = std::max(number_end, start + 1);
  }
}

void find_digit_runs(std::string_view text, const Selection& selection, std::span<const Range> visible_links,
                     std::vector<PrivateSpan>& out) {
  const std::size_t n = text.size();
  auto word_byte = [](char c) { return ascii_alnum(c) || c == '_'; };
  std::size_t link = 0;  // the first visible link that may still meet a run
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    const bool opens = ascii_digit(c) || ((c == '+' || c == '(') && i + 1 < n && ascii_digit(text[i + 1]));
    if (!opens || (i > 0 && word_byte(text[i - 1]))) {
      ++i;
      continue;
    }
    const redact::Run run = redact::read_run(text, i);
    i = std::max(run.end, i + 1);

    if (run.digits.empty()) continue;
    while (link < visible_links.size() && visible_links[link].end <= run.start) ++link;
    if (link < visible_links.size() && visible_links[link].start < run.end) continue;
    if (run.end < n && (ascii_letter(text[run.end]) || text[run.end] == '_')) continue;
    if (date_shaped(run)) continue;

    const std::size_t digits = run.digits.size();
    if (selection.financial && card_shaped(run)) {
      out.push_back({kCardLabel, run.start, run.end, Category::Financial});
    } else if (selection.phones && phone_shaped(run)) {
      out.push_back({kPhoneLabel, run.start, run.end, Category::Phones});
    } else if (selection.account_ids && (digits > 15 || (selection.strict && digits > 5))) {
      out.push_back({kNumberLabel, run.start, run.end, Category::AccountIds});
    }
  }
}

}  // namespace scan

redact::Run redact::read_run(std::string_view text, std::size_t first) {
  const std::size_t n = text.size();
  Run run;
  run.start = run.end = std::min(first, n);
  std::size_t j = run.start;
  if (j < n && text[j] == '+') {
    run.plus = true;
    ++j;
  }
  auto digit_at = [&](std::size_t k) { return k < n && scan::ascii_digit(text[k]); };
  std::uint32_t group = 0;
  auto record = [&] {
    if (group != 0) run.groups.push_back(group);
    group = 0;
  };
  while (j < n) {
    const char c = text[j];
    if (scan::ascii_digit(c)) {
      run.digits += c;
      ++group;
      run.end = ++j;
    } else if (c == ' ' || c == '-' || c == '.' || c == '/') {
      if (group == 0 || !digit_at(j + 1)) break;
      record();
      run.separators += c;
      ++j;
    } else if (c == '(') {
      if (!digit_at(j + 1)) break;
      run.paren = true;
      record();
      ++j;
    } else if (c == ')') {
      if (group == 0) break;
      std::size_t next;
      if (digit_at(j + 1)) {
        next = j + 1;
      } else if (j + 1 < n && text[j + 1] == ' ' && digit_at(j + 2)) {
        next = j + 2;
      } else {
        break;
      }
      run.paren = true;
      record();
      j = next;
    } else {
      break;
    }
  }
  record();
  return run;
}

}  // namespace orvex_desktop_text::privacy
