#include "desktop/speech/wake_word.h"

#include <algorithm>
#include <mutex>

#include "desktop/shared/text/speech/chars.h"
#include "desktop/speech/vocabulary.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/white_space.h"

namespace orvex_speech::wake_word {
namespace {

namespace chars = orvex_desktop_text::speech::chars;
using Words = std::vector<std::string>;

constexpr std::string_view kLeadIns[] = {"hi",   "ok",   "yo",    "oh",    "so",      "um",     "uh",
                                         "hey",  "and",  "now",   "okay",  "well",    "hello",  "right",
                                         "alright", "please", "yeah", "ah", "hmm", "er", "erm"};
constexpr std::size_t kMostPhrases = 12;
constexpr std::size_t kLongestPhrase = 60;
constexpr std::uint32_t kLongestIdle = 86'400;

bool lead_in(std::string_view word) { return std::find(std::begin(kLeadIns), std::end(kLeadIns), word) != std::end(kLeadIns); }

std::size_t lead_of(const Words& words) {
  std::size_t lead = 0;
  while (lead < 3 && lead < words.size() && lead_in(words[lead])) ++lead;
  return lead;
}

// Whether `phrase` lies in `words` at `at`.
bool at_position(const Words& words, const Words& phrase, std::size_t at) {
  if (phrase.empty() || at + phrase.size() > words.size()) return false;
  return std::equal(phrase.begin(), phrase.end(), words.begin() + static_cast<std::ptrdiff_t>(at));
}
// Where `phrase` first lies within words[from, to), or none.
std::optional<std::size_t> find_run(const Words& words, const Words& phrase, std::size_t from, std::size_t to) {
  if (phrase.empty()) return std::nullopt;
  for (std::size_t at = from; at + phrase.size() <= to; ++at) {
    if (std::equal(phrase.begin(), phrase.end(), words.begin() + static_cast<std::ptrdiff_t>(at))) return at;
  }
  return std::nullopt;
}

bool ends_with_any(std::string_view token, std::string_view marks) {
  return !token.empty() && marks.find(token.back()) != std::string_view::npos;
}

std::string trimmed(std::string_view text) { return std::string(orvex_text::trim(text)); }

std::uint64_t now_ms(const orvex_clock::Clock& clock) {
  const auto since = clock.now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// The tokens from `from` on, joined, without the leading separators a transcript puts there.
std::string remainder(const Turn& turn, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < turn.raw.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += turn.raw[i];
  }
  std::string_view v(out);
  for (;;) {
    if (v.starts_with("\u2014")) {
      v.remove_prefix(3);
      continue;
    }
    if (!v.empty() && std::string_view(",-.:").find(v.front()) != std::string_view::npos) {
      v.remove_prefix(1);
      continue;
    }
    const std::string_view rest = orvex_text::trim_start(v);
    if (rest.size() != v.size()) {
      v = rest;
      continue;
    }
    break;
  }
  return std::string(v);
}

Decision ignored(Why why, const std::string& gate, bool strict) {
  return Decision{std::nullopt, std::nullopt, Ignore{}, std::move(why), gate, strict};
}

// The clauses of a turn as ranges of word indices, leading filler clauses joined to the next.
std::vector<std::pair<std::size_t, std::size_t>> clauses_of(const Turn& turn, const std::vector<Words>& name_words) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < turn.raw.size(); ++i) {
    if (ends_with_any(turn.raw[i], "?!,.:;") || i + 1 == turn.raw.size()) {
      out.emplace_back(begin, i + 1);
      begin = i + 1;
    }
  }
  const auto filler = [&](const std::pair<std::size_t, std::size_t>& c) {
    for (std::size_t i = c.first; i < c.second; ++i) {
      const std::string& w = turn.words[i];
      bool single_name = false;
      for (const Words& n : name_words) single_name = single_name || (n.size() == 1 && n[0] == w);
      if (!single_name && !lead_in(w)) return false;
    }
    return true;
  };
  while (out.size() > 1 && filler(out.front())) {
    out[1].first = out.front().first;
    out.erase(out.begin());
  }
  return out;
}

}  // namespace

