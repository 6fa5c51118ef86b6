#include "desktop/shared/text/moderation.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <utility>

#include "libs/platform/text/lower_case.h"
#include "desktop/shared/text/privacy.h"
#include "libs/platform/json/utf8.h"

namespace orvex_desktop_text::moderation::words {
namespace {

// The built-in list: FNV-1a hashes of the normalised words (phrases joined without separators),
// never the words themselves. 11 slurs, 7 hate (a word, then six phrases), 19 sexual, 2 gross and
// 10 profanity entries; the one stem entry is profanity.
constexpr std::array<WordEntry, 49> kEntries{{
    {0x600024f2d4f9dd79u, WordCategory::Slurs, Mode::Word, Severity::Block},
    {0x67ea3cbd93f2f225u, WordCategory::Slurs, Mode::Word, Severity::Block},
    {0xef8b99d72158c429u, WordCategory::Slurs, Mode::Word, Severity::Block},
    {0x883442217fbc98d0u, WordCategory::Slurs, Mode::Word, Severity::Block},
    {0x20ae424676455c0fu, WordCategory::Slurs, Mode::Word, Severity::Block},
    {0x9ce4d5720e9c8f65u, WordCategory::Slurs, Mode::Word, Severity::Block},
    {0xafcaca3891836ffcu, WordCategory::Slurs, Mode::Word, Severity::Block},
    {0x9abe5f38c3da93eau, WordCategory::Slurs, Mode::Word, Severity::Block},
    {0x6062f782fec7f901u, WordCategory::Slurs, Mode::Word, Severity::Mask},
    {0x8e949f60aa6011c1u, WordCategory::Slurs, Mode::Word, Severity::Mask},
    {0x8b7db419093cbc7du, WordCategory::Slurs, Mode::Word, Severity::Mask},
    {0xca94d8c5623ce09fu, WordCategory::Hate, Mode::Word, Severity::Block},
    {0x7ced1c04b145cc4fu, WordCategory::Hate, Mode::Phrase, Severity::Block},
    {0x470e209c3e6f238fu, WordCategory::Hate, Mode::Phrase, Severity::Block},
    {0x375bf0379ae1d8a6u, WordCategory::Hate, Mode::Phrase, Severity::Block},
    {0x6ac6e189d817e9f7u, WordCategory::Hate, Mode::Phrase, Severity::Block},
    {0xc8f98e626f5ea451u, WordCategory::Hate, Mode::Phrase, Severity::Block},
    {0xfd827090a31ecc63u, WordCategory::Hate, Mode::Phrase, Severity::Block},
    {0x8c2cf10da8936508u, WordCategory::Sexual, Mode::Word, Severity::Mask},
    {0x57544099439df70bu, WordCategory::Sexual, Mode::Word, Severity::Mask},
    {0x93cbdebdaed73208u, WordCategory::Sexual, Mode::Word, Severity::Mask},
    {0x5c61a44c47e93a33u, WordCategory::Sexual, Mode::Word, Severity::Mask},
    {0x26a61fe3c6296878u, WordCategory::Sexual, Mode::Word, Severity::Mask},
    {0x53a14ede33931098u, WordCategory::Sexual, Mode::Word, Severity::Mask},
    {0x4de6eab296c5c207u, WordCategory::Sexual, Mode::Word, Severity::Mask},
    {0x52de1dbb573cb772u, WordCategory::Sexual, Mode::Word, Severity::Mask},
    {0xda5524a2a79516c1u, WordCategory::Sexual, Mode::Word, Severity::Mask},
    {0x1e359bef2e850857u, WordCategory::Sexual, Mode::Word, Severity::Mask},
    {0x582afab29d0a0d80u, WordCategory::Sexual, Mode::Word, Severity::Mask},
    {0x0bb8f591194ef325u, WordCategory::Sexual, Mode::Word, Severity::Mask},
    {0xca0dc36757607e74u, WordCategory::Sexual, Mode::Word, Severity::Mask},
    {0xbfdc150cec0b359fu, WordCategory::Sexual, Mode::Word, Severity::Mask},
    {0x6acf1218f748a0dbu, WordCategory::Sexual, Mode::Word, Severity::Mask},
    {0xe0f0c58862cd1066u, WordCategory::Sexual, Mode::Word, Severity::Mask},
    {0xad615bab371474a4u, WordCategory::Sexual, Mode::Word, Severity::Mask},
    {0x2d92efa821c2a4a5u, WordCategory::Sexual, Mode::Word, Severity::Mask},
    {0x3059a47b3d25a29bu, WordCategory::Sexual, Mode::Word, Severity::Mask},
    {0x869a80ef69c66dfcu, WordCategory::Gross, Mode::Word, Severity::Mask},
    {0x6c2e260e271c76eeu, WordCategory::Gross, Mode::Word, Severity::Mask},
    {0x86585b78dafe862au, WordCategory::Profanity, Mode::Stem, Severity::Mask},
    {0x46f05e18e29ecd13u, WordCategory::Profanity, Mode::Word, Severity::Mask},
    {0x6f0b9ec3c2bac013u, WordCategory::Profanity, Mode::Word, Severity::Mask},
    {0x794d550d52c072f0u, WordCategory::Profanity, Mode::Word, Severity::Mask},
    {0x8fc7b5e8e955a6d0u, WordCategory::Profanity, Mode::Word, Severity::Mask},
    {0x4c6d7290acc036bfu, WordCategory::Profanity, Mode::Word, Severity::Mask},
    {0xe41d0fd8d5a532c9u, WordCategory::Profanity, Mode::Word, Severity::Mask},
    {0xd427466b9a9d6936u, WordCategory::Profanity, Mode::Word, Severity::Mask},
    {0xbed4cc0dc4e48700u, WordCategory::Profanity, Mode::Word, Severity::Mask},
    {0x64b593009bc73af6u, WordCategory::Profanity, Mode::Word, Severity::Mask},
}};

constexpr std::array<WordEntry, 49> kByHash = [] {
  auto sorted = kEntries;
  std::sort(sorted.begin(), sorted.end(), [](const WordEntry& a, const WordEntry& b) { return a.hash < b.hash; });
  return sorted;
}();

constexpr std::array<std::string_view, 5> kCategoryWords{"slurs", "hate", "sexual", "gross", "profanity"};

struct Suffix {
  std::string_view text;
  std::size_t left;  // characters that must remain
};
constexpr std::array<Suffix, 8> kSuffixes{{
    {"s", 3},
    {"es", 3},
    {"z", 3},
    {"ed", 3},
    {"er", 3},
    {"ers", 3},
    {"ing", 3},
    {"in", 4},
}};

// Digits and symbols read as the letters they stand for.
constexpr std::array<std::pair<char32_t, char32_t>, 10> kSubstitutions{{
    {'$', 's'},
    {'5', 's'},
    {'0', 'o'},
    {'1', 'i'},
    {'3', 'e'},
    {'4', 'a'},
    {'@', 'a'},
    {'7', 't'},
    {'8', 'b'},
    {'9', 'g'},
}};

char32_t undo_substitution(char32_t c) {
  for (const auto& [written, read] : kSubstitutions) {
    if (c == written) return read;
  }
  return c;
}

bool word_char(UChar32 c) {
  return c == '@' || c == '$' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

// Appends the normalised form of one character: its full lower-case form (up to three
// characters), each with its substitution undone.
void append_normalised(std::string& out, UChar32 c) {
  orvex_text::append_lower(out, static_cast<char32_t>(c), undo_substitution);
}

// The byte offsets at which the characters of a text begin, and its length at the end.
std::vector<std::size_t> char_starts(std::string_view s) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 || i == 0) starts.push_back(i);
  }
  starts.push_back(s.size());
  return starts;
}

