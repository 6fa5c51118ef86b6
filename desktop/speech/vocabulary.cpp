#include "desktop/speech/vocabulary.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <unordered_set>
#include <utility>

#include "desktop/agents/sound.h"
#include "desktop/settings/store.h"
#include "desktop/shared/text/speech/chars.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/sorted_table.h"
#include "libs/platform/text/white_space.h"

namespace orvex_speech::vocabulary {
namespace {

namespace chars = orvex_desktop_text::speech::chars;

constexpr auto kCommon = std::to_array<std::string_view>({
    "about",    "after",      "again",    "against",    "agent",
    "agents",   "all",        "almost",   "also",       "always",
    "another",  "answer",     "any",      "anything",   "application",
    "apply",    "around",     "back",     "because",    "been",
    "before",   "being",      "below",    "best",       "better",
    "between",  "both",       "brook",    "build",      "call",
    "called",   "came",       "cancel",   "cannot",     "case",
    "change",   "changed",    "check",    "clean",      "clear",
    "click",    "close",      "closed",   "cloud",      "code",
    "come",     "command",    "commit",   "complete",   "computer",
    "config",   "connect",    "continue", "copy",       "correct",
    "could",    "create",     "current",  "data",       "delete",
    "desktop",  "detail",     "did",      "different",  "does",
    "done",     "down",       "download", "dudo",       "each",
    "early",    "edit",       "either",   "else",       "email",
    "end",      "enough",     "enter",    "error",      "even",
    "every",    "everything", "exactly",  "example",    "exit",
    "expect",   "explain",    "fail",     "failed",     "file",
    "files",    "find",       "fine",     "finish",     "first",
    "fix",      "fixed",      "folder",   "follow",     "from",
    "front",    "full",       "give",     "given",      "going",
    "good",     "great",      "group",    "half",       "hand",
    "happen",   "hard",       "have",     "having",     "hear",
    "help",     "here",       "high",     "hold",       "home",
    "hope",     "how",        "however",  "idea",       "important",
    "info",     "inside",     "install",  "instead",    "into",
    "issue",    "item",       "just",     "keep",       "kind",
    "know",     "large",      "last",     "late",       "later",
    "least",    "leave",      "left",     "less",       "let",
    "level",    "like",       "line",     "link",       "list",
    "listen",   "little",     "local",    "long",       "look",
    "lot",      "made",       "main",     "make",       "many",
    "matter",   "may",        "maybe",    "mean",       "menu",
    "might",    "mind",       "minute",   "model",      "moment",
    "more",     "most",       "move",     "much",       "must",
    "name",     "near",       "need",     "never",      "new",
    "next",     "nice",       "none",     "not",        "note",
    "nothing",  "now",        "number",   "off",        "offer",
    "often",    "okay",       "old",      "once",       "one",
    "only",     "open",       "option",   "order",      "other",
    "our",      "out",        "over",     "own",        "page",
    "part",     "pass",       "past",     "people",     "perhaps",
    "person",   "pick",       "place",    "plan",       "play",
    "please",   "point",      "possible", "press",      "pretty",
    "probably", "problem",    "process",  "program",    "project",
    "put",      "question",   "quick",    "quit",       "quite",
    "rather",   "read",       "ready",    "real",       "really",
    "reason",   "record",     "remove",   "repeat",     "reply",
    "report",   "request",    "restart",  "result",     "return",
    "review",   "right",      "rock",     "rocket",     "rocks",
    "rocky",    "rookie",     "rooks",    "run",        "running",
    "said",     "same",       "save",     "saw",        "say",
    "screen",   "search",     "second",   "see",        "seem",
    "send",     "sense",      "server",   "service",    "set",
    "setting",  "settings",   "several",  "share",      "should",
    "show",     "side",       "simple",   "since",      "single",
    "size",     "small",      "some",     "something",  "sometimes",
    "soon",     "sorry",      "sort",     "sound",      "speak",
    "start",    "state",      "stay",     "step",       "still",
    "stop",     "such",       "sure",     "system",     "take",
    "tell",     "test",       "text",     "than",       "thank",
    "that",     "the",        "their",    "them",       "then",
    "there",    "these",      "they",     "thing",      "think",
    "this",     "those",      "though",   "thought",    "through",
    "time",     "today",      "together", "told",       "too",
    "took",     "top",        "total",    "toward",     "try",
    "turn",     "type",       "under",    "understand", "until",
    "update",   "upon",       "use",      "used",       "user",
    "using",    "very",       "vex",      "vexed",      "view",
    "wait",     "want",       "warning",  "was",        "watch",
    "way",      "well",       "went",     "were",       "what",
    "when",     "where",      "whether",  "which",      "while",
    "who",      "whole",      "why",      "will",       "window",
    "with",     "within",     "without",  "word",       "work",
    "working",  "world",      "would",    "write",      "wrong",
    "year",     "yes",        "yet",      "you",        "your",
});
static_assert(kCommon.size() == 380);
static_assert(orvex_text::strictly_sorted(kCommon),
              "the common words stay in byte order");

constexpr std::string_view kProduct = "Orvex";

bool has_white(std::string_view text) {
  return chars::any(text, chars::is_white);
}

// The text cut into maximal runs of letters and digits, each passed through
// `snap`, the other characters copied.
template <class Snap> std::string map_runs(std::string_view text, Snap snap) {
  std::string out;
  out.reserve(text.size());
  const std::vector<chars::Char> cs = chars::decode(text);
  std::size_t i = 0;
  while (i < cs.size()) {
    if (!chars::is_alnum(cs[i].c)) {
      out.append(text.substr(cs[i].at, cs[i].len));
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < cs.size() && chars::is_alnum(cs[j].c))
      ++j;
    const std::size_t from = cs[i].at;
    const std::size_t to = cs[j - 1].at + cs[j - 1].len;
    out.append(snap(text.substr(from, to - from), j - i));
    i = j;
  }
  return out;
}

char soundex_digit(char32_t c) {
  switch (c < 0x80 ? static_cast<char>(c | 0x20) : '\0') {
  case 'b':
  case 'f':
  case 'p':
  case 'v':
    return '1';
  case 'c':
  case 'g':
  case 'j':
  case 'k':
  case 'q':
  case 's':
  case 'x':
  case 'z':
    return '2';
  case 'd':
  case 't':
    return '3';
  case 'l':
    return '4';
  case 'm':
  case 'n':
    return '5';
  case 'r':
    return '6';
  default:
    return '\0';
  }
}

bool is_h_or_w(char32_t c) {
  return c == 'h' || c == 'H' || c == 'w' || c == 'W';
}

std::size_t diff(std::size_t a, std::size_t b) { return a > b ? a - b : b - a; }

char32_t last_char(std::string_view text) {
  const std::vector<chars::Char> cs = chars::decode(text);
  return cs.empty() ? U'\0' : cs.back().c;
}

// The known words of `snap_to_known`: whole entries without white space, and
// the words longer than 3 characters of the others; each lower-case form once.
std::vector<std::string_view>
known_words(const std::vector<std::string> &vocabulary) {
  std::vector<std::string_view> out;
  std::unordered_set<std::string> seen;
  auto take = [&](std::string_view word) {
    if (seen.insert(orvex_text::lower(word)).second)
      out.push_back(word);
  };
  for (const std::string &entry : vocabulary) {
    if (!has_white(entry)) {
      take(entry);
      continue;
    }
    for (std::string_view word : orvex_text::words(entry)) {
      if (chars::count(word) > 3)
        take(word);
    }
  }
  return out;
}

std::string snap_run(std::string_view run, std::size_t run_chars,
                     const std::vector<std::string_view> &known) {
  if (run_chars <= 3)
    return std::string(run);
  const std::string w = orvex_text::lower(run);
  if (is_common(w))
    return std::string(run);
  const std::string code = soundex(w);
  const std::size_t w_chars = chars::count(w);
  std::optional<std::string> best; // lower case
  std::string_view best_word;
  bool tie = false;
  for (std::string_view word : known) {
    if (has_white(word) || chars::count(word) < 4)
      continue;
    std::string lower = orvex_text::lower(word);
    if (lower == w)
      return std::string(run);
    if (soundex(lower) != code || diff(chars::count(word), w_chars) >= 3)
      continue;
    if (!best) {
      best = std::move(lower);
      best_word = word;
      continue;
    }
    const std::size_t d_best = edit_distance(w, *best);
    const std::size_t d_c = edit_distance(w, lower);
    if (d_best >= d_c + 2) {
      best = std::move(lower);
      best_word = word;
      tie = false;
    } else if (d_c <= d_best + 1) {
      tie = true;
    }
  }
  if (tie || !best)
    return std::string(run);
  return std::string(best_word);
}

} // namespace

bool is_common(std::string_view lower_word) {
  return orvex_text::find_sorted(kCommon, lower_word) != nullptr;
}

std::vector<std::string> vocabulary_of(const std::vector<std::string> &names) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  auto keep = [&](std::string_view entry) {
    const std::string_view trimmed = orvex_text::trim(entry);
    if (trimmed.empty() ||
        trimmed.find_first_of("<>\n\r") != std::string_view::npos)
      return;
    if (seen.insert(orvex_text::lower(trimmed)).second)
      out.emplace_back(entry);
  };
  keep(kProduct);
  for (const std::string &name : names)
    keep(name);
  return out;
}