Turn Turn::of(std::string_view text) {
  Turn turn;
  for (std::string_view token : orvex_text::words(text)) {
    std::string t;
    for (std::size_t at = 0; at < token.size();) {
      if (token.substr(at).starts_with("\u2019")) {
        t += '\'';
        at += 3;
      } else {
        t += token[at++];
      }
    }
    const auto kept = [](char32_t c) { return c == U'\'' || chars::is_alnum(c); };
    const std::vector<chars::Char> cs = chars::decode(t);
    std::size_t b = 0, e = cs.size();
    while (b < e && !kept(cs[b].c)) ++b;
    while (e > b && !kept(cs[e - 1].c)) --e;
    std::string word = b < e ? orvex_text::lower(std::string_view(t).substr(cs[b].at, cs[e - 1].at + cs[e - 1].len - cs[b].at))
                             : std::string();
    if (word.size() >= 2 && word.ends_with("'s")) word.resize(word.size() - 2);
    const auto first = word.find_first_not_of('\'');
    word = first == std::string::npos ? std::string() : word.substr(first, word.find_last_not_of('\'') - first + 1);
    if (word.empty()) continue;
    turn.words.push_back(std::move(word));
    turn.raw.emplace_back(token);
  }
  return turn;
}

std::vector<Phrase> phrases_for(const std::vector<std::string>& phrases, const std::vector<std::string>& names) {
  std::vector<Phrase> out;
  if (phrases.empty() || names.empty()) return out;
  for (const std::string& name : names) {
    for (const std::string& phrase : phrases) {
      const bool placeholder = phrase.find("{{name}}") != std::string::npos;
      std::string text = phrase;
      for (std::size_t at; (at = text.find("{{name}}")) != std::string::npos;) text.replace(at, 8, name);
      Words words = Turn::of(text).words;
      if (words.empty()) continue;
      if (std::any_of(out.begin(), out.end(), [&](const Phrase& p) { return p.words == words; })) continue;
      out.push_back(Phrase{std::move(words), placeholder ? std::optional<std::string>(name) : std::nullopt});
    }
  }
  return out;
}

std::string_view Why::code_word() const {
  switch (code) {
    case Code::passed: return "passed";
    case Code::woke: return "woke";
    case Code::slept: return "slept";
    case Code::muted: return "muted";
    case Code::no_name: return "no_name";
    case Code::name_mid_turn: return "name_mid_turn";
    case Code::too_many_fillers: return "too_many_fillers";
    case Code::near_miss: return "near_miss";
  }
  return "passed";
}

std::string Why::wire() const {
  if (code == Code::near_miss) return "near_miss(" + name + ")";
  return std::string(code_word());
}