// A gap that may separate the letters of a word spelled out: 1 to 3 bytes of white space and
// "*", "-", "." or "_".
bool spelling_gap(std::string_view gap) {
  if (gap.empty() || gap.size() > 3) return false;
  const auto* s = reinterpret_cast<const uint8_t*>(gap.data());
  for (std::size_t i = 0; i < gap.size();) {
    UChar32 c;
    U8_NEXT(s, i, gap.size(), c);
    if (c < 0) return false;
    if (c != '*' && c != '-' && c != '.' && c != '_' && !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

}  // namespace

std::string_view category_word(WordCategory category) { return kCategoryWords[static_cast<std::size_t>(category)]; }

std::span<const WordEntry> builtin() { return kEntries; }

Tokens tokens(std::string_view text) {
  Tokens out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const std::size_t length = text.size();
  Token current;
  bool open = false;
  for (std::size_t i = 0; i < length;) {
    const std::size_t at = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c >= 0 && word_char(c)) {
      if (!open) current = Token{{}, at, at};
      open = true;
      append_normalised(current.text, c);
      current.end = i;
    } else if (open) {
      out.words.push_back(std::move(current));
      open = false;
    }
  }
  if (open) out.words.push_back(std::move(current));

  std::vector<const Token*> group;
  auto close = [&] {
    if (group.size() >= 3) {
      Token joined{{}, group.front()->start, group.back()->end};
      for (const Token* t : group) joined.text += t->text;
      out.spelled.push_back(std::move(joined));
    }
    group.clear();
  };
  for (const Token& t : out.words) {
    if (orvex_json::utf8_length(t.text) != 1) {
      close();
      continue;
    }
    if (!group.empty() && !spelling_gap(text.substr(group.back()->end, t.start - group.back()->end))) close();
    group.push_back(&t);
  }
  close();
  return out;
}

std::string collapse(std::string_view word, std::size_t longest_run) {
  const std::vector<std::size_t> starts = char_starts(word);
  std::string out;
  std::string_view previous;
  std::size_t run = 0;
  for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
    const std::string_view c = word.substr(starts[k], starts[k + 1] - starts[k]);
    run = c == previous ? run + 1 : 1;
    previous = c;
    if (run <= longest_run) out += c;
  }
  return out;
}

