#include "desktop/shared/text/speech/tokens.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "desktop/shared/text/speech/chars.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/sorted_table.h"
#include "libs/platform/text/white_space.h"

namespace orvex_desktop_text::speech::tokens {
namespace {

// Words written in capitals that are read as words, never spelled.
constexpr auto kShouted = std::to_array<std::string_view>({
    "AM", "AN", "AND", "ANY", "ARE", "AS", "AT", "BACK", "BAD", "BE", "BIG", "BUG", "BUT", "BY", "CAN", "COLD",
    "COOL", "DEAD", "DO", "DONE", "EXIT", "FAIL", "FAST", "FIX", "FOR", "FREE", "GET", "GO", "GONE", "GOOD",
    "GOT", "HAD", "HAS", "HELP", "HER", "HERE", "HI", "HIS", "HOT", "HOW", "IF", "IN", "IS", "IT", "LIVE",
    "LOST", "LOVE", "ME", "MUST", "MY", "NEW", "NEXT", "NO", "NONE", "NOPE", "NOT", "NOTE", "NOW", "OF", "OFF",
    "OH", "OK", "OKAY", "OLD", "ON", "ONE", "OPEN", "OR", "OUR", "OUT", "PASS", "READ", "RUN", "SAVE", "SET",
    "SHE", "SIX", "SLOW", "SO", "STOP", "SURE", "TEN", "THAT", "THE", "THEM", "THEN", "THEY", "THIS", "TO",
    "TODO", "TRUE", "TWO", "UP", "US", "WAIT", "WARN", "WAS", "WE", "WHAT", "WHEN", "WHO", "WHY", "WIN", "WON",
    "WORK", "WOW", "YEAH", "YES", "YOU",
});
static_assert(kShouted.size() == 109 && orvex_text::strictly_sorted(kShouted));

// The extensions that make a word a file name, lower case.
constexpr auto kExtensions = std::to_array<std::string_view>({
    "bash", "bazel", "bin", "bzl", "c", "cfg", "cjs", "conf", "cpp", "css", "csv", "dmg", "env", "gif", "go",
    "gz", "h", "hpp", "html", "ini", "java", "jpeg", "jpg", "js", "json", "jsx", "kt", "lock", "log", "md",
    "mdx", "mjs", "mp3", "mp4", "onnx", "pdf", "plist", "png", "py", "rb", "rs", "scss", "sh", "sql", "svg",
    "swift", "tar", "toml", "ts", "tsx", "txt", "wasm", "wav", "xml", "yaml", "yml", "zip", "zsh",
});
static_assert(kExtensions.size() == 58 && orvex_text::strictly_sorted(kExtensions));

// Lower-case words without a vowel that are said, not spelled.
constexpr auto kInterjections = std::to_array<std::string_view>({
    "brr", "cwm", "hm", "hmm", "mm", "mmm", "nth", "psst", "pst", "shh", "tsk",
});
static_assert(orvex_text::strictly_sorted(kInterjections));

// The plural names of the capitals A to Z.
constexpr auto kPluralLetters = std::to_array<std::string_view>({
    "ays", "bees", "seas", "dees", "ease", "effs", "gees", "aitches", "eyes", "jays", "kays", "els", "ems",
    "ens", "owes", "peas", "cues", "ars", "esses", "teas", "ewes", "vees", "double ewes", "exes", "wise", "zees",
});
static_assert(kPluralLetters.size() == 26);

// U+00C0 to U+00FF folded for the on-device voice; '.' leaves the character as it is.
constexpr std::string_view kAccentFolding =
    "AAAAAAECEEEEIIII"
    ".NOOOOO.OUUUU..s"
    "aaaaaaeceeeeiiii"
    ".nooooo.ouuuuy.y";
static_assert(kAccentFolding.size() == 64);

bool shouted(std::string_view word) { return orvex_text::find_sorted(kShouted, word) != nullptr; }

// The pieces of a text cut at any of the separators, empty pieces kept.
std::vector<std::string_view> split_any(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find_first_of(separators, start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

std::vector<std::string_view> split_filled(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> out = split_any(text, separators);
  std::erase_if(out, [](std::string_view s) { return s.empty(); });
  return out;
}

bool all_ascii_digits(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return chars::is_ascii_digit(c); });
}
bool any_ascii_digit(std::string_view s) {
  return std::ranges::any_of(s, [](char c) { return chars::is_ascii_digit(c); });
}
bool any_ascii_letter(std::string_view s) {
  return std::ranges::any_of(s, [](char c) { return chars::is_ascii_letter(c); });
}
bool any_vowel(std::string_view s) {
  return std::ranges::any_of(s, [](char c) { return chars::is_vowel(c); });
}

// Digits one by one, apart.
std::string spell_digits(std::string_view digits) {
  std::string out;
  for (char c : digits) {
    if (!out.empty()) out += ' ';
    out += c;
  }
  return out;
}

// A run of single capitals or digits, apart ("P R", "K 8"): a spelled say-as text.
bool spelled_letters(std::string_view text) {
  const std::vector<std::string_view> items = orvex_text::words(text);
  if (items.empty()) return false;
  return std::ranges::all_of(items, [](std::string_view item) {
    return item.size() == 1 && (chars::is_ascii_upper(item[0]) || chars::is_ascii_digit(item[0]));
  });
}

// The parts of a name cut at case and digit changes: "fooBar", "XMLParser" as XML and Parser,
// "gpt4o" as gpt, 4 and o.
std::vector<std::string_view> case_parts(std::string_view name) {
  const std::vector<chars::Char> cs = chars::decode(name);
  std::vector<std::string_view> out;
  std::size_t start = 0;
  auto ascii_digit = [](char32_t c) { return c >= '0' && c <= '9'; };
  for (std::size_t i = 1; i < cs.size(); ++i) {
    const char32_t prev = cs[i - 1].c, cur = cs[i].c;
    const bool boundary =
        (chars::is_lower(prev) && chars::is_upper(cur)) ||
        (chars::is_upper(prev) && chars::is_upper(cur) && i + 1 < cs.size() && chars::is_lower(cs[i + 1].c)) ||
        (chars::is_alphabetic(prev) && ascii_digit(cur)) || (ascii_digit(prev) && chars::is_alphabetic(cur));
    if (boundary) {
      out.push_back(name.substr(start, cs[i].at - start));
      start = cs[i].at;
    }
  }
  if (start < name.size()) out.push_back(name.substr(start));
  return out;
}

std::string folded(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (const chars::Char& ch : chars::decode(word)) orvex_json::append_utf8(out, fold_accent(ch.c));
  return out;
}

}  // namespace

std::span<const std::string_view> shouted_words() { return kShouted; }
std::span<const std::string_view> file_extensions() { return kExtensions; }
std::span<const std::string_view> interjections() { return kInterjections; }

std::string_view plural_letter(char letter) {
  return chars::is_ascii_upper(letter) ? kPluralLetters[static_cast<std::size_t>(letter - 'A')] : std::string_view();
}

char32_t fold_accent(char32_t c) {
  if (c < 0xC0 || c > 0xFF) return c;
  const char f = kAccentFolding[c - 0xC0];
  return f == '.' ? c : static_cast<char32_t>(f);
}

std::string spell(std::string_view text) {
  std::string out;
  for (const chars::Char& ch : chars::decode(text)) {
    if (!chars::is_alnum(ch.c)) continue;
    if (!out.empty()) out += ' ';
    orvex_text::append_upper(out, ch.c);
  }
  return out;
}

bool is_file_name(std::string_view word) {
  if (word.find_first_of("/:@") != std::string_view::npos) return false;
  if (word.starts_with('.')) {
    return word.size() > 1 && std::ranges::all_of(word.substr(1), [](char c) {
             return chars::is_ascii_alnum(c) || c == '-' || c == '.' || c == '_';
           });
  }
  const std::size_t dot = word.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  if (!chars::all(word.substr(0, dot), [](char32_t c) { return chars::is_alnum(c) || c == '-' || c == '.' || c == '_'; })) {
    return false;
  }
  return orvex_text::find_sorted(kExtensions, orvex_text::lower(word.substr(dot + 1))) != nullptr;
}

bool is_domain(std::string_view word) {
  if (word.find('_') != std::string_view::npos || chars::any(word, chars::is_upper)) return false;
  const std::vector<std::string_view> labels = split_any(word, ".");
  if (labels.size() < 2) return false;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const std::string_view label = labels[i];
    if (label.empty()) return false;
    if (i + 1 == labels.size()) {
      if (label.size() < 2 || label.size() > 6 || !std::ranges::all_of(label, chars::is_ascii_letter)) return false;
    } else if (!std::ranges::all_of(label, [](char c) { return chars::is_ascii_alnum(c) || c == '-'; })) {
      return false;
    }
  }
  return true;
}