std::vector<std::string> vocabulary(orvex_host::host::Host &host) {
  std::vector<std::string> names =
      host.settings().read([](const orvex_settings::settings::Settings &s) {
        return s.prompt.behavior.all_names();
      });
  if (const Source *source = orvex_host::host::state<Source>(host);
      source != nullptr && source->names) {
    std::vector<std::string> more = source->names(host);
    names.insert(names.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
  }
  return vocabulary_of(names);
}

std::string spoken_context(const std::vector<std::string> &names) {
  return "A spoken instruction to a window manager. Names that may be said: " +
         orvex_text::join(names, ", ") + ".";
}

std::string snap_to_known(std::string_view text,
                          const std::vector<std::string> &vocabulary) {
  if (vocabulary.empty())
    return std::string(text);
  const std::vector<std::string_view> known = known_words(vocabulary);
  return map_runs(text, [&](std::string_view run, std::size_t n) {
    return snap_run(run, n, known);
  });
}

std::string snap_names(std::string_view text,
                       const std::vector<std::string> &names) {
  return map_runs(text, [&](std::string_view run, std::size_t) {
    std::optional<std::string> name = closest_name(run, names, false);
    return name ? std::move(*name) : std::string(run);
  });
}

std::optional<std::string> closest_name(std::string_view word,
                                        const std::vector<std::string> &names,
                                        bool lenient) {
  const std::string w = orvex_text::lower(word);
  if (chars::count(w) <= 2)
    return std::nullopt;
  const bool common = is_common(w);
  if (common && !lenient)
    return std::nullopt;
  const std::string code = soundex(w);
  const std::size_t limit = common ? 1 : 2;
  const char32_t w_last = last_char(w);
  const std::string *best = nullptr;
  std::size_t best_distance = 0;
  bool tie = false;
  for (const std::string &name : names) {
    const std::string lower = orvex_text::lower(name);
    if (has_white(lower) || chars::count(lower) <= 2)
      continue;
    if (lower == w)
      return std::nullopt;
    if (soundex(lower) != code)
      continue;
    const std::size_t d = edit_distance(w, lower);
    if (d > limit)
      continue;
    if (best == nullptr || d < best_distance) {
      best = &name;
      best_distance = d;
      tie = false;
      continue;
    }
    if (d > best_distance)
      continue;
    const bool best_matches = last_char(orvex_text::lower(*best)) == w_last;
    const bool c_matches = last_char(lower) == w_last;
    if (best_matches && !c_matches)
      continue;
    if (c_matches && !best_matches) {
      best = &name;
      tie = false;
      continue;
    }
    tie = true;
  }
  if (tie || best == nullptr)
    return std::nullopt;
  return *best;
}

std::optional<std::string> near_name(std::string_view word,
                                     const std::vector<std::string> &names) {
  const std::string w = orvex_text::lower(word);
  if (chars::count(w) <= 2)
    return std::nullopt;
  const std::string code = soundex(w);
  for (const std::string &name : names) {
    const std::string lower = orvex_text::lower(name);
    if (lower != w && soundex(lower) == code && edit_distance(w, lower) <= 3)
      return name;
  }
  return std::nullopt;
}

std::size_t edit_distance(std::string_view a, std::string_view b) { return orvex_agents::sound::edit_distance(a, b); }

std::string soundex(std::string_view word) {
  const std::vector<chars::Char> cs = chars::decode(word);
  if (cs.empty())
    return {};
  std::string out;
  const char32_t first = cs[0].c;
  if (first >= 'a' && first <= 'z') {
    out.push_back(static_cast<char>(first - 'a' + 'A'));
  } else {
    out.append(word.substr(cs[0].at, cs[0].len));
  }
  std::size_t length = 1;
  char previous = soundex_digit(first);
  for (std::size_t i = 1; i < cs.size() && length < 4; ++i) {
    const char digit = soundex_digit(cs[i].c);
    if (digit != '\0') {
      if (digit != previous) {
        out.push_back(digit);
        ++length;
      }
      previous = digit;
    } else if (!is_h_or_w(cs[i].c)) {
      previous = '\0';
    }
  }
  out.append(4 - length, '0');
  return out;
}

} // namespace orvex_speech::vocabulary