std::vector<std::string> variants(std::string_view word) {
  std::vector<std::string> out;
  auto add = [&](std::string_view v) {
    if (std::find(out.begin(), out.end(), v) == out.end()) out.emplace_back(v);
  };
  const std::string bases[] = {std::string(word), collapse(word, 2), collapse(word, 1)};
  for (const std::string& base : bases) {
    for (const Suffix& suffix : kSuffixes) {
      if (!base.ends_with(suffix.text)) continue;
      const std::string_view rest = std::string_view(base).substr(0, base.size() - suffix.text.size());
      if (orvex_json::utf8_length(rest) >= suffix.left) add(rest);
    }
    if (!base.empty()) add(base);
  }
  return out;
}

std::optional<WordEntry> lookup(std::string_view candidate, std::size_t token_count) {
  const std::uint64_t h = hash(candidate);
  if (token_count == 1) {
    if (candidate.empty()) return std::nullopt;
    auto it = std::lower_bound(kByHash.begin(), kByHash.end(), h,
                               [](const WordEntry& e, std::uint64_t v) { return e.hash < v; });
    if (it != kByHash.end() && it->hash == h) return *it;
    return std::nullopt;
  }
  for (const WordEntry& e : kEntries) {
    if (e.hash == h && e.mode == Mode::Phrase) return e;
  }
  return std::nullopt;
}

std::optional<WordEntry> stem_inside(std::string_view word) {
  const std::vector<std::size_t> starts = char_starts(word);
  const std::size_t n = starts.size() - 1;
  if (n < 4 || n > 64) return std::nullopt;
  const std::size_t longest = std::min<std::size_t>(n, 12) - 1;
  for (const WordEntry& e : kEntries) {
    if (e.mode != Mode::Stem) continue;
    for (std::size_t len = 3; len <= longest; ++len) {
      for (std::size_t from = 0; from + len <= n; ++from) {
        if (hash(word.substr(starts[from], starts[from + len] - starts[from])) == e.hash) return e;
      }
    }
  }
  return std::nullopt;
}

}  // namespace orvex_desktop_text::moderation::words