bool is_identifier(std::string_view word) {
  const std::vector<chars::Char> cs = chars::decode(word);
  bool letter = false;
  for (const chars::Char& ch : cs) {
    if (!(chars::is_alnum(ch.c) || ch.c == '-' || ch.c == '.' || ch.c == '_')) return false;
    letter = letter || chars::is_alphabetic(ch.c);
  }
  if (!letter) return false;
  if (split_filled(word, ".").size() >= 2 || word.find('_') != std::string_view::npos) return true;
  if (word.find('-') != std::string_view::npos && !word.starts_with('-') && !word.ends_with('-')) return true;
  for (std::size_t i = 0; i + 1 < cs.size(); ++i) {
    const char32_t a = cs[i].c, b = cs[i + 1].c;
    if (chars::is_lower(a) && chars::is_upper(b)) return true;
    if (chars::is_alphabetic(a) && chars::is_numeric(b)) return true;
    if (i + 2 < cs.size() && chars::is_upper(a) && chars::is_upper(b) && chars::is_lower(cs[i + 2].c)) return true;
  }
  return false;
}

void Speaker::note(Rule rule, std::string_view written, std::string_view spoken) {
  if (written == spoken) return;
  applied_.push_back(Applied{std::string(written), std::string(spoken), rule});
}

