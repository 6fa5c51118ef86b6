#include "desktop/stt-sidecar/guess.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "desktop/shared/text/speech/chars.h"
#include "libs/platform/text/white_space.h"

namespace orvex_stt_sidecar::guess {
namespace {

namespace chars = orvex_desktop_text::speech::chars;

constexpr std::string_view kStress = "\u02C8";

bool is_aeiou(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

struct Group {
  std::string_view letters;
  std::string_view phonemes;
};

// Letter groups, first match wins; "ow" is decided apart (below).
constexpr auto kGroups = std::to_array<Group>({
    {"tion", "ʃən"}, {"sion", "ʒən"}, {"ture", "ʧəɹ"}, {"eigh", "A"}, {"augh", "ɔ"}, {"tch", "ʧ"},
    {"dge", "ʤ"},    {"sch", "sk"},   {"igh", "I"},    {"ph", "f"},   {"sh", "ʃ"},   {"ch", "ʧ"},
    {"th", "θ"},     {"wh", "w"},     {"ck", "k"},     {"ng", "ŋ"},   {"qu", "kw"},  {"ee", "i"},
    {"ea", "i"},     {"oo", "u"},     {"ai", "A"},     {"ay", "A"},   {"ei", "A"},   {"oa", "O"},
    {"ou", "W"},     {"ow", "O"},     {"oi", "Y"},     {"oy", "Y"},   {"au", "ɔ"},   {"aw", "ɔ"},
    {"ew", "u"},     {"ue", "u"},     {"ui", "u"},
});

// How a word may begin; matched at its start only.
constexpr auto kStarts = std::to_array<Group>({{"kn", "n"}, {"wr", "ɹ"}, {"ps", "s"}, {"gh", "ɡ"}, {"x", "z"}});

std::string_view plain_consonant(char c) {
  switch (c) {
    case 'b': return "b";
    case 'c': return "k";
    case 'd': return "d";
    case 'f': return "f";
    case 'g': return "ɡ";
    case 'h': return "h";
    case 'j': return "ʤ";
    case 'k': return "k";
    case 'l': return "l";
    case 'm': return "m";
    case 'n': return "n";
    case 'p': return "p";
    case 'q': return "k";
    case 'r': return "ɹ";
    case 's': return "s";
    case 't': return "t";
    case 'v': return "v";
    case 'w': return "w";
    case 'x': return "ks";
    case 'y': return "j";
    case 'z': return "z";
    default: return "";
  }
}

bool has_vowel_sound(std::string_view phonemes) {
  return chars::any(phonemes, [](char32_t c) { return is_vowel_sound(c); });
}

// The walk over the letters of a lower-case word, sounding letters before `end` only.
class Walk {
 public:
  Walk(std::string_view c, std::size_t end, bool magic_e) : c_(c), f_(end), magic_(magic_e) {}

  std::string run() {
    std::size_t i = 0;
    while (i < f_) i = step(i);
    return out_;
  }

 private:
  // A vowel sound: stressed when it is the word's first.
  void vowel(std::string_view phonemes) {
    if (vowels_ == 0) {
      push_stressed(out_, phonemes);
    } else {
      out_ += phonemes;
    }
    ++vowels_;
  }

  std::size_t step(std::size_t i) {
    const std::string_view rest = c_.substr(i, f_ - i);
    if (i == 0) {
      for (const Group& start : kStarts) {
        if (rest.starts_with(start.letters)) {
          out_ += start.phonemes;
          return start.letters.size();
        }
      }
    }
    for (const Group& group : kGroups) {
      if (!rest.starts_with(group.letters)) continue;
      std::string_view phonemes = group.phonemes;
      if (group.letters == "ow" && i + 2 != f_) phonemes = "W";
      if (has_vowel_sound(phonemes)) {
        vowel(phonemes);
      } else {
        out_ += phonemes;
      }
      return i + group.letters.size();
    }
    const char j = c_[i];
    const bool has_next = i + 1 < f_;
    const char next = has_next ? c_[i + 1] : '\0';
    const bool is_vowel_letter = is_aeiou(j) || (j == 'y' && i > 0 && (!has_next || !is_aeiou(next)));
    if (is_vowel_letter) return vowel_letter(i, j, has_next, next);
    if (i > 0 && c_[i - 1] == j) return i + 1;
    if (has_next && (next == 'e' || next == 'i' || next == 'y')) {
      if (j == 'c' || j == 's') {
        out_ += "s";
      } else if (j == 'g') {
        out_ += i == 0 ? "ɡ" : "ʤ";
      } else {
        out_ += plain_consonant(j);
      }
    } else {
      out_ += plain_consonant(j);
    }
    return i + 1;
  }

  std::size_t vowel_letter(std::size_t i, char j, bool has_next, char next) {
    const bool first = vowels_ == 0;
    const std::size_t n = c_.size();
    if (has_next && next == 'r' && (i + 2 >= n || !is_aeiou(c_[i + 2]))) {
      vowel(j == 'a' ? "ɑɹ" : j == 'o' ? "ɔɹ" : first ? "ɜɹ" : "əɹ");
      return i + 2;
    }
    const bool open = i + 2 < f_ && !is_aeiou(c_[i + 1]) && is_aeiou(c_[i + 2]);
    const bool long_vowel = magic_ && i + 2 == f_ && !is_aeiou(c_[i + 1]);
    std::string_view sound;
    if (i + 1 == f_) {
      sound = j == 'a' ? "ə" : j == 'o' ? "O" : j == 'u' ? "u" : "i";
    } else if (first && open) {
      sound = j == 'a' ? "A" : j == 'e' ? "i" : j == 'o' ? "O" : j == 'u' ? "u" : "I";
    } else {
      switch (j) {
        case 'a': sound = long_vowel ? "A" : first ? "æ" : "ə"; break;
        case 'e': sound = long_vowel ? "i" : first ? "ɛ" : "ə"; break;
        case 'o': sound = long_vowel ? "O" : first ? "ɑ" : "ə"; break;
        case 'u': sound = long_vowel ? "u" : first ? "ʌ" : "ə"; break;
        default: sound = long_vowel ? "I" : "ɪ"; break;
      }
    }
    vowel(sound);
    return i + 1;
  }

  std::string_view c_;
  std::size_t f_;
  bool magic_;
  std::string out_;
  int vowels_ = 0;
};

}  // namespace

bool is_vowel_sound(char32_t symbol) {
  switch (symbol) {
    case U'A': case U'I': case U'O': case U'W': case U'Y': case U'i': case U'u': case U'æ':
    case U'ɑ': case U'ɔ': case U'ə': case U'ɛ': case U'ɜ': case U'ɪ': case U'ʊ': case U'ʌ':
      return true;
    default:
      return false;
  }
}

void push_stressed(std::string& out, std::string_view phonemes) {
  bool marked = false;
  for (const chars::Char& ch : chars::decode(phonemes)) {
    if (!marked && is_vowel_sound(ch.c)) {
      out += kStress;
      marked = true;
    }
    out += phonemes.substr(ch.at, ch.len);
  }
}

std::optional<std::string> guess(std::string_view word, const Lookup& lookup) {
  if (word.size() <= 2) return std::nullopt;
  if (!std::ranges::all_of(word, chars::is_ascii_letter)) return std::nullopt;
  if (std::ranges::all_of(word, chars::is_ascii_upper)) return std::nullopt;
  if (!std::ranges::any_of(word, chars::is_vowel)) return std::nullopt;
  std::string c(word);
  for (char& ch : c) {
    if (chars::is_ascii_upper(ch)) ch = static_cast<char>(ch - 'A' + 'a');
  }
  const std::size_t n = c.size();
  if (n >= 6) {
    for (std::size_t p = n - 3; p >= 3; --p) {
      auto head = lookup(std::string_view(c).substr(0, p));
      if (!head) continue;
      auto tail = lookup(std::string_view(c).substr(p));
      if (!tail) continue;
      return std::string(orvex_text::trim(*head)) + " " + std::string(orvex_text::trim(*tail));
    }
  }
  const bool magic_e = c[n - 1] == 'e' && !is_aeiou(c[n - 2]) &&
                       std::ranges::any_of(std::string_view(c).substr(0, n - 1), is_aeiou);
  return Walk(c, magic_e ? n - 1 : n, magic_e).run();
}

}  // namespace orvex_stt_sidecar::guess