namespace orvex_desktop_text::moderation {
namespace {

constexpr std::string_view kMask = "***";

struct Entry {
  std::string text;
  std::size_t token_count = 0;
};

// Allow and block entries read as the words of a text are.
std::vector<Entry> prepare(const std::vector<std::string>& list) {
  std::vector<Entry> out;
  for (const std::string& item : list) {
    Entry e;
    for (const words::Token& t : words::tokens(item).words) {
      e.text += t.text;
      ++e.token_count;
    }
    if (!e.text.empty()) out.push_back(std::move(e));
  }
  return out;
}

// The findings' spans, each replaced by `replacement` or else by its own label.
std::vector<privacy::Span> spans_of(const std::vector<ModerationFinding>& findings,
                                    std::optional<std::string_view> replacement) {
  std::vector<privacy::Span> spans;
  spans.reserve(findings.size());
  for (const ModerationFinding& f : findings) {
    spans.push_back(privacy::Span{f.start, f.end, std::string(replacement.value_or(f.label))});
  }
  return spans;
}

}  // namespace

std::vector<ModerationFinding> word_findings(std::string_view text, const Options& options) {
  const std::vector<Entry> allow = prepare(options.allow);
  const std::vector<Entry> block = prepare(options.block);
  const words::Tokens toks = words::tokens(text);
  std::vector<ModerationFinding> out;

  auto window = [&](std::string_view joined, std::size_t count, std::size_t start, std::size_t end) {
    const std::vector<std::string> candidates = words::variants(joined);
    auto among = [&](std::string_view s) {
      return std::find(candidates.begin(), candidates.end(), s) != candidates.end();
    };
    for (const Entry& a : allow) {
      if (among(a.text)) return;
    }
    for (const Entry& b : block) {
      if (b.token_count == count && among(b.text)) {
        out.push_back({"blocklist", kMask, start, end, Source::Blocklist, Severity::Block});
        return;
      }
    }
    if (!options.words) return;
    std::optional<words::WordEntry> found;
    for (const std::string& c : candidates) {
      if ((found = words::lookup(c, count))) break;
    }
    if (!found && count == 1) found = words::stem_inside(joined);
    if (found) {
      out.push_back({words::category_word(found->category), kMask, start, end, Source::Words, found->severity});
    }
  };

  const std::vector<words::Token>& w = toks.words;
  std::string joined;
  for (std::size_t i = 0; i < w.size(); ++i) {
    joined.clear();
    for (std::size_t k = 1; k <= 4 && i + k <= w.size(); ++k) {
      joined += w[i + k - 1].text;
      window(joined, k, w[i].start, w[i + k - 1].end);
    }
  }
  for (const words::Token& t : toks.spelled) window(t.text, 1, t.start, t.end);
  return out;
}

Scan scan(std::string_view text, const Options& options) {
  using privacy::Category;
  // Every kind the detector finds, whatever the person's public-mode choices.
  constexpr std::array<Category, 6> kPrivate = {Category::Secrets, Category::Emails,    Category::Phones,
                                                Category::Urls,    Category::Financial, Category::AccountIds};
  Scan out;
  const auto strictness = options.strict ? privacy::Strictness::Strict : privacy::Strictness::Standard;
  for (const privacy::PrivateSpan& p : privacy::redact::find(text, strictness, kPrivate)) {
    out.findings.push_back({orvex_json::word_of(p.category), p.label, p.start, p.end, Source::Private, Severity::Mask});
  }
  std::vector<ModerationFinding> found = word_findings(text, options);
  out.findings.insert(out.findings.end(), found.begin(), found.end());
  std::stable_sort(out.findings.begin(), out.findings.end(),
                   [](const ModerationFinding& a, const ModerationFinding& b) {
                     return a.start != b.start ? a.start < b.start : a.end < b.end;
                   });
  out.text = privacy::replace_spans(text, spans_of(out.findings, std::nullopt));
  return out;
}

std::string for_speech(std::string_view text) {
  const Options options{.allow = {}, .block = {}, .words = true, .strict = false};
  return privacy::replace_spans(text, spans_of(word_findings(text, options), "beep"));
}

}  // namespace orvex_desktop_text::moderation