std::optional<std::string> Speaker::entry(std::string_view word, std::optional<ContextKind> context) {
  const std::optional<lexicon::Found> found = lexicon_.find(word, context);
  if (!found) return std::nullopt;
  const lexicon::Entry& e = *found->entry;
  std::string spoken;
  if (e.phonemes && engine_ == Engine::on_device) {
    spoken.reserve(word.size() + e.phonemes->size() + 6);
    spoken.append("[").append(word).append("](/").append(*e.phonemes).append("/)");
  } else {
    spoken = e.say_as;
  }
  const Rule rule = found->source == lexicon::Source::own ? Rule::own : context ? Rule::context : Rule::lexicon;
  note(rule, word, spoken);
  return spoken;
}

std::string Speaker::token(std::string_view w) {
  if (w.empty()) return {};
  if (auto said = entry(w, std::nullopt)) return std::move(*said);
  if (w.size() >= 3 && w.ends_with("'s")) return token(w.substr(0, w.size() - 2)) + "'s";
  if (lexicon::is_acronym(w)) return word(w);
  if (auto said = shaped(w)) return std::move(*said);
  return word(w);
}

std::optional<std::string> Speaker::shaped(std::string_view w) {
  auto noted = [&](Rule rule, std::string spoken) {
    note(rule, w, spoken);
    return std::optional<std::string>(std::move(spoken));
  };

  // E-mail: local part, "at", host.
  const std::size_t at = w.find('@');
  if (at != std::string_view::npos && at >= 1 && w.find("://") == std::string_view::npos &&
      is_domain(orvex_text::lower(w.substr(at + 1)))) {
    std::string spoken = identifier_or_word(w.substr(0, at));
    spoken += " at ";
    spoken += host(w.substr(at + 1));
    return noted(Rule::email, std::move(spoken));
  }

  // URL: its host only.
  const std::size_t scheme = w.rfind("://");
  if (scheme != std::string_view::npos || (w.size() >= 4 && w.starts_with("www."))) {
    std::string_view authority = scheme != std::string_view::npos ? w.substr(scheme + 3) : w;
    authority = authority.substr(0, authority.find_first_of("/?#"));
    std::string_view name = authority.substr(0, authority.find(':'));
    while (name.starts_with("www.")) name.remove_prefix(4);
    return noted(Rule::url, name.empty() ? std::string("a link") : host(name));
  }

  // Path: its last part only.
  if (w.size() >= 2 && (w.starts_with('/') || w.starts_with("./") || w.starts_with("../") || w.starts_with("~/"))) {
    std::string_view rest = w;
    while (rest.ends_with('/')) rest.remove_suffix(1);
    const std::size_t slash = rest.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (last.empty() || last == "~" || last == ".") return noted(Rule::path, "a folder");
    return noted(Rule::path, is_file_name(last) ? file_name(last) : identifier_or_word(last));
  }

  // Issue key: capitals, a hyphen, up to 7 digits.
  const std::size_t hyphen = w.find('-');
  if (hyphen != std::string_view::npos && hyphen >= 2 && hyphen <= 10) {
    const std::string_view prefix = w.substr(0, hyphen), digits = w.substr(hyphen + 1);
    if (std::ranges::all_of(prefix, chars::is_ascii_upper) && !digits.empty() && digits.size() <= 7 &&
        all_ascii_digits(digits)) {
      std::string said;
      if (auto listed_prefix = entry(prefix, std::nullopt)) {
        said = std::move(*listed_prefix);
      } else if (any_vowel(prefix)) {
        said = std::string(1, prefix[0]) + orvex_text::ascii_lower(prefix.substr(1));
      } else {
        said = spell(prefix);
      }
      said += ' ';
      said += spell(digits);
      return noted(Rule::ticket_id, std::move(said));
    }
  }

  // Version: 2 to 4 numbers with "point", and what follows a hyphen or plus sign.
  {
    std::string_view rest = w;
    const bool v = rest.starts_with('v') || rest.starts_with('V');
    if (v) rest.remove_prefix(1);
    const std::size_t cut = rest.find_first_of("-+");
    const std::string_view numbers = rest.substr(0, cut);
    const std::string_view suffix = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    const std::vector<std::string_view> parts = split_any(numbers, ".");
    const bool numeric = std::ranges::all_of(parts, [](std::string_view p) { return !p.empty() && all_ascii_digits(p); });
    if (numeric && parts.size() >= (v ? 2u : 3u) && parts.size() <= 4) {
      std::string spoken = v ? "version " : "";
      for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) spoken += " point ";
        spoken += parts[i];
      }
      for (std::string_view piece : split_filled(suffix, "+-.")) {
        spoken += ' ';
        spoken += identifier_or_word(piece);
      }
      return noted(Rule::version, std::move(spoken));
    }
  }

  // Hash: hexadecimal in one case, digits and letters.
  if (w.size() >= 7 && std::ranges::all_of(w, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }) &&
      (w == orvex_text::ascii_lower(w) || w == orvex_text::ascii_upper(w)) && any_ascii_digit(w) && any_ascii_letter(w)) {
    return noted(Rule::hash, "hash " + spell(w.substr(0, 4)));
  }

  // Long code: a token, or a long part of one, of letters mixed with digits.
  if (w.size() >= 32 && any_ascii_digit(w) && any_ascii_letter(w) &&
      std::ranges::all_of(w, [](char c) { return chars::is_ascii_alnum(c) || std::string_view("+-/=_").find(c) != std::string_view::npos; })) {
    return noted(Rule::long_code, "a long code");
  }
  for (std::string_view part : split_any(w, "-./_")) {
    if (part.size() > 15 && any_ascii_digit(part) && any_ascii_letter(part)) return noted(Rule::long_code, "a long code");
  }

  if (w.find('/') != std::string_view::npos) {
    auto [rule, spoken] = slashed(w);
    return noted(rule, std::move(spoken));
  }
  if (is_file_name(w)) return noted(Rule::file_name, file_name(w));
  if (is_domain(w)) return noted(Rule::domain, host(w));
  if (is_identifier(w)) return noted(Rule::identifier, identifier(w));
  return std::nullopt;
}