Decision decide_turn(Gate& gate, std::string_view text, const TurnContext& context, const WakeSettings& settings,
                     const std::vector<std::string>& names) {
  const std::string state = gate.asleep ? "asleep" : "awake";
  const bool strict = context.streaming && settings.required_in_stream && !gate.woken;
  if (context.muted) return ignored(Why{Why::Code::muted, {}}, state, strict);

  const Turn turn = Turn::of(text);
  const std::vector<std::string> wake_texts =
      settings.wake_phrases.empty() ? std::vector<std::string>{"{{name}}"} : settings.wake_phrases;
  const std::vector<Phrase> wake = phrases_for(wake_texts, names);
  const std::vector<Phrase> sleep = phrases_for(settings.sleep_phrases, names);
  std::vector<Words> name_words;
  for (const std::string& n : names) {
    Words w = Turn::of(n).words;
    if (!w.empty()) name_words.push_back(std::move(w));
  }
  const Words& words = turn.words;
  const std::size_t w = words.size();

  if (!gate.asleep) {
    const std::uint32_t timeout = context.streaming ? settings.stream_idle_after_seconds : settings.idle_seconds;
    const std::uint64_t idle = context.now_ms > gate.stamp_ms ? context.now_ms - gate.stamp_ms : 0;
    if (timeout != 0 && idle > static_cast<std::uint64_t>(timeout) * 1000) {
      gate.asleep = true;
      gate.woken = false;
    }
  }

  const bool named = std::any_of(name_words.begin(), name_words.end(),
                                 [&](const Words& n) { return find_run(words, n, 0, w).has_value(); });
  const auto clauses = clauses_of(turn, name_words);
  for (const Phrase& p : sleep) {
    const std::size_t n = p.words.size();
    bool applies = false;
    if (!p.name && !named) {
      applies = n <= w && w <= n + 2 && at_position(words, p.words, w - n);
    } else {
      const std::size_t slack = (p.name && !named) ? 2 : 6;
      applies = find_run(words, p.words, 0, w) && w <= n + slack;
      if (!clauses.empty()) {
        for (const auto* c : {&clauses.front(), &clauses.back()}) {
          if (applies) break;
          applies = c->second - c->first <= n + 2 && find_run(words, p.words, c->first, c->second);
        }
      }
    }
    if (applies) {
      gate.asleep = true;
      gate.woken = false;
      return Decision{std::nullopt, std::nullopt, Slept{}, Why{Why::Code::slept, {}}, state, strict};
    }
  }

  const auto matched = [&](std::size_t p, std::size_t e, std::optional<std::string> name) -> Decision {
    const bool more = e < w;
    gate.stamp_ms = context.now_ms;
    if (!gate.asleep) {
      return Decision{p, std::move(name), Pass{more ? remainder(turn, e) : trimmed(text)}, Why{Why::Code::passed, {}}, state,
                      strict};
    }
    gate.asleep = false;
    if (more) return Decision{p, std::move(name), Pass{remainder(turn, e)}, Why{Why::Code::passed, {}}, state, strict};
    return Decision{p, std::move(name), Woke{}, Why{Why::Code::woke, {}}, state, strict};
  };

  const std::size_t lead = lead_of(words);
  for (std::size_t p = 0; p <= lead; ++p) {
    for (const Phrase& phrase : wake) {
      if (at_position(words, phrase.words, p)) return matched(p, p + phrase.words.size(), phrase.name);
    }
  }

  if (!gate.asleep) {
    gate.stamp_ms = context.now_ms;
    return Decision{std::nullopt, std::nullopt, Pass{trimmed(text)}, Why{Why::Code::passed, {}}, state, strict};
  }

  if (settings.wake_phrases.empty()) {
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < 3 && i < w; ++i) {
      if (!lead_in(words[i])) {
        at = i;
        break;
      }
    }
    if (!at && w > 3) at = 3;
    if (at) {
      if (auto name = vocabulary::closest_name(words[*at], names, true)) return matched(*at, *at + 1, std::move(name));
    }
  }

  if (settings.wake_anywhere) {
    for (std::size_t p = lead + 1; p < w; ++p) {
      for (const Phrase& phrase : wake) {
        if (!at_position(words, phrase.words, p)) continue;
        const std::size_t e = p + phrase.words.size();
        const std::string& before = turn.raw[p - 1];
        if (ends_with_any(before, "!.:;?") || ends_with_any(turn.raw[e - 1], "!,:?") ||
            (e == w && (w < 4 || ends_with_any(before, ",")))) {
          return matched(p, e, phrase.name);
        }
      }
    }
  }

  if (w == 0) return ignored(Why{Why::Code::no_name, {}}, state, strict);
  std::optional<std::size_t> anywhere;
  for (std::size_t p = 0; p < w && !anywhere; ++p) {
    for (const Phrase& phrase : wake) {
      if (at_position(words, phrase.words, p)) {
        anywhere = p;
        break;
      }
    }
  }
  if (anywhere) {
    const bool all_lead = std::all_of(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(*anywhere),
                                      [](const std::string& x) { return lead_in(x); });
    return ignored(Why{all_lead ? Why::Code::too_many_fillers : Why::Code::name_mid_turn, {}}, state, strict);
  }
  for (const std::string& word : words) {
    if (auto name = vocabulary::near_name(word, names)) return ignored(Why{Why::Code::near_miss, *name}, state, strict);
  }
  return ignored(Why{Why::Code::no_name, {}}, state, strict);
}

