#include "desktop/shared/text/speech/lexicon.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "desktop/shared/text/speech/chars.h"
#include "desktop/shared/text/speech/lexicon_document.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/white_space.h"

namespace orvex_desktop_text::speech::lexicon {
namespace {

constexpr std::size_t kMaxWritten = 64;
constexpr std::size_t kMaxSpoken = 120;

bool has_any_of(std::string_view text, std::string_view set) { return text.find_first_of(set) != std::string_view::npos; }

std::optional<ContextKind> context_column(std::string_view column) {
  if (column == "when=broadcast") return ContextKind::broadcast;
  if (column == "when=past") return ContextKind::past;
  return std::nullopt;
}

// The columns of one line, split at every bar and each trimmed.
std::vector<std::string_view> columns(std::string_view line) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    const std::size_t bar = line.find('|', start);
    out.push_back(orvex_text::trim(line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start)));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return out;
}

// What `matches` compares of a written word: a non-acronym is compared lower-cased.
bool acronym_matches(std::string_view written, std::string_view lowered_written, std::string_view word) {
  return word == written || word == lowered_written;
}

}  // namespace

bool is_acronym(std::string_view word) {
  if (word.ends_with('s')) word.remove_suffix(1);
  if (word.size() < 2) return false;
  bool capital = false;
  for (char c : word) {
    if (chars::is_ascii_upper(c)) {
      capital = true;
    } else if (!chars::is_ascii_digit(c)) {
      return false;
    }
  }
  return capital;
}

bool matches(std::string_view written, std::string_view word) {
  if (is_acronym(written)) return acronym_matches(written, orvex_text::lower(written), word);
  return orvex_text::lower(written) == orvex_text::lower(word);
}

std::optional<std::string> check(const Entry& entry) {
  const std::string_view written = orvex_text::trim(entry.written);
  const std::string_view say_as = orvex_text::trim(entry.say_as);
  if (written.empty()) return "the word is empty";
  if (chars::count(written) > kMaxWritten) return "the word is longer than 64 characters";
  if (chars::any(written, chars::is_white)) {
    return orvex_json::quoted(written) + " is more than one word; record each word on its own";
  }
  if (has_any_of(written, "[]()|")) return orvex_json::quoted(written) + " has a bracket or a bar in it";
  if (chars::count(say_as) > kMaxSpoken) return "\"say as\" is longer than 120 characters";
  if (has_any_of(say_as, "[]|")) return "\"say as\" has a bracket or a bar in it";
  if (entry.phonemes) {
    const std::string_view phonemes = orvex_text::trim(*entry.phonemes);
    if (phonemes.empty() || chars::count(phonemes) > kMaxSpoken) return "phonemes must be between 1 and 120 characters";
    if (has_any_of(phonemes, "/[]()|")) return "phonemes cannot contain / [ ] ( ) or |";
    if (chars::is_ascii(phonemes)) {
      return orvex_json::quoted(phonemes) + " looks like a respelling, not phonemes; put it in \"say as\"";
    }
  } else if (say_as.empty()) {
    return "give a way to say it, as words or as phonemes";
  }
  return std::nullopt;
}

std::expected<std::vector<Entry>, std::vector<ParseError>> parse(std::string_view document) {
  std::vector<Entry> entries;
  std::vector<ParseError> errors;
  std::vector<std::string> seen;  // the accepted written words, lower-cased, beside `entries`
  std::size_t number = 0;
  for (std::size_t start = 0; start <= document.size();) {
    const std::size_t feed = document.find('\n', start);
    if (feed == std::string_view::npos && start == document.size()) break;
    std::string_view line = document.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
    start = feed == std::string_view::npos ? document.size() + 1 : feed + 1;
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = orvex_text::trim(line);
    if (line.empty() || line.starts_with('#')) continue;

    const std::vector<std::string_view> cols = columns(line);
    if (cols.size() < 2 || cols.size() > 4) {
      errors.push_back({"expected `written | say as [| phonemes] [| when=context]`, got " + orvex_json::quoted(line), number});
      continue;
    }
    std::optional<ContextKind> when;
    if (cols.size() == 4) {
      when = context_column(cols[3]);
      if (!when) {
        errors.push_back({"unknown context " + orvex_json::quoted(cols[3]) + "; use when=broadcast or when=past", number});
        continue;
      }
    }
    Entry entry{.written = std::string(cols[0]),
                .say_as = std::string(cols[1].empty() ? cols[0] : cols[1]),
                .phonemes = cols.size() >= 3 && !cols[2].empty() ? std::optional<std::string>(cols[2]) : std::nullopt,
                .when = when};
    if (auto problem = check(entry)) {
      errors.push_back({std::move(*problem), number});
      continue;
    }
    std::string lowered = orvex_text::lower(entry.written);
    bool twice = false;
    for (std::size_t i = 0; i < entries.size() && !twice; ++i) twice = seen[i] == lowered && entries[i].when == entry.when;
    if (twice) {
      errors.push_back({entry.written + " is listed twice", number});
      continue;
    }
    entries.push_back(std::move(entry));
    seen.push_back(std::move(lowered));
  }
  if (!errors.empty()) return std::unexpected(std::move(errors));
  return entries;
}

namespace {

// The built-in entries and their lower-cased written words.
struct BuiltIn {
  std::vector<Entry> entries;
  std::vector<std::string> lowered;
  std::vector<bool> acronym;
};

const BuiltIn& built_in_table() {
  static std::once_flag once;
  static BuiltIn table;
  std::call_once(once, [] {
    const std::optional<std::string_view> text = document::embedded_file("lexicon.txt");
    if (!text) return;
    auto parsed = parse(*text);
    if (!parsed) return;
    table.entries = std::move(*parsed);
    for (const Entry& e : table.entries) {
      table.lowered.push_back(orvex_text::lower(e.written));
      table.acronym.push_back(is_acronym(e.written));
    }
  });
  return table;
}

}  // namespace

const std::vector<Entry>& built_in() { return built_in_table().entries; }

Lexicon::Lexicon(std::vector<Entry> own) : own_(std::move(own)) {
  own_keys_.reserve(own_.size());
  for (const Entry& e : own_) own_keys_.push_back(Key{orvex_text::lower(e.written), is_acronym(e.written)});
}

Lexicon Lexicon::create(std::vector<Entry> own) {
  std::erase_if(own, [](const Entry& e) { return check(e).has_value(); });
  return Lexicon(std::move(own));
}

Lexicon Lexicon::make_default() { return Lexicon({}); }

std::optional<Found> Lexicon::find(std::string_view word, std::optional<ContextKind> context) const {
  const std::string lowered = orvex_text::lower(word);
  auto same = [&](std::string_view written, const std::string& lowered_written, bool acronym) {
    return acronym ? acronym_matches(written, lowered_written, word) : lowered_written == lowered;
  };
  for (std::size_t i = 0; i < own_.size(); ++i) {
    if (same(own_[i].written, own_keys_[i].lowered, own_keys_[i].acronym)) return Found{&own_[i], Source::own};
  }
  const BuiltIn& table = built_in_table();
  for (std::size_t i = 0; i < table.entries.size(); ++i) {
    const Entry& e = table.entries[i];
    if (e.when != context) continue;
    if (same(e.written, table.lowered[i], table.acronym[i])) return Found{&e, Source::built_in};
  }
  return std::nullopt;
}

}  // namespace orvex_desktop_text::speech::lexicon