std::pair<Rule, std::string> Speaker::slashed(std::string_view w) {
  if (orvex_text::ascii_iequal(w, "and/or")) return {Rule::branch, "and or"};
  const std::vector<std::string_view> segments = split_filled(w, "/");
  if (!segments.empty() && is_file_name(segments.back())) return {Rule::file_name, file_name(segments.back())};
  std::string spoken;
  for (std::string_view segment : segments) {
    if (!spoken.empty()) spoken += " slash ";
    spoken += identifier_or_word(segment);
  }
  return {Rule::branch, std::move(spoken)};
}

std::string Speaker::file_name(std::string_view name) {
  std::string spoken;
  bool first = true;
  for (std::string_view piece : split_any(name, ".")) {
    if (!first) spoken += " dot ";
    first = false;
    if (!piece.empty()) spoken += identifier_or_word(piece);
  }
  return std::string(orvex_text::trim(spoken));
}

std::string Speaker::host(std::string_view name) {
  if (auto said = entry(name, std::nullopt)) return std::move(*said);
  const std::vector<std::string_view> labels = split_filled(name, ".");
  std::string spoken;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i) spoken += " dot ";
    const bool top_level = i + 1 == labels.size() && labels.size() > 1 && labels[i].size() < 3;
    spoken += top_level && !listed(labels[i]) ? spell(labels[i]) : identifier_or_word(labels[i]);
  }
  return spoken;
}