namespace {

std::mutex gate_mu;
std::optional<Gate> the_gate;
const orvex_clock::Clock* gate_clock = nullptr;

const orvex_clock::Clock& clock() {
  static const orvex_clock::SystemClock system;
  return gate_clock ? *gate_clock : system;
}

}  // namespace

void use_clock(const orvex_clock::Clock& c) {
  std::lock_guard lock(gate_mu);
  gate_clock = &c;
}

void start(const WakeSettings& settings, bool streaming) {
  std::lock_guard lock(gate_mu);
  the_gate = Gate{now_ms(clock()), settings.start_asleep || (streaming && settings.required_in_stream), false};
}

void end() {
  std::lock_guard lock(gate_mu);
  the_gate.reset();
}

bool is_asleep() {
  std::lock_guard lock(gate_mu);
  return the_gate && the_gate->asleep;
}

bool set_asleep(bool asleep) {
  std::lock_guard lock(gate_mu);
  if (!the_gate) return false;
  the_gate->asleep = asleep;
  the_gate->woken = !asleep;
  the_gate->stamp_ms = now_ms(clock());
  return true;
}

void touch() {
  std::lock_guard lock(gate_mu);
  if (the_gate && !the_gate->asleep) the_gate->stamp_ms = now_ms(clock());
}

std::string label() {
  std::lock_guard lock(gate_mu);
  return the_gate && the_gate->asleep ? "asleep" : "";
}

Decision check(std::string_view text, bool muted, bool streaming, const WakeSettings& settings,
               const std::vector<std::string>& names) {
  std::lock_guard lock(gate_mu);
  if (!the_gate) return Decision{std::nullopt, std::nullopt, Pass{trimmed(text)}, Why{Why::Code::passed, {}}, "awake", false};
  return decide_turn(*the_gate, text, TurnContext{now_ms(clock()), muted, streaming}, settings, names);
}

std::optional<std::string> leading_name(std::string_view text, const std::vector<std::string>& names) {
  const Turn turn = Turn::of(text);
  const std::size_t lead = lead_of(turn.words);
  for (const std::string& name : names) {
    const Words n = Turn::of(name).words;
    if (n.empty()) continue;
    for (std::size_t p = 0; p <= lead; ++p) {
      if (at_position(turn.words, n, p)) return name;
    }
  }
  return std::nullopt;
}

std::optional<std::string> validate(const WakeSettings& settings) {
  for (const auto& [kind, list] : {std::pair<std::string_view, const std::vector<std::string>*>{"wake", &settings.wake_phrases},
                                   {"sleep", &settings.sleep_phrases}}) {
    if (list->size() > kMostPhrases) return "at most 12 " + std::string(kind) + " phrases";
    for (const std::string& phrase : *list) {
      if (chars::count(phrase) > kLongestPhrase) {
        std::string quoted;
        orvex_json::write_string(quoted, phrase);
        return quoted + " is too long for a " + std::string(kind) + " phrase";
      }
    }
  }
  if (settings.idle_seconds > kLongestIdle || settings.stream_idle_after_seconds > kLongestIdle) {
    return "the idle timeout is at most a day";
  }
  return std::nullopt;
}

WakeSettings tidy(WakeSettings settings) {
  for (std::vector<std::string>* list : {&settings.wake_phrases, &settings.sleep_phrases}) {
    std::vector<std::string> kept;
    for (const std::string& phrase : *list) {
      std::vector<std::string> parts;
      for (std::string_view word : orvex_text::words(phrase)) parts.emplace_back(word);
      std::string joined = orvex_text::join(parts, " ");
      if (joined.empty()) continue;
      if (std::any_of(kept.begin(), kept.end(), [&](const std::string& k) { return orvex_text::ascii_iequal(k, joined); })) continue;
      kept.push_back(std::move(joined));
    }
    *list = std::move(kept);
  }
  return settings;
}

}  // namespace orvex_speech::wake_word