std::string Speaker::identifier_or_word(std::string_view part) {
  if (auto said = entry(part, std::nullopt)) return std::move(*said);
  if (is_identifier(part)) return identifier(part);
  if (!all_ascii_digits(part)) return word(part);
  return part.size() > 2 ? spell_digits(part) : std::string(part);
}

std::string Speaker::identifier(std::string_view name) {
  std::vector<std::string> out;
  bool first_part = true;
  for (std::string_view dot_part : split_filled(name, ".")) {
    if (!first_part && !out.empty()) out.emplace_back("dot");
    first_part = false;
    for (std::string_view piece : split_filled(dot_part, "_-")) {
      if (auto said = entry(piece, std::nullopt)) {
        out.push_back(std::move(*said));
        continue;
      }
      for (std::string_view part : case_parts(piece)) {
        if (!all_ascii_digits(part)) {
          out.push_back(word(part));
        } else {
          out.push_back(part.size() < 3 ? std::string(part) : spell_digits(part));
        }
      }
    }
  }
  return orvex_text::join(out, " ");
}

std::string Speaker::word(std::string_view w) {
  if (auto said = entry(w, std::nullopt)) return std::move(*said);

  // A plural acronym: the spelled stem with its last letter's plural name.
  if (w.ends_with('s') && lexicon::is_acronym(w) && w.size() - 1 >= 2) {
    const std::string_view stem = w.substr(0, w.size() - 1);
    if (!shouted(stem)) {
      const std::optional<lexicon::Found> found = lexicon_.find(stem, std::nullopt);
      std::string spelled = found && spelled_letters(found->entry->say_as) ? found->entry->say_as : spell(stem);
      // The last character: a capital takes its plural name, anything else an s.
      std::size_t last = spelled.empty() ? 0 : spelled.size() - 1;
      while (last > 0 && (static_cast<unsigned char>(spelled[last]) & 0xC0) == 0x80) --last;
      const std::string_view plural = spelled.size() == last + 1 ? plural_letter(spelled[last]) : std::string_view();
      if (!plural.empty()) {
        spelled.replace(last, 1, plural);
      } else {
        spelled += 's';
      }
      note(Rule::letters, w, spelled);
      return spelled;
    }
  }

  if (chars::count(w) > 1 && chars::any(w, chars::is_alphabetic)) {
    const bool capitals = std::ranges::all_of(w, [](char c) { return chars::is_ascii_upper(c) || chars::is_ascii_digit(c); });
    bool spelled = false;
    if (!capitals) {
      spelled = std::ranges::all_of(w, chars::is_ascii_lower) && w.size() >= 2 && w.size() <= 5 && !any_vowel(w) &&
                orvex_text::find_sorted(kInterjections, w) == nullptr;
    } else if (!shouted(w)) {
      spelled = w.size() <= 8 && (any_ascii_digit(w) || !any_vowel(w) || w.size() < 5);
    }
    if (spelled) {
      std::string said = spell(w);
      note(Rule::letters, w, said);
      return said;
    }
  }

  if (engine_ == Engine::on_device && !chars::is_ascii(w)) {
    std::string plain = folded(w);
    note(Rule::accents, w, plain);
    return plain;
  }
  return std::string(w);
}

}  // namespace orvex_desktop_text::speech::tokens
